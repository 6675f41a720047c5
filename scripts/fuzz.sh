#!/bin/sh
# Runs every fuzz target of a fuzz build tree for a bounded time, all at once, and prints one
# line per target: its executions, its duration and whether it found anything.
#   scripts/fuzz.sh BUILD_DIR SECONDS
# New inputs go to BUILD_DIR/fuzz-work/<target>/corpus, findings next to it as crash-*, leak-*,
# timeout-* or oom-*; the seed corpora under tests/fuzz/ are only read.
set -eu

build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS}
seeds=$(cd "$(dirname "$0")/../tests/fuzz" && pwd)

pids=""
for exe in "$build"/fuzz/*; do
    [ -x "$exe" ] || continue
    target=$(basename "$exe")
    work="$build/fuzz-work/$target"
    mkdir -p "$work/corpus"
    dict=""
    [ -f "$seeds/$target.dict" ] && dict="-dict=$seeds/$target.dict"
    extra=""  # the flattening also starts from the model reader's seeds
    [ "$target" = flatten ] && extra="$seeds/model_reader"
    "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 $dict \
        -artifact_prefix="$work/" "$work/corpus" "$seeds/$target" $extra >"$work/log" 2>&1 &
    pids="$pids $!:$target"
done

status=0
for entry in $pids; do
    pid=${entry%%:*}
    target=${entry#*:}
    log="$build/fuzz-work/$target/log"
    if wait "$pid"; then
        result="no finding"
    else
        result="FINDING (see $log)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    corpus=$(ls "$build/fuzz-work/$target/corpus" | wc -l)
    printf '%-14s %10s executions in %4ss, corpus %5s inputs: %s\n' "$target" "${runs:-?}" "${time:-?}" "$corpus" "$result"
done
exit $status
