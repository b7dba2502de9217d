#!/usr/bin/env bash
# Replays one recorded machine and compares the output byte for byte with
# the expected output made for it.
# usage: replay_compare.sh [--leaves] REPLAY DUMP EXPECTED [RUNNER...]
# With --leaves, the replay is of the leaves run.
set -u
options=()
[ "$1" = --leaves ] && { options=(--leaves); shift; }
replay=$1 dump=$2 expected=$3
shift 3
. "$(dirname "$0")/lib.sh"
actual=$work/actual
"$@" "$replay" "${options[@]}" "$dump" > "$actual"
code=$?
[ $code -eq 0 ] || fail "replay of $dump exited with $code"
if ! cmp -s "$actual" "$expected"; then
    diff "$expected" "$actual" | head -40
    fail "output of $dump differs from $expected"
fi
