#!/usr/bin/env bash
# Starts a Windows program under wine: wine_exec.sh WINE [ARG...] PROGRAM [ARG...].
# Now and then, on a loaded machine, wine fails to create the process at
# all: it then falls back to its start program, which says "Application
# could not be started, ..." and ends with status 1, the program never
# having run. Such a start is made again, three times at most in all, each
# retry logged in the file $COREMAP_WINE_RETRIES names (when set), so that
# the test stage can say how often it happened. Standard error is held
# until the end and then passed on, so that a failed start leaves no trace
# in it; a terminal gets it directly, without retries.
set -u
[ -t 2 ] && exec "$@"
err=$(mktemp) || exit 125
trap 'rm -f "$err"' EXIT
not_started='Application could not be started, or no application associated with the specified file.'
for attempt in 1 2 3; do
    "$@" 2> "$err"
    code=$?
    [ $code -eq 1 ] && [ $attempt -lt 3 ] && [ "$(head -1 "$err")" = "$not_started" ] || break
    [ -z "${COREMAP_WINE_RETRIES:-}" ] ||
        echo "$(date -u +%FT%TZ) started again: $* ($(sed -n 2p "$err"))" >> "$COREMAP_WINE_RETRIES"
    sleep 1
done
cat "$err" >&2
exit $code
