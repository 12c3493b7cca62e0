#!/bin/sh
# Builds the runtime's start and end-to-end tests and the input layer's tests with
# ThreadSanitizer in a build folder of their own and runs them. Not part of ./test.sh: a
# sanitizer build of its own takes a while.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-runtime-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j4 --target runtime_start_tests runtime_e2e_tests input_tests
# A report fails the run (also inside the death tests' children, whose exit status is checked);
# each test runs many times, so an unlucky interleaving shows up.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
export GTEST_DEATH_TEST_STYLE=threadsafe
"$build/tests/runtime/runtime_start_tests" --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
"$build/tests/runtime/runtime_e2e_tests" --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
SDL_VIDEODRIVER=dummy "$build/tests/input/input_tests" --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
