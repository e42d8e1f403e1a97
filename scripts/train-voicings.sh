#!/usr/bin/env bash
# Trains the eight voicing networks against the reference voicings, installs them in
# resources/models and writes the voicing report (docs/voicings.md).
#
# Reproducible: the material, the initialisation and the batch order come from fixed seeds and
# the schedule is fixed in epochs (no wall-clock budget), so the same tool built for the same
# kind of CPU gives the same files whatever the thread count. (The trainer is built for the
# build machine's CPU; another instruction set rounds differently.)
#
#   scripts/train-voicings.sh [slot ...]          (default: all eight)
#   TAVO_TRAIN_PARALLEL=8 TAVO_TRAIN_THREADS=2    how many trainings at once, threads for each
#   TAVO_TRAIN_EPOCHS=100,60 TAVO_TRAIN_CHUNKS=2048,16384   stage 1's schedule
#   TAVO_TRAIN_RESUME=1        go on after the last stage whose files are all in build/training
#                              (an interrupted run goes on where it stopped)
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
epochs=${TAVO_TRAIN_EPOCHS:-100,60}
chunks=${TAVO_TRAIN_CHUNKS:-2048,16384}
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
    if [ "${stage#stage}" -le "$resume_after" ]; then
        echo "$stage: already trained, kept"
        return
    fi
    echo "$stage: $(date +%T)"
    local running=0
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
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
    for slot in "${slots[@]}"; do
        local name=${names[$slot]}
        [ -s "$work/$stage/$name.json" ] && continue
        # A stage that starts from a model and finds nothing better keeps that model.
        local args=("${@//\{name\}/$name}") init=""
        for ((k = 0; k + 1 < ${#args[@]}; ++k)); do [ "${args[k]}" = --init ] && init=${args[k + 1]}; done
        if [ -n "$init" ] && grep -q "did not learn" "$work/$stage/$name.out"; then
            echo "$stage $name: no epoch beat its starting model, which is kept"
            cp "$init" "$work/$stage/$name.json"
            continue
        fi
        echo "training $name failed: see $work/$stage/$name.out" >&2
        exit 1
    done
}

stage_complete() {
    for slot in "${slots[@]}"; do [ -s "$work/$1/${names[$slot]}.json" ] || return 1; done
}
resume_after=0
if [ "${TAVO_TRAIN_RESUME:-0}" = 1 ]; then
    for k in 1 2 3 4 5 6 7 8; do stage_complete "stage$k" && resume_after=$k; done
fi

echo "training slots ${slots[*]}: $parallel at a time, $threads threads each"

# Stage 1: 64 clips (96 s) of material, 2048-sample windows, then 16384.
train_stage stage1 --epochs "$epochs" --chunks "$chunks" --envelope-weight 0

# Stage 2: three times the material at a low learning rate, from stage 1's best checkpoint. The
# extra clips bring more of the rare loud passages (bass into the side-chain voicings' ceiling).
train_stage stage2 --init "$work/stage1/{name}.json" --clips 192 --epochs 30 --chunks 16384 --lr 0.0003,0.0001 --envelope-weight 0

# Stage 3: the plain pre-emphasised error, without the level weighting that made stages 1 and 2
# get quiet passages right: loud passages now count by their energy, which mends the last
# fraction of a dB at the top of the static curve and the side-chain voicings' loud bass.
train_stage stage3 --init "$work/stage2/{name}.json" --clips 192 --epochs 20 --chunks 16384 --lr 0.0002,0.00005 --no-level-weighting --envelope-weight 0

# Stages 4 and 5: the same on twice and four times that material.
train_stage stage4 --init "$work/stage3/{name}.json" --clips 384 --epochs 20 --chunks 16384 --lr 0.00015,0.00003 --no-level-weighting --envelope-weight 0
train_stage stage5 --init "$work/stage4/{name}.json" --clips 768 --epochs 12 --chunks 16384 --lr 0.0001,0.00002 --no-level-weighting --envelope-weight 0

# Stage 6: what the energy-based error hides. The gain-envelope term (level error in dB over
# 2 ms windows) weighs a release at -40 dBFS as much as the burst before it, and focus material
# holds what programme has little of: bursts of 10 ms to 1.2 s with gaps of many lengths, loud
# steady tones, bass and drums past full scale. Back-propagation windows of 65536 samples
# (0.68 s) let the gradient reach back across the opto cell's half-second memory.
train_stage stage6 --init "$work/stage5/{name}.json" --clips 256 --focus-clips 192 --epochs 20 --chunks 65536 \
    --lr 0.0003,0.00003 --no-level-weighting --envelope-weight 0.1

# Stage 7: the same with the log-spectral distance, which sees what a 40-unit network adds on
# a loud sine (2nd and 3rd harmonics 40 - 50 dB down) and the energy-based error does not.
train_stage stage7 --init "$work/stage6/{name}.json" --clips 256 --focus-clips 192 --epochs 16 --chunks 65536 \
    --lr 0.0002,0.00002 --no-level-weighting --envelope-weight 0.1 --spectral-weight 0.05

# Stage 8: loud bass alone or under a kick, the programme a high-passed side chain lets through
# uncompressed, so that the make-up gain drives it into the ceiling; the other voicings simply
# compress it.
train_stage stage8 --init "$work/stage7/{name}.json" --clips 256 --focus-clips 192 --bass-clips 96 --epochs 10 --chunks 65536 \
    --lr 0.00015,0.00002 --no-level-weighting --envelope-weight 0.1 --spectral-weight 0.05

for slot in "${slots[@]}"; do
    cp "$work/stage8/${names[$slot]}.json" "$root/resources/models/${names[$slot]}.json"
done

(cd "$root" && "$build/tools/voicings/tavo-voicings" report --models resources/models --output docs)
