#!/bin/sh
# Installs what is missing, builds and runs every test: a plain build,
# then the address+undefined and thread sanitizer builds.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
status=0

echo "== release build"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_BUILD_BENCH=ON
(cd build/release && ctest --output-on-failure -j "$jobs") || status=1

echo "== address + undefined sanitizer build"
scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DLX_SANITIZE=address -DLX_BUILD_UI=OFF
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" -LE "slow") || status=1

echo "== thread sanitizer build"
scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=Debug -DLX_SANITIZE=thread -DLX_BUILD_UI=OFF
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$jobs" -L "platform|core|pipeline|source|net") || status=1

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED"; fi
exit $status
