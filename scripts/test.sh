#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. debug build: all unit tests, fuzz corpus replays, and the benchmarks built;
#      printing tests go to a CUPS PDF queue started for the run;
#   2. the Debian package, built optimised and checked;
#   3. ASan + UBSan build: the plist and catalogue tests and the fuzz replays;
#   4. libFuzzer (clang): each fuzz target for FUZZ_SECONDS (default 60) from
#      its seed corpus. A crash fails the run and its input is kept in the
#      target's regressions/ folder, which the replay tests run from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

# The printing tests print to a PDF queue of a CUPS server started here and
# stopped by its process id when this script ends, however it ends.
trap 'scripts/print-server.sh stop' EXIT
DENDRIX_PRINT_QUEUE=$(scripts/print-server.sh start)
export DENDRIX_PRINT_QUEUE

echo "== debug build and tests (at ${SECONDS}s)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs"

echo "== Debian package (at ${SECONDS}s)"
cmake --preset package >/dev/null
cmake --build --preset package -j "$jobs"
rm -f build/package/dendrix_*.deb
(cd build/package && cpack -G DEB >/dev/null)
scripts/check_package.sh build/package/dendrix_*.deb

echo "== ASan + UBSan build and tests (at ${SECONDS}s)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -L 'plist|catalogue|fuzz|engine|gdiplus_plugin|layout_worker' -LE readers

echo "== fuzzing, ${fuzz_seconds}s per target (at ${SECONDS}s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
failed=0
for conf in build/fuzz/fuzzers/*; do
    name=$(basename "$conf")
    fuzzer=$(sed -n 's/^binary=//p' "$conf")
    corpus=$(sed -n 's/^corpus=//p' "$conf")
    regressions=$(sed -n 's/^regressions=//p' "$conf")
    work=$(mktemp -d)
    echo "-- $name"
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$work/" "$work" "$corpus" \
            >"$work.log" 2>&1; then
        failed=1
        tail -n 40 "$work.log"
        mkdir -p "$regressions"
        for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
            [ -e "$artifact" ] || continue
            cp "$artifact" "$regressions/"
            echo "kept $regressions/$(basename "$artifact") as a regression case"
        done
    else
        grep -E 'stat::number_of_executed_units' "$work.log" || true
    fi
    rm -rf "$work" "$work.log"
done
[ "$failed" -eq 0 ] || { echo "fuzzing found crashes" >&2; exit 1; }
echo "all tests passed in ${SECONDS}s"
