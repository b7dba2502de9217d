#!/usr/bin/env bash
# Records a machine that coremap-dump recorded before, now from its
# simulation, and compares the two recordings statement for statement: the
# comment lines aside, the recorder must write again what it wrote there.
# A 32-bit program sees only the low 32 bits of a wider mask and records
# that part of the machine: the replay of its recording must then print what
# the checker says such a program prints there (coremap-check width 32 of
# the expected output).
# usage: record_compare.sh BITS CHECKER REPLAY RECORDER DUMP EXPECTED [RUNNER...]
set -u
bits=$1 checker=$2 replay=$3 recorder=$4 dump=$5 expected=$6
shift 6
. "$(dirname "$0")/lib.sh"
"$@" "$recorder" "$dump" > "$work/actual"
code=$?
[ $code -eq 0 ] || fail "recording of $dump exited with $code"
if [ "$bits" = 32 ]; then
    "$@" "$checker" width 32 "$expected" > "$work/seen" || fail "$expected: $(cat "$work/seen")"
    if ! cmp -s "$work/seen" "$expected"; then
        "$(dirname "$0")/replay_compare.sh" "$replay" "$work/actual" "$work/seen" "$@"
        exit
    fi
fi
statements() { grep -v '^[[:blank:]]*#' "$1" | tr -d '\r'; }
if ! diff <(statements "$dump") <(statements "$work/actual") > "$work/diff"; then
    head -40 "$work/diff"
    fail "the recording of $dump differs from it"
fi
