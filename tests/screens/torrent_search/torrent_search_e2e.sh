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
. "$(dirname "$0")/../../support/program_under_xvfb.sh"
start_swarm
start_x
start_program

search_and_play
sleep 0.4
shoot torrent-stream-starting

wait_for 120 played_for 5 || fail "the film did not play (no history position of 5 s or more)"
shoot torrent-stream-playing
echo "PASS: the film streamed from the search result and played"
