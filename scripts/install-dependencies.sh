#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again: it only
# installs what is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

packages=(
    build-essential cmake ninja-build ccache pkg-config
    # LLVM's linker: the build links with it when it is there (CMakeLists.txt).
    lld
    juce-modules-source nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 locales
    # What JUCE's audio, GUI and OpenGL modules compile and link against (they load the X
    # libraries at run time, so those are needed to open a window as well).
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev
    libgl-dev mesa-common-dev
    # The editor tests: a virtual X server with Mesa's software OpenGL (llvmpipe), and
    # JUCE's default sans-serif face for text not set in the embedded font.
    xvfb xauth libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# The font package is fetched with npm; any Node.js install that provides it will do.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # The variable goes after sudo (through env), which would otherwise drop it.
    run_quietly "$repo_root/build/apt-get-update.log" "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    run_quietly "$repo_root/build/apt-get-install.log" "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The text-conversion tests run under a comma-decimal C locale, as some hosts set one.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
