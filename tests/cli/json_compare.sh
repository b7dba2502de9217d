#!/usr/bin/env bash
# Replays one recorded machine with --json and compares the document,
# through the checker's reader, with the text report expected of the same
# machine (for a 32-bit program, as coremap-check width 32 makes it) and
# with the note of the run's own standard error: the same facts, no more and
# no fewer. The run's status and standard error are the text run's.
# usage: json_compare.sh BITS CHECKER REPLAY DUMP EXPECTED [RUNNER...]
set -u
bits=$1 checker=$2 replay=$3 dump=$4 expected=$5
shift 5
. "$(dirname "$0")/lib.sh"
if [ "$bits" = 32 ]; then
    "$@" "$checker" width 32 "$expected" > "$work/expected" || fail "$expected: $(cat "$work/expected")"
else
    cp "$expected" "$work/expected"
fi
"$@" "$replay" --json "$dump" > "$work/document" 2> "$work/errors"
code=$?
[ $code -eq 0 ] || fail "replay --json of $dump exited with $code: $(head -3 "$work/errors")"
"$@" "$checker" json "$work/expected" "$work/errors" "$work/document" || fail "the document of $dump"
