#!/usr/bin/env bash
# One fuzzing harness's smoke test: every seed first, then mutations of them for a few seconds.
# A crash, a leak, a sanitizer report, an input slower than 25 s or a run past 4 GiB fails it; the
# input that did it is left in the work folder as crash-*, leak-*, timeout-* or oom-*.
#   smoke.sh <harness> <seconds> <work folder> <seed folder>...
# Seed folders that do not exist are left out.
set -euo pipefail
harness="$1"
seconds="$2"
work="$3"
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
seeds=()
for folder in "$@"; do
    if [ -d "$folder" ]; then
        seeds+=("$folder")
    fi
done
# New inputs go into the work folder's corpus, never into the seeds. What the parsers print on
# standard output is dropped; their warnings on standard error stay.
exec "$harness" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -close_fd_mask=1 \
    -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}"
