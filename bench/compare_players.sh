#!/bin/sh
# FeedToggle next to ffplay, mpv and VLC on the same streams under one Xvfb: the
# demo's 1280x720 25 fps Motion-JPEG camera (lxcamsim) and its RTMP stream (nginx),
# each shown at 560x393 (FeedToggle's view size). Each player runs SECONDS per
# round, in a rotating order over ROUNDS rounds; prints the medians of CPU (% of one
# core) and peak RSS, the ratios of FeedToggle to each peer, and the time from a
# press (FeedToggle) or a start (mpv, from its own log) to the first picture.
# On the Motion-JPEG camera FeedToggle runs three ways: as shipped (its own FFmpeg
# when the build made one), with the system's FFmpeg (sysff) and without FFmpeg.
#   bench/compare_players.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# mpv and VLC are installed when missing (apt-get). VLC refuses to run as root: it
# runs as the unprivileged user "lxbench", made here when missing.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
secs=${2:-20}
rounds=${3:-3}
app="$root/$build/app/feedtoggle"
camsim="$root/$build/tools/lxcamsim/lxcamsim"
[ -x "$app" ] && [ -x "$camsim" ] || { echo "build first: scripts/build.sh $build" >&2; exit 1; }

for tool in mpv cvlc; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "installing mpv and vlc (missing: $tool)"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mpv vlc >/dev/null
        break
    fi
done
vlc_user=""
if [ "$(id -u)" = 0 ]; then
    id lxbench >/dev/null 2>&1 || { echo "creating user lxbench for VLC"; useradd -m lxbench; }
    vlc_user=lxbench
fi

work=$(mktemp -d /tmp/feedtoggle-players.XXXXXX)
chmod 755 "$work"
cleanup() {
    [ -f "$work/pids" ] && while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$work/pids"
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

scripts/demo-sources.sh "$work" "$camsim" >/dev/null
. "$work/addresses"
sleep 1

display=":$(( ($$ % 400) + 500 ))"
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
echo $! >> "$work/pids"
i=0
while ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=$display

hz=$(getconf CLK_TCK)
# steady PROCNAME OUT: CPU (% of one core) of the newest process PROCNAME from 5 s
# after its start to 1 s before its end, when the picture plays and start-up is
# over; written to OUT.steady.
steady() {
    [ "$secs" -ge 8 ] || return 0
    sleep 5
    pid=$(pgrep -n -x "$1" || true)
    [ -n "$pid" ] || return 0
    t0=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || return 0
    n0=$(date +%s.%N)
    sleep $((secs - 6))
    t1=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || return 0
    n1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v s="$n0" -v e="$n1" -v hz="$hz" \
        'BEGIN {printf "%.1f\n", 100 * (b - a) / hz / (e - s)}' > "$2.steady"
}

# run NAME STREAM OUT: one player on one stream for $secs seconds under time -v.
#   STREAM: mjpeg or rtmp
run() {
    name=$1; stream=$2; out=$3
    if [ "$stream" = mjpeg ]; then url=$CAM2; button_y=51; else url=$CAM1; button_y=20; fi
    case $name in
    feedtoggle|feedtoggle-builtin|feedtoggle-sysff)
        extra=""; [ "$name" = feedtoggle-builtin ] && extra="--no-ffmpeg"
        [ "$name" = feedtoggle-sysff ] && extra="--system-ffmpeg"
        /usr/bin/time -v -o "$out" timeout -s TERM "$((secs + 3))" \
            "$app" $extra --cam1 "$CAM1" --cam2 "$CAM2" >"$out.log" 2>&1 &
        pid=$!
        steady feedtoggle "$out" & sp=$!
        wid=$(xdotool search --sync --limit 1 --name 'Form16')
        xdotool mousemove --window "$wid" 619 "$button_y" click 1
        wait $pid || true ;;
    ffplay)
        steady ffplay "$out" & sp=$!
        /usr/bin/time -v -o "$out" timeout -s TERM "$secs" \
            ffplay -loglevel error -an -fflags nobuffer -x 560 -y 393 "$url" >"$out.log" 2>&1 || true ;;
    mpv)
        steady mpv "$out" & sp=$!
        /usr/bin/time -v -o "$out" timeout -s TERM "$secs" \
            mpv --no-config --vo=x11 --profile=low-latency --no-audio --geometry=560x393 \
            --autofit=560x393 "$url" >"$out.log" 2>&1 || true ;;
    vlc)
        steady vlc "$out" & sp=$!
        if [ -n "$vlc_user" ]; then
            /usr/bin/time -v -o "$out" runuser -u "$vlc_user" -- timeout -s TERM "$secs" \
                cvlc --vout=xcb_x11 --network-caching=100 --no-audio --width=560 --height=393 \
                "$url" >"$out.log" 2>&1 || true
        else
            /usr/bin/time -v -o "$out" timeout -s TERM "$secs" \
                cvlc --vout=xcb_x11 --network-caching=100 --no-audio --width=560 --height=393 \
                "$url" >"$out.log" 2>&1 || true
        fi ;;
    esac
    wait "$sp" 2>/dev/null || true
}

