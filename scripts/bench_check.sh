#!/usr/bin/env bash
# Builds the benchmarks with the tests off (build-bench) and runs each once in
# a quick mode, so that their own result checks run: a benchmark that exits
# with an error or reports one ("ERROR OCCURRED", from a failed check) fails.
# The timings of this mode mean nothing; run the programs without the flag
# for figures.
#   BENCH_MIN_TIME (default 0.01)  --benchmark_min_time for each program
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=${BENCH_MIN_TIME:-0.01}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANCOLOR_BUILD_TESTS=OFF \
      -DSCANCOLOR_BUILD_TOOLS=OFF "$@"
cmake --build build-bench -j"$(nproc)"
shopt -s nullglob
programs=(build-bench/bin/bench_*)
[ ${#programs[@]} -gt 0 ] || { echo "bench: no benchmark was built" >&2; exit 1; }
for exe in "${programs[@]}"; do
  log=build-bench/$(basename "$exe").log
  start=$(date +%s)
  if ! SCANCOLOR_BENCH_QUICK=1 "$exe" --benchmark_min_time="$min_time" >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: $(basename "$exe") failed" >&2
    exit 1
  fi
  if grep -q 'ERROR OCCURRED' "$log"; then
    grep 'ERROR OCCURRED' "$log" >&2
    echo "bench: $(basename "$exe") reported a failed check" >&2
    exit 1
  fi
  echo "bench: $(basename "$exe") checked in $(( $(date +%s) - start )) s"
done
