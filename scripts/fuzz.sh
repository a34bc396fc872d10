#!/bin/sh
# Builds the libFuzzer targets (a clang tree in build/fuzz, configured when
# missing) and runs each for SECONDS (default 60) on its committed seed corpus.
# New inputs go to a scratch corpus, build/fuzz/runs/<target>/corpus, kept
# between runs; fuzz/corpus is never written. Prints executions per target and
# exits 1 on any finding, naming the input that reproduces it.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --build-only
# Reproduce a finding: build/fuzz/fuzz/<target> <input>
set -eu
cd "$(dirname "$0")/.."
build_only=0
[ "${1:-}" = --build-only ] && { build_only=1; shift; }
seconds=${1:-60}
[ $# -gt 0 ] && shift
case $seconds in
    '' | *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --build-only" >&2; exit 2 ;;
esac
scripts/install-deps.sh

dir=build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
    launcher=""
    if command -v ccache >/dev/null 2>&1; then
        launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    fi
    # shellcheck disable=SC2086
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DLX_BUILD_FUZZ=ON -DLX_BUILD_UI=OFF -DLX_BUILD_TESTS=OFF \
        -DLX_WERROR=ON $launcher >/dev/null
elif ! grep -q "^LX_WERROR:BOOL=ON\$" "$dir/CMakeCache.txt"; then
    cmake "$dir" -DLX_WERROR=ON >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target fuzz_all
[ $build_only -eq 0 ] || exit 0

for t in "$@"; do
    grep -q "^$t " "$dir/fuzz/targets.txt" || { echo "fuzz.sh: no target $t" >&2; exit 2; }
done

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
status=0
printf '%-20s %12s %9s  %s\n' target executions exec/s result
while read -r name corpus dict maxlen; do
    if [ $# -gt 0 ]; then
        wanted=0
        for t in "$@"; do [ "$t" = "$name" ] && wanted=1; done
        [ $wanted -eq 1 ] || continue
    fi
    work=$dir/runs/$name
    mkdir -p "$work/corpus" "$work/findings"
    dictopt=""
    [ "$dict" = "-" ] || dictopt="-dict=fuzz/dict/$dict"
    # A slow input (timeout), too much memory or a leak counts as a finding too.
    result=ok
    # shellcheck disable=SC2086
    "$dir/fuzz/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$work/findings/" $dictopt \
        "$work/corpus" "fuzz/corpus/$corpus" >"$work/log" 2>&1 || result=FINDING
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
    printf '%-20s %12s %9s  %s\n' "$name" "${execs:--}" "${rate:--}" "$result"
    if [ $result != ok ]; then
        status=1
        grep -E 'ERROR: |invariant broken|SUMMARY: ' "$work/log" | head -n 5 | sed 's/^/    /'
        sed -n 's/^.*Test unit written to \(.*\)$/    reproducer: \1/p' "$work/log"
        echo "    log: $work/log"
    fi
done <"$dir/fuzz/targets.txt"

if [ $status -eq 0 ]; then echo "FUZZING FOUND NOTHING"; else echo "FUZZING FOUND FAULTS"; fi
exit $status
