#!/usr/bin/env bash
# Builds the test program and runs every test (ctest). Installs missing packages first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
jobs=${TAVO_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tavo_tests -j "$jobs"

# Tests see a throw-away HOME; the real user's folders stay untouched.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$home/.config-common" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
