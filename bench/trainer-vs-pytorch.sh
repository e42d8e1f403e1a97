#!/usr/bin/env bash
# tavo-train's epoch against the same epoch in PyTorch (bench/trainer-vs-pytorch.py), at 1 and
# at 4 threads, on 20 s of programme material through the compressor voicing at 96 kHz.
# Skips (status 0, with a note) when PyTorch is missing: apt-get install python3-torch.
#
#   bench/trainer-vs-pytorch.sh [build dir]         (default build/release)
#   TAVO_BENCH_CORES="10 10-13"   cores for the 1- and 4-thread runs (taskset), default none
#
# Prints the median epoch of each and the ratio PyTorch / tavo-train per thread count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if ! "$python" -c "import torch, numpy" 2> /dev/null; then
    echo "skipped: PyTorch is not installed (apt-get install python3-torch)"
    exit 0
fi

cmake --build "$build" --target tavo-train tavo-train-pair tavo-voicings > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/trainer/tavo-train-pair" --dry "$work/dry.wav" --wet "$work/unused.wav" --seconds 20 --rate 96000 --seed 11 --shape copy > /dev/null
"$build/tools/voicings/tavo-voicings" render --slot 1 --input "$work/dry.wav" --output "$work/wet.wav" > /dev/null

read -r -a cores <<< "${TAVO_BENCH_CORES:-}"
pin() { # pin INDEX COMMAND...
    local index=$1
    shift
    if [ -n "${cores[$index]:-}" ]; then taskset -c "${cores[$index]}" "$@"; else "$@"; fi
}

index=0
for threads in 1 4; do
    # Five epochs of the first stage's chunks; the median epoch, from the per-epoch log.
    pin $index "$build/tools/trainer/tavo-train" --input "$work/dry.wav" --target "$work/wet.wav" --threads $threads \
        --epochs 5 --chunks 2048 --patience 0 --output "$work/model.json" --log "$work/log.csv" > /dev/null
    ours=$(awk -F, 'NR > 1 { print $7 - previous; previous = $7 }' "$work/log.csv" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    theirs=$(pin $index "$python" "$root/bench/trainer-vs-pytorch.py" "$work/dry.wav" "$work/wet.wav" --threads $threads | awk '{ print $NF }')
    awk -v t=$threads -v a="$ours" -v b="$theirs" \
        'BEGIN { printf "threads %d: tavo-train %.3f s per epoch, PyTorch %.3f s: PyTorch takes %.0fx as long\n", t, a, b, b / a }'
    index=$((index + 1))
done
