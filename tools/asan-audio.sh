#!/bin/sh
# Builds the audio microcode, its tests and its benchmark with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-audio-asan/ and runs the audio tests there.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-audio-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j4 --target audio_tests bench_audio_task
ctest --test-dir "$build" -L audio --output-on-failure
