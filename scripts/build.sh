#!/bin/sh
# Configures and builds one build tree with Ninja.
#   scripts/build.sh [DIR] [extra cmake options...]
# DIR defaults to build/release.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/release}
[ $# -gt 0 ] && shift
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
else
    cmake "$dir" "$@" >/dev/null
fi
# The program's own FFmpeg, a camera viewer's subset (LX_OWN_FFMPEG=0: none, the
# program then plays through the system's). Built beside the tree, whose serial
# steps (configuring, linking) leave a core to it.
ffmpeg_pid=""
if [ "${LX_OWN_FFMPEG:-1}" != 0 ]; then
    scripts/build-ffmpeg.sh "$dir/app/ffmpeg" &
    ffmpeg_pid=$!
fi
status=0
cmake --build "$dir" -j "$(nproc)" || status=$?
if [ -n "$ffmpeg_pid" ]; then
    wait "$ffmpeg_pid" || true
fi
exit "$status"
