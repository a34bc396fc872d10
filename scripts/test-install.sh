#!/bin/sh
# Installs a built tree into a temporary prefix and uses it the way a library
# user would: builds examples/ against the installed package with CMake's
# find_package and with pkg-config, runs the headless example against the
# installed lxcamsim (the snapshot must have the camera's size) and the grid
# example under Xvfb (a screenshot must show a picture in all four views).
#   scripts/test-install.sh [BUILD_DIR]      (default build/release, already built)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d /tmp/feedtoggle-install.XXXXXX)
camsim_pid=""
cleanup() {
    [ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() { echo "install check: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The program and its documents.
"$prefix/bin/feedtoggle" --version | grep -qx "FeedToggle $version" || fail "feedtoggle --version is not $version"
for f in bin/lxcamsim share/man/man1/feedtoggle.1 share/man/man1/lxcamsim.1 \
         share/applications/feedtoggle.desktop share/icons/hicolor/scalable/apps/feedtoggle.svg; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
done
desktop-file-validate "$prefix/share/applications/feedtoggle.desktop" || fail "the desktop entry is not valid"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$prefix/share/icons/hicolor/scalable/apps/feedtoggle.svg" || fail "the icon is not well-formed SVG"
# Every option of the help is in the manual page.
for program in feedtoggle lxcamsim; do
    for option in $("$prefix/bin/$program" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
        sed 's/\\-/-/g' "$prefix/share/man/man1/$program.1" | grep -q -- "$option" ||
            fail "$option is missing from the $program manual page"
    done
done

# The examples against the installed package, never against the source tree.
flags="-Wall -Wextra -Werror"
launcher=""
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S examples -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" $launcher >/dev/null
cmake --build "$work/cmake" -j 2 >/dev/null
mkdir -p "$work/pc"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cxx=${CXX:-c++}
command -v ccache >/dev/null && cxx="ccache $cxx"
# shellcheck disable=SC2046
$cxx -std=c++20 -O1 $flags examples/LxSnapshot.cpp $(pkg-config --cflags --libs feedtoggle-lx) -o "$work/pc/lxsnapshot" &
# shellcheck disable=SC2046
$cxx -std=c++20 -O1 $flags examples/LxGrid.cpp $(pkg-config --cflags --libs feedtoggle-lx-ui) -o "$work/pc/lxgrid" ||
    fail "lxgrid does not build with pkg-config"
wait $! || fail "lxsnapshot does not build with pkg-config"

# Every installed header compiles against the installed tree alone: nothing
# a public header includes was left behind.
find "$prefix/include/feedtoggle" -name '*.h' | sed "s|^$prefix/include/feedtoggle/\(.*\)|#include <\1>|" \
    >"$work/headers.cpp"
# shellcheck disable=SC2046
$cxx -std=c++20 $flags -fsyntax-only "$work/headers.cpp" $(pkg-config --cflags feedtoggle-lx-ui) ||
    fail "the installed headers do not compile on their own"

# A camera of an unusual size; each headless example saves its snapshot.
"$prefix/bin/lxcamsim" --port 0 --size 352x288 --quiet --exit-with-parent >"$work/camsim.log" 2>&1 &
camsim_pid=$!
i=0
while ! grep -q "serving " "$work/camsim.log"; do
    i=$((i + 1))
    [ $i -le 100 ] || fail "lxcamsim did not start"
    sleep 0.1
done
url=$(sed -n 's/.*serving //p' "$work/camsim.log")

# The installed program plays through the system's FFmpeg: nothing private is installed.
[ ! -e "$prefix/lib/feedtoggle/ffmpeg" ] || fail "a private FFmpeg was installed"
probe=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/feedtoggle" --probe "$url" --format h264 --seconds 2 \
    2>"$work/probe.err") || fail "the installed feedtoggle played nothing: $probe"
echo "$probe" | grep -qF '"ffmpeg":"system"' || fail "the installed feedtoggle did not play through the system's FFmpeg: $probe"
echo "install check: feedtoggle plays through the system's FFmpeg"

bmp_size() {
    # Width and height from the BMP header (bytes 18-25, little-endian).
    od -An -t d4 -j 18 -N 8 "$1" | awk '{ printf "%dx%d", $1, ($2 < 0 ? -$2 : $2) }'
}
for kind in cmake pc; do
    rm -f "$work/snapshot.bmp"
    "$work/$kind/lxsnapshot" "$url" "$work/snapshot.bmp" 4 >/dev/null 2>"$work/snapshot.err" ||
        { cat "$work/snapshot.err" >&2; fail "$kind lxsnapshot saved no picture"; }
    size=$(bmp_size "$work/snapshot.bmp")
    [ "$size" = "352x288" ] || fail "$kind lxsnapshot saved a $size picture, not 352x288"
    echo "install check: $kind lxsnapshot saved a $size snapshot"
done
for kind in cmake pc; do
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/$kind/lxgrid" --check 20 "$url" >"$work/grid.out" 2>"$work/grid.err" ||
        { cat "$work/grid.out" "$work/grid.err" >&2; fail "$kind lxgrid did not show four pictures"; }
    echo "install check: $kind lxgrid: $(grep -c 'a picture' "$work/grid.out") of 4 views show pictures"
done
echo "install check: passed"
