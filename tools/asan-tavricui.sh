#!/usr/bin/env bash
# Builds the UI framework's tests with AddressSanitizer in a build folder of their own and runs
# them: no element may outlive its markup element (text replacing children, teardown), and the
# render hooks and the UI renderer drive the recording device without a report.
# Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build-tavricui-asan}"
JOBS="${JOBS:-4}"
FLAGS="-fsanitize=address -fno-omit-frame-pointer"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address"
cmake --build "$BUILD_DIR" -j "$JOBS" --target tavricui_tests tavricui_hooks_tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export GTEST_COLOR=no
export GTEST_DEATH_TEST_STYLE=threadsafe
"$BUILD_DIR/tests/tavricui/tavricui_tests"
"$BUILD_DIR/tests/tavricui/tavricui_hooks_tests"
