#!/usr/bin/env bash
# Runs the fuzzing harnesses of tests/fuzz for as long as asked, on a clang sanitizer build of
# their own (build-fuzz: tools/sanitizer-tests.sh's address build with libFuzzer's coverage compiled
# into every source, TAVRIC_FUZZ_COVERAGE; the harnesses are built first).
#   tools/fuzz.sh [seconds per harness] [harness ...]
# The default is 600 seconds for each harness, every harness in turn (names as in tests/fuzz:
# zip, bps, mod_symbols, ...). Each keeps a working corpus in build-fuzz/fuzz/<name>/corpus from run
# to run, grown from its seeds, and leaves any input that crashed, leaked or hung beside it
# (crash-*, leak-*, timeout-*, oom-*). The script fails when any harness found one. Once the fault
# is fixed, the input goes into tests/fuzz/seeds/<name>/ as a regression case: every smoke test
# runs it from then on. Extra libFuzzer options go in FUZZ_OPTIONS (e.g. "-jobs=4 -workers=4").
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
BUILD_DIR="${BUILD_DIR:-build-fuzz}"
BUILD_DIR="$BUILD_DIR" TARGET=tavric_fuzzers BUILD_ONLY=1 CMAKE_OPTIONS="-DTAVRIC_FUZZ_COVERAGE=ON" \
    ./tools/sanitizer-tests.sh address

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    for program in "$BUILD_DIR"/tests/fuzz/fuzz_*; do
        name="$(basename "$program")"
        name="${name#fuzz_}"
        if [ "$name" != make_seeds ] && [ -x "$program" ]; then
            harnesses+=("$name")
        fi
    done
fi

# The sanitizers' options of the test runs (cmake/TavricSanitizers.cmake), reports on standard error.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export SDL_AUDIODRIVER=dummy

failed=()
for name in "${harnesses[@]}"; do
    program="$BUILD_DIR/tests/fuzz/fuzz_$name"
    if [ ! -x "$program" ]; then
        echo "fuzz.sh: no harness named $name" >&2
        exit 2
    fi
    work="$BUILD_DIR/fuzz/$name"
    mkdir -p "$work/corpus"
    seeds=()
    for folder in "tests/fuzz/seeds/$name" "$BUILD_DIR/tests/fuzz/seeds/$name"; do
        if [ -d "$folder" ]; then
            seeds+=("$folder")
        fi
    done
    echo "=== $name: $seconds s"
    # shellcheck disable=SC2086
    if ! "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -close_fd_mask=1 \
        -artifact_prefix="$work/" ${FUZZ_OPTIONS:-} "$work/corpus" "${seeds[@]}"; then
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz.sh: inputs that failed are in $BUILD_DIR/fuzz/<name>/ for: ${failed[*]}" >&2
    exit 1
fi
