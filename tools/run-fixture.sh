#!/usr/bin/env bash
# Builds the fixture program, stores its game's ROM where the program looks for a stored ROM and
# starts it with --boot: the fixture game's scene, moved by the keyboard or a controller, with its
# tone, without a game ROM. Its configuration and saves live in BUILD_DIR/fixture-home, never in
# your own config folder (the fixture's game would take the place of a ROM you stored there).
# Further arguments pass to the program (for example --window 1280x960), and so does the
# environment: SDL_AUDIODRIVER=dummy runs it on a machine without a sound device, where it would
# otherwise stop at start for want of one.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target TavriciledFixture fixture-rom

home="$(pwd)/$BUILD_DIR/fixture-home"
config="$home/KarvoTavriciled"
mkdir -p "$config"
"$BUILD_DIR/tests/fixture_program/fixture-rom" "$config/karvo1.n64.us.1.0.z64"
if [ -n "${SDL_AUDIODRIVER:-}" ]; then
    echo "Sound through SDL's \"$SDL_AUDIODRIVER\" audio driver (SDL_AUDIODRIVER)"
fi
XDG_CONFIG_HOME="$home" exec "$BUILD_DIR/tests/fixture_program/TavriciledFixture" --boot "$@"
