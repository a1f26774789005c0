#!/usr/bin/env bash
# Builds the library, the program and the tests (Release) and runs every test:
# the C++ suites, then the Python package installed and tested against that
# build (scripts/python.sh). The long runs (sanitizers, fuzzing, Windows) are
# CI's. Arguments are passed to cmake's configure step (CI adds
# -DSCANCOLOR_WERROR=ON -DSCANCOLOR_REQUIRE_PEERS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j"$(nproc)"
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 300
bash scripts/python.sh
