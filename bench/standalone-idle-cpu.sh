#!/usr/bin/env bash
# Idle CPU of the Standalone application: its window shown on a private Xvfb, no audio device,
# nothing changing, at a size ratio of 0.4 (1128 x 441) and 1.0 (2822 x 1103), and with the
# window minimised. Prints the share of one core each run took (user + system time from
# /proc/<pid>/stat over the measured seconds) and the median per case.
#
#   bash bench/standalone-idle-cpu.sh [BINARY ...]
#
# With several binaries (say one built from an older commit and the current one) the runs
# alternate between them, A B A B, so a machine that gets busier or quieter affects both alike.
# Default binary: build/release/src/tavo_core_artefacts/Release/Standalone/TAVO.
#
# Settings: TAVO_BENCH_RUNS (runs per case, default 3), TAVO_BENCH_SECONDS (measured seconds per
# run, default 10), TAVO_BENCH_SETTLE (seconds after the window shows, default 3),
# TAVO_BENCH_SCREEN (Xvfb screen, default 3840x2160, so that 1.0 is not limited by the screen),
# TAVO_BENCH_RATIOS (default "0.4 1.0"). Needs Xvfb and xwininfo (x11-utils); the minimised case
# needs python3 (it sets the window's WM_STATE to iconic and unmaps it, as a window manager does).
# The server gets the WM_STATE atom before any program starts, as on a desktop with a window
# manager: the framework looks the atom up once at start-up and, without it, never sees a
# window minimised (-noreset keeps it: a server that resets when its last client leaves
# forgets its atoms).
# Every run has a HOME and XDG folders of its own in a temporary folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binaries=("$@")
if [ ${#binaries[@]} -eq 0 ]; then
    binaries=("$root/build/release/src/tavo_core_artefacts/Release/Standalone/TAVO")
fi
for b in "${binaries[@]}"; do
    [ -x "$b" ] || { echo "not an executable: $b" >&2; exit 2; }
done
runs=${TAVO_BENCH_RUNS:-3}
seconds=${TAVO_BENCH_SECONDS:-10}
settle=${TAVO_BENCH_SETTLE:-3}
screen=${TAVO_BENCH_SCREEN:-3840x2160}
ratios=${TAVO_BENCH_RATIOS:-"0.4 1.0"}
ticks=$(getconf CLK_TCK)

scratch=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to descriptor 4.
Xvfb -displayfd 4 -screen 0 "${screen}x24" -nolisten tcp -noreset 4> "$scratch/display" 2> "$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
display=":$(head -n1 "$scratch/display")"

intern_wm_state() { # what a window manager's start does; atoms live as long as the server
    python3 - "$display" << 'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(sys.argv[1].encode())
x.XInternAtom(d, b"WM_STATE", 0)
x.XCloseDisplay(d)
EOF
}

cpu_ticks() { # utime + stime of a process, in clock ticks
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

window_of() { # the TAVO main window's id (the largest window of that name), once it is shown
    DISPLAY=$display xwininfo -root -tree 2> /dev/null | awk '/"TAVO":/ {
        split($0, a, ")  "); split(a[2], g, "[x+ ]"); area = g[1] * g[2]
        if (area > best) { best = area; id = $1 } } END { if (best > 128 * 128) print id }'
}

iconify() { # what a window manager does on minimise: WM_STATE iconic, window unmapped
    python3 - "$display" "$1" << 'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(sys.argv[1].encode())
w = int(sys.argv[2], 16)
state = x.XInternAtom(d, b"WM_STATE", 0)
data = (ctypes.c_long * 2)(3, 0)  # IconicState, no icon window
x.XChangeProperty(d, w, state, state, 32, 0, data, 2)
x.XUnmapWindow(d, w)
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}

# One run: prints "<cpu %> <window geometry>".
measure() { # binary ratio minimised
    local binary=$1 ratio=$2 minimised=$3
    local home="$scratch/home"
    rm -rf "$home"
    mkdir -p "$home/.config" "$home/xdg/TAVO" "$home/.local/share" "$home/.cache"
    cat > "$home/xdg/TAVO/TAVO.settings" << EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="sizeRatio" val="$ratio"/>
</PROPERTIES>
EOF
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CONFIG_DIRS="$home/xdg" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" DISPLAY="$display" "$binary" > "$scratch/app.log" 2>&1 < /dev/null &
    app_pid=$!
    local window=
    for _ in $(seq 200); do
        window=$(window_of)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "no TAVO window within 20 s" >&2
        cat "$scratch/app.log" >&2
        exit 1
    fi
    local geometry
    geometry=$(DISPLAY=$display xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    sleep "$settle"
    if [ "$minimised" = yes ]; then
        iconify "$window"
        sleep 1
    fi
    local before after
    before=$(cpu_ticks "$app_pid")
    sleep "$seconds"
    after=$(cpu_ticks "$app_pid")
    kill -INT "$app_pid"
    wait "$app_pid" 2> /dev/null || true
    app_pid=
    awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" -v g="$geometry" 'BEGIN { printf "%.2f %s\n", 100 * t / hz / s, g }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

minimised_cases=yes
command -v python3 > /dev/null || { echo "python3 missing: no minimised case" >&2; minimised_cases=; }
[ -z "$minimised_cases" ] || intern_wm_state

declare -A results geometries
for run in $(seq "$runs"); do
    for ratio in $ratios; do
        for minimised in no $minimised_cases; do
            for i in "${!binaries[@]}"; do
                read -r cpu geometry < <(measure "${binaries[$i]}" "$ratio" "$minimised")
                key="$i $ratio $minimised"
                results[$key]="${results[$key]:-} $cpu"
                geometries[$key]=$geometry
                echo "run $run  ratio $ratio  minimised $minimised  ${binaries[$i]}: ${cpu}% of a core, window $geometry"
            done
        done
    done
done

echo
echo "median share of one core over $seconds s, $runs runs each (screen $screen):"
for i in "${!binaries[@]}"; do
    for ratio in $ratios; do
        for minimised in no $minimised_cases; do
            key="$i $ratio $minimised"
            m=$(tr ' ' '\n' <<< "${results[$key]}" | grep -v '^$' | median)
            label=$([ "$minimised" = yes ] && echo "minimised" || echo "shown    ")
            printf "  %-60s ratio %s %s %6s %%  (window %s)\n" "${binaries[$i]}" "$ratio" "$label" "$m" "${geometries[$key]}"
        done
    done
done
