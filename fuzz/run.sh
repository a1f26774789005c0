#!/usr/bin/env bash
# Builds every fuzz/*_fuzzer.cpp with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a fixed number
# of runs, seeded by its <name>_seeds program when there is one. Fails on the
# first target that finds a crash, a leak or undefined behaviour.
#   FUZZ_RUNS (default 200000)  runs per target
#   FUZZ_MAX_SECONDS (default 120)  time cap per target
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-200000}
max_seconds=${FUZZ_MAX_SECONDS:-120}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DSCANCOLOR_FUZZ=ON -DSCANCOLOR_BUILD_TESTS=OFF -DSCANCOLOR_BUILD_TOOLS=OFF \
      -DSCANCOLOR_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target fuzz_all

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
found=0
for src in fuzz/*_fuzzer.cpp; do
  name=$(basename "$src" .cpp)
  base=${name%_fuzzer}
  exe=$build/bin/$name
  [ -x "$exe" ] || { echo "fuzz: $exe was not built" >&2; exit 1; }
  found=1
  # Seeds are generated afresh every run and never checked in.
  seeds=fuzz/seeds/$name
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  rm -rf "$seeds" "$corpus"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  if [ -x "$build/bin/${base}_seeds" ]; then
    "$build/bin/${base}_seeds" "$seeds"
  fi
  echo "fuzz: $name, $runs runs, $(ls "$seeds" | wc -l) seeds"
  # New inputs go to the corpus folder; the seed folder stays as generated.
  "$exe" -runs="$runs" -max_total_time="$max_seconds" -max_len=8192 -timeout=10 \
         -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 \
         "$corpus" "$seeds"
done
[ "$found" = 1 ] || echo "fuzz: no targets"
echo "fuzz: all targets ran clean"
