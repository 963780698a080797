#!/bin/sh
# Runs one libFuzzer target for a fixed time; fails on a crash, a leak, a
# time-out or running out of memory, leaving the input that did it.
#   run_fuzzer.sh <fuzzer> <work folder> <seed corpus> <dictionary> <seconds>
set -eu
FUZZER=$1
WORK=$2
SEEDS=$3
DICT=$4
SECONDS_TO_RUN=$5
# Findings of an earlier run are gone; the corpus it grew is kept.
rm -rf "$WORK/findings"
mkdir -p "$WORK/corpus" "$WORK/findings"
# New inputs go into the first folder; the seeds in the repository are only
# read. -rss_limit_mb leaves room for the sanitizers above the largest
# picture the JPEG target decodes; -timeout marks an input that takes
# seconds as a finding.
status=0
"$FUZZER" -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -timeout=25 \
    -dict="$DICT" -artifact_prefix="$WORK/findings/" -print_final_stats=1 \
    "$WORK/corpus" "$SEEDS" || status=$?
if [ "$status" -ne 0 ]; then
    echo "$(basename "$FUZZER") failed (status $status); the input is in $WORK/findings:" >&2
    ls -l "$WORK/findings" >&2
    echo "reproduce with: $FUZZER <that file>" >&2
fi
exit "$status"
