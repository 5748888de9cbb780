#!/usr/bin/env bash
# Cold start of the real program under a private X server: time from exec to
# the window being mapped, and to its first frame (the sidebar's colour
# appears on screen; polled with ImageMagick, so it reads up to one poll of
# about 0.2 s late), resident memory when that frame is seen, and
# resident memory two seconds after that (all of it, and the pages only this
# process has written; under Xvfb the resident set includes the software
# OpenGL driver's LLVM, about 55 MB of shared library code). Beside each start
# of the program, in turn, it starts a bare Qt Quick window of the same size
# and colours (bench/bare_quick_window: no application code, no libmpv), the
# yardstick of what any Qt Quick program pays on this machine at this load.
# Prints one `name value` line per figure, the median of RUNS starts (default
# 5), the bare window's as `bare_<name>`, and the load averages. Nothing leaves
# 127.0.0.1: the catalogue points at a closed local port and the home folder
# is temporary. Each start gets a fresh home, as on the first start after
# installing (no shader caches: the software OpenGL driver compiles every
# shader the first frame uses); SAME_HOME=1 gives each program one home for
# all its starts, as on every later start (the unmeasured first start fills
# the caches).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${VARMEL_BIN:-build/src/app/varmel}
bare=${BARE_BIN:-build/bench/bare_quick_window}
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

# Starts $1 in its home (see above) and appends its figures to the arrays named by
# the prefix $2 (maps, starts, frame_rss, rss, dirty).
measure() {
    local program=$1 prefix=$2 home=$tmp/home$RANDOM
    [ -n "${SAME_HOME:-}" ] && home=$tmp/home-$(printf %s "$program" | md5sum | cut -c1-8)
    mkdir -p "$home/run" && chmod 700 "$home/run"
    xsetroot -solid black 2>/dev/null || true
    local t0 tm t1 pid
    t0=$(date +%s.%N)
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
        XDG_RUNTIME_DIR=$home/run "$program" >/dev/null 2>&1 &
    pid=$!
    # A window that goes while xdotool looks at it fails the search: look again.
    until xdotool search --sync --onlyvisible --name '^Varmel$' >/dev/null 2>&1; do sleep 0.05; done
    tm=$(date +%s.%N)
    until sidebar_drawn; do sleep 0.01; done
    t1=$(date +%s.%N)
    eval "${prefix}frame_rss+=(\"$(awk '/VmRSS/ {print $2}' /proc/$pid/status)\")"
    sleep 2
    eval "${prefix}maps+=(\"$(echo "$tm - $t0" | bc)\")"
    eval "${prefix}starts+=(\"$(echo "$t1 - $t0" | bc)\")"
    eval "${prefix}rss+=(\"$(awk '/VmRSS/ {print $2}' /proc/$pid/status)\")"
    eval "${prefix}dirty+=(\"$(awk '/^Private_Dirty/ {print $2}' /proc/$pid/smaps_rollup)\")"
    kill "$pid"; wait "$pid" 2>/dev/null || true
}

maps=() starts=() frame_rss=() rss=() dirty=() loads=()
bare_maps=() bare_starts=() bare_frame_rss=() bare_rss=() bare_dirty=()
# One start of each to warm the page cache, not counted.
measure "$bin" warm_; measure "$bare" warm_
for run in $(seq "$runs"); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    measure "$bin" ""
    measure "$bare" bare_
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for prefix in "" bare_; do
    eval "m=(\"\${${prefix}maps[@]}\")"; echo "${prefix}window_mapped_s $(median "${m[@]}")"
    eval "m=(\"\${${prefix}starts[@]}\")"; echo "${prefix}first_frame_s $(median "${m[@]}")"
    eval "m=(\"\${${prefix}frame_rss[@]}\")"; echo "${prefix}rss_at_frame_MB $(echo "scale=1; $(median "${m[@]}") / 1024" | bc)"
    eval "m=(\"\${${prefix}rss[@]}\")"; echo "${prefix}rss_MB $(echo "scale=1; $(median "${m[@]}") / 1024" | bc)"
    eval "m=(\"\${${prefix}dirty[@]}\")"; echo "${prefix}private_dirty_MB $(echo "scale=1; $(median "${m[@]}") / 1024" | bc)"
done
echo "load_average_1min ${loads[*]}"
