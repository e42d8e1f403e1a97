#!/usr/bin/env bash
# Installs the Debian 12 packages TAVO builds with, when any is missing. Needs root for the
# install; otherwise prints the exact command and stops.
#   scripts/dependencies.sh              the build, the tests and the benchmarks
#   scripts/dependencies.sh sanitizers   also clang 14 with its sanitizer and libFuzzer runtimes
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git patch
    juce-modules-source libeigen3-dev nlohmann-json3-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libasound2-dev libjack-jackd2-dev
    libgtest-dev libbenchmark-dev
    fonts-dejavu-core xvfb xauth
    # the JACK, LV2-validation and package tests, and scripts/package.sh
    jackd2 lv2-dev sordi lintian help2man appstream desktop-file-utils dpkg-dev
)
for group in "$@"; do
    case "$group" in
        # llvm-14 brings llvm-symbolizer, which names the functions and lines in a report.
        sanitizers) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
        *) echo "dependencies.sh: unknown group '$group' (known: sanitizers)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

line="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "TAVO needs these Debian packages. Run as root:" >&2
    echo "  $line" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
