#!/usr/bin/env bash
# coremap-dump as a user meets it: its arguments, its recording of this
# machine replayed, with either line ends, to what coremap prints here, and
# a recording that cannot be written whole.
# usage: dump_tool.sh CHECK COREMAP-DUMP [COREMAP-REPLAY COREMAP] [-- RUNNER...]
# CHECK: arguments, replay, full, closed-pipe, thread-start-fails (Linux
# only). RUNNER (wine) runs the programs of a
# Windows build. Everything runs without a terminal or console. The version
# the build gives the programs is in COREMAP_VERSION.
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
version=${COREMAP_VERSION:?the build names the version}
# The format's version, as its description names it.
format=$(sed -n 's/^## The dump format, version \([0-9]*\)$/\1/p' "$(dirname "$0")/../machines/README.md")

case $check in
arguments)
    run_program "$dumper" --help
    [ "$(cat "$work/status")" = 0 ] || fail "--help: exit status $(cat "$work/status")"
    [ "$(head -1 "$work/out" | tr -d '\r')" = "$usage" ] || fail "--help does not print the usage first: $(head -1 "$work/out")"
    [ ! -s "$work/err" ] || fail "--help wrote to standard error: $(cat "$work/err")"
    run_program "$dumper" --version
    [ "$(cat "$work/status")" = 0 ] || fail "--version: exit status $(cat "$work/status")"
    [ "$(tr -d '\r' < "$work/out")" = "coremap-dump $version" ] || fail "--version prints '$(cat "$work/out")'"
    [ ! -s "$work/err" ] || fail "--version wrote to standard error: $(cat "$work/err")"
    # -h is the help everywhere; /? and -? are the help on Windows, and
    # elsewhere unknown arguments.
    run_program "$dumper" --help
    cp "$work/out" "$work/help"
    for name in -h '/?' '-?'; do
        run_program "$dumper" "$name"
        if [[ $dumper == *.exe || $name == -h ]]; then
            [ "$(cat "$work/status")" = 0 ] || fail "$name: exit status $(cat "$work/status")"
            cmp -s "$work/help" "$work/out" || fail "$name does not answer as --help: $(head -1 "$work/out")"
        else
            [ "$(cat "$work/status")" = 2 ] || fail "$name on Linux: exit status $(cat "$work/status")"
            [ "$(head -1 "$work/err")" = "coremap-dump: unknown argument '$name'" ] || fail "$name on Linux: $(cat "$work/err")"
        fi
    done
    # The arguments, and the one of them named as unknown.
    while IFS='|' read -r arguments unknown; do
        # Word splitting makes "--help x" two arguments, and "" none: kept
        # as one empty argument below.
        if [ -z "$arguments" ]; then run_program "$dumper" ""; else run_program "$dumper" $arguments; fi
        [ "$(cat "$work/status")" = 2 ] || fail "'$arguments': exit status $(cat "$work/status")"
        [ ! -s "$work/out" ] || fail "'$arguments': something on standard output"
        [ "$(tr -d '\r' < "$work/err")" = "coremap-dump: unknown argument '$unknown'"$'\n'"$usage" ] ||
            fail "'$arguments': standard error is not the unknown argument and the usage line: $(cat "$work/err")"
    done << 'ARGUMENTS'
