#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again: it only
# installs what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 locales
    # The OpenGL test's software renderer under a virtual display: the GLX vendor library
    # and Mesa's DRI drivers, which are only recommended and so left out below; the virtual
    # display itself, for the editor tests and the demo's screenshot; X11's headers, for the
    # host's window capture.
    libglx-mesa0 libgl1-mesa-dri xvfb xauth libx11-dev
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
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The text-conversion tests run under a comma-decimal C locale, as some hosts set one.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
