#!/usr/bin/env bash
# Cold start of the real program under a private X server: time from exec to
# the window being mapped, and to its first frame (the sidebar's colour
# appears on screen; polled with ImageMagick, so it reads up to one poll of
# about 0.2 s late), and
# resident memory two seconds after that (all of it, and the pages only this
# process has written; under Xvfb the resident set includes the software
# OpenGL driver's LLVM, about 55 MB of shared library code). Prints one `name value` line per
# figure, the median of RUNS starts (default 5). Nothing leaves 127.0.0.1: the
# catalogue points at a closed local port and the home folder is temporary.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${VARMEL_BIN:-build/src/app/varmel}
runs=${RUNS:-5}
tmp=$(mktemp -d /tmp/varmel-coldstart-XXXXXX)
xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$tmp/display") QT_QPA_PLATFORM=xcb VARMEL_CATALOGUE_ROOT=http://127.0.0.1:9
export VARMEL_NO_PUBLIC_TRACKERS=1

# The sidebar's background at a point below its rows.
sidebar_drawn() {
    import -window root -crop 1x1+40+500 -depth 8 txt:- 2>/dev/null | grep -qi "#17171C"
}

starts=() maps=() rss=() dirty=()
for run in $(seq "$runs"); do
    home=$tmp/home$run
    mkdir -p "$home/run" && chmod 700 "$home/run"
    xsetroot -solid black 2>/dev/null || true
    t0=$(date +%s.%N)
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
        XDG_RUNTIME_DIR=$home/run "$bin" >/dev/null 2>&1 &
    pid=$!
    xdotool search --sync --onlyvisible --name '^Varmel$' >/dev/null
    tm=$(date +%s.%N)
    until sidebar_drawn; do sleep 0.01; done
    t1=$(date +%s.%N)
    maps+=("$(echo "$tm - $t0" | bc)")
    sleep 2
    rss+=("$(awk '/VmRSS/ {print $2}' /proc/$pid/status)")
    dirty+=("$(awk '/^Private_Dirty/ {print $2}' /proc/$pid/smaps_rollup)")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    starts+=("$(echo "$t1 - $t0" | bc)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "window_mapped_s $(median "${maps[@]}")"
echo "first_frame_s $(median "${starts[@]}")"
echo "rss_MB $(echo "scale=1; $(median "${rss[@]}") / 1024" | bc)"
echo "private_dirty_MB $(echo "scale=1; $(median "${dirty[@]}") / 1024" | bc)"
