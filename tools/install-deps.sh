#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent, and quick when all
# of them are present already.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache git
    clang-14 libclang-rt-14-dev clang-format-14 lld-14
    libsdl2-dev libx11-dev libfreetype-dev nlohmann-json3-dev libfmt-dev libconcurrentqueue-dev
    libxxhash-dev libstb-dev libzstd-dev zlib1g-dev libdeflate-dev libnanoflann-dev
    libvulkan-dev libvulkan-volk-dev glslang-tools glslang-dev spirv-tools spirv-headers
    libimgui-dev libasmjit-dev librsvg2-dev fonts-dejavu-core fonts-symbola python3-fonttools libdw-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool libxfixes-dev mesa-vulkan-drivers vulkan-validationlayers imagemagick libzip-dev
    binutils-mips-linux-gnu gcc-mips-linux-gnu libunicorn-dev
    directx-headers-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
