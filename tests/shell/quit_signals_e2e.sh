#!/usr/bin/env bash
# A closed terminal sends SIGHUP twice within a millisecond (the shell to its
# jobs, then the kernel as the session leader goes); a script may `kill -TERM`
# twice in a row. Either, sent to the real program while a film plays, is one
# request to quit: the program stores the position it had reached (not only
# the last periodic save), removes its single-instance socket and exits 0.
# The second signal is sent once the first was taken, as the terminal's is:
# two pending at once would be delivered as one.
#
#   quit_signals_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../support/program_under_xvfb.sh"
start_swarm
start_x
socket=$XDG_RUNTIME_DIR/varmel.socket

# The film's stored position in seconds, or nothing.
stored_position() {
    [ -f "$history" ] && /usr/bin/python3 - "$history" "$hash" <<'PY'
import json, sys
positions = [e.get("position", 0) for e in json.load(open(sys.argv[1]))
             if e.get("key", "").startswith(sys.argv[2] + "|")]
if positions:
    print(max(positions))
PY
}
# Whether signal number $2 waits to be delivered to process $1.
pending() {
    local key value
    while read -r key value; do
        case $key in
            SigPnd: | ShdPnd:) (( 0x$value & (1 << ($2 - 1)) )) && return 0 ;;
        esac
    done 2>/dev/null <"/proc/$1/status"
    return 1
}

for sig in HUP TERM; do
    echo "SIG$sig twice"
    rm -f "$history"
    start_program
    test -S "$socket" || fail "no single-instance socket at $socket"
    search_and_play
    wait_for 120 played_for 3 || fail "the film did not play (no history position of 3 s or more)"
    saved=$(stored_position)
    # The film plays on past the periodic save (the next comes 5 s of film later).
    sleep 2
    number=$(kill -l "$sig")
    # The second follows as soon as the first was taken (looked for closely,
    # with builtins only): a terminal's comes a millisecond after the first.
    kill -"$sig" "$program"
    deadline=$((SECONDS + 30))
    while pending "$program" "$number"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "SIG$sig was not taken"
    done
    kill -"$sig" "$program" 2>/dev/null || true
    status=0
    wait "$program" || status=$?
    # Its window is gone with it: nothing to grab on a failure.
    window=
    expect "$status" -eq 0 "SIG$sig twice did not end the program in order (exit status $status)"
    test ! -e "$socket" || fail "the single-instance socket is left after SIG$sig twice"
    quit=$(stored_position)
    echo "  position stored: $saved s while playing, $quit s at the quit"
    /usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[2]) > float(sys.argv[1]) else 1)' "$saved" "$quit" \
        || fail "the quit stored no later position than the periodic save ($quit s, saved $saved s)"
    program=
done
echo "PASS: SIGHUP twice and SIGTERM twice each ended the playing program in order"
