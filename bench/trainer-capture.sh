#!/usr/bin/env bash
# The default capture run as a user meets it: 60 s of tavo-train-pair programme (seed 11) through
# the compressor voicing (tavo-voicings render --slot 1) at 96 kHz, trained with tavo-train's
# default schedule; then the network's ESR on an independent 30 s of other programme (seed 12).
# Prints the epochs run, the median epoch per window length, minutes of training per minute of
# recording and the held-out ESR, for each thread count asked for.
#
#   bench/trainer-capture.sh [build dir]          (default build/release)
#   TAVO_BENCH_THREADS="1 4"   thread counts, in turn (default 4)
#   TAVO_BENCH_CORES="11-14"   cores for every run (taskset), default none
#   TAVO_BENCH_SEED=1          the training seed (default 1)
#   TAVO_BENCH_ARGS="..."      more tavo-train options, e.g. the earlier 70-epoch schedule:
#                              "--epochs 40,30 --chunks 512,16384 --lr 0.003,0.00005 --select loss"
#
# The same seed gives the same network on any thread count, so the ESR lines of one call agree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cmake --build "$build" --target tavo-train tavo-train-pair tavo-voicings > /dev/null
train=$build/tools/trainer/tavo-train
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pin() {
    if [ -n "${TAVO_BENCH_CORES:-}" ]; then taskset -c "$TAVO_BENCH_CORES" "$@"; else "$@"; fi
}

for take in capture:60:11 stream:30:12; do
    IFS=: read -r name seconds seed <<< "$take"
    "$build/tools/trainer/tavo-train-pair" --dry "$work/$name-dry.wav" --wet "$work/unused.wav" --seconds "$seconds" --rate 96000 \
        --seed "$seed" --shape copy > /dev/null
    "$build/tools/voicings/tavo-voicings" render --slot 1 --input "$work/$name-dry.wav" --output "$work/$name-wet.wav" > /dev/null
done

for threads in ${TAVO_BENCH_THREADS:-4}; do
    pin "$train" --input "$work/capture-dry.wav" --target "$work/capture-wet.wav" --output "$work/model.json" --threads "$threads" \
        --seed "${TAVO_BENCH_SEED:-1}" --log "$work/log.csv" ${TAVO_BENCH_ARGS:-} > /dev/null
    awk -F, -v t="$threads" 'NR > 1 { d = $7 - p; p = $7; n[$2]++; v[$2, n[$2]] = d; total = $7; epochs++ }
        END {
            printf "threads %d: %d epochs, %.1f s = %.2f min of training per min of recording; median epoch by window length:", t, epochs, total, total / 60
            for (c in n) {
                m = n[c]
                for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[c, j] < v[c, i]) { x = v[c, i]; v[c, i] = v[c, j]; v[c, j] = x }
                printf " %s: %.2f s", c, (m % 2 ? v[c, (m + 1) / 2] : (v[c, m / 2] + v[c, m / 2 + 1]) / 2)
            }
            printf "\n"
        }' "$work/log.csv"
    "$train" --input "$work/stream-dry.wav" --target "$work/stream-wet.wav" --evaluate "$work/model.json" | grep evaluated \
        | sed "s|$work/||; s|^|  held-out stream: |"
done
