#!/bin/sh
# Builds the texture tests with ThreadSanitizer in a build folder of their own and runs the tests
# that drive the texture cache's threads (the upload thread, the stream workers and the pack side
# against each other) on the recording device. Not part of ./test.sh: a sanitizer build of its own
# takes a while.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-textures-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target vexil_textures_tests
# A report fails the run; the race tests run many rounds each, and the whole set runs repeatedly.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/tests/renderer/textures/vexil_textures_tests" \
    --gtest_filter='TextureCacheRaceTest.*:TextureBatchTest.*:TexturePackTest.*:TextureManagerTest.*' \
    --gtest_repeat="${TSAN_REPEAT:-3}" --gtest_brief=1
