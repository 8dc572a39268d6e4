#!/usr/bin/env bash
# Runs every case of bench_hostile_files in its own process: a crash shows as a signal,
# and each case's peak memory is its own.
set -u
program=${1:-build/bench/bench_hostile_files}
for name in $("$program"); do
    "$program" "$name"
    status=$?
    if [ $status -ne 0 ]; then
        if [ $status -gt 128 ]; then
            printf '%-28s crashed with signal %d\n' "$name" $((status - 128))
        else
            printf '%-28s failed with status %d\n' "$name" "$status"
        fi
    fi
done
