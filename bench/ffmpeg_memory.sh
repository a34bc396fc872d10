#!/bin/sh
# The window's memory on the Motion-JPEG camera (lxcamsim, 1280x720 25 fps) under
# Xvfb with the system's FFmpeg and with a private build of it (OWN_FFMPEG_DIR, as
# LX_OWN_FFMPEG=1 scripts/build.sh makes in BUILD_DIR/app/ffmpeg), and mpv and VLC
# on the same camera when installed. Each plays SECONDS, then
# /proc/PID/smaps_rollup gives RSS, PSS and USS (private clean + private dirty).
#   bench/ffmpeg_memory.sh [BUILD_DIR] [SECONDS] [OWN_FFMPEG_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
secs=${2:-10}
own=${3:-$build/app/ffmpeg}
app=$(pwd)/$build/app/feedtoggle
camsim=$(pwd)/$build/tools/lxcamsim/lxcamsim
[ -x "$app" ] && [ -x "$camsim" ] || { echo "build first: scripts/build.sh $build" >&2; exit 1; }
work=$(mktemp -d /tmp/feedtoggle-memory.XXXXXX)
chmod 755 "$work"
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$camsim" --port 0 --size 1280x720 --quiet --exit-with-parent >"$work/camsim.log" 2>&1 &
pids="$pids $!"
i=0
until grep -q "serving " "$work/camsim.log"; do
    i=$((i + 1)); [ $i -le 100 ] || { echo "lxcamsim did not start" >&2; exit 1; }; sleep 0.1
done
url=$(sed -n 's/.*serving //p' "$work/camsim.log")
display=":$(( ($$ % 400) + 500 ))"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids="$pids $!"
export DISPLAY="$display"
i=0
until xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -le 50 ] || { echo "Xvfb did not start" >&2; exit 1; }; sleep 0.1
done

# measure NAME COMMAND...: the player after $secs seconds of playing. FeedToggle
# plays once its Cam 1 button is pressed.
measure() {
    name=$1; shift
    "$@" >"$work/$name.log" 2>&1 &
    pid=$!
    case $name in feedtoggle*)
        wid=$(xdotool search --sync --limit 1 --name 'Form16')
        xdotool mousemove --window "$wid" 619 20 click 1 ;;
    esac
    sleep "$secs"
    # The player itself, not a wrapper (runuser) in front of it.
    child=$(pgrep -n -P "$pid" 2>/dev/null || true)
    m=$pid
    [ -n "$child" ] && [ -r "/proc/$child/smaps_rollup" ] && m=$child
    objects=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$m/maps" | sort -u | wc -l)
    # USS counts the clean pages of files no other process maps (libraries only this
    # player loads) as well as its dirty ones: both columns are shown.
    awk -v n="$name" -v o="$objects" '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_Clean:/ {pc=$2}
        /^Private_Dirty:/ {pd=$2}
        END {printf "  %-20s RSS %6.1f  PSS %6.1f  USS %6.1f (dirty %6.1f)  %4d shared objects\n", n,
             r/1024, p/1024, (pc+pd)/1024, pd/1024, o}' "/proc/$m/smaps_rollup"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

echo "Window on $url (Motion-JPEG 1280x720 25 fps), after $secs s, in MB:"
measure feedtoggle-system "$app" --system-ffmpeg --cam1 "$url" --cam2 "$url"
if [ -d "$own" ]; then
    # A private build is used when it lies beside the program.
    mkdir -p "$work/own"
    cp "$app" "$work/own/feedtoggle"
    cp -r "$own" "$work/own/ffmpeg"
    measure feedtoggle-private "$work/own/feedtoggle" --cam1 "$url" --cam2 "$url"
fi
command -v mpv >/dev/null && measure mpv mpv --no-config --vo=x11 --no-audio --geometry=560x393 "$url"
if command -v cvlc >/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        id lxbench >/dev/null 2>&1 && measure vlc runuser -u lxbench -- cvlc --vout=xcb_x11 --no-audio "$url"
    else
        measure vlc cvlc --vout=xcb_x11 --no-audio "$url"
    fi
fi
