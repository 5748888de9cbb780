#!/usr/bin/env bash
# A closed terminal sends SIGHUP twice within a millisecond (the shell to its
# jobs, then the kernel as the session leader goes); a script may `kill -TERM`
# twice in a row. Either, sent to the real program while a film plays, is one
# request to quit: the program stores the position it had reached (not only
# the last periodic save), removes its single-instance socket and exits 0.
# The second signal is sent once the first was taken, as the terminal's is:
# two pending at once would be delivered as one. A terminal whose shell ends
# late (`trap 'sleep 0.3' EXIT`) sends its second SIGHUP 0.3 s after the
# first: the same request, the quit goes on in order.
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

# Starts the program and plays the film to a stored position of 3 s or
# more; sets saved to it. The film then plays on past the periodic save (the
# next comes 5 s of film later).
play_film() {
    rm -f "$history"
    "$@"
    test -S "$socket" || fail "no single-instance socket at $socket"
    search_and_play
    wait_for 120 played_for 3 || fail "the film did not play (no history position of 3 s or more)"
    saved=$(stored_position)
    sleep 2
}
# The quit ended the program with status $1 (after $2) in order: socket gone,
# a later position than the periodic save stored.
expect_orderly_quit() {
    # Its window is gone with it: nothing to grab on a failure.
    window=
    expect "$1" -eq 0 "$2 did not end the program in order (exit status $1)"
    test ! -e "$socket" || fail "the single-instance socket is left after $2"
    quit=$(stored_position)
    echo "  position stored: $saved s while playing, $quit s at the quit"
    /usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[2]) > float(sys.argv[1]) else 1)' "$saved" "$quit" \
        || fail "the quit stored no later position than the periodic save ($quit s, saved $saved s)"
    program=
}
# Starts the program as the foreground job of an interactive shell in a
# terminal of its own (slow_terminal.py), the shell with an exit trap of
# 0.3 s; the terminal closes on a line to fd 6. Sets program and window.
start_program_in_slow_terminal() {
    mkfifo "$tmp/terminal-in"
    /usr/bin/python3 "$root/tests/shell/slow_terminal.py" "$tmp/terminal.pid" "$tmp/varmel.log" "$bin" \
        <"$tmp/terminal-in" >"$tmp/terminal.out" 2>&1 &
    pids+=($!)
    exec 6>"$tmp/terminal-in"
    wait_for 30 grep -q '^pid ' "$tmp/terminal.out" || { cat "$tmp/terminal.out" >&2; fail "the program did not start in the terminal"; }
    program=$(awk '/^pid /{print $2}' "$tmp/terminal.out")
    wait_for 30 find_window || fail "no window"
    resize 980 640
    sleep 0.5
}

for sig in HUP TERM; do
    echo "SIG$sig twice"
    play_film start_program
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
    expect_orderly_quit "$status" "SIG$sig twice"
done

echo "a closed terminal whose shell ends 0.3 s after it"
play_film start_program_in_slow_terminal
echo close >&6
wait_for 120 grep -q '^status ' "$tmp/terminal.out" || { cat "$tmp/terminal.out" >&2; fail "the program did not end after its terminal closed"; }
status=$(awk '/^status /{print $2}' "$tmp/terminal.out")
expect_orderly_quit "$status" "the closed terminal"
echo "PASS: SIGHUP twice, SIGTERM twice and a closed terminal with a slow shell each ended the playing program in order"
