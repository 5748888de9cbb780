# Shared by the scripts that drive the real program under a private X server
# with real input (source it after `set -euo pipefail`):
#
#   . program_under_xvfb.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
#   start_swarm; start_x; start_program
#
# Sourcing makes a throw-away home; start_swarm the demo swarm (a film with
# subtitles, its seeder and three indexes, all on 127.0.0.1); start_x a
# private Xvfb; start_program the program's window at 980x640. The helpers
# below click, type, grab and measure it. Everything started here ends with
# the script.
bin=$1
root=$2
shots=${3:-}

# The programs the scripts drive. A missing one skips the test (exit 77)
# unless VARMEL_REQUIRE_TOOLS=1 (scripts/test), where setup has installed
# them all and a missing one is a fault.
need() {
    local what=$1; shift
    "$@" >/dev/null 2>&1 && return 0
    if [ "${VARMEL_REQUIRE_TOOLS:-}" = 1 ]; then
        echo "FAIL: $what is missing, and VARMEL_REQUIRE_TOOLS=1 requires it (run scripts/setup)" >&2
        exit 1
    fi
    echo "SKIP: $what is missing" >&2
    exit 77
}
for tool in Xvfb xdotool import; do need "$tool" command -v "$tool"; done
need python3-libtorrent /usr/bin/python3 -c 'import libtorrent'
if [ -n "$shots" ]; then mkdir -p "$shots"; fi

