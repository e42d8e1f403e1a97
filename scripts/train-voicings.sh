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
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh"

build=${TAVO_BUILD_DIR:-$root/build/release}
work=$root/build/training
cores=$(nproc)
# Two threads per training use the trainer well; beyond that, run more trainings side by side.
# The result does not depend on either number.
parallel=${TAVO_TRAIN_PARALLEL:-$(( cores / 2 > 8 ? 8 : (cores / 2 > 0 ? cores / 2 : 1) ))}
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
        [ -s "$work/$stage/$name.json" ] || { echo "training $name failed: see $work/$stage/$name.out" >&2; exit 1; }
    done
}

echo "training slots ${slots[*]}: $parallel at a time, $threads threads each"

# Stage 1: 64 clips (96 s) of material, 2048-sample windows, then 16384.
train_stage stage1 --epochs "$epochs" --chunks "$chunks"

# Stage 2: three times the material at a low learning rate, from stage 1's best checkpoint. The
# extra clips bring more of the rare loud passages (bass into the side-chain voicings' ceiling).
train_stage stage2 --init "$work/stage1/{name}.json" --clips 192 --epochs 30 --chunks 16384 --lr 0.0003,0.0001

# Stage 3: the plain pre-emphasised error, without the level weighting that made stages 1 and 2
# get quiet passages right: loud passages now count by their energy, which mends the last
# fraction of a dB at the top of the static curve and the side-chain voicings' loud bass.
train_stage stage3 --init "$work/stage2/{name}.json" --clips 192 --epochs 20 --chunks 16384 --lr 0.0002,0.00005 --no-level-weighting

# Stages 4 and 5: the same on twice and four times that material.
train_stage stage4 --init "$work/stage3/{name}.json" --clips 384 --epochs 20 --chunks 16384 --lr 0.00015,0.00003 --no-level-weighting
train_stage stage5 --init "$work/stage4/{name}.json" --clips 768 --epochs 12 --chunks 16384 --lr 0.0001,0.00002 --no-level-weighting

for slot in "${slots[@]}"; do
    cp "$work/stage5/${names[$slot]}.json" "$root/resources/models/${names[$slot]}.json"
done

"$build/tools/voicings/tavo-voicings" report --models "$root/resources/models" --output "$root/docs"
