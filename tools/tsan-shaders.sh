#!/bin/sh
# Builds the shader cache's tests with ThreadSanitizer in a build folder of their own and runs them.
# Not part of ./test.sh: a sanitizer build of its own takes a while.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-shaders-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j3 --target vexil_shader_cache_tests
# A report fails the run; each scenario already runs 200 times inside its test.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/tests/renderer/shaders/vexil_shader_cache_tests" --gtest_repeat="${TSAN_REPEAT:-1}" --gtest_brief=1
