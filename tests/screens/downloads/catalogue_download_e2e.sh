#!/usr/bin/env bash
# The real program end to end under a private X server, with real input: a
# film found by Search is saved from its item sheet, from the stub catalogue
# on 127.0.0.1 sending the clip (made here by ffmpeg) slowly. The window
# turns to Downloads, where the film's card is paused (its status says so
# and the partial file stops growing) and resumed (the stub is asked for the
# rest, from the exact byte the partial file holds), and the finished file is
# the served one byte for byte. "Play" on the finished card then plays it
# (the watch history holds a position for it, which only a running player
# saves).
#
#   catalogue_download_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../../support/program_under_xvfb.sh"
need ffmpeg command -v ffmpeg

ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 30 -c:v libx264 -pix_fmt yuv420p \
    -movflags +faststart "$tmp/clip.mp4" || fail "ffmpeg could not make the clip"
# Slow enough that the download runs for half a minute.
STUB_CATALOGUE_RATE=4000 /usr/bin/python3 "$root/scripts/stub_catalogue.py" "$tmp/clip.mp4" "$tmp/requests.log" \
    >"$tmp/stub" &
pids+=($!)
wait_for 10 test -s "$tmp/stub" || fail "the stub catalogue did not start"
export VARMEL_CATALOGUE_ROOT=http://127.0.0.1:$(head -1 "$tmp/stub")

folder=$HOME/Videos/VarmelApp
destination=$folder/gullivers_travels.mp4
video_path=/download/gullivers_travels/gullivers_travels.mp4
# The hidden file the transfer writes into until it completes.
partial() { find "$folder" -maxdepth 1 -name '.varmel-*.part' 2>/dev/null | head -1; }
partial_size() { local file; file=$(partial); [ -n "$file" ] && stat -c %s "$file" || echo 0; }
partial_over() { [ "$(partial_size)" -gt "$1" ]; }
played_saved_file() {
    [ -f "$history" ] && /usr/bin/python3 - "$history" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
sys.exit(0 if any(e.get("key") == "local|gullivers_travels.mp4" and e.get("position", 0) >= 3
                  for e in entries) else 1)
PY
}
# The first download card at 980x640: its file name, its buttons (pause or
# resume, or "Play" once finished) and its status line, "X of Y" whose tail
# only " · paused" reaches.
card_name() { white_count card 225 170 200 22; }
state_button_x=891
card_button_y=181
status_rect=(225 212 140 18)
status_tail() { lit_share card 372 212 70 18; }
# "Play" on the finished card, where no other state draws anything.
play_label() { lit_share card 840 176 40 18; }
# Keeps the card's grab as $1.png.
keep_card() { grab card; cp "$tmp/card.png" "$tmp/$1.png"; }
status_unchanged() { pixels differ "$tmp/$1.png" "$tmp/$2.png" "${status_rect[@]}" | cut -d' ' -f1; }

start_x
start_program

echo "Search: a film found, its sheet opened"
open_film_sheet gulliver gullivers_travels

echo "Save: the window turns to Downloads with the film's card"
click 825 "$play_y"
wait_for 30 grep -q "^$video_path\$" "$tmp/requests.log" || fail "the download was not asked for"
settle "the download card is not shown" -ge 40 card_name
wait_for 30 partial_over 0 || fail "no bytes arrived in the partial file"
# The stub sends a slice of a few hundred bytes at a time, and a count under
# 1 KB reads "N bytes", which reaches further than "N KB" does: the tail is
# measured once the card can only be counting in kilobytes, as long as it
# takes the card to catch up with the file.
wait_for 30 partial_over 1999 || fail "the download stopped under 2 KB"
settle "the running card's status reaches past its byte counts" -le 1 status_tail
expect "$(play_label)" -le 1 "the running card shows Play"
shoot catalogue-download-running

echo "Pause: the card says so and the bytes stop"
click "$state_button_x" "$card_button_y"
settle "the paused card's status does not say paused" -ge 5 status_tail
paused_at=$(partial_size)
keep_card paused
shoot catalogue-download-paused
# Time for bytes to arrive if the transfer still ran; the pass condition is
# that none did.
sleep 2
keep_card still-paused
expect "$(partial_size)" -le "$paused_at" "the partial file grew while paused"
expect "$(status_unchanged paused still-paused)" -le 0 "the paused card's byte counts changed"
expect "$(grep -c "^$video_path" "$tmp/requests.log")" -le 1 "the paused download was asked for again"

echo "Resume: the rest from byte $paused_at, then the whole file"
click "$state_button_x" "$card_button_y"
wait_for 30 grep -q "^$video_path bytes=$paused_at-\$" "$tmp/requests.log" \
    || { cat "$tmp/requests.log" >&2; fail "the resumed download did not ask for the rest from byte $paused_at"; }
settle "the resumed card's status still says paused" -le 1 status_tail
wait_for 120 test -f "$destination" || fail "the download did not complete"
cmp "$destination" "$tmp/clip.mp4" || fail "the saved file differs from the served one"
expect "$(grep -c "^$video_path" "$tmp/requests.log")" -le 2 "the download was asked for more than twice"
test -z "$(partial)" || fail "the partial file is still there"

echo "Play: the finished card plays the saved file"
settle "the finished card shows no Play" -ge 20 play_label
shoot catalogue-download-finished
click 858 185
wait_for 60 played_saved_file || fail "the saved file did not play (no history position of 3 s or more)"
shoot catalogue-download-playing
echo "PASS: Save from the sheet, pause and resume in Downloads to the served bytes, and Play of the saved file"
