#!/usr/bin/env bash
# Replays a machine on which a worker's processor faults and checks that the
# fault was not caught: the replay must end non-zero with the error that
# names the processor, whatever it printed before.
# usage: unguarded_fault.sh REPLAY DUMP PROCESSOR [RUNNER...]
set -u
replay=$1 dump=$2 processor=$3
shift 3
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$@" "$replay" "$dump" > /dev/null 2> "$err"
code=$?
if [ $code -eq 0 ]; then
    echo "replay of $dump ended with 0: the fault was swallowed"
    exit 1
fi
expected="$dump: CPUID faulted on processor $processor outside a guarded region"
if ! tr -d '\r' < "$err" | grep -qxF "$expected"; then
    echo "replay of $dump exited with $code, but without the error '$expected':"
    head -20 "$err"
    exit 1
fi
