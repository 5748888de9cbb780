#!/usr/bin/env bash
# The program's two file dialogs in the real program under a private X
# server, with real keys: a file typed as a whole path (Ctrl+L, the path,
# Return) in a folder other than the one the dialog shows, a folder that
# also holds a folder and other files of the kind, is the file opened, and
# the dialog opens in that folder the next time.
#  - "Open .torrent…" on Torrent Search: the typed .torrent opens in the
#    inspector; opened again, the dialog is in its folder, so the name of
#    another torrent there, typed after the folder the path field shows,
#    opens too;
#  - "Choose File…" of the player's subtitle menu, while the demo film
#    plays: the typed subtitle file's cue shows on the picture (four lines,
#    where the film's own subtitle has one); opened again, another file's
#    name typed after the folder shown loads that file (one line, wider than
#    any other).
# Geometry is the window at 980x640: the dialogs show centred, 600x400.
#
#   file_dialogs_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../support/program_under_xvfb.sh"
# Long enough for every step after the film starts, on a loaded machine.
start_swarm --seconds 300
start_x
start_program

# The files, away from where either dialog opens first (Downloads, else
# home): their folder lists a folder and another file of each kind first.
elsewhere="$HOME/Films Elsewhere"
mkdir -p "$elsewhere/p"
for name in a.torrent "Sintel Typed.torrent" Again.torrent; do cp "$demo_torrent" "$elsewhere/$name"; done
# A subtitle file's one cue, on for the whole film: its lines.
cue() { printf '1\n00:00:00,000 --> 10:00:00,000\n'; printf '%s\n' "$@"; }
cue "Not this one" >"$elsewhere/a.srt"
cue MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM >"$elsewhere/Tall.en.srt"
cue WWWWWWWWWWWWWWWWWWWWWWWWWWWW >"$elsewhere/Wide.en.srt"

# The dialog's title, in bold light text at its top, where neither the
# pages under it nor the film have white.
title=(400 143 180 16)
# The inspector's "Open in Torrent App", in the accent colour.
inspector_button=(200 518 160 20)
# With the chrome hidden: the top line of the four-line cue, clear of the
# film's own one-line subtitle; and the left end of the wide one-line cue,
# clear of both.
tall_top=(400 436 360 24)
wide_end=(225 505 90 50)

dialog_shown() { [ "$(white_count dialog "${title[@]}")" -ge 100 ]; }
dialog_gone() { [ "$(white_count dialog "${title[@]}")" -le 10 ]; }
inspector_shown() { [ "$(lit_share inspector "${inspector_button[@]}")" -ge 80 ]; }
inspector_gone() { [ "$(lit_share inspector "${inspector_button[@]}")" -le 5 ]; }
# Ctrl+L in the dialog shown, then `text` typed: over the folder the path
# field shows (it comes selected), or after it with --after; then Return.
type_in_path_field() {
    local keep=
    if [ "$1" = --after ]; then keep=1; shift; fi
    key ctrl+l
    if [ -n "$keep" ]; then key End; fi
    xdotool type --window "$window" --delay 40 "$1"
    key Return
}

# "Open .torrent…", right of the magnet field.
open_torrent_dialog() {
    click 880 135
    wait_for 30 dialog_shown || fail "\"Open .torrent…\" showed no dialog"
}
section 3
sleep 1
open_torrent_dialog
shoot open-torrent-dialog
type_in_path_field "$elsewhere/Sintel Typed.torrent"
wait_for 30 inspector_shown || fail "the typed .torrent did not open in the inspector"
shoot typed-torrent-inspected
# Close, at the inspector's top right.
click 740 115
wait_for 30 inspector_gone || fail "the inspector did not close"

open_torrent_dialog
type_in_path_field --after "/Again.torrent"
wait_for 30 inspector_shown || fail "\"Open .torrent…\" did not open again in the folder of the typed .torrent"
click 740 115
wait_for 30 inspector_gone || fail "the inspector did not close"

search_and_play
wait_for 120 played_for 3 || fail "the film did not play (no history position of 3 s or more)"

# The chrome shown, the subtitle button, then "Choose File…" at the foot
# of its menu (no failure item shows below it).
choose_subtitle_file() {
    # A move shows the chrome: the pointer may rest at 580 300 already.
    xdotool mousemove --window "$window" 600 320
    sleep 0.5
    click 800 608
    sleep 1
    click 640 561
    wait_for 30 dialog_shown || fail "\"Choose File…\" showed no dialog"
}
# The pointer rests on the picture; the chrome hides a few seconds later.
rest_pointer() {
    wait_for 30 dialog_gone || fail "the subtitle dialog stayed open: the path typed names no file"
    xdotool mousemove --window "$window" 580 300
    sleep 4
}
choose_subtitle_file
type_in_path_field "$elsewhere/Tall.en.srt"
rest_pointer
settle "the typed subtitle file's cue does not show" -ge 150 white_count tall "${tall_top[@]}"
shoot typed-subtitle-shown

choose_subtitle_file
type_in_path_field --after "/Wide.en.srt"
rest_pointer
settle "\"Choose File…\" did not open again in the folder of the typed file" -ge 60 white_count wide "${wide_end[@]}"
expect "$(pixels white "$tmp/wide.png" "${tall_top[@]}" | cut -d' ' -f1)" -le 30 "the first file's cue still shows"
shoot remembered-subtitle-folder

echo "PASS: a whole path typed in either file dialog opens that file, and the dialog opens in its folder next"
