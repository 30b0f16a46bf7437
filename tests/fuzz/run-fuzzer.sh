#!/bin/sh
# run-fuzzer.sh FUZZER CORPUS WORKDIR SECONDS
# Runs the fuzzer for a bounded time on a copy of the committed seed corpus (the committed one
# stays as it is). A crash or a divergence fails the run and leaves the reproducing input in
# WORKDIR/artifacts; reproduce it with: FUZZER WORKDIR/artifacts/<file>
set -eu
fuzzer=$1 corpus=$2 workdir=$3 seconds=$4
rm -rf "$workdir/corpus"
mkdir -p "$workdir/corpus" "$workdir/artifacts"
cp "$corpus"/* "$workdir/corpus/"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$workdir/artifacts/" "$workdir/corpus" >"$workdir/fuzz.log" 2>&1 || status=$?
# The figures: executions, coverage and features of the last status line, and the totals.
grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$workdir/fuzz.log" | tail -n 1 || true
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$workdir/fuzz.log" || true
if [ "$status" -ne 0 ]; then
    tail -n 60 "$workdir/fuzz.log"
    echo "fuzzer failed ($status); inputs kept in $workdir/artifacts:" >&2
    ls "$workdir/artifacts" >&2
    exit 1
fi
