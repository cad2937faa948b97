#!/usr/bin/env bash
# Fuzzing campaigns with the libFuzzer build (clang, ASan + UBSan):
#   scripts/fuzz.sh MINUTES [TARGET...]          each target for MINUTES
#   scripts/fuzz.sh --seconds N [TARGET...]      each target for N seconds
# All targets by default (their names: build/fuzz/fuzzers/), as many at once
# as the machine has cores (FUZZ_JOBS overrides). Each target keeps a work
# corpus in build/fuzz/corpus/<target> between runs and is seeded from its
# committed seeds (and kept crash inputs) every run. A crash, leak, timeout
# or out-of-memory input is copied into the target's regressions/ folder and
# the target goes on fuzzing, up to FUZZ_MAX_CRASHES (3) findings. Prints a
# summary per target: runs, executions, corpus size, coverage (cov/ft of the
# last status line) and findings. Exits 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh MINUTES|--seconds N [TARGET...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
if [ "$1" = --seconds ]; then
    [ $# -ge 2 ] || usage
    seconds=$2
    shift 2
else
    [[ "$1" =~ ^[0-9]+$ ]] || usage
    seconds=$(($1 * 60))
    shift
fi
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
jobs=${FUZZ_JOBS:-$(nproc)}
max_crashes=${FUZZ_MAX_CRASHES:-3}

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
build=build/fuzz
all=()
for conf in "$build"/fuzzers/*; do
    all+=("$(basename "$conf")")
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for name in "${targets[@]}"; do
    [ -f "$build/fuzzers/$name" ] || { echo "no fuzz target $name (there are: ${all[*]})" >&2; exit 2; }
done
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

# One target's campaign; its log and summary go to $build/fuzz-logs/.
campaign() {
    local name=$1 conf=$build/fuzzers/$1
    local fuzzer corpus regressions options
    fuzzer=$(sed -n 's/^binary=//p' "$conf")
    corpus=$(sed -n 's/^corpus=//p' "$conf")
    regressions=$(sed -n 's/^regressions=//p' "$conf")
    options=$(sed -n 's/^options=//p' "$conf")
    local work=$build/corpus/$name artifacts=$build/artifacts/$name
    local log=$build/fuzz-logs/$name.log summary=$build/fuzz-logs/$name.summary
    mkdir -p "$work" "$artifacts"
    rm -f "$artifacts"/* "$log"
    local seeds=("$corpus")
    [ -d "$regressions" ] && seeds+=("$regressions")
    local deadline=$((SECONDS + seconds)) runs=0 execs=0 found=0
    while [ $((deadline - SECONDS)) -gt 0 ] && [ "$found" -lt "$max_crashes" ]; do
        runs=$((runs + 1))
        echo "== run $runs, $((deadline - SECONDS)) s left" >>"$log"
        # shellcheck disable=SC2086 # the target's options are separate flags
        "$fuzzer" -max_total_time=$((deadline - SECONDS)) -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" $options \
            "$work" "${seeds[@]}" >"$log.run" 2>&1 || true
        cat "$log.run" >>"$log"
        # A run that stopped on a finding prints no final statistics; its
        # last status line tells how far it got.
        local ran
        ran=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log.run")
        [ -n "$ran" ] || ran=$(grep -E '^#[0-9]+' "$log.run" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')
        execs=$((execs + ${ran:-0}))
        # A slow input is only noted; crashes, leaks, timeouts and
        # out-of-memory inputs are findings.
        rm -f "$artifacts"/slow-unit-*
        found=$(find "$artifacts" -type f | wc -l)
    done
    rm -f "$log.run"
    local artifact
    for artifact in "$artifacts"/*; do
        [ -e "$artifact" ] || continue
        mkdir -p "$regressions"
        cp "$artifact" "$regressions/"
        echo "$name: kept $regressions/$(basename "$artifact")" >>"$summary.kept"
    done
    # The corpus as libFuzzer last counted it (the inputs it keeps), and the
    # files in the work folder, which also hold inputs it has since reduced.
    local status cov ft corp
    status=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
    corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$status")
    printf '%-22s %5s %12s %12s %7s %7s %7s %8s\n' "$name" "$runs" "$execs" "${corp:--}" \
        "$(find "$work" -type f | wc -l)" "${cov:--}" "${ft:--}" "$found" >"$summary"
}

mkdir -p "$build/fuzz-logs"
for name in "${targets[@]}"; do
    rm -f "$build/fuzz-logs/$name.summary" "$build/fuzz-logs/$name.summary.kept"
done
echo "== fuzzing ${targets[*]}: ${seconds} s each, $jobs at a time (logs in $build/fuzz-logs)"
running=0
for name in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    campaign "$name" &
    running=$((running + 1))
done
wait

printf '%-22s %5s %12s %12s %7s %7s %7s %8s\n' target runs executions corpus files cov ft findings
failed=0
for name in "${targets[@]}"; do
    cat "$build/fuzz-logs/$name.summary"
    if [ -e "$build/fuzz-logs/$name.summary.kept" ]; then
        failed=1
        cat "$build/fuzz-logs/$name.summary.kept"
        grep -E -m 1 -A 30 '^==[0-9]+==ERROR|^==[0-9]+== ERROR|deadly signal|ALARM|out-of-memory' \
            "$build/fuzz-logs/$name.log" || true
    fi
done
[ "$failed" -eq 0 ] || { echo "fuzzing found crashes: commit the kept inputs once fixed" >&2; exit 1; }
