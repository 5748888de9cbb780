#!/bin/sh
# The yardstick for playback_smoothness_bench: the same clip in a standalone
# mpv (its own OpenGL output, no hardware decoding, sound to the null output),
# full screen, with the same figures. Run it under the same display:
#
#   xvfb-run -a -s "-screen 0 1920x1080x24" bench/mpv_smoothness.sh CLIP [SECONDS] [MPV OPTION]...
#
# mpv refuses a software OpenGL driver unless told (--gpu-sw); under Xvfb the
# driver is always Mesa's llvmpipe.
set -eu
clip=$1
seconds=${2:-30}
[ $# -ge 2 ] && shift 2 || shift 1
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime mpv --no-config --really-quiet --vo=gpu --gpu-sw --hwdec=no --ao=null --fs \
  --script="$here/mpv_smoothness.lua" --script-opts="smoothness-seconds=$seconds" "$@" "$clip"
