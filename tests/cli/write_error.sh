#!/usr/bin/env bash
# A report that cannot be written whole is an error: one line on standard
# error naming the reason, and exit status 1. A report written whole ends
# with status 0 and the same bytes in a file as through a pipe.
# usage: write_error.sh CHECK [RUNNER...] PROGRAM [ARG...]
# CHECK: full (standard output on /dev/full; full-any with any reason),
# closed-pipe (a pipe whose reader has gone), each with its reason; whole. The command runs without a terminal or console, so that the
# key wait returns at once.
set -u
check=$1
shift
. "$(dirname "$0")/lib.sh"
need perl

# Runs the command with standard output on $1; status in $work/status,
# standard error, with the Windows runtime's CR LF as LF, in $work/err.
run_into() {
    local out=$1
    shift
    timeout 60 setsid -w "$@" < /dev/null > "$out" 2> "$work/err.raw"
    echo $? > "$work/status"
    sed 's/\r$//' "$work/err.raw" > "$work/err"
}

# The read end of the pipe is closed before the program starts, so that its
# first write meets no reader. SIGPIPE is set to its default for the
# program, as a shell leaves it.
run_into_closed_pipe() {
    perl -e '
        $SIG{PIPE} = "DEFAULT";
        pipe(my $reader, my $writer) or die "pipe: $!";
        close $reader;
        open(STDOUT, ">&", $writer) or die "dup: $!";
        exec @ARGV or die "exec: $!"' -- timeout 60 setsid -w "$@" < /dev/null 2> "$work/err.raw"
    echo $? > "$work/status"
    sed 's/\r$//' "$work/err.raw" > "$work/err"
}

# The status and the one line on standard error; an empty reason stands for
# any.
expect_error() {
    local reason=$1 line
    line=$(cat "$work/err")
    [ "$(cat "$work/status")" = 1 ] || fail "exit status $(cat "$work/status") for a lost report; standard error: $line"
    [ "$(wc -l < "$work/err")" = 1 ] || fail "not one line on standard error: $line"
    if [ -n "$reason" ]; then
        [ "$line" = "coremap: cannot write the report: $reason" ] || fail "standard error is not the line for $reason: $line"
    else
        [[ $line == "coremap: cannot write the report: "?* ]] || fail "standard error is not the line: $line"
    fi
}

case $check in
full | full-any)
    run_into /dev/full "$@"
    expect_error "$([ "$check" = full ] && echo "No space left on device")"
    ;;
closed-pipe)
    run_into_closed_pipe "$@"
    expect_error "Broken pipe"
    ;;
whole)
    # Standard error holds nothing, or only the note on this machine's counts.
    only_note() { ! grep -qv '^coremap: note: ' "$work/err"; }
    run_into "$work/file" "$@"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") into a file: $(cat "$work/err")"
    only_note || fail "standard error into a file: $(cat "$work/err")"
    [ -s "$work/file" ] || fail "no report in the file"
    timeout 60 setsid -w "$@" < /dev/null 2> "$work/err.raw" | cat > "$work/piped"
    [ "${PIPESTATUS[0]}" = 0 ] || fail "exit status ${PIPESTATUS[0]} into a pipe: $(cat "$work/err.raw")"
    sed 's/\r$//' "$work/err.raw" > "$work/err"
    only_note || fail "standard error into a pipe: $(cat "$work/err")"
    cmp -s "$work/file" "$work/piped" || fail "the report differs between a file and a pipe"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
