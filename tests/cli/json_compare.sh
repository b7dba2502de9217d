#!/usr/bin/env bash
# Replays one recorded machine with --json and compares the document,
# through the checker's reader, with the text report expected of the same
# machine (for a 32-bit program, as coremap-check width 32 makes it) and
# with the note of the text run's standard error, and a legacy document's
# hypervisor with the leaves run's: the same facts, no more and no fewer.
# The run exits with status 0 and writes nothing on standard error.
# METHOD: legacy, or leaves for the --leaves run. EXPECTED "-": the text
# report of the same replay, where no output is pinned.
# usage: json_compare.sh METHOD BITS CHECKER REPLAY DUMP EXPECTED [RUNNER...]
set -u
method=$1 bits=$2 checker=$3 replay=$4 dump=$5 expected=$6
shift 6
options=(--json)
[ "$method" = leaves ] && options=(--leaves --json)
. "$(dirname "$0")/lib.sh"
if [ "$expected" = - ]; then
    "$@" "$replay" "${options[@]:0:${#options[@]}-1}" "$dump" > "$work/expected" 2> /dev/null ||
        fail "the text replay of $dump failed"
elif [ "$bits" = 32 ]; then
    "$@" "$checker" width 32 "$expected" > "$work/expected" || fail "$expected: $(cat "$work/expected")"
else
    cp "$expected" "$work/expected"
fi
"$@" "$replay" "${options[@]}" "$dump" > "$work/document" 2> "$work/errors"
code=$?
[ $code -eq 0 ] || fail "replay --json of $dump exited with $code: $(head -3 "$work/errors")"
# The document alone carries the note: standard error holds none.
[ ! -s "$work/errors" ] || fail "replay --json of $dump wrote on standard error: $(head -3 "$work/errors")"
# The note is the text run's; the legacy document's hypervisor, which its
# text has no line for, is the leaves run's line.
"$@" "$replay" "${options[@]:0:${#options[@]}-1}" "$dump" > /dev/null 2> "$work/text-errors" ||
    fail "the text replay of $dump failed"
leaves=()
if [ "$method" = legacy ]; then
    "$@" "$replay" --leaves "$dump" > "$work/leaves" 2> /dev/null || fail "the leaves replay of $dump failed"
    leaves=("$work/leaves")
fi
"$@" "$checker" json "$work/expected" "$work/text-errors" "$work/document" "${leaves[@]}" ||
    fail "the document of $dump"
