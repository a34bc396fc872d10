#!/bin/sh
# Soak run of FeedToggle: two simulated cameras, one of which reboots every few
# seconds, the buttons pressed in turn for MINUTES (default 60), and the
# program's resident memory, threads and open files sampled from /proc.
#   scripts/soak.sh [MINUTES]
#   scripts/soak.sh --report CSV     the figures of an earlier run's samples.csv
# Environment: SOAK_BUILD (build tree, default build/release), SOAK_PRESS
# (seconds between presses, default 4), SOAK_SAMPLE (seconds between samples,
# default 5), SOAK_UP / SOAK_DOWN (seconds Cam 1 is up / down, default 6 / 2),
# SOAK_OUT (directory for the CSV and the logs, default a new one under /tmp),
# SOAK_ARGS (more feedtoggle options, e.g. --no-ffmpeg for the built-in client).
# Prints the growth of RSS over the second half of the run and the threads and
# open files at start, middle and end; exits 1 when RSS grew by 2 MB or more
# over the second half, threads or open files grew, a camera never showed a
# picture, or the program died or did not close cleanly.
set -eu

# Second half: RSS growth between the means of its first and last fifths (so one
# sample's noise does not decide), and the least-squares slope; threads and
# files: the largest value of the last quarter against that of the second.
report() {
    awk -F, '
    NR == 1 { next }
    { n++; t[n] = $1; r[n] = $2; th[n] = $3; fd[n] = $4 }
    END {
        if (n < 8) { print "too few samples (" n ")"; exit 3 }
        mid = 0
        for (i = 1; i <= n; i++) if (t[i] * 2 <= t[n]) mid = i
        if (mid < 1) mid = 1
        m = n - mid + 1; k = int(m / 5); if (k < 1) k = 1
        a = 0; b = 0
        for (i = mid; i < mid + k; i++) a += r[i]
        for (i = n - k + 1; i <= n; i++) b += r[i]
        growth = (b - a) / k
        sx = 0; sy = 0; sxx = 0; sxy = 0
        for (i = mid; i <= n; i++) { sx += t[i]; sy += r[i]; sxx += t[i] * t[i]; sxy += t[i] * r[i] }
        den = m * sxx - sx * sx
        slope = den > 0 ? (m * sxy - sx * sy) / den * 60 : 0
        q2 = int(n / 4); if (q2 < 1) q2 = 1
        q4 = int(3 * n / 4) + 1
        thq2 = 0; fdq2 = 0; thq4 = 0; fdq4 = 0
        for (i = q2; i <= mid; i++) { if (th[i] > thq2) thq2 = th[i]; if (fd[i] > fdq2) fdq2 = fd[i] }
        for (i = q4; i <= n; i++) { if (th[i] > thq4) thq4 = th[i]; if (fd[i] > fdq4) fdq4 = fd[i] }
        printf "samples: %d over %d s\n", n, t[n]
        printf "RSS (KB): start %d, middle %d, end %d; peak %d\n", r[1], r[mid], r[n], maxr()
        printf "RSS growth over the second half: %+.0f KB (mean of first vs last fifth), slope %+.1f KB/min\n", growth, slope
        printf "threads: start %d, middle %d, end %d (largest in second / last quarter: %d / %d)\n", th[1], th[mid], th[n], thq2, thq4
        printf "open files: start %d, middle %d, end %d (largest in second / last quarter: %d / %d)\n", fd[1], fd[mid], fd[n], fdq2, fdq4
        bad = 0
        if (growth >= 2048) { print "RSS grew by 2 MB or more over the second half"; bad = 1 }
        if (thq4 > thq2) { print "threads grew"; bad = 1 }
        if (fdq4 > fdq2) { print "open files grew"; bad = 1 }
        exit bad
    }
    function maxr(   i, x) { x = 0; for (i = 1; i <= n; i++) if (r[i] > x) x = r[i]; return x }
' "$1"
}

if [ "${1:-}" = "--report" ]; then
    [ $# -eq 2 ] || { echo "usage: scripts/soak.sh --report CSV" >&2; exit 2; }
    report "$2"
    exit
fi
cd "$(dirname "$0")/.."
root=$(pwd)
minutes=${1:-60}
build=${SOAK_BUILD:-build/release}
press_every=${SOAK_PRESS:-4}
sample_every=${SOAK_SAMPLE:-5}
cam1_up=${SOAK_UP:-6}
cam1_down=${SOAK_DOWN:-2}
case $minutes in '' | *[!0-9]*) echo "usage: scripts/soak.sh [MINUTES]" >&2; exit 2 ;; esac
[ "$minutes" -gt 0 ] || { echo "MINUTES must be at least 1" >&2; exit 2; }

