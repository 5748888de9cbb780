#!/usr/bin/env bash
# The real program end to end under a private X server, with real input,
# against the stub catalogue on 127.0.0.1 serving a clip made here by ffmpeg.
# Home shows its shelves with posters; Search finds a film; its item sheet
# opens; Play shows the clip in the player (the watch history then holds a
# position, which only a running player saves); Save starts a download into
# the downloads folder. After a restart Home's posters come from the disk
# cache: the stub sees no second poster request.
#
#   catalogue_journey_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../../support/program_under_xvfb.sh"
need ffmpeg command -v ffmpeg

ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 30 -c:v libx264 -pix_fmt yuv420p \
    -movflags +faststart "$tmp/clip.mp4" || fail "ffmpeg could not make the clip"
/usr/bin/python3 "$root/scripts/stub_catalogue.py" "$tmp/clip.mp4" "$tmp/requests.log" >"$tmp/stub" &
pids+=($!)
wait_for 10 test -s "$tmp/stub" || fail "the stub catalogue did not start"
export VARMEL_CATALOGUE_ROOT=http://127.0.0.1:$(head -1 "$tmp/stub")

requests() { grep -c "$1" "$tmp/requests.log" || true; }
# The first card of Home's first shelf shows a poster (the stub's are
# coloured; the placeholder panel is dark).
first_poster_shown() { [ "$(lit_share home 230 280 120 80)" -ge 80 ]; }
played() {
    [ -f "$history" ] && /usr/bin/python3 - "$history" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
sys.exit(0 if any(e.get("key", "").startswith("gullivers_travels|") and e.get("position", 0) >= 3
                  for e in entries) else 1)
PY
}

start_x
start_program

echo "Home: shelves with posters"
wait_for 30 first_poster_shown || fail "Home shows no poster"
shoot catalogue-journey-home
first_run_posters=$(requests /services/img/)
[ "$first_run_posters" -ge 1 ] || fail "no poster was requested"

echo "Search: a film found, its sheet opened"
open_film_sheet gulliver gullivers_travels
shoot catalogue-journey-sheet

echo "Play: the clip plays"
click 750 "$play_y"
wait_for 60 played || fail "the clip did not play (no history position of 3 s or more)"
shoot catalogue-journey-playing
key Escape
sleep 1

echo "Save: a download starts"
section 2
sleep 1
click 300 260
wait_for 30 test "$(requests '^/metadata/gullivers_travels$')" -ge 2 || fail "the item sheet did not open again"
wait_for 30 play_button_shown || fail "no Play button in the sheet opened again"
# The save button sits right of the Play button on the same row.
click 825 "$play_y"
saved() { find "$HOME" -type f -name '*.mp4' -not -path '*/.cache/*' | grep -q .; }
wait_for 60 saved || fail "the download did not arrive in the downloads folder"
shoot catalogue-journey-downloads

echo "Restart: posters from the disk cache"
# The window may be gone before xdotool sends the last key event.
key ctrl+q || true
# Bounds a hang only: the sanitizer build checks for leaks as it ends.
wait_for 60 eval '! kill -0 "$program" 2>/dev/null' || fail "the program did not quit"
before=$(requests /services/img/)
start_program
wait_for 30 first_poster_shown || fail "Home shows no poster after the restart"
after=$(requests /services/img/)
expect "$after" -le "$before" "poster requests after the restart ($before before)"
echo "PASS: Home, Search, the item sheet, Play and Save, and cached posters"
