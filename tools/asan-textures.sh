#!/usr/bin/env bash
# Builds the texture tests with AddressSanitizer in a build folder of their own and runs the ones
# that read game memory, TMEM and pack files: dumps, raw TMEM hashes, pack loading and the upload
# batches. Every read of a range taken from game data must stay inside its buffer. Not part of
# ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build-textures-asan}"
JOBS="${JOBS:-3}"
FLAGS="-fsanitize=address -fno-omit-frame-pointer"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target vexil_textures_tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export GTEST_COLOR=no
"$BUILD_DIR/tests/renderer/textures/vexil_textures_tests" \
    --gtest_filter='TextureManagerTest.*:TextureMapTest.*:TextureBatchTest.*:TexturePackTest.*:TextureHashTest.*'
