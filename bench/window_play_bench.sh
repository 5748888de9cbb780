#!/usr/bin/env bash
# From a click on Play to the picture in the real window: the real program
# under a private Xvfb, its Torrent Search answered by local indexes, the
# film (an H.264 MP4 with its index at the end) seeded by python3-libtorrent
# on 127.0.0.1. Each run starts the program in a fresh home (nothing cached),
# searches, clicks Play on the first row and waits for the first swap that
# shows a video frame, which the program writes to its play trace
# (VARMEL_PLAY_TRACE) beside the stream's stages and mpv's events and log.
# Prints each run's figures, then the medians, and the load averages.
#
#   RUNS=5 SECONDS_LONG=90 bench/window_play_bench.sh [VARMEL_BINARY] [--verbose]
#
# KEEP_TRACES=DIR copies each run's trace (with the click's time) there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
binary=${1:-$root/build/src/app/varmel}
verbose=${2:-}
runs=${RUNS:-5}
film_seconds=${SECONDS_LONG:-90}
. "$root/tests/support/program_under_xvfb.sh" "$binary" "$root"

start_swarm --seconds "$film_seconds" --moov-at-end
start_x
settings=$XDG_CONFIG_HOME/VarmelApp/VarmelApp.json
[ -f "$settings" ] || fail "the swarm wrote no settings"

pairs=() loads=()
for run in $(seq "$runs"); do
    # A fresh home per run: the film is fetched from the seeder every time.
    home=$tmp/run$run
    export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
    export XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/runtime
    mkdir -p "$XDG_CONFIG_HOME/VarmelApp" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    cp "$settings" "$XDG_CONFIG_HOME/VarmelApp/"
    trace=$tmp/trace$run
    export VARMEL_PLAY_TRACE=$trace
    start_program

    section 3
    sleep 1
    click 320 135
    sleep 0.3
    xdotool type --window "$window" --delay 40 "sintel"
    key Return
    wait_for 60 first_row_shown || fail "no search results"
    sleep 1
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    clicked=$(date +%s.%N)
    click 230 368
    wait_for 90 grep -q ' frame_swapped ' "$trace" || fail "run $run: no picture within 90 s"
    sleep 0.5
    kill "$program"
    wait "$program" 2>/dev/null || true
    pairs+=("$clicked" "$trace")
    if [ -n "${KEEP_TRACES:-}" ]; then
        mkdir -p "$KEEP_TRACES"
        { echo "$clicked click"; cat "$trace"; } >"$KEEP_TRACES/trace$run"
    fi
    echo "run $run done (load ${loads[-1]})" >&2
done

/usr/bin/python3 "$here/window_play_trace.py" "${pairs[@]}" $verbose
echo "load_average_1min ${loads[*]}"
