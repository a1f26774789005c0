#!/usr/bin/env bash
# Builds every fuzz/*_fuzzer.cpp with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time,
# seeded by its <name>_seeds program when there is one, then prints each
# target's executions and coverage (edges, features). The profile and engine
# seeds include every ICC profile the system installs (colord-data,
# icc-profiles-free, libgs-common), read at run time and never kept. Fails on
# the first target that finds a crash, a leak or undefined behaviour; the
# input that did it is left in build-fuzz/artifacts/<target>/, to be kept
# under fuzz/regressions/<target>/ with a name that says what it found.
#   FUZZ_SECONDS (default 25)  time per target (the targets through the
#                              front-end layer, pipeline, prepare and density:
#                              two fifths of it)
#   FUZZ_RUNS (default unbounded)  runs per target
#   FUZZ_TARGETS (default all)  names of the targets to run, e.g. "tetra sharp"
#   FUZZ_JOBS (default the cores)  build jobs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-25}
runs=${FUZZ_RUNS:--1}
build=$root/build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DSCANCOLOR_FUZZ=ON -DSCANCOLOR_BUILD_TESTS=OFF -DSCANCOLOR_BUILD_TOOLS=OFF \
      -DSCANCOLOR_BUILD_BENCH=OFF
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target fuzz_all

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The installed profiles, largest about 1 MB: the profile and engine targets
# take inputs up to 2 MB so that each fits whole.
mapfile -t system_profiles < <(find /usr/share/color/icc /usr/share/ghostscript/*/iccprofiles \
  /usr/share/ghostscript/iccprofiles -type f \( -iname '*.icc' -o -iname '*.icm' \) 2>/dev/null | sort)

max_len_for() {
  case $1 in
    profile_fuzzer | engine_fuzzer | prepare_fuzzer) echo 2097152 ;;
    pipeline_fuzzer) echo 65536 ;;  # a small scan, whole strips and directories
    negative_fuzzer) echo 16384 ;;  # a 48 x 32 frame given whole, or a drawn one, and the calls
    density_fuzzer) echo 65536 ;;  # a film-model scan given whole and a settings file
    tetra_fuzzer) echo 8192 ;;  # the table is repeated from at most 4096 bytes
    *) echo 8192 ;;
  esac
}

# The targets through the front-end layer run for a share of the time: each
# input there is several whole conversions, and together with building the
# layer instrumented they add about a minute to CI at the default.
seconds_for() {
  case $1 in
    pipeline_fuzzer | prepare_fuzzer | density_fuzzer) echo $(( (seconds * 2 + 4) / 5 )) ;;
    *) echo "$seconds" ;;
  esac
}

shopt -s nullglob
summary=()
for src in fuzz/*_fuzzer.cpp; do
  name=$(basename "$src" .cpp)
  base=${name%_fuzzer}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $base "* ]]; then continue; fi
  exe=$build/bin/$name
  [ -x "$exe" ] || { echo "fuzz: $exe was not built" >&2; exit 1; }
  # Seeds are generated afresh every run and never checked in.
  seeds=$build/seeds/$name
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  rm -rf "$seeds" "$corpus"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  if [ -x "$build/bin/${base}_seeds" ]; then
    case $base in
      profile | engine | prepare) "$build/bin/${base}_seeds" "$seeds" "${system_profiles[@]}" ;;
      *) "$build/bin/${base}_seeds" "$seeds" ;;
    esac
  fi
  regressions=()
  [ -d "fuzz/regressions/$base" ] && regressions=("$root/fuzz/regressions/$base")
  target_seconds=$(seconds_for "$name")
  echo "fuzz: $name, ${target_seconds} s, $(ls "$seeds" | wc -l) seeds"
  log=$build/$name.log
  # New inputs go to the corpus folder; seeds and regressions stay as they are.
  if ! "$exe" -runs="$runs" -max_total_time="$target_seconds" -max_len="$(max_len_for "$name")" \
         -timeout=20 -rss_limit_mb=2560 -artifact_prefix="$artifacts/" -print_final_stats=1 \
         "$corpus" "$seeds" "${regressions[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name failed; the input is in $artifacts" >&2
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  summary+=("$(printf '%-16s %10s runs   %s' "$name" "${execs:-?}" "${cov:-cov: ?}")")
done
echo "fuzz: all targets ran clean"
printf '  %s\n' "${summary[@]}"
