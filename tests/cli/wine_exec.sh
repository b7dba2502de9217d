#!/usr/bin/env bash
# Starts a Windows program under wine: wine_exec.sh WINE [ARG...] PROGRAM [ARG...].
# Now and then, on a loaded machine, wine fails to create the process at
# all: it then falls back to its start program, which says "Application
# could not be started, or no application associated with the specified
# file." and "ShellExecuteEx failed: ...", on standard output or standard
# error, with status 1 or another, the program never having run. A start
# whose output holds one of those lines is made again, three times at most
# in all, each retry logged in the file $COREMAP_WINE_RETRIES names (when
# set), so that the test stage can say how often it happened; the output of
# a start made again is dropped. COREMAP_WINE_PAUSE: the seconds between
# two starts (1).
# Standard error is held until the end and then passed on. Standard output
# into a file is written there by the program and cut back for a start
# made again; into a pipe it is held and passed on at the end; a device,
# or a pipe whose reader has gone, gets it directly, for the program to
# meet (its start is then judged by standard error alone). A terminal on
# standard error gets the program directly, without retries.
set -u
[ -t 2 ] && exec "$@"
hold=$(mktemp -d) || exit 125
trap 'rm -rf "$hold"' EXIT
failed_start='^(Application could not be started, or no application associated with the specified file\.|ShellExecuteEx failed: .*)'$'\r''?$'

out=direct
if [ -f /proc/$$/fd/1 ]; then
    out=file
    start=$(stat -L -c %s /proc/$$/fd/1)
elif [ -p /proc/$$/fd/1 ] && perl -MIO::Poll=POLLOUT,POLLERR -e '
    my $poll = IO::Poll->new; $poll->mask(\*STDOUT => POLLOUT); $poll->poll(0);
    exit(($poll->events(\*STDOUT) & POLLERR) ? 1 : 0)'; then
    out=held
fi

for attempt in 1 2 3; do
    case $out in
    file) "$@" 2> "$hold/err"; code=$?; tail -c +$((start + 1)) /proc/$$/fd/1 > "$hold/out" ;;
    held) "$@" > "$hold/out" 2> "$hold/err"; code=$? ;;
    direct) "$@" 2> "$hold/err"; code=$?; : > "$hold/out" ;;
    esac
    [ $attempt -lt 3 ] || break
    message=$(grep -hE -m1 "$failed_start" "$hold/out" "$hold/err" | head -1 | tr -d '\r')
    [ -n "$message" ] || break
    [ -z "${COREMAP_WINE_RETRIES:-}" ] ||
        echo "$(date -u +%FT%TZ) started again (status $code, \"$message\"): $*" >> "$COREMAP_WINE_RETRIES"
    # What the failed start wrote to the file goes.
    [ $out != file ] || perl -e 'truncate(STDOUT, $ARGV[0]) and sysseek(STDOUT, $ARGV[0], 0) or die "$!\n"' "$start"
    sleep "${COREMAP_WINE_PAUSE:-1}"
done
[ $out != held ] || cat "$hold/out"
cat "$hold/err" >&2
exit $code
