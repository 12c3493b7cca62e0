#!/bin/sh
# Builds the OS emulation's tests with ThreadSanitizer in a build folder of their own and runs
# them. Not part of ./test.sh: a sanitizer build of its own takes a while.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-moravex-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j4 --target moravex_tests
# A report fails the run; each test also runs many times, so an unlucky interleaving shows up.
GTEST_DEATH_TEST_STYLE=threadsafe TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/tests/moravex/moravex_tests" --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
