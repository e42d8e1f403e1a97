#!/usr/bin/env bash
# The sanitizer and fuzzing checks, with clang 14, each build in a folder of its own:
#   asan  ASan + UBSan build of the test suite and of every libFuzzer target (one build serves
#         both: the library carries the fuzzers' coverage instrumentation); runs every test
#   fuzz  from the asan build: replays each fuzzer's committed corpus, then fuzzes each target
#         for TAVO_FUZZ_SECONDS (all targets side by side); any crash, leak, sanitizer report,
#         timeout or out-of-memory is a finding and fails the stage
#   tsan  ThreadSanitizer build of the suites with multi-threaded tests; runs those tests
# Installs missing packages first.
#
#   scripts/sanitizers.sh [asan|fuzz|tsan ...]      (default: all three, in that order)
#
# Environment (all optional):
#   TAVO_JOBS                  parallel jobs (default: the cores this process may use)
#   TAVO_FUZZ_SECONDS          fuzzing time per target (default 60)
#   TAVO_SANITIZER_HOST_TESTS  1: the asan build also builds and runs the tests that host the
#                              VST3 / LV2 bundles (a second JUCE build); default 0
#   TAVO_TSAN_TARGETS          test programs the tsan build builds
#                              (default: tavo_processor_tests tavo_host_tests)
#   TAVO_TSAN_TESTS            ctest regex of the tests run under TSan
#                              (default: the tests with Thread or WhileAudioRuns in their name)
#
# Fuzzers and corpora go by name: tavo_load_json_fuzzer uses fuzz/corpus; any other
# tavo_<name>_fuzzer uses fuzz/corpus-<name> with '_' written '-', or where that is missing the
# folder for a leading part of the name (tavo_preset_file_fuzzer -> fuzz/corpus-preset-file,
# else fuzz/corpus-preset). A target without a committed corpus fails the stage. A dictionary
# fuzz/<name>.dict (same spelling and fallback) is used when present (fuzz/model.dict for the
# model loader), and so are the libFuzzer options in fuzz/<name>.options (one per line, '#'
# comments; after the stage's own, so they override them). New inputs and findings stay in the build folder: build/asan/fuzz-work/<target>
# and build/asan/fuzz-findings/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/dependencies.sh" sanitizers

jobs=${TAVO_JOBS:-$(nproc)}
asan_build=${TAVO_ASAN_BUILD_DIR:-$root/build/asan}
tsan_build=${TAVO_TSAN_BUILD_DIR:-$root/build/tsan}
fuzz_seconds=${TAVO_FUZZ_SECONDS:-60}
host_tests=${TAVO_SANITIZER_HOST_TESTS:-0}
tsan_targets=${TAVO_TSAN_TARGETS:-tavo_processor_tests tavo_host_tests}
tsan_tests=${TAVO_TSAN_TESTS:-Thread|WhileAudioRuns}
# Left to the release build: tests against a wall-clock budget (they measure the machine's
# speed, which a sanitizer changes), the trainer's command-line runs, each seconds of
# training that ASan makes minutes (the trainer's code runs sanitized in tavo_training_tests),
# and the factory presets' levels, fifteen 8 s renders of the demo programme at about 27 s
# each under ASan (the chain they drive runs sanitized in the chain tests, the bank's writing
# in the other preset tests).
sanitizer_excluded='^Trainer\.TimeBudget|^TrainCommandLine\.|^Bank/FactoryPresetLevel\.'

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan fuzz tsan)

# Tests and fuzzers see a throw-away HOME; the real user's folders stay untouched.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$home/.config-common" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"

configure() {
    local build=$1
    shift
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DTAVO_BUILD_BENCHMARKS=OFF "$@"
}

host_option() {
    if [ "$host_tests" = 1 ]; then echo ON; else echo OFF; fi
}

stage_asan() {
    configure "$asan_build" -DTAVO_SANITIZER=address -DTAVO_BUILD_FUZZERS=ON -DTAVO_BUILD_HOST_TESTS="$(host_option)" || return 1
    cmake --build "$asan_build" --target tavo_tests tavo_fuzzers -j "$jobs" || return 1
    ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" -E "$sanitizer_excluded"
}

