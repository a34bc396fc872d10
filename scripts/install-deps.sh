#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: apt-get runs only when something is missing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
libgtest-dev libgmock-dev googletest libbenchmark-dev
zlib1g-dev libssl-dev libsrt-openssl-dev libjpeg62-turbo libjpeg62-turbo-dev libstb-dev nlohmann-json3-dev
libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libgl1-mesa-dri libx11-dev libxext-dev
xvfb xauth x11-apps x11-utils xdotool imagemagick desktop-file-utils
nginx-light libnginx-mod-rtmp
python3 python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
clang-format curl procps time nasm dpkg-dev
clang libclang-rt-14-dev
debhelper lintian appstream
libsecret-1-dev gnome-keyring dbus-daemon dbus-bin
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
