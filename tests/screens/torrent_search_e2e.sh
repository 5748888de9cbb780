#!/usr/bin/env bash
# The real program end to end under a private X server, with real input:
# three stub indexes (YTS-style, ApiBay-style, Torznab) on 127.0.0.1 return one
# film whose magnet link names a python3-libtorrent seeder on 127.0.0.1 (x.pe).
# Torrent Search, type the title, Return, click Play on the first row; the
# film must play: the watch history then holds the stream's entry with a
# position of 5 seconds or more, which only a running player saves.
#
#   torrent_search_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
bin=$1
root=$2
shots=${3:-}

tmp=$(mktemp -d /tmp/varmel-e2e-XXXXXX)
pids=()
cleanup() {
    exec 4>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -n "${window:-}" ] && import -window "$window" "$tmp/failure.png" 2>/dev/null && \
        cp "$tmp/failure.png" "${shots:-/tmp}/torrent-e2e-failure.png" 2>/dev/null || true
    echo "--- varmel output" >&2; tail -n 40 "$tmp/varmel.log" >&2 || true
    exit 1
}
# Waits for a condition (a command) for up to $1 seconds.
wait_for() {
    local seconds=$1; shift
    for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run VARMEL_NO_PUBLIC_TRACKERS=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The film, its seeder and the indexes; they run while fd 4 stays open.
mkfifo "$tmp/swarm-in"
/usr/bin/python3 "$root/scripts/torrent_demo_swarm.py" "$tmp/swarm" --settings <"$tmp/swarm-in" >"$tmp/swarm.out" 2>&1 &
pids+=($!)
exec 4>"$tmp/swarm-in"
wait_for 120 grep -q '^INDEXES ' "$tmp/swarm.out" || { cat "$tmp/swarm.out" >&2; fail "the demo swarm did not start"; }
hash=$(awk '/^HASH /{print $2}' "$tmp/swarm.out")

Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$tmp/display" 2>/dev/null &
pids+=($!)
wait_for 10 test -s "$tmp/display" || fail "no X server"
export DISPLAY=:$(cat "$tmp/display") QT_QPA_PLATFORM=xcb

"$bin" >"$tmp/varmel.log" 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Varmel$' | head -1)
[ -n "$window" ] || fail "no window"
xdotool windowsize --sync "$window" 980 640 || true
sleep 1

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
shoot() { [ -n "$shots" ] && import -window "$window" "$shots/$1.png" || true; }

# Window coordinates at 980x640: the sidebar's Torrent Search row, the query
# field, and the first row's play button below three status chips.
click 90 $((52 + 3 * 34))
sleep 1
click 320 135
sleep 0.3
xdotool type --window "$window" --delay 40 "sintel"
xdotool key --window "$window" Return
sleep 3
shoot torrent-search-results

click 230 368
sleep 0.4
shoot torrent-stream-starting

history=$XDG_DATA_HOME/VarmelApp/history.json
played() {
    [ -f "$history" ] && /usr/bin/python3 - "$history" "$hash" <<'EOF'
import json, sys
entries = json.load(open(sys.argv[1]))
sys.exit(0 if any(e.get("key", "").startswith(sys.argv[2] + "|") and e.get("position", 0) >= 5
                  for e in entries) else 1)
EOF
}
wait_for 120 played || fail "the film did not play (no history position of 5 s or more)"
shoot torrent-stream-playing
echo "PASS: the film streamed from the search result and played"
