#!/bin/sh
# Starts the demo sources on 127.0.0.1 and prints their addresses:
#   an nginx RTMP server fed by ffmpeg with a moving test pattern,
#   lxcamsim as a 1280x720 Motion-JPEG camera.
# Usage: scripts/demo-sources.sh WORKDIR LXCAMSIM
# Writes WORKDIR/pids (one pid a line) and WORKDIR/addresses (CAM1=..., CAM2=...).
set -eu
work=$1
camsim=$2
mkdir -p "$work/nginx/logs"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
rtmp_port=$(free_port)
http_port=$(free_port)

cat > "$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 64; }
rtmp {
    server {
        listen 127.0.0.1:$rtmp_port;
        application live { live on; record off; }
    }
}
CONF

: > "$work/pids"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx.log" 2>&1 &
echo $! >> "$work/pids"

# Wait until nginx listens before the feeder connects.
i=0
while ! python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$rtmp_port),0.2)" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 50 ] && { echo "nginx did not start (see $work/nginx.log)" >&2; exit 1; }
    sleep 0.1
done

ffmpeg -nostdin -loglevel error -re -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -c:v libx264 -preset ultrafast -tune zerolatency -g 25 -pix_fmt yuv420p \
    -f flv "rtmp://127.0.0.1:$rtmp_port/live/demo" >"$work/ffmpeg.log" 2>&1 &
echo $! >> "$work/pids"

"$camsim" --port "$http_port" --size 1280x720 --fps 25 >"$work/lxcamsim.log" 2>&1 &
echo $! >> "$work/pids"

cat > "$work/addresses" <<ADDR
CAM1=rtmp://127.0.0.1:$rtmp_port/live/demo
CAM2=http://127.0.0.1:$http_port/mjpg/video.mjpg
ADDR
cat "$work/addresses"
