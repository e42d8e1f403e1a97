#!/usr/bin/env bash
# Trains the eight voicing networks against the reference voicings, installs in resources/models
# the results that measure better than the networks shipped before (see `ship` at the end) and
# writes the voicing report (docs/voicings.md).
#
# Reproducible: the material, the initialisation and the batch order come from fixed seeds and
# the schedule is fixed in epochs (no wall-clock budget), so the same tool built for the same
# kind of CPU gives the same files whatever the thread count. (The trainer is built for the
# build machine's CPU; another instruction set rounds differently.)
#
#   scripts/train-voicings.sh [slot ...]          (default: all eight)
#   TAVO_TRAIN_PARALLEL=8 TAVO_TRAIN_THREADS=2    how many trainings at once, threads for each
#   TAVO_TRAIN_EPOCHS=60,30 TAVO_TRAIN_CHUNKS=1024,16384   stage 1's schedule
#   TAVO_TRAIN_RESUME=1        keep every stage result already in build/training or kept in
#                              tools/voicings/stages and train only what is missing (an
#                              interrupted run, or one session's stages, goes on where it stopped)
#
# Three stages from a fresh start, then three release stages from the networks shipped after
# them (kept in tools/voicings/stages/pass3); each finished stage is copied to
# tools/voicings/stages/ (models and per-epoch logs) for committing, so that the schedule can be
# spread over sessions and machines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
work=$root/build/training
cores=$(nproc)
# Two threads per training use the trainer well; beyond that, run more trainings side by side,
# as many as memory holds: the later stages keep 20 minutes of material and 0.68 s windows, about
# 2.3 GB a training. The result does not depend on either number.
memory_gb=$(awk '/MemAvailable/ { print int($2 / 1048576) }' /proc/meminfo)
by_memory=$(( memory_gb * 10 / 27 > 0 ? memory_gb * 10 / 27 : 1 ))
by_cores=$(( (cores + 1) / 2 ))
parallel=${TAVO_TRAIN_PARALLEL:-$(( by_cores < by_memory ? by_cores : by_memory ))}
[ "$parallel" -le 8 ] || parallel=8
threads=${TAVO_TRAIN_THREADS:-$(( cores / parallel > 1 ? cores / parallel : 2 ))}
epochs=${TAVO_TRAIN_EPOCHS:-60,30}
chunks=${TAVO_TRAIN_CHUNKS:-1024,16384}
slots=("$@")
[ ${#slots[@]} -gt 0 ] || slots=(1 2 3 4 5 6 7 8)

names=("" modelBase modelHPS modelCL modelCLHPS modelOVD modelOVDHPS modelOVDCL modelOVDCLHPS)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target tavo-train tavo-voicings -j "$cores"
mkdir -p "$work"

# Runs one training per slot, $parallel at a time. Arguments after the stage name go to tavo-train;
# {name} stands for the slot's file name.
train_stage() {
    local stage=$1
    shift
    mkdir -p "$work/$stage"
    echo "$stage: $(date +%T)"
    local running=0
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
        if [ "$resume" = 1 ] && [ -s "$work/$stage/$name.json" ]; then
            echo "$stage $name: already trained, kept"
            continue
        fi
        local args=("${@//\{name\}/$name}")
        "$build/tools/trainer/tavo-train" --voicing "$slot" --seed 1 --threads "$threads" "${args[@]}" \
            --output "$work/$stage/$name.json" --log "$work/$stage/$name.csv" > "$work/$stage/$name.out" 2>&1 &
        running=$((running + 1))
        if [ "$running" -ge "$parallel" ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done
    wait || true
    keep_stage "$stage"
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
        [ -s "$work/$stage/$name.json" ] && continue
        # A stage that starts from a model and finds nothing better keeps that model.
        local args=("${@//\{name\}/$name}") init=""
        for ((k = 0; k + 1 < ${#args[@]}; ++k)); do [ "${args[k]}" = --init ] && init=${args[k + 1]}; done
        if [ -n "$init" ] && grep -q "did not learn" "$work/$stage/$name.out"; then
            echo "$stage $name: no epoch beat its starting model, which is kept"
            cp "$init" "$work/$stage/$name.json"
            keep_stage "$stage"
            continue
        fi
        echo "training $name failed: see $work/$stage/$name.out" >&2
        exit 1
    done
}

# Finished stages are also kept in the repository (the models and their logs, not the bulky
# outputs), so a later session can go on from them on a fresh machine.
kept=$root/tools/voicings/stages
keep_stage() {
    mkdir -p "$kept/$1"
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
        [ -s "$work/$1/$name.json" ] || continue
        cp "$work/$1/$name.json" "$kept/$1/"
        [ -s "$work/$1/$name.csv" ] && cp "$work/$1/$name.csv" "$kept/$1/"
    done
    return 0
}
restore_stage() {
    [ -d "$kept/$1" ] || return 0
    mkdir -p "$work/$1"
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
        [ -s "$work/$1/$name.json" ] && continue
        [ -s "$kept/$1/$name.json" ] && cp "$kept/$1/$name.json" "$work/$1/"
        [ -s "$kept/$1/$name.csv" ] && cp "$kept/$1/$name.csv" "$work/$1/"
    done
    return 0
}
resume=${TAVO_TRAIN_RESUME:-0}
if [ "$resume" = 1 ]; then
    for k in 1 2 3 4 5 6; do restore_stage "stage$k"; done
fi

echo "training slots ${slots[*]}: $parallel at a time, $threads threads each"

# Stage 1, from a fresh initialisation: 64 clips of programme material (96 s), 32 focus clips
# (bursts, loud tones, loud bass) and 16 entry clips (loud entries from silence, short and long
# holds each followed by a quiet release), 3 s each; level-weighted error with the gain-envelope
# term from the first epoch. 1024-sample windows (more updates for the work early on), then 16384; a window length ends when 12
# epochs in a row bring no better validation checkpoint.
train_stage stage1 --clips 64 --focus-clips 32 --entry-clips 16 --epochs "$epochs" --chunks "$chunks" --lr 0.003,0.0001 \
    --envelope-weight 0.1 --patience 12

# Stage 2: four times the programme and the extremes it holds little of (19 minutes), 65536-sample
# windows (0.68 s, across the opto cell's half-second memory), the plain pre-emphasised error
# (loud passages by their energy: the top of the static curve, the side-chain voicings' ceiling),
# the envelope term and the log-spectral distance (faint harmonics).
material=(--clips 256 --focus-clips 128 --bass-clips 64 --entry-clips 64 --chunks 65536 --no-level-weighting
    --envelope-weight 0.1 --spectral-weight 0.05)
train_stage stage2 --init "$work/stage1/{name}.json" "${material[@]}" --epochs 12 --lr 0.0003,0.00003 --patience 4

# Stage 3: the same at a lower learning rate.
train_stage stage3 --init "$work/stage2/{name}.json" "${material[@]}" --epochs 8 --lr 0.00015,0.00002 --patience 3

# Stages 4 to 6: the release after a short hold. They start from the networks shipped after
# stage 3 (the second pass's for slots 1, 3, 4 and 7), kept as they were in stages/pass3, and add
# release clips: a tone held loud for 20 - 80 ms at a time, 1.3 - 1.7 s apart, so the compressor
# starts each hold rested. The entry clips' short holds mostly come 0.5 - 0.9 s after a long one,
# where the reference releases slowly; on those alone the networks learnt a history that charges
# in tens of milliseconds and released too late after a short hold from rest.
release=(--clips 64 --focus-clips 32 --entry-clips 64 --chunks 65536 --no-level-weighting --envelope-weight 0.1
    --spectral-weight 0.05)
train_stage stage4 --init "$kept/pass3/{name}.json" "${release[@]}" --release-clips 64 --epochs 6 --lr 0.0001,0.00002 --patience 3
train_stage stage5 --init "$work/stage4/{name}.json" "${release[@]}" --release-clips 128 --epochs 6 --lr 0.0001,0.00002 --patience 3
train_stage stage6 --init "$work/stage5/{name}.json" "${release[@]}" --release-clips 128 --epochs 5 --lr 0.00005,0.00001 --patience 3

# What each voicing ships: of the second pass's network (kept in resources/models) and this
# schedule's stage results, the one that meets the most goals of the report (docs/voicings.md,
# twelve with the worst 50 ms level error) on material no stage trained on, with its ESR within
# 1 % or no worse than the second pass's. Measured for this schedule's seed-1 run
# (docs/voicings-findings.md has the figures; stages 4 to 6 were measured for slots 3 to 7,
# stages 4 and 5 for slot 1); a change to the schedule or the material needs the comparison made again.
ship=("" keep stage3 keep stage6 stage3 stage1 stage6 stage3)
for slot in "${slots[@]}"; do
    [ "${ship[$slot]}" = keep ] && continue
    cp "$work/${ship[$slot]}/${names[$slot]}.json" "$root/resources/models/${names[$slot]}.json"
done

(cd "$root" && "$build/tools/voicings/tavo-voicings" report --models resources/models --output docs)
