#!/bin/sh
# Builds the UI framework's tests with ThreadSanitizer in a build folder of their own and runs the
# threaded ones many times: a game thread builds in a shown context while the UI thread draws;
# prompts opened from a second thread while the UI thread presses; the renderer's reports, the
# full-screen key and the option getters on their own threads while the UI thread draws the
# Graphics page.
# Not part of ./test.sh: a sanitizer build of its own takes a while.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tavricui-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target tavricui_tests tavricui_menus_tests
# A report fails the run; the threaded test runs many times, so an unlucky interleaving shows up.
GTEST_DEATH_TEST_STYLE=threadsafe TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/tests/tavricui/tavricui_tests" --gtest_filter='UiThreadTest.*' --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
GTEST_DEATH_TEST_STYLE=threadsafe TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$root/tools/tsan-suppressions.txt ${TSAN_OPTIONS:-}" \
    "$build/tests/tavricui/tavricui_menus_tests" \
    --gtest_filter='PromptTest.OpeningsFromAnotherThreadMeetPressesOnTheUiThread:GraphicsTabTest.OtherThreadsMeetTheUiThreadUnderTheGroupsLock' \
    --gtest_repeat="${TSAN_REPEAT:-20}" --gtest_brief=1
