#!/usr/bin/env bash
# The player screen and the mini player in the real program under a private
# X server, with real input: a film with an English subtitle file, streamed
# from a python3-libtorrent seeder on 127.0.0.1 after a Torrent Search.
#  - the player screen shows the picture and, once the chrome has hidden,
#    the subtitle line above where the controls would be; the activity
#    badge lies wholly on the picture or wholly on the bar above it;
#  - Escape leaves it for the mini player, whose picture moves (two grabs
#    differ) and is never black;
#  - Expand brings the player screen back with its picture;
#  - F11 makes the player fill the window (no sidebar, no menu bar), and
#    F11 again brings them back.
# Geometry is the window at 980x640: a 190-wide sidebar and a 30-high menu bar.
#
#   player_window_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../support/program_under_xvfb.sh"
start_swarm
start_x
start_program

# The picture's middle band in the player screen, clear of the top bar,
# the activity badge and the subtitle; and the subtitle's band.
picture=(200 130 770 260)
subtitle=(330 500 520 60)
above_subtitle=(330 430 520 60)
# A column of the picture's left bar, from the window's top, clear of the
# film's clock; the end of the activity badge's figures.
picture_column=(300 0 1 300)
badge_end=(800 30 160 220)
# The mini player's picture, inside its rounded frame.
mini=(208 564 114 60)
# The sidebar's rows.
sidebar=(10 60 170 500)

search_and_play
wait_for 120 played_for 3 || fail "the film did not play (no history position of 3 s or more)"

# The pointer rests on the picture; the chrome hides a few seconds later.
xdotool mousemove --window "$window" 580 300
sleep 4
settle "the player screen shows no picture" -ge 90 lit_share player "${picture[@]}"
settle "no subtitle line on the picture" -ge 150 white_count player "${subtitle[@]}"
# The film itself has no white: those pixels are the subtitle's.
expect "$(pixels white "$tmp/player.png" "${above_subtitle[@]}" | cut -d' ' -f1)" -le 30 "white in the film itself"
# The film is wider than the screen: its top edge is where a column clear
# of the badge first lights up. The badge's white figures end near the
# right edge; its backdrop reaches its padding (8) and the line's space
# above the letters (4) beyond them.
read -r edge _ < <(pixels rows lit "$tmp/player.png" "${picture_column[@]}")
read -r figures_top figures_bottom < <(pixels rows white "$tmp/player.png" "${badge_end[@]}")
echo "  picture from y=$edge, badge figures at y=$figures_top..$figures_bottom"
[ "$edge" -gt 0 ] && [ "$figures_top" -gt 0 ] || fail "no picture edge or no activity badge"
[ "$edge" -le $((figures_top - 12)) ] || [ "$edge" -ge $((figures_bottom + 12)) ] \
    || fail "the activity badge's backdrop hangs over the picture's top edge at y=$edge"
shoot player-subtitles

key Escape
settle "Escape did not leave the player screen" -le 50 lit_share left "${picture[@]}"
settle "the mini player's picture is black" -ge 50 lit_share mini-a "${mini[@]}"
sleep 1
grab mini-b
expect "$(pixels differ "$tmp/mini-a.png" "$tmp/mini-b.png" "${mini[@]}" | cut -d' ' -f1)" -ge 100 \
    "the mini player's picture does not move"
shoot mini-player

# Expand, the fourth of the mini player's five buttons from the right.
click 910 594
settle "Expand did not bring the player back" -ge 90 lit_share expanded "${picture[@]}"
expect "$(share lit "$tmp/expanded.png" "${sidebar[@]}")" -le 50 "the sidebar is gone in a normal window"

xdotool mousemove --window "$window" 580 300
key F11
settle "in full screen the player does not fill the window" -ge 90 lit_share full "${sidebar[@]}"
shoot player-full-screen
key F11
settle "leaving full screen did not bring the sidebar back" -le 50 lit_share normal "${sidebar[@]}"

echo "PASS: subtitles on the player screen, the moving mini player, expand and full screen"
