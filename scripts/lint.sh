#!/usr/bin/env bash
# The style checks CI runs: clang-format over every tracked C and C++ file
# (the repository's .clang-format), then clang-tidy (.clang-tidy) over the
# library, the program, the fuzz targets, the tests and the benchmarks with
# the compile database of a build of its own (build-lint), then pyflakes over
# the Python package. Fails on any difference or finding.
#   LINT_JOBS (default 2)  clang-tidy processes
#   LINT_DIRS (default "src tools fuzz tests bench")  folders whose .cpp files tidy reads
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${LINT_JOBS:-2}
dirs=${LINT_DIRS:-src tools fuzz tests bench}
status=0

echo "lint: clang-format"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "lint: files differ from .clang-format (run clang-format -i on them)" >&2
  status=1
fi

echo "lint: clang-tidy over ${dirs}"
# The tests and the benchmarks on, so that their compile commands are in the
# database (the fuzz targets' come from their replay tests). Generated headers
# (googletest's) are not needed: tidy reads the sources.
cmake -S . -B build-lint -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DSCANCOLOR_BUILD_TESTS=ON -DSCANCOLOR_BUILD_BENCH=ON >/dev/null
patterns=()
for d in $dirs; do patterns+=("^$PWD/$d/.*\\.cpp\$"); done
if ! run-clang-tidy -p build-lint -j "$jobs" -quiet "${patterns[@]}" >build-lint/tidy.log 2>&1; then
  # One line per finding: colours dropped, and a header reached through
  # "dir/../" named once.
  sed -E 's/\x1b\[[0-9;]*m//g; s#/[^/]+/\.\./#/#g' build-lint/tidy.log |
    grep -E 'warning:|error:' | sort -u >&2 || cat build-lint/tidy.log >&2
  echo "lint: clang-tidy findings (above)" >&2
  status=1
fi

echo "lint: pyflakes over python/"
# The tracked files only (not a build's copies); with no file at all
# pyflakes would read standard input instead.
mapfile -t pyfiles < <(git ls-files 'python/*.py')
if ! /usr/bin/python3 -m pyflakes --version >/dev/null 2>&1; then
  echo "lint: pyflakes missing (Debian's python3-pyflakes)" >&2
  status=1
elif [ ${#pyfiles[@]} -gt 0 ] && ! /usr/bin/python3 -m pyflakes "${pyfiles[@]}" >&2; then
  echo "lint: pyflakes findings (above)" >&2
  status=1
fi
[ "$status" = 0 ] && echo "lint: clean"
exit "$status"
