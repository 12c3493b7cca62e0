#!/usr/bin/env bash
# Cross-builds the D3D12 back end and its Windows check program with mingw-w64, warnings as errors:
# a compile-and-link check of Windows code that cannot run here. Checks that the program is a
# 64-bit Windows executable. Exits non-zero on any failure. With TAVRIC_CI_BUILD=ON (set by .ci/run)
# the sources are compiled in batches, as in the CI build of the rest: each Windows source spends
# most of its time parsing the same system headers, so batches cost about a quarter of the CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh

BUILD_DIR="${CROSS_BUILD_DIR:-build-windows}"
JOBS="${JOBS:-$(nproc)}"

start=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DTAVRIC_CI_BUILD="${TAVRIC_CI_BUILD:-OFF}"
cmake --build "$BUILD_DIR" -j "$JOBS"

program="$BUILD_DIR/tests/rhi/d3d12/windows/d3d12_windows_check.exe"
description=$(file -b "$program")
echo "d3d12_windows_check.exe: $description"
case "$description" in
    PE32+\ executable*x86-64*) ;;
    *) echo "the check program is not a 64-bit Windows executable" >&2; exit 1 ;;
esac
echo "D3D12 cross build took $(( $(date +%s) - start )) s"
