#!/bin/sh
# Configures and builds one build tree with Ninja, warnings as errors (the
# project's own test and CI builds).
#   scripts/build.sh [DIR] [extra cmake options...]
# DIR defaults to build/release. The program plays through the system's FFmpeg;
# LX_OWN_FFMPEG=1 also builds a private camera-viewer FFmpeg beside it
# (scripts/build-ffmpeg.sh), for measurement only: it is never installed.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/release}
[ $# -gt 0 ] && shift
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DLX_WERROR=ON "$@"
else
    cmake "$dir" -DLX_WERROR=ON "$@" >/dev/null
fi
ffmpeg_pid=""
if [ "${LX_OWN_FFMPEG:-0}" = 1 ]; then
    scripts/build-ffmpeg.sh "$dir/app/ffmpeg" &
    ffmpeg_pid=$!
elif [ -d "$dir/app/ffmpeg" ]; then
    # An earlier opt-in build's copy would still be preferred by the program.
    rm -rf "$dir/app/ffmpeg"
fi
status=0
cmake --build "$dir" -j "$(nproc)" || status=$?
if [ -n "$ffmpeg_pid" ]; then
    wait "$ffmpeg_pid" || true
fi
exit "$status"
