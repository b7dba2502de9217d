#!/usr/bin/env bash
# Replays one recorded machine and compares the output byte for byte with
# the expected output made for it.
# usage: replay_compare.sh [--leaves] [--caches] REPLAY DUMP EXPECTED [RUNNER...]
# The options are the replay's: --leaves the leaves run, --caches the caches'.
set -u
options=()
while [ "$1" = --leaves ] || [ "$1" = --caches ]; do options+=("$1"); shift; done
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
