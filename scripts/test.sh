#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. debug build: all unit tests, fuzz corpus replays, and the benchmarks built;
#      printing tests go to a CUPS PDF queue started for the run;
#   2. the Debian package, built optimised and checked;
#   3. ASan + UBSan build of the rooms below the programs: their tests and the
#      fuzz replays;
#   4. libFuzzer (clang): each fuzz target for FUZZ_SECONDS (default 35) from
#      its seed corpus, as many at once as there are cores (scripts/fuzz.sh).
#      A crash fails the run and its input is kept in the target's
#      regressions/ folder, which the replay tests run from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)
# Nine targets at 35 s each, to leave CI room for the window's soak; the
# long campaigns run outside CI (scripts/fuzz.sh MINUTES).
fuzz_seconds=${FUZZ_SECONDS:-35}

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

echo "== fuzzing, ${fuzz_seconds}s per target, $jobs at a time (at ${SECONDS}s)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# Fails when a target found anything; the inputs are then in its regressions/.
FUZZ_JOBS=$jobs scripts/fuzz.sh --seconds "$fuzz_seconds"
echo "all tests passed in ${SECONDS}s"
