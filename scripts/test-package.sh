#!/bin/sh
# The product as a packager and a new user meet it, from a clean clone of HEAD:
# the Debian package built with dpkg-buildpackage (the clean GCC Release build
# with dpkg-buildflags' hardening), a clean Clang Release build with default
# flags, both without tests and warning-free; lintian with no error or warning,
# the AppStream metainfo and the desktop entry valid; the packages installed with
# apt-get, the installed probe playing lxcamsim and an H.264 file through the
# system's FFmpeg, the examples and a minimal consumer (find_package and
# target_link_libraries only) built against the -dev package and run; then a
# purge that leaves nothing behind.
#   scripts/test-package.sh
set -eu
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
work=$(mktemp -d /tmp/feedtoggle-package.XXXXXX)
camsim_pid=""
cleanup() {
    [ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() { echo "package check: $*" >&2; exit 1; }
# Warnings of the project's own sources in a build log.
own_warnings() { grep -E "^$work/src/[^ ]*: warning:|^(\./)?(src|app|tools)/[^ ]*: warning:" "$1" || true; }

git clone -q "$(pwd)" "$work/src"
jobs=$(nproc)

# The package: dpkg-buildpackage from the clean clone.
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$work/dpkg.log" 2>&1 ||
    { tail -n 40 "$work/dpkg.log"; fail "dpkg-buildpackage failed"; }
w=$(own_warnings "$work/dpkg.log")
[ -z "$w" ] || { echo "$w"; fail "the package build (GCC) has warnings"; }
echo "package check: dpkg-buildpackage built $(ls "$work"/*.deb | wc -l) packages without warnings"

# Clang, the documented commands and default flags, no tests.
CC=clang CXX=clang++ cmake -S "$work/src" -B "$work/clang" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLX_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/clang" -j "$jobs" >"$work/clang.log" 2>&1 || { tail -n 40 "$work/clang.log"; fail "the Clang build failed"; }
w=$(own_warnings "$work/clang.log")
[ -z "$w" ] || { echo "$w"; fail "the Clang build has warnings"; }
rm -rf "$work/clang"
echo "package check: the Clang Release build has no warnings"

# lintian: no error and no warning (overrides carry their reasons).
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$work"/*.changes >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
echo "package check: lintian: $(grep -c . "$work/lintian.log") notes, no error or warning"

runtime=$(ls "$work"/feedtoggle_*.deb)
dev=$(ls "$work"/feedtoggle-dev_*.deb)
dpkg-deb -c "$runtime" | grep -q "ffmpeg/lib" && fail "the package holds a private FFmpeg"
dpkg-deb -x "$runtime" "$work/unpacked"
appstreamcli validate --no-net "$work"/unpacked/usr/share/metainfo/*.metainfo.xml || fail "the metainfo is not valid"
desktop-file-validate "$work/unpacked/usr/share/applications/feedtoggle.desktop" || fail "the desktop entry is not valid"
for page in feedtoggle lxcamsim; do
    [ -f "$work/unpacked/usr/share/man/man1/$page.1.gz" ] || fail "$page.1 is not a compressed manual page"
done
zcat "$work/unpacked/usr/share/man/man1/feedtoggle.1.gz" | grep -qF '\fB\-\-serve\fR \fI[HOST:]PORT\fR' ||
    fail "the manual page's --serve line lacks its argument"

# Installed as a user installs it.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "$runtime" "$dev" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }

lxcamsim --port 0 --size 352x288 --quiet --exit-with-parent >"$work/camsim.log" 2>&1 &
camsim_pid=$!
i=0
until grep -q "serving " "$work/camsim.log"; do
    i=$((i + 1)); [ $i -le 100 ] || fail "lxcamsim did not start"; sleep 0.1
done
url=$(sed -n 's/.*serving //p' "$work/camsim.log")
probe=$(QT_QPA_PLATFORM=offscreen feedtoggle --probe "$url" --seconds 2 2>"$work/probe.err") ||
    fail "the installed probe played nothing from lxcamsim: $probe"
echo "$probe" | grep -q '"width":352' || fail "the installed probe did not play the camera's size: $probe"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p \
    "$work/clip.mp4"
probe=$(QT_QPA_PLATFORM=offscreen feedtoggle --probe "file:$work/clip.mp4" --seconds 2 2>"$work/probe.err") ||
    fail "the installed probe did not play an H.264 file: $probe"
echo "$probe" | grep -qF '"ffmpeg":"system"' || fail "the file did not play through the system's FFmpeg: $probe"
echo "package check: the installed probe plays lxcamsim and an H.264 file through the system's FFmpeg"

# Against the installed -dev package: the examples and a consumer with nothing but
# find_package and target_link_libraries (C++20 comes with the target).
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(Consumer LANGUAGES CXX)
find_package(FeedToggle CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE FeedToggle::lx)
CMAKE
cat >"$work/consumer/main.cpp" <<'CPP'
#include <lx/graphics/LxBitmap.h>
#include <lx/source/LxCamera.h>
int main()
{
    TLxMBitmap bitmap(4, 2);
    return bitmap.Width() == 4 && bitmap.Height() == 2 ? 0 : 1;
}
CPP
for project in examples consumer; do
    src=$work/src/examples
    [ $project = consumer ] && src=$work/consumer
    cmake -S "$src" -B "$work/build-$project" -G Ninja >/dev/null || fail "$project does not configure"
    cmake --build "$work/build-$project" -j "$jobs" >"$work/$project.log" 2>&1 ||
        { cat "$work/$project.log"; fail "$project does not build against the installed package"; }
done
"$work/build-consumer/consumer" || fail "the consumer did not run"
"$work/build-examples/lxsnapshot" "$url" "$work/snapshot.bmp" 4 >/dev/null 2>"$work/snapshot.err" ||
    { cat "$work/snapshot.err"; fail "lxsnapshot saved no picture"; }
xvfb-run -a -s "-screen 0 1024x768x24" "$work/build-examples/lxgrid" --check 20 "$url" >"$work/grid.out" 2>&1 ||
    { cat "$work/grid.out"; fail "lxgrid did not show four pictures"; }
echo "package check: the examples and a find_package consumer build against the installed package and run"
kill "$camsim_pid"; camsim_pid=""

# A purge leaves nothing.
files=$(dpkg -L feedtoggle feedtoggle-dev | while read -r f; do [ -f "$f" ] && echo "$f"; done)
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -q feedtoggle feedtoggle-dev >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get purge failed"; }
for f in $files; do [ ! -e "$f" ] || fail "$f is left after the purge"; done
for d in /usr/include/feedtoggle /usr/lib/*/feedtoggle /usr/lib/*/cmake/FeedToggle; do
    [ ! -e "$d" ] || fail "$d is left after the purge"
done
dpkg-query -W feedtoggle >/dev/null 2>&1 && fail "feedtoggle is still known to dpkg"
echo "package check: passed"
