#!/bin/sh
# Builds FeedToggle and runs it on its built-in demo: local RTMP and
# Motion-JPEG sources on 127.0.0.1. With a display the window is yours and the
# sources stop when it closes; without one the window runs under Xvfb, Cam 1
# and then Cam 2 are pressed, and a screenshot is saved after each.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

work=$(mktemp -d /tmp/feedtoggle-demo.XXXXXX)
cleanup() {
    if [ -f "$work/pids" ]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$work/pids"
    fi
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

scripts/demo-sources.sh "$work" "$root/build/release/tools/lxcamsim/lxcamsim" >/dev/null
. "$work/addresses"
echo "Cam 1: $CAM1"
echo "Cam 2: $CAM2"
app="$root/build/release/app/feedtoggle"
sleep 1   # let the RTMP feeder publish its first key frame

if [ -n "${DISPLAY:-}" ]; then
    "$app" --cam1 "$CAM1" --cam2 "$CAM2"
    exit 0
fi

display=":$(( ($$ % 400) + 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
echo $! >> "$work/pids"
i=0
while ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=$display
"$app" --cam1 "$CAM1" --cam2 "$CAM2" >"$work/feedtoggle.log" 2>&1 &
app_pid=$!
echo $app_pid >> "$work/pids"

wid=""
i=0
while [ -z "$wid" ]; do
    wid=$(xdotool search --sync --limit 1 --name 'Form16' 2>/dev/null || true)
    i=$((i + 1)); [ $i -gt 100 ] && { echo "the window did not appear" >&2; exit 1; }
    [ -z "$wid" ] && sleep 0.1
done

# Buttons sit at fixed client positions: Cam 1 at 582,8 and Cam 2 at 582,39 (75 x 25).
press() {
    xdotool mousemove --window "$wid" "$1" "$2" click 1
}
press 619 20
sleep 6
import -window "$wid" "$work/cam1.png"
press 619 51
sleep 6
import -window "$wid" "$work/cam2.png"
kill -TERM "$app_pid"   # closes the window; the camera stops its reader first
wait "$app_pid" 2>/dev/null || true
echo "Screenshot after Cam 1: $work/cam1.png"
echo "Screenshot after Cam 2: $work/cam2.png"
