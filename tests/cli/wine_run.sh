#!/usr/bin/env bash
# Runs a Windows console program under wine and passes on its standard output
# with the line ends the platform's C runtime writes in text mode, CR LF,
# turned into LF, so that it compares with outputs made with LF. A bare LF
# or a stray CR in the program's output is an error of its own.
# usage: wine_run.sh WINE-COMMAND... PROGRAM.exe [ARG...]
# Exit status: the program's, and 4 when it ended with 0 but wrote wrong
# line ends.
set -u
. "$(dirname "$0")/lib.sh"
need perl
out=$work/out
"$@" > "$out"
code=$?
perl -0777 -ne '
    $wrong = /(?<!\r)\n/ || /\r(?!\n)/;
    s/\r\n/\n/g; print;
    if ($wrong) { print STDERR "line ends other than CR LF in the output\n"; exit 1 }' "$out"
ends=$?
[ $code -ne 0 ] && exit $code
[ $ends -ne 0 ] && exit 4
exit 0
