#!/bin/sh
# New connections per second that a probe opens toward cameras that fail in the
# ways real ones do (lxcamsim modes), on the built-in road (--no-ffmpeg) and on
# the FFmpeg road, and the probe's error text. Each run plays SECONDS.
#   bench/failing_cameras.sh [BUILD_DIR] [SECONDS]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
secs=${2:-10}
app="$root/$build/app/feedtoggle"
camsim="$root/$build/tools/lxcamsim/lxcamsim"
[ -x "$app" ] && [ -x "$camsim" ] || { echo "build first: scripts/build.sh $build" >&2; exit 1; }

work=$(mktemp -d /tmp/feedtoggle-failing.XXXXXX)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

stat_value() { # PORT NAME
    curl -s "http://127.0.0.1:$1/stats" | awk -F= -v k="$2" '$1 == k {print $2}'
}

printf '%-34s %-9s %12s  %s\n' "camera" "road" "connects/s" "error"
for mode in "--busy-first=100000" "--redirects=5" "--redirects=2 --redirect-back" \
    "--bad-chunk=nothex" "--bad-chunk=negative" "--bad-chunk=max" "--bad-chunk=long" "--bad-chunk=ext"; do
    for road in built-in ffmpeg; do
        # shellcheck disable=SC2086
        "$camsim" --quiet --port 0 --size 320x240 $mode >"$work/sim.out" 2>&1 &
        sim_pid=$!
        i=0
        until grep -q serving "$work/sim.out"; do
            i=$((i + 1)); [ $i -gt 100 ] && { echo "lxcamsim did not start" >&2; exit 1; }
            sleep 0.05
        done
        port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out" | head -n 1)
        extra=""
        [ "$road" = built-in ] && extra="--no-ffmpeg"
        before=$(stat_value "$port" connections)
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$app" --probe "http://127.0.0.1:$port/mjpg/video.mjpg" --seconds "$secs" $extra >"$work/probe.json" 2>/dev/null || true
        end=$(date +%s.%N)
        after=$(stat_value "$port" connections)
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=""
        error=$(sed -n 's/.*"error":"\([^"]*\)".*/\1/p' "$work/probe.json")
        rate=$(awk -v a="$after" -v b="$before" -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", (a - b - 1) / (e - s)}')
        printf '%-34s %-9s %12s  %s\n' "$mode" "$road" "$rate" "$error"
    done
done
