#!/usr/bin/env bash
# Replays one recorded machine and compares the output byte for byte with
# the expected output made for it.
# usage: replay_compare.sh REPLAY DUMP EXPECTED [RUNNER...]
set -u
replay=$1 dump=$2 expected=$3
shift 3
. "$(dirname "$0")/lib.sh"
actual=$work/actual
"$@" "$replay" "$dump" > "$actual"
code=$?
[ $code -eq 0 ] || fail "replay of $dump exited with $code"
if ! cmp -s "$actual" "$expected"; then
    diff "$expected" "$actual" | head -40
    fail "output of $dump differs from $expected"
fi
