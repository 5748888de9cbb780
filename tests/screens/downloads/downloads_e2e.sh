#!/usr/bin/env bash
# The real program end to end under a private X server, with real input: the
# demo film streamed from its seeder on 127.0.0.1 through Torrent Search, then
# Downloads shows its running session, and Stop there ends it: the session's
# data folder goes, the playback is torn down (the mini player leaves) and
# the card leaves the list.
#
#   downloads_e2e.sh VARMEL_BINARY SOURCE_DIR [SCREENSHOT_DIR]
set -euo pipefail
. "$(dirname "$0")/../../support/program_under_xvfb.sh"
# Nothing reaches the real catalogue.
export VARMEL_CATALOGUE_ROOT=http://127.0.0.1:9
start_swarm
start_x
start_program

session_folder=$XDG_DATA_HOME/VarmelApp/Cache/Torrents/streams/$hash
search_and_play
wait_for 120 played_for 3 || fail "the film did not play (no history position of 3 s or more)"
test -d "$session_folder" || fail "no data folder for the session at $session_folder"

# Leave the player for the mini player, then open Downloads.
key Escape
sleep 0.5
section 5
sleep 1
shoot downloads-session
# The session card's title, light text on its panel, and the mini player's.
card_title() { white_count card "$@" 225 250 200 22; }
mini_title() { white_count mini 340 572 260 24; }
settle "the session card is not shown" -ge 40 card_title
settle "the mini player is not shown" -ge 40 mini_title

# Stop on the card.
click 896 261
wait_for 30 eval '! test -d "$session_folder"' || fail "the session's data folder is still there after Stop"
settle "the session card is still shown after Stop" -le 5 card_title
settle "the mini player is still shown after Stop" -le 5 mini_title
shoot downloads-stopped
echo "PASS: Downloads showed the streaming session, and Stop ended it and the playback"
