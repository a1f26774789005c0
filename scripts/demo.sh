#!/usr/bin/env bash
# Builds the program and runs its main job on built-in sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target scancolor_tool
./build/bin/scancolor demo "${1:-demo-out}"
