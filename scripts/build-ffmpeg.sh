#!/bin/sh
# Builds the program's own FFmpeg: the Debian release's FFmpeg source, fetched
# through apt (so the archive's signatures are checked), configured with only
# what a camera viewer plays. Debian's full FFmpeg loads about 130 libraries and
# adds 25 MB of resident memory to the process; this set needs zlib, OpenSSL
# and libsrt.
#   scripts/build-ffmpeg.sh DIR
# Writes DIR/libavformat.so.N, libavcodec, libavutil, libswscale and libswresample,
# which find each other in their own folder. Does nothing when DIR already holds
# a build of the same source and configuration. On failure (no source to fetch,
# a build error) DIR is removed and the program uses the system's FFmpeg.
set -eu
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/build-ffmpeg.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work="$out.src"

# What cameras and streaming servers send, and the files a viewer is handed.
config="--enable-shared --disable-static --disable-programs --disable-doc --disable-debug
 --disable-avdevice --disable-avfilter --disable-postproc
 --disable-autodetect --enable-zlib --enable-openssl --enable-libsrt --disable-everything
 --enable-protocol=file,pipe,tcp,udp,unix,http,https,tls,httpproxy,rtmp,rtmps,rtmpt,rtmpts,rtp,srtp,libsrt,hls,crypto
 --enable-demuxer=rtsp,sdp,rtp,flv,live_flv,mjpeg,mpjpeg,mov,matroska,avi,mpegts,h264,hevc,hls,m4v,mpegps,asf,image_jpeg_pipe,image_png_pipe
 --enable-decoder=h264,hevc,mjpeg,mpeg4,h263,mpeg1video,mpeg2video,msmpeg4v3,vp8,vp9,rawvideo,png
 --enable-parser=h264,hevc,mjpeg,mpeg4video,mpegvideo,h263,vp8,vp9"

version=$(dpkg-query -W -f='${Version}' libavcodec-dev 2>/dev/null || true)
[ -n "$version" ] || { echo "build-ffmpeg: libavcodec-dev is not installed" >&2; exit 1; }
stamp="$version $(echo "$config" | cksum)"
if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp" ]; then
    exit 0
fi
rm -rf "$out" "$work"
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache"
fail() {
    echo "build-ffmpeg: $1; the program will use the system's FFmpeg" >&2
    rm -rf "$out"
    exit 1
}

# The source of the installed headers' release, from the same archives as the
# binary packages: a private list of their deb-src twins, the system left as it is.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/apt/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb /deb-src /p' "$f" > "$work/apt/parts/$(basename "$f").list"
done
apt="-q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$work/apt/parts
 -o Dir::State::Lists=$work/apt/lists -o Dir::Cache=$work/apt/cache -o Debug::NoLocking=1
 -o APT::Sandbox::User=root"
fetch() {
    # A source list without sources (a third-party archive) fails only its own part.
    # shellcheck disable=SC2086
    apt-get $apt update >"$work/apt.log" 2>&1 || true
    # The installed release, else the archive's current one of the same generation.
    # shellcheck disable=SC2086
    (cd "$work" && { apt-get $apt source "ffmpeg=$version" || apt-get $apt source ffmpeg; }) >>"$work/apt.log" 2>&1
}
if ! fetch; then
    fail "could not fetch FFmpeg's source (see $work/apt.log)"
fi
src=$(find "$work" -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)

mkdir -p "$work/build"
cd "$work/build"
# shellcheck disable=SC2086
if ! "$src/configure" --prefix="$work/prefix" $config >"$work/configure.log" 2>&1; then
    fail "configure failed (see $work/configure.log)"
fi
# $ORIGIN: each library finds its siblings here, never the system's of the same
# name. Written into config.mak, as configure drops a "$" from its flag options;
# the makefiles expand it twice.
sed -i "s|^LDSOFLAGS=.*|LDSOFLAGS='-Wl,-rpath,\$\$\$\$ORIGIN'|" ffbuild/config.mak
if ! make -j "$(nproc)" >"$work/make.log" 2>&1 || ! make install >>"$work/make.log" 2>&1; then
    fail "the build failed (see $work/make.log)"
fi
mkdir -p "$out"
for lib in avformat avcodec avutil swscale swresample; do
    cp -L "$work/prefix/lib/lib$lib.so."[0-9]* "$out/" 2>/dev/null || true
done
# Keep only the names the loader opens (libNAME.so.MAJOR).
find "$out" -name 'lib*.so.*.*' -delete
echo "$stamp" > "$out/.stamp"
rm -rf "$work"
echo "build-ffmpeg: FFmpeg $version for cameras in $out"
