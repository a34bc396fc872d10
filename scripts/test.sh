#!/bin/sh
# Installs what is missing, builds and runs every test: a plain build (with the
# window, the benchmarks and the slow end-to-end tests), an install into a
# temporary prefix with the examples built against it, then the
# address+undefined sanitizer build (the library, view and window tests but the
# slow ones), the thread sanitizer build (the threaded subsystems), the Debian
# package and clean GCC and Clang builds (scripts/test-package.sh) and a short
# fuzzing run.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
status=0
start=$(date +%s)
stage() { echo "== $1 ($(( $(date +%s) - start )) s)"; }
# The failed tests of every stage, repeated at the end where a log's tail shows them.
failed=""
failed_in() { # failed_in STAGE [BUILD_DIR]
    status=1
    list="${2:-/nonexistent}/Testing/Temporary/LastTestsFailed.log"
    if [ -f "$list" ]; then
        failed="$failed$(sed "s/^[0-9]*:/  $1: /" "$list")
"
    else
        failed="$failed  $1
"
    fi
}

# Runs ctest in DIR with ARGS. Tests that fail are run once more, alone: one
# that passes then is reported at the end as passed on the second run (a
# timing flake under load, still worth a look), one that fails again fails the stage.
#   run_ctest STAGE DIR ARGS...
flaky=""
details=""
run_ctest() {
    name=$1; dir=$2; shift 2
    (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") && return 0
    list="$dir/Testing/Temporary/LastTestsFailed.log"
    [ -f "$list" ] || { failed_in "$name"; return 0; }
    first=$(sed "s/^[0-9]*:/  $name: /" "$list")
    if (cd "$dir" && ctest --output-on-failure --rerun-failed "$@"); then
        flaky="$flaky$first
"
    else
        failed_in "$name" "$dir"
        # What the failing tests said, for the end of the log: a long log may
        # keep only its tail.
        details="$details$(grep -h -A6 -E ': Failure$|AddressSanitizer|ThreadSanitizer|runtime error' \
            "$dir"/Testing/Temporary/LastTest*.log 2>/dev/null | head -n 60)
"
    fi
}

stage "release build"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLX_BUILD_BENCH=ON
stage "release tests"
# The fuzz tree and then the thread sanitizer tree build in the background at
# the lowest priority: the release tests and the sanitizer tests mostly wait on
# servers and sockets and leave a core idle; the foreground builds come first.
(
    if nice -n 19 scripts/fuzz.sh --build-only >build/fuzz-build.log 2>&1; then echo 0; else echo 1; fi \
        >build/fuzz-build.rc
    if nice -n 19 scripts/build-sanitized.sh build/tsan thread OFF test_platform test_core test_pipeline \
        test_source test_capture test_net test_stream >build/tsan-build.log 2>&1; then echo 0; else echo 1; fi \
        >build/tsan-build.rc
    # The Debian package and the clean GCC and Clang builds from a clone of HEAD,
    # installed, used and purged.
    if nice -n 19 scripts/test-package.sh >build/package.log 2>&1; then echo 0; else echo 1; fi >build/package.rc
) &
background=$!
run_ctest release build/release
# The installed package as a library user meets it: examples built with
# find_package and pkg-config in a temporary prefix, run against lxcamsim.
stage "install and examples"
scripts/test-install.sh build/release || failed_in "install and examples"

stage "address + undefined sanitizer build"
scripts/build-sanitized.sh build/asan address ON test_platform test_core test_graphics test_codec test_ffmpeg test_net \
    test_pipeline test_source test_capture test_stream test_ui test_app
stage "address + undefined sanitizer tests"
# The view and window tests run offscreen; the screenshot and end-to-end tests start their own Xvfb.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp" \
    run_ctest "address + undefined sanitizer" build/asan \
    -L "platform|core|graphics|codec|ffmpeg|net|pipeline|source|capture|stream|ui|app" -LE "slow"

stage "thread sanitizer build (the rest of it)"
wait $background || true
if [ "$(cat build/tsan-build.rc 2>/dev/null)" = 0 ]; then
    stage "thread sanitizer tests"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" \
        run_ctest "thread sanitizer" build/tsan -L "platform|core|pipeline|source|capture|net|stream" -LE "slow"
else
    cat build/tsan-build.log
    failed_in "thread sanitizer build"
fi

stage "package (built in the background)"
if [ "$(cat build/package.rc 2>/dev/null)" = 0 ]; then
    grep '^package check:' build/package.log
else
    tail -n 60 build/package.log
    failed_in "package"
fi

# A few seconds of every fuzz target on its seeds: a smoke check of the parsers
# of outside bytes (scripts/fuzz.sh runs them for longer).
stage "fuzz targets"
if [ "$(cat build/fuzz-build.rc 2>/dev/null)" = 0 ]; then
    scripts/fuzz.sh 3 || failed_in fuzz
else
    cat build/fuzz-build.log
    failed_in "fuzz build"
fi

stage "done"
[ -z "$flaky" ] || printf 'Failed, then passed when run again alone:\n%s' "$flaky"
[ -z "$details" ] || printf 'What the failed tests said:\n%s' "$details"
if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else printf 'Failed:\n%s' "$failed"; echo "TESTS FAILED"; fi
exit $status
