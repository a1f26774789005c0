#!/usr/bin/env bash
# The style checks CI runs: clang-format over every tracked C and C++ file
# (the repository's .clang-format), then clang-tidy (.clang-tidy) over the
# library, the program and the fuzz targets with the compile database of a
# build of its own (build-lint). Fails on any difference or finding.
#   LINT_JOBS (default 2)  clang-tidy processes
#   LINT_DIRS (default "src tools fuzz")  folders whose .cpp files tidy reads
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${LINT_JOBS:-2}
dirs=${LINT_DIRS:-src tools fuzz}
status=0

echo "lint: clang-format"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "lint: files differ from .clang-format (run clang-format -i on them)" >&2
  status=1
fi

echo "lint: clang-tidy over ${dirs}"
cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DSCANCOLOR_BUILD_BENCH=OFF >/dev/null
# Generated headers (googletest's) are not needed: tidy reads the sources.
patterns=()
for d in $dirs; do patterns+=("^$PWD/$d/.*\\.cpp\$"); done
if ! run-clang-tidy -p build-lint -j "$jobs" -quiet "${patterns[@]}" >build-lint/tidy.log 2>&1; then
  grep -E 'warning:|error:' build-lint/tidy.log | sort -u >&2 || cat build-lint/tidy.log >&2
  echo "lint: clang-tidy findings (above)" >&2
  status=1
fi
[ "$status" = 0 ] && echo "lint: clean"
exit "$status"
