#!/bin/sh
# FeedToggle next to ffplay on the same 1280x720 25 fps Motion-JPEG camera
# (lxcamsim on 127.0.0.1), both under one Xvfb: CPU time and peak resident memory
# over the same wall time, and FeedToggle's time from a button press to the first
# picture of each demo address. One run; prints figures and ratios.
#   bench/compare_ffplay.sh [BUILD_DIR] [SECONDS]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
secs=${2:-30}
app="$root/$build/app/feedtoggle"
camsim="$root/$build/tools/lxcamsim/lxcamsim"
[ -x "$app" ] && [ -x "$camsim" ] || { echo "build first: scripts/build.sh $build" >&2; exit 1; }

work=$(mktemp -d /tmp/feedtoggle-bench.XXXXXX)
cleanup() {
    [ -f "$work/pids" ] && while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$work/pids"
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

scripts/demo-sources.sh "$work" "$camsim" >/dev/null
. "$work/addresses"
sleep 1

display=":$(( ($$ % 400) + 500 ))"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
echo $! >> "$work/pids"
i=0
while ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=$display

# figures FILE -> "cpu_seconds peak_kb"
figures() {
    awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
                END {printf "%.2f %d\n", u + s, m}' "$1"
}

# FeedToggle: press Cam 2 (the Motion-JPEG camera) and watch for $secs seconds.
/usr/bin/time -v -o "$work/ft.time" timeout -s TERM "$((secs + 3))" \
    "$app" --verbose --cam1 "$CAM1" --cam2 "$CAM2" >"$work/ft.log" 2>&1 &
ft=$!
wid=$(xdotool search --sync --limit 1 --name 'Form16')
xdotool mousemove --window "$wid" 619 51 click 1
wait $ft || true

# ffplay on the same camera for the same time.
/usr/bin/time -v -o "$work/ff.time" timeout -s TERM "$((secs + 3))" \
    ffplay -loglevel error -an -x 560 -y 393 "$CAM2" >"$work/ff.log" 2>&1 || true

set -- $(figures "$work/ft.time"); ft_cpu=$1; ft_mem=$2
set -- $(figures "$work/ff.time"); ff_cpu=$1; ff_mem=$2

# Press to first picture for each address (Cam 1 then Cam 2, twice).
"$app" --verbose --cam1 "$CAM1" --cam2 "$CAM2" >"$work/switch.log" 2>&1 &
sw=$!
echo $sw >> "$work/pids"
wid=$(xdotool search --sync --limit 1 --name 'Form16')
for round in 1 2; do
    xdotool mousemove --window "$wid" 619 20 click 1; sleep 3
    xdotool mousemove --window "$wid" 619 51 click 1; sleep 3
done
kill -TERM $sw
wait $sw 2>/dev/null || true

echo "Motion-JPEG 1280x720 at 25 fps for ${secs} s (same camera, same display):"
printf "  FeedToggle: CPU %s s, peak RSS %s KB\n" "$ft_cpu" "$ft_mem"
printf "  ffplay:     CPU %s s, peak RSS %s KB\n" "$ff_cpu" "$ff_mem"
awk -v a="$ft_cpu" -v b="$ff_cpu" -v c="$ft_mem" -v d="$ff_mem" \
    'BEGIN {printf "  ratio FeedToggle/ffplay: CPU %.2f, memory %.2f\n", a / b, c / d}'
echo "Press to first picture (Cam 1 = RTMP, Cam 2 = Motion-JPEG, in press order):"
grep 'first picture' "$work/switch.log" | sed 's/^/  /'