-H|-H
--Version|--Version
x|x
|
--help x|x
--version x|x
x --help|x
x --help y|x
ARGUMENTS
    # Options alone, but more than one: none is unknown.
    for arguments in "--help --version" "--version --version" "--help --help --version"; do
        run_program "$dumper" $arguments
        [ "$(cat "$work/status")" = 2 ] || fail "'$arguments': exit status $(cat "$work/status")"
        [ ! -s "$work/out" ] || fail "'$arguments': something on standard output"
        [ "$(tr -d '\r' < "$work/err")" = "coremap-dump: --help and --version are each given alone"$'\n'"$usage" ] ||
            fail "'$arguments': standard error is not the options' misuse and the usage line: $(cat "$work/err")"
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
    # It names the recorder's version and the format's first.
    [ "$(head -2 "$work/machine.dump" | tr -d '\r')" = "# recorded by coremap-dump $version"$'\n'"# dump format version $format" ] ||
        fail "the recording does not begin with the two versions: $(head -2 "$work/machine.dump")"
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
    # Cut short, as an attachment can be, anywhere before its last line:
    # refused, with nothing replayed.
    size=$(wc -c < "$work/machine.dump")
    for bytes in 300 $((size / 2)) $((size - 5)); do
        head -c "$bytes" "$work/machine.dump" > "$work/cut.dump"
        run_program "$replayer" "$work/cut.dump"
        [ "$(cat "$work/status")" != 0 ] && [ ! -s "$work/out" ] ||
            fail "the recording cut after $bytes of $size bytes replays: exit status $(cat "$work/status")"
        grep -q "the recording ends before its 'end' statement" "$work/err" ||
            fail "the recording cut after $bytes bytes: standard error says '$(cat "$work/err")'"
    done
    ;;
full)
    # On a full device: the recording of every processor allowed (longer
    # than the output buffer of 4 KiB from some ten processors on) fails in
    # its write; that of one processor, shorter, only when it is flushed.
    # (Wine offers a Windows build every processor, and those outside the
    # affinity are recorded as unreachable, in a line or two each.)
    allowed=$(taskset -pc $$ | sed 's/.*: //')
    need taskset
    for processors in "$allowed" "${allowed%%[,-]*}"; do
        run taskset -c "$processors" "${runner[@]}" "$dumper"
        [ "$(cat "$work/status")" = 0 ] || fail "processors $processors: exit status $(cat "$work/status"): $(cat "$work/err")"
        size=$(wc -c < "$work/out")
        timeout "$run_seconds" setsid -w taskset -c "$processors" "${runner[@]}" "$dumper" < /dev/null > /dev/full 2> "$work/err"
        status=$?
        [ $status = 1 ] || fail "processors $processors, $size bytes, on a full device: exit status $status"
        # Its last word, after any unreachable processor it named.
        [ "$(tr -d '\r' < "$work/err" | tail -1)" = "coremap-dump: cannot write the dump: No space left on device" ] ||
            fail "processors $processors, $size bytes, on a full device: standard error says '$(cat "$work/err")'"
        echo "processors $processors: $size bytes, on a full device exit status 1 and the reason"
    done
    # The answers are checked as the recording is.
    answers_lost coremap-dump "--version version" "--help help text" -- "${runner[@]}" "$dumper"
    ;;
closed-pipe)
    # Into a pipe whose reader has gone before it starts, with SIGPIPE at
    # its default as a shell leaves it: the loss named, not a silent death.
    need perl
    perl -e '
        $SIG{PIPE} = "DEFAULT";
        pipe(my $reader, my $writer) or die "pipe: $!";
        close $reader;
        open(STDOUT, ">&", $writer) or die "dup: $!";
        exec @ARGV or die "exec: $!"' -- timeout "$run_seconds" setsid -w "${runner[@]}" "$dumper" < /dev/null 2> "$work/err"
    status=$?
    [ $status = 1 ] || fail "into a closed pipe: exit status $status: $(cat "$work/err")"
    [ "$(tr -d '\r' < "$work/err" | tail -1)" = "coremap-dump: cannot write the dump: Broken pipe" ] ||
        fail "into a closed pipe: standard error says '$(cat "$work/err")'"
    ;;
thread-start-fails)
    # No room for a thread's stack: the recording stops at the first
    # processor, named, with status 1 and nothing on standard output.
    run bash -c 'ulimit -s 16384 && ulimit -v 12000 && exec "$0"' "$dumper"
    [ "$(cat "$work/status")" = 1 ] || fail "exit status $(cat "$work/status"): $(head -3 "$work/err")"
    [ ! -s "$work/out" ] || fail "a recording without its processors: $(head -3 "$work/out")"
    first=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
    [ "$(cat "$work/err")" = "coremap-dump: cannot run a thread on processor $first" ] ||
        fail "standard error says '$(cat "$work/err")', not the thread of processor $first"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
