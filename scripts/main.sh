#!/usr/bin/env bash
# Builds the TAVO plug-ins (VST3, LV2, Standalone), the offline renderer and the trainer,
# installs the plug-ins into this user's folders (~/.vst3, ~/.lv2, ~/.local/bin) and renders
# the built-in demo programme through the processor in each voicing. Installs missing packages first.
# Usage: scripts/main.sh [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
out=${1:-$root/build/render}
jobs=${TAVO_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tavo_core_All tavo-render tavo-train tavo-train-pair -j "$jobs"
cmake --build "$build" --target tavo_install_plugins

render="$build/tools/render/tavo-render"
mkdir -p "$out"
echo
echo "== default settings (drive 0.01, AUTOGAIN on)"
"$render" --output "$out/demo-default.wav"

# The eight voicings at full drive: slot = 1 + 4 * Overdrive + 2 * Comp/Limit + SideChain.
names=(base sidechain complimit complimit-sidechain overdrive overdrive-sidechain overdrive-complimit overdrive-complimit-sidechain)
for slot in 1 2 3 4 5 6 7 8; do
    s=$((slot - 1))
    echo
    echo "== voicing $slot (${names[$s]}), drive 1.0"
    "$render" --set driveKnob=1.0 --set OVDButton=$(((s >> 2) & 1)) --set CLButton=$(((s >> 1) & 1)) \
        --set HPSButton=$((s & 1)) --output "$out/demo-voicing$slot-${names[$s]}.wav"
done
echo
echo "Rendered into $out"
