#!/usr/bin/env bash
# ThreadSanitizer over the program's threaded runs: the program and its
# streaming tests built with -fsanitize=thread, then the tests that run every
# command on 1, 2, 3 and 8 threads and compare the files byte for byte, and
# batches of files converted side by side. A data race makes the program exit
# with an error, which fails the test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANCOLOR_TSAN=ON \
      -DSCANCOLOR_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target scancolor_tool test_tool_streaming \
      test_tool_band_pipeline test_tool_safety
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
build-tsan/bin/test_tool_band_pipeline
build-tsan/bin/test_tool_streaming
# Batches: several files side by side, each on its share of the threads;
# signals while bands are converted on several threads.
build-tsan/bin/test_tool_safety --gtest_filter='*SeveralInputs*:*StandardInput*:*Stopped*'
