#!/usr/bin/env bash
# Records a machine that coremap-dump recorded before, now from its
# simulation, and compares the two recordings statement for statement: the
# comment lines aside, the recorder must write again what it wrote there.
# usage: record_compare.sh RECORDER DUMP [RUNNER...]
set -u
recorder=$1 dump=$2
shift 2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$@" "$recorder" "$dump" > "$actual"
code=$?
if [ $code -ne 0 ]; then
    echo "recording of $dump exited with $code"
    exit 1
fi
statements() { grep -v '^[[:blank:]]*#' "$1" | tr -d '\r'; }
if ! diff <(statements "$dump") <(statements "$actual") > "$actual.diff"; then
    echo "the recording of $dump differs from it:"
    head -40 "$actual.diff"
    rm -f "$actual.diff"
    exit 1
fi
rm -f "$actual.diff"
