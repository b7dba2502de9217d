#!/usr/bin/env bash
# Replays a machine on which a worker's processor faults and checks that the
# fault was not caught: the replay must end non-zero with the error that
# names the processor, whatever it printed before.
# usage: unguarded_fault.sh REPLAY DUMP PROCESSOR [RUNNER...]
set -u
replay=$1 dump=$2 processor=$3
shift 3
. "$(dirname "$0")/lib.sh"
err=$work/err
"$@" "$replay" "$dump" > /dev/null 2> "$err"
code=$?
[ $code -ne 0 ] || fail "replay of $dump ended with 0: the fault was swallowed"
expected="$dump: CPUID faulted on processor $processor outside a guarded region"
if ! tr -d '\r' < "$err" | grep -qxF "$expected"; then
    head -20 "$err"
    fail "replay of $dump exited with $code, but without the error '$expected'"
fi
