#!/usr/bin/env bash
# Builds the test programs with clang and a sanitizer (TAVRIC_SANITIZE) in a build folder of their
# own and runs every test that needs no GPU. Any sanitizer report fails the run.
#   tools/sanitizer-tests.sh            AddressSanitizer with UndefinedBehaviorSanitizer (build-asan)
#   tools/sanitizer-tests.sh thread     ThreadSanitizer (build-tsan)
# Extra arguments go to ctest, e.g. `-L moravex --repeat until-fail:20`. TARGET=<target> builds
# that target in place of every test program, BUILD_ONLY=1 stops after the build and CMAKE_OPTIONS
# adds options to the configuration (tools/fuzz.sh builds its harnesses so). The address build also
# builds and smoke-tests the fuzzing harnesses of tests/fuzz (label fuzz).
# The AddressSanitizer run (the gate of .ci/run) runs each test program whole, all its cases in one
# process, since the sanitizer's start and exit checks cost as much as a small test does;
# WHOLE_PROGRAMS=OFF registers every case on its own, as the ThreadSanitizer run does by default
# (so `-R <test>` picks single cases there).
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-address}"
shift || true
case "$kind" in
    address) default_dir=build-asan; default_whole=ON ;;
    thread) default_dir=build-tsan; default_whole=OFF ;;
    *) echo "usage: $0 [address|thread] [ctest arguments]" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-$default_dir}"
JOBS="${JOBS:-$(nproc)}"

# -O1 keeps the instrumented programs quick to run; line tables name the frames of a report.
# TAVRIC_CI_BUILD=ON (set by .ci/run) batches the sources as the GCC build of .ci/run does and
# compiles at -O0: the build from a cold cache is most of the run's time there, and clang takes
# about 2.5 times as long for instrumented code at -O1 as at -O0, while the tests themselves take
# a few minutes either way.
level=-O1
if [ "${TAVRIC_CI_BUILD:-OFF}" = ON ]; then
    level=-O0
fi
flags="$level -gline-tables-only -DNDEBUG"
# LLVM's linker: the GNU one takes several seconds for each instrumented test program.
link=-fuse-ld=lld
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" \
    -DTAVRIC_SANITIZE="$kind" -DTAVRIC_GPU_TESTS=OFF -DTAVRIC_BUILD_BENCHMARKS=OFF -DTAVRIC_BUILD_TESTS=ON \
    -DTAVRIC_WHOLE_TEST_PROGRAMS="${WHOLE_PROGRAMS:-$default_whole}" -DTAVRIC_CI_BUILD="${TAVRIC_CI_BUILD:-OFF}" \
    ${CMAKE_OPTIONS:-}
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGET:-tavric_tests}"
if [ "${BUILD_ONLY:-0}" = 1 ]; then
    exit 0
fi

# Every report lands in this folder as well, also from child processes that were meant to die.
reports="$BUILD_DIR/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

export SDL_AUDIODRIVER=dummy
export GTEST_COLOR=no
status=0
# Window tests need an X server.
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 1800 "$@" || status=$?

# The leak check of a process that ends while one of its threads is starting or ending may find
# that thread not stopped, or gone before its registers could be read, and say that false leaks
# are possible. A file holding only those warnings reports nothing: any leak it found would follow
# in the same file.
leak_check_warning='^==[0-9]*==(Running thread [0-9]* was not suspended. False leaks are possible.|Unable to get registers from thread [0-9]*.)$'
for report in "$reports"/*; do
    if [ -s "$report" ] && ! grep -qvE "$leak_check_warning" "$report"; then
        echo "Leak check warning only (not a report): $report: $(cat "$report")" >&2
        rm -f "$report"
    fi
done
if [ -n "$(ls -A "$reports")" ]; then
    echo "Sanitizer reports:" >&2
    for report in "$reports"/*; do
        echo "--- $report" >&2
        cat "$report" >&2
    done
    exit 1
fi
exit "$status"
