#!/usr/bin/env bash
# Every check: builds the test programs and runs every test (ctest) in the release build, then
# the sanitizer and fuzzing checks of scripts/sanitizers.sh (ASan + UBSan test suite, the
# fuzzers' corpora and a short fuzzing run, ThreadSanitizer on the multi-threaded tests).
# Installs missing packages first.
#
#   TAVO_SKIP_SANITIZERS=1   the release tests only (a quick local run)
#   TAVO_JOBS=N              parallel jobs (default: the cores this process may use)
# scripts/sanitizers.sh lists the sanitizer stages' own settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build=${TAVO_BUILD_DIR:-$root/build/release}
jobs=${TAVO_JOBS:-$(nproc)}

release() {
    echo "==== release"
    bash "$root/scripts/dependencies.sh" || return 1
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release || return 1
    cmake --build "$build" --target tavo_tests -j "$jobs" || return 1

    # Tests see a throw-away HOME; the real user's folders stay untouched.
    local home status
    home=$(mktemp -d)
    status=0
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$home/.config-common" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
    rm -rf "$home"
    return $status
}

# A stage runs as an if-condition, where bash ignores set -e: each step returns on failure itself.
status=0
summary=()
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
# run_stage NAME BUILD_DIR COMMAND...: BUILD_DIR's failed tests are listed again at the end.
run_stage() {
    local name=$1 tests=$2 start=$SECONDS
    shift 2
    [ -z "$tests" ] || rm -f "$tests/Testing/Temporary/LastTestsFailed.log"
    if "$@"; then
        summary+=("$name: passed in $((SECONDS - start)) s")
    else
        summary+=("$name: FAILED after $((SECONDS - start)) s")
        status=1
        [ -z "$tests" ] || bash "$root/scripts/failed-tests.sh" "$tests" >> "$failures"
    fi
}

run_stage release "$build" release
if [ "${TAVO_SKIP_SANITIZERS:-0}" != 1 ]; then
    run_stage asan "${TAVO_ASAN_BUILD_DIR:-$root/build/asan}" bash "$root/scripts/sanitizers.sh" asan
    run_stage fuzz "" bash "$root/scripts/sanitizers.sh" fuzz
    run_stage tsan "${TAVO_TSAN_BUILD_DIR:-$root/build/tsan}" bash "$root/scripts/sanitizers.sh" tsan
fi

echo
cat "$failures"
printf '%s\n' "${summary[@]}"
passed=0
for line in "${summary[@]}"; do
    case "$line" in *": passed"*) passed=$((passed + 1)) ;; esac
done
echo "stages: $passed passed, $((${#summary[@]} - passed)) failed"
exit $status
