#!/usr/bin/env bash
# Builds the display-list tests with AddressSanitizer in a build folder of their own and runs them
# all: display-list input (indices, counts, offsets, shifts, addresses past the committed range of
# game memory) must never reach outside the records or game memory. Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build-dl-asan}"
JOBS="${JOBS:-3}"
FLAGS="-fsanitize=address -fno-omit-frame-pointer"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target vexil_dl_tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export GTEST_COLOR=no
"$BUILD_DIR/tests/renderer/dl/vexil_dl_tests"