# The first existing fuzz/<prefix><part>[-<part>...]<suffix> for the target's name, the whole
# name first, then shorter leading parts (tavo_preset_file_fuzzer: corpus-preset-file, then
# corpus-preset).
find_by_name() {
    local target=$1 prefix=$2 suffix=$3 kind=$4
    local name=${target#tavo_}
    name=${name%_fuzzer}
    name=${name//_/-}
    while [ -n "$name" ]; do
        # kind: d for a folder, f for a file
        if [ -"$kind" "$root/fuzz/$prefix$name$suffix" ]; then
            echo "$root/fuzz/$prefix$name$suffix"
            return
        fi
        [ "$name" = "${name%-*}" ] && break
        name=${name%-*}
    done
}

corpus_for() {
    if [ "$1" = tavo_load_json_fuzzer ]; then echo "$root/fuzz/corpus"; else find_by_name "$1" corpus- "" d; fi
}

dictionary_for() {
    if [ "$1" = tavo_load_json_fuzzer ] && [ -f "$root/fuzz/model.dict" ]; then
        echo "$root/fuzz/model.dict"
    else
        find_by_name "$1" "" .dict f
    fi
}

options_for() {
    local file
    file=$(find_by_name "$1" "" .options f)
    [ -n "$file" ] && grep -v -e '^#' -e '^[[:space:]]*$' "$file"
    return 0
}

stage_fuzz() {
    local fuzzers=()
    for f in "$asan_build"/fuzz/tavo_*_fuzzer; do
        [ -x "$f" ] && fuzzers+=("$f")
    done
    if [ ${#fuzzers[@]} -eq 0 ]; then
        echo "no fuzzer in $asan_build/fuzz: run the asan stage first" >&2
        return 1
    fi

    local suppressions="$root/tests/sanitizers"
    local symbolizer
    symbolizer=$(command -v llvm-symbolizer-14 || echo /usr/lib/llvm-14/bin/llvm-symbolizer)
    export ASAN_OPTIONS="detect_leaks=1:external_symbolizer_path=$symbolizer"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$suppressions/ubsan.supp:external_symbolizer_path=$symbolizer"

    local failed=0
    local names=() logs=() pids=()
    for f in "${fuzzers[@]}"; do
        local name corpus
        name=$(basename "$f")
        corpus=$(corpus_for "$name")
        if [ -z "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
            echo "$name: no committed corpus (fuzz/corpus-<name>, see the top of this script)" >&2
            failed=1
            continue
        fi
        local dict options=()
        dict=$(dictionary_for "$name")
        [ -n "$dict" ] && options+=("-dict=$dict")
        mapfile -t -O "${#options[@]}" options < <(options_for "$name")

        local work="$asan_build/fuzz-work/$name" findings="$asan_build/fuzz-findings/$name"
        rm -rf "$work" "$findings"
        mkdir -p "$work" "$findings" || return 1

        echo "== $name: replaying $(ls "$corpus" | wc -l) inputs of ${corpus#"$root"/}"
        if ! "$f" -runs=0 -timeout=30 -rss_limit_mb=2560 -artifact_prefix="$findings/" "${options[@]}" "$corpus" \
            > "$findings/replay.log" 2>&1; then
            tail -n 60 "$findings/replay.log"
            echo "$name: an input of the committed corpus fails (artifacts in $findings)" >&2
            failed=1
            continue
        fi
        grep -E "INITED|DONE" "$findings/replay.log" | tail -n 1

        # New inputs go to the first folder (the build's), never into the committed corpus.
        "$f" -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
            -artifact_prefix="$findings/" "${options[@]}" "$work" "$corpus" > "$findings/fuzz.log" 2>&1 &
        names+=("$name")
        logs+=("$findings/fuzz.log")
        pids+=($!)
    done

    echo "== fuzzing ${#pids[@]} target(s) for $fuzz_seconds s each, side by side"
    for i in "${!pids[@]}"; do
        local name=${names[$i]} log=${logs[$i]}
        if wait "${pids[$i]}"; then
            local runs cov
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
            cov=$(grep -E "^#[0-9]+.*cov: " "$log" | tail -n 1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
            echo "$name: no finding in ${runs:-?} executions ($cov); $(ls "$asan_build/fuzz-work/$name" | wc -l) new inputs kept in the build folder"
        else
            tail -n 80 "$log"
            echo "$name: FINDING; reproduce with: $asan_build/fuzz/$name <artifact>, artifacts in $(dirname "$log")" >&2
            ls -l "$(dirname "$log")" >&2
            failed=1
        fi
    done
    return $failed
}

stage_tsan() {
    configure "$tsan_build" -DTAVO_SANITIZER=thread -DTAVO_BUILD_FUZZERS=OFF -DTAVO_BUILD_HOST_TESTS=ON || return 1
    # shellcheck disable=SC2086 # a list of targets
    cmake --build "$tsan_build" --target $tsan_targets -j "$jobs" || return 1
    ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" -R "$tsan_tests" -E "$sanitizer_excluded" --no-tests=error
}

# A stage runs as an if-condition, where bash ignores set -e: each step returns on failure itself.
status=0
summary=()
for stage in "${stages[@]}"; do
    case "$stage" in
        asan | fuzz | tsan) ;;
        *) echo "sanitizers.sh: unknown stage '$stage' (asan, fuzz, tsan)" >&2; exit 2 ;;
    esac
    echo
    echo "==== $stage"
    start=$SECONDS
    if "stage_$stage"; then
        summary+=("$stage: passed in $((SECONDS - start)) s")
    else
        summary+=("$stage: FAILED after $((SECONDS - start)) s")
        status=1
    fi
done

echo
printf '%s\n' "${summary[@]}"
exit $status
