#!/bin/sh
# Configures (when needed) and builds one sanitizer tree with only the programs
# its tests run, and lxcamsim.
#   scripts/build-sanitized.sh DIR SANITIZER UI TARGET...
# SANITIZER: address or thread; UI: ON or OFF, the Qt view and the application.
set -eu
cd "$(dirname "$0")/.."
[ $# -ge 3 ] || { echo "usage: scripts/build-sanitized.sh DIR SANITIZER UI TARGET..." >&2; exit 2; }
dir=$1; sanitizer=$2; ui=$3; shift 3
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLX_SANITIZE="$sanitizer" -DLX_BUILD_UI="$ui" \
        -DLX_WERROR=ON >/dev/null
elif ! grep -q "^LX_BUILD_UI:BOOL=$ui\$" "$dir/CMakeCache.txt" || ! grep -q "^LX_WERROR:BOOL=ON\$" "$dir/CMakeCache.txt"; then
    cmake "$dir" -DLX_BUILD_UI="$ui" -DLX_WERROR=ON >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target lxcamsim "$@"
