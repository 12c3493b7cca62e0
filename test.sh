#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"

# TAVRIC_CI_BUILD=ON (set by .ci/run) builds for one run from a cold compiler cache and runs each
# test program whole, all its cases in one process (TAVRIC_WHOLE_TEST_PROGRAMS). Everyday builds
# register every case as a test of its own, so `ctest -R` picks single cases.
# TAVRIC_NON_GPU_TESTS=OFF (set by .ci/run, whose sanitizer build runs those) builds and runs only
# the tests that need a GPU and those that link translated game code.
ci_build="${TAVRIC_CI_BUILD:-OFF}"
case "$ci_build" in
    ON | on | 1 | TRUE | true | YES | yes) default_whole=ON ;;
    *) default_whole=OFF ;;
esac
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON \
    -DTAVRIC_CI_BUILD="$ci_build" -DTAVRIC_WHOLE_TEST_PROGRAMS="${TAVRIC_WHOLE_TEST_PROGRAMS:-$default_whole}" \
    -DTAVRIC_NON_GPU_TESTS="${TAVRIC_NON_GPU_TESTS:-ON}"
cmake --build "$BUILD_DIR" -j "$JOBS"

# Audio runs on SDL's dummy driver; GPU tests run on the software Vulkan driver.
export SDL_AUDIODRIVER=dummy
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
# Mesa's implicit device-selection layer opens its own display connections in every Vulkan process;
# with many test processes on one Xvfb that connection can break mid-write (SIGPIPE). The tests pick
# their device themselves.
export NODEVICE_SELECT=1
export GTEST_COLOR=no

# Window tests need an X server: run the whole suite under a private Xvfb display.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