tmp=$(mktemp -d /tmp/varmel-xvfb-XXXXXX)
pids=()
cleanup() {
    local status=$?
    { exec 4>&-; } 2>/dev/null || true
    # The program quits on SIGTERM; it goes before its X server so that it
    # ends as it would for a user (in the sanitizer build the leak check
    # runs then).
    if [ -n "${program:-}" ] && kill "$program" 2>/dev/null; then
        wait_for 60 eval '! kill -0 "$program" 2>/dev/null' || kill -KILL "$program" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # A sanitizer build's reports (every start of the program writes here):
    # an error it found fails the run, even one the script did not notice.
    if grep -qE '^==[0-9]+==ERROR: |^SUMMARY: [A-Za-z]+Sanitizer|runtime error: ' "$tmp/varmel.log" 2>/dev/null; then
        echo "FAIL: the sanitizers reported errors in the program:" >&2
        cat "$tmp/varmel.log" >&2
        status=1
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    if [ -n "${window:-}" ] && import -window "$window" "$tmp/failure.png" 2>/dev/null; then
        cp "$tmp/failure.png" "${shots:-/tmp}/$(basename "$0" .sh)-failure.png" 2>/dev/null || true
    fi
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
# The catalogue stays on 127.0.0.1: a closed port unless a script starts
# the stub catalogue and points the program at it.
export VARMEL_CATALOGUE_ROOT=http://127.0.0.1:9
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
history=$XDG_DATA_HOME/VarmelApp/history.json

# The film, its seeder and the indexes (enabled in the throw-away settings);
# they run while fd 4 stays open. Sets hash and demo_torrent. Arguments go
# to the swarm (--seconds N, --moov-at-end).
start_swarm() {
    mkfifo "$tmp/swarm-in"
    /usr/bin/python3 "$root/scripts/torrent_demo_swarm.py" "$tmp/swarm" --settings "$@" <"$tmp/swarm-in" \
        >"$tmp/swarm.out" 2>&1 &
    pids+=($!)
    exec 4>"$tmp/swarm-in"
    wait_for 120 grep -q '^INDEXES ' "$tmp/swarm.out" || { cat "$tmp/swarm.out" >&2; fail "the demo swarm did not start"; }
    hash=$(awk '/^HASH /{print $2}' "$tmp/swarm.out")
    demo_torrent=$(awk '/^TORRENT /{print $2}' "$tmp/swarm.out")
}

start_x() {
    # -noreset: a client connecting while the server resets (when its last
    # client has left) would be dropped. VARMEL_XVFB_DISPLAY (":91") names
    # the display instead of taking the first free one.
    if [ -n "${VARMEL_XVFB_DISPLAY:-}" ]; then
        Xvfb "$VARMEL_XVFB_DISPLAY" -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null &
        pids+=($!)
        export DISPLAY=$VARMEL_XVFB_DISPLAY QT_QPA_PLATFORM=xcb
        wait_for 10 eval 'xdotool getdisplaygeometry >/dev/null 2>&1' || fail "no X server on $DISPLAY"
        return
    fi
    Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$tmp/display" 2>/dev/null &
    pids+=($!)
    wait_for 10 test -s "$tmp/display" || fail "no X server"
    export DISPLAY=:$(cat "$tmp/display") QT_QPA_PLATFORM=xcb
}

# Sets window to the program's visible window, if there is one yet.
find_window() {
    window=$(xdotool search --onlyvisible --name '^Varmel$' 2>/dev/null | head -1) || true
    [ -n "$window" ]
}

# Sets program (its process) and window.
start_program() {
    "$bin" >>"$tmp/varmel.log" 2>&1 &
    program=$!
    pids+=($program)
    # A window that closes while xdotool looks at it makes that search
    # fail: search again.
    wait_for 30 find_window || fail "no window"
    resize 980 640
    sleep 0.5
}

# Window coordinates.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
key() { xdotool key --window "$window" "$@"; }
resize() { xdotool windowsize --sync "$window" "$1" "$2" || true; sleep 0.5; }
# Writes the window to $shots/$1.png when screenshots are asked for.
shoot() { [ -n "$shots" ] && import -window "$window" "$shots/$1.png" || true; }
# Writes the window to $tmp/$1.png for measuring.
grab() { import -window "$window" "$tmp/$1.png" || fail "could not grab the window"; }
# window_pixels.py on grabs: pixels white/lit/differ COUNT of a rectangle.
pixels() { /usr/bin/python3 "$root/tests/support/window_pixels.py" "$@"; }
# Percent of a rectangle's pixels that pass: share white|lit GRAB X Y W H.
share() { pixels "$@" | awk '{ print int(100 * $1 / $2) }'; }
# Measures of a fresh grab NAME: percent of lit pixels, count of white ones.
lit_share() { grab "$1"; share lit "$tmp/$1.png" "${@:2}"; }
white_count() { grab "$1"; pixels white "$tmp/$1.png" "${@:2}" | cut -d' ' -f1; }
# expect VALUE -ge|-le LIMIT MESSAGE: prints the measure, fails with MESSAGE.
expect() {
    echo "  $1, wanted $2 $3 (else: $4)"
    [ "$1" "$2" "$3" ] || fail "$4"
}
# settle MESSAGE -ge|-le LIMIT MEASURE...: runs the measure until it passes,
# for up to 20 seconds, then expects its last value.
settle() {
    local message=$1 op=$2 limit=$3 value
    shift 3
    for _ in $(seq 40); do
        value=$("$@")
        [ "$value" "$op" "$limit" ] && break
        sleep 0.5
    done
    expect "$value" "$op" "$limit" "$message"
}
# The sidebar's section rows at 980x640 (0 = Home ... 6 = Settings).
section() { click 90 $((52 + $1 * 34)); }
# Did the watch history store a position of $1 seconds or more for the film?
played_for() {
    [ -f "$history" ] && /usr/bin/python3 - "$history" "$hash" "$1" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
sys.exit(0 if any(e.get("key", "").startswith(sys.argv[2] + "|") and e.get("position", 0) >= float(sys.argv[3])
                  for e in entries) else 1)
PY
}
# The item sheet's first Play button at 980x640, found by its accent colour
# below the header; sets play_y to a height inside it. The file's save
# button sits right of it on the same row, at x 825.
accent_button_at() { [ "$(pixels lit "$tmp/sheet.png" "$@" | cut -d' ' -f1)" -ge 200 ]; }
play_button_shown() {
    grab sheet
    for y in $(seq 380 6 560); do
        if accent_button_at 715 "$y" 70 4; then play_y=$((y + 12)); return 0; fi
    done
    return 1
}
# Search at 980x640 with the stub catalogue logging to $tmp/requests.log:
# QUERY typed and sent, then the sheet of the first result, the film IDENT,
# once its Play button shows (sets play_y).
open_film_sheet() {
    local query=$1 ident=$2
    section 2
    sleep 1
    click 500 145
    key ctrl+a
    xdotool type --window "$window" --delay 40 "$query"
    key Return
    wait_for 30 grep -q "^/advancedsearch.php?.*$query" "$tmp/requests.log" || fail "the search was not sent"
    wait_for 30 grep -q "^/services/img/$ident\$" "$tmp/requests.log" || fail "the search showed no result"
    sleep 0.5
    click 300 260
    wait_for 30 grep -q "^/metadata/$ident\$" "$tmp/requests.log" || fail "the item sheet did not load the item"
    wait_for 30 play_button_shown || fail "no Play button in the sheet"
}
# Torrent Search, the film's title typed and sent, Play on the first row once
# the results show (its title's light text in the row).
first_row_shown() { [ "$(white_count results 270 355 210 28)" -ge 40 ]; }
search_and_play() {
    section 3
    sleep 1
    click 320 135
    sleep 0.3
    xdotool type --window "$window" --delay 40 "sintel"
    key Return
    wait_for 60 first_row_shown || fail "no search results"
    sleep 0.5
    shoot torrent-search-results
    click 230 368
}
