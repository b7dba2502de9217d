#!/usr/bin/env bash
# Replays a machine on a 32-bit program, which sees only the low 32 bits of
# a wider mask, and compares the output byte for byte with what the expected
# output of a 64-bit program leaves for it: the mask line with the low 32
# bits, no mask lines of further groups, and the lines of processors 0 to 31
# only; everything else the same. Of a machine within 32 processors that is
# the expected output itself.
# usage: replay_compare_low32.sh [--leaves] CHECKER REPLAY DUMP EXPECTED [RUNNER...]
# The checker (coremap-check, of this build) makes that output (of the
# leaves run with --leaves, its totals those of processors 0 to 31).
set -u
options=()
[ "$1" = --leaves ] && { options=(--leaves); shift; }
checker=$1 replay=$2 dump=$3 expected=$4
shift 4
. "$(dirname "$0")/lib.sh"
"$@" "$checker" width 32 "$expected" > "$work/expected" || fail "$expected: $(cat "$work/expected")"
"$(dirname "$0")/replay_compare.sh" "${options[@]}" "$replay" "$dump" "$work/expected" "$@"
