#!/usr/bin/env bash
# Builds TAVO and renders the built-in demo signal through a voicing network, reporting what it
# did. Installs missing packages first. Usage: scripts/main.sh [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
out=${1:-$root/build/render}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tavo-render -j "${TAVO_JOBS:-$(nproc)}"
mkdir -p "$out"
"$build/tools/render/tavo-render" --all --output "$out"