# figures FILE -> "cpu_percent peak_mb" (CPU over the wall time the player ran)
figures() {
    awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
                /Elapsed \(wall clock\)/ {n=split($2, p, ":"); w=0; for (i = 1; i <= n; i++) w = w * 60 + p[i]}
                END {printf "%.1f %.1f\n", 100 * (u + s) / w, m / 1024}' "$1"
}

median() { sort -n | awk '{v[NR]=$1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for stream in mjpeg rtmp; do
    players="feedtoggle ffplay mpv vlc"
    [ "$stream" = mjpeg ] && players="feedtoggle feedtoggle-sysff feedtoggle-builtin ffplay mpv vlc"
    r=1
    while [ $r -le "$rounds" ]; do
        # Rotate the order each round so that no player always runs first.
        order=$(echo "$players" | awk -v k=$((r - 1)) '{for (i = 0; i < NF; i++) printf "%s ", $((i + k) % NF + 1)}')
        for p in $order; do
            run "$p" "$stream" "$work/$stream.$p.$r"
            figures "$work/$stream.$p.$r" >> "$work/$stream.$p.figures"
            cat "$work/$stream.$p.$r.steady" >> "$work/$stream.$p.steady" 2>/dev/null || true
        done
        r=$((r + 1))
    done
done

echo "CPU (% of one core) over the whole run and while playing (from 5 s after the start),"
echo "and peak RSS; medians of $rounds rounds of ${secs} s, 560x393 window:"
for stream in mjpeg rtmp; do
    [ "$stream" = mjpeg ] && echo " Motion-JPEG 1280x720 25 fps over HTTP ($CAM2):" \
                          || echo " RTMP H.264 1280x720 25 fps ($CAM1):"
    for p in feedtoggle feedtoggle-sysff feedtoggle-builtin ffplay mpv vlc; do
        f="$work/$stream.$p.figures"
        [ -f "$f" ] || continue
        cpu=$(cut -d' ' -f1 "$f" | median); mem=$(cut -d' ' -f2 "$f" | median)
        play=$(median < "$work/$stream.$p.steady" 2>/dev/null || echo nan)
        echo "$cpu $mem $play" > "$work/$stream.$p.median"
        printf "  %-20s CPU %6.1f %% (playing %5.1f %%)   peak RSS %6.1f MB\n" "$p" "$cpu" "$play" "$mem"
    done
    set -- $(cat "$work/$stream.feedtoggle.median"); ft_cpu=$1; ft_mem=$2; ft_play=$3
    for p in ffplay mpv vlc; do
        set -- $(cat "$work/$stream.$p.median")
        awk -v a="$ft_cpu" -v b="$1" -v c="$ft_mem" -v d="$2" -v e="$ft_play" -v f="$3" -v p="$p" \
            'BEGIN {printf "  FeedToggle / %-7s CPU %.2f (playing %.2f), memory %.2f\n", p,
                    (b > 0 ? a / b : 0), (f > 0 ? e / f : 0), (d > 0 ? c / d : 0)}'
    done
done

# Press to first picture: FeedToggle's own --verbose line, ten presses alternating
# the two cameras; mpv from its log (opening the address to the first picture shown).
"$app" --verbose --cam1 "$CAM1" --cam2 "$CAM2" >"$work/press.log" 2>&1 &
app_pid=$!
echo $app_pid >> "$work/pids"
wid=$(xdotool search --sync --limit 1 --name 'Form16')
sleep 2
for press in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove --window "$wid" 619 20 click 1; sleep 3
    xdotool mousemove --window "$wid" 619 51 click 1; sleep 2
done
kill -TERM $app_pid; wait $app_pid 2>/dev/null || true
# Lines come in press order: odd ones Cam 1 (RTMP), even ones Cam 2 (Motion-JPEG).
grep 'first picture' "$work/press.log" | awk '{print $NF == "ms" ? $(NF-1) : $NF}' > "$work/press.ms"
ft_rtmp=$(awk 'NR % 2 == 1' "$work/press.ms" | median)
ft_mjpeg=$(awk 'NR % 2 == 0' "$work/press.ms" | median)

mpv_first() {
    : > "$work/mpv.$1.ms"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        timeout -s TERM 8 mpv --no-config --vo=x11 --profile=low-latency --no-audio --geometry=560x393 \
            --frames=1 --msg-time --msg-level=all=v "$2" >"$work/mpv.first.log" 2>&1 || true
        awk -F'[][]' '/ytdl_hook\/on_load/ && !s {s=$2} /playback restart complete/ && !f {f=$2}
                      END {if (s != "" && f != "") printf "%.0f\n", 1000 * (f - s)}' \
            "$work/mpv.first.log" >> "$work/mpv.$1.ms"
    done
}
mpv_first rtmp "$CAM1"
mpv_first mjpeg "$CAM2"
echo "Press to first picture, medians of 10 (FeedToggle: button press to painted picture;"
echo "mpv: opening the address to its first picture shown; ffplay and VLC log no such moment):"
printf "  RTMP:        FeedToggle %s ms, mpv %s ms\n" "$ft_rtmp" "$(median < "$work/mpv.rtmp.ms")"
printf "  Motion-JPEG: FeedToggle %s ms, mpv %s ms\n" "$ft_mjpeg" "$(median < "$work/mpv.mjpeg.ms")"