app="$root/$build/app/feedtoggle"
camsim="$root/$build/tools/lxcamsim/lxcamsim"
if [ ! -x "$app" ] || [ ! -x "$camsim" ] || [ ! -f "$root/$build/build.ninja" ]; then
    scripts/install-deps.sh
    if [ ! -f "$root/$build/build.ninja" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_WERROR=ON >/dev/null
    fi
fi
work=${SOAK_OUT:-$(mktemp -d /tmp/feedtoggle-soak.XXXXXX)}
mkdir -p "$work"
# Only what the run needs (a no-op when up to date).
if ! cmake --build "$build" -j "$(nproc)" --target feedtoggle lxcamsim >"$work/build.log" 2>&1; then
    echo "the build failed (see $work/build.log)" >&2
    exit 1
fi
csv="$work/samples.csv"
: > "$work/pids"
cleanup() {
    # The rebooting camera's loop first, so that it starts no new simulator.
    if [ -n "${cam1_loop:-}" ]; then kill "$cam1_loop" 2>/dev/null || true; fi
    if [ -n "${app_pid:-}" ]; then kill -TERM "$app_pid" 2>/dev/null || true; fi
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$work/pids"
    if [ -f "$work/cam1.pid" ]; then kill "$(cat "$work/cam1.pid")" 2>/dev/null || true; fi
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_port() {
    i=0
    while ! python3 -c "import socket; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; do
        i=$((i + 1)); [ $i -gt 50 ] && { echo "nothing listens on port $1 (see $work)" >&2; exit 1; }
        sleep 0.1
    done
}
port1=$(free_port)
port2=$(free_port)

# Cam 1 "reboots": the simulator is killed and started again on the same port.
(
    trap 'kill "$(cat "$work/cam1.pid" 2>/dev/null)" 2>/dev/null; exit 0' TERM
    while :; do
        "$camsim" --port "$port1" --size 640x480 --fps 25 --quiet --exit-with-parent >>"$work/cam1.log" 2>&1 &
        echo $! > "$work/cam1.pid"
        sleep "$cam1_up"
        kill "$(cat "$work/cam1.pid")" 2>/dev/null || true
        wait "$(cat "$work/cam1.pid")" 2>/dev/null || true
        sleep "$cam1_down"
    done
) &
cam1_loop=$!
"$camsim" --port "$port2" --size 1280x720 --fps 25 --chunked --quiet >"$work/cam2.log" 2>&1 &
echo $! >> "$work/pids"
wait_port "$port1"
wait_port "$port2"
cam1="http://127.0.0.1:$port1/mjpg/video.mjpg"
cam2="http://127.0.0.1:$port2/mjpg/video.mjpg"

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
echo $! >> "$work/pids"
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "Xvfb did not start (see $work/xvfb.log)" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# shellcheck disable=SC2086
"$app" --verbose ${SOAK_ARGS:-} --cam1 "$cam1" --cam2 "$cam2" >"$work/feedtoggle.log" 2>&1 &
app_pid=$!

wid=""
i=0
while [ -z "$wid" ]; do
    wid=$(xdotool search --limit 1 --name 'Form16' 2>/dev/null || true)
    i=$((i + 1)); [ $i -gt 100 ] && { echo "the window did not appear (see $work/feedtoggle.log)" >&2; exit 1; }
    [ -z "$wid" ] && sleep 0.1
done

echo "Cam 1 (reboots every $((cam1_up + cam1_down)) s): $cam1"
echo "Cam 2 (chunked): $cam2"
echo "feedtoggle pid $app_pid; samples every $sample_every s into $csv"

# Buttons sit at fixed client positions: Cam 1 at 582,8 and Cam 2 at 582,39 (75 x 25).
press() {
    xdotool mousemove --window "$wid" "$1" "$2" click 1 2>/dev/null || true
}
sample() {
    [ -d "/proc/$app_pid" ] || return 1
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null) || return 1
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null) || return 1
    fds=$(ls "/proc/$app_pid/fd" 2>/dev/null | wc -l)
    echo "$1,$rss,$threads,$fds,$presses" >> "$csv"
}

echo "seconds,rss_kb,threads,fds,presses" > "$csv"
start=$(date +%s)
duration=$((minutes * 60))
presses=0
next_press=0
next_sample=0
died=0
while :; do
    t=$(( $(date +%s) - start ))
    [ $t -ge $duration ] && break
    if ! kill -0 "$app_pid" 2>/dev/null; then died=1; break; fi
    if [ $t -ge $next_press ]; then
        if [ $((presses % 2)) -eq 0 ]; then press 619 20; else press 619 51; fi
        presses=$((presses + 1))
        next_press=$((t + press_every))
    fi
    if [ $t -ge $next_sample ]; then
        sample "$t" || { died=1; break; }
        next_sample=$((t + sample_every))
    fi
    sleep 0.5
done

status=0
if [ $died -ne 0 ]; then
    echo "feedtoggle ended during the run (see $work/feedtoggle.log)" >&2
    status=1
else
    # The window closes on SIGTERM; it must stop its camera and end promptly.
    kill -TERM "$app_pid" 2>/dev/null || true
    i=0
    while kill -0 "$app_pid" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 150 ]; then
            echo "feedtoggle did not end within 15 s of SIGTERM" >&2
            status=1
            break
        fi
        sleep 0.1
    done
    if [ $status -eq 0 ]; then
        rc=0
        wait "$app_pid" || rc=$?
        app_pid=""
        if [ $rc -ne 0 ]; then
            echo "feedtoggle ended with status $rc (see $work/feedtoggle.log)" >&2
            status=1
        fi
    fi
fi

report "$csv" || status=1
# Each switch that played prints its first picture: Cam 1 is 640x480, Cam 2 1280x720.
shown1=$(grep -c "first picture 640x480" "$work/feedtoggle.log" || true)
shown2=$(grep -c "first picture 1280x720" "$work/feedtoggle.log" || true)
echo "presses: $presses; switches that showed a picture: Cam 1 $shown1, Cam 2 $shown2"
if [ "$shown1" -eq 0 ] || [ "$shown2" -eq 0 ]; then
    echo "a camera never showed a picture" >&2
    status=1
fi
echo "samples and logs: $work"
exit $status
