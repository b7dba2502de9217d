#!/usr/bin/env bash
# Records a machine that coremap-dump recorded before, now from its
# simulation, and compares the two recordings statement for statement: the
# comment lines aside, the recorder must write again what it wrote there.
# usage: record_compare.sh RECORDER DUMP [RUNNER...]
set -u
recorder=$1 dump=$2
shift 2
. "$(dirname "$0")/lib.sh"
"$@" "$recorder" "$dump" > "$work/actual"
code=$?
[ $code -eq 0 ] || fail "recording of $dump exited with $code"
statements() { grep -v '^[[:blank:]]*#' "$1" | tr -d '\r'; }
if ! diff <(statements "$dump") <(statements "$work/actual") > "$work/diff"; then
    head -40 "$work/diff"
    fail "the recording of $dump differs from it"
fi
