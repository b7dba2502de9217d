#!/usr/bin/env bash
# Replays one recorded machine and compares the output byte for byte with
# the expected output made for it.
# usage: replay_compare.sh REPLAY DUMP EXPECTED [RUNNER...]
set -u
replay=$1 dump=$2 expected=$3
shift 3
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$@" "$replay" "$dump" > "$actual"
code=$?
if [ $code -ne 0 ]; then
    echo "replay of $dump exited with $code"
    exit 1
fi
if ! cmp -s "$actual" "$expected"; then
    echo "output of $dump differs from $expected:"
    diff "$expected" "$actual" | head -40
    exit 1
fi
