#!/usr/bin/env bash
# coremap-dump as a user meets it: its arguments, and its recording of this
# machine replayed, with either line ends, to what coremap prints here.
# usage: dump_tool.sh CHECK COREMAP-DUMP [COREMAP-REPLAY COREMAP] [-- RUNNER...]
# CHECK: arguments, replay. RUNNER (wine) runs the programs of a Windows
# build. Everything runs without a terminal or console.
set -u
check=$1 dumper=$2
shift 2
programs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do programs+=("$1"); shift; done
[ $# -gt 0 ] && shift
runner=("$@")
. "$(dirname "$0")/lib.sh"

# Runs a program of the build (through the runner); output in $work/out and
# $work/err (the Windows runtime's CR LF kept), status in $work/status.
run_program() { run "${runner[@]}" "$@"; }

usage="usage: coremap-dump > FILE.dump"

case $check in
arguments)
    run_program "$dumper" --help
    [ "$(cat "$work/status")" = 0 ] || fail "--help: exit status $(cat "$work/status")"
    [ "$(head -1 "$work/out" | tr -d '\r')" = "$usage" ] || fail "--help does not print the usage first: $(head -1 "$work/out")"
    [ ! -s "$work/err" ] || fail "--help wrote to standard error: $(cat "$work/err")"
    for arguments in -h --version x "" "--help x" "x --help"; do
        # Word splitting makes "--help x" two arguments, and "" none: kept
        # as one empty argument below.
        if [ -z "$arguments" ]; then run_program "$dumper" ""; else run_program "$dumper" $arguments; fi
        [ "$(cat "$work/status")" = 2 ] || fail "'$arguments': exit status $(cat "$work/status")"
        [ ! -s "$work/out" ] || fail "'$arguments': something on standard output"
        [ "$(tr -d '\r' < "$work/err")" = "$usage" ] || fail "'$arguments': standard error is not the usage line: $(cat "$work/err")"
    done
    ;;
replay)
    replayer=${programs[0]} coremap=${programs[1]}
    # Under a restricted affinity wine still offers every processor but
    # pins only within the affinity: the others are recorded as
    # unreachable, each named by one line on standard error, and replay as
    # coremap shows them.
    run_program "$dumper"
    [ "$(cat "$work/status")" = 0 ] || fail "coremap-dump: exit status $(cat "$work/status"): $(cat "$work/err")"
    cp "$work/out" "$work/machine.dump"
    unreachable=$(tr -d '\r' < "$work/machine.dump" | grep -B1 -x unreachable | sed -n 's/^cpu //p')
    named=$(tr -d '\r' < "$work/err" | sed -n 's/^coremap-dump: processor \([0-9]*\) recorded as unreachable: .*/\1/p')
    [ "$named" = "$unreachable" ] && [ "$(tr -d '\r' < "$work/err" | grep -c .)" = "$(echo "$named" | grep -c .)" ] ||
        fail "processors recorded as unreachable: $(echo $unreachable); standard error: $(cat "$work/err")"
    run_program "$coremap"
    cp "$work/out" "$work/expected"
    # The recording as this build wrote it, and with the line ends of the
    # other platform, LF for CR LF or CR LF for LF.
    if grep -q $'\r$' "$work/machine.dump"; then
        tr -d '\r' < "$work/machine.dump" > "$work/other.dump"
    else
        sed 's/$/\r/' "$work/machine.dump" > "$work/other.dump"
    fi
    for dump in machine other; do
        run_program "$replayer" "$work/$dump.dump"
        [ "$(cat "$work/status")" = 0 ] || fail "replay of the $dump recording: exit status $(cat "$work/status"): $(cat "$work/err")"
        cmp -s "$work/expected" "$work/out" || { diff "$work/expected" "$work/out"; fail "replay of the $dump recording differs"; }
    done
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
