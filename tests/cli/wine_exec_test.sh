#!/usr/bin/env bash
# wine_exec.sh on a stand-in for wine that fails to start the program the
# first N times, as wine does on a loaded machine: the start is made again
# and the program's own output and status come through alone; a program
# that fails by itself, with status 1 too, runs once; after three failed
# starts wine's message and status are passed on; each retry is logged.
# usage: wine_exec_test.sh
set -u
. "$(dirname "$0")/lib.sh"
exec_sh=$(cd "$(dirname "$0")" && pwd)/wine_exec.sh

# The stand-in: "wine PROGRAM-STATUS" fails its first $fails starts, then
# "runs" the program: a line on each stream, and the status given.
cat > "$work/wine" << 'STANDIN'
#!/usr/bin/env bash
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo $n > "$STARTS"
if [ $n -le "$FAILS" ]; then
    echo "Application could not be started, or no application associated with the specified file."
    echo "ShellExecuteEx failed: Internal error."
    echo
    exit 1
fi >&2
echo "report"
echo "note" >&2
exit "$1"
STANDIN
chmod +x "$work/wine"

# FAILS STATUS: expects STARTS starts, status EXPECTED, standard error ERR
# and, when wine never started it, no output.
while read -r fails status starts expected retries err; do
    rm -f "$work/starts" "$work/retries"
    STARTS=$work/starts FAILS=$fails COREMAP_WINE_RETRIES=$work/retries \
        "$exec_sh" "$work/wine" "$status" > "$work/out" 2> "$work/err" < /dev/null
    code=$?
    what="$fails failed starts, program status $status"
    [ $code -eq "$expected" ] || fail "$what: status $code, expected $expected"
    [ "$(cat "$work/starts")" -eq "$starts" ] || fail "$what: $(cat "$work/starts") starts, expected $starts"
    [ "$(head -1 "$work/err")" = "${err//_/ }" ] || fail "$what: standard error: $(cat "$work/err")"
    [ "$(cat "$work/retries" 2>/dev/null | wc -l)" -eq "$retries" ] || fail "$what: retries logged: $(cat "$work/retries")"
    if [ "$starts" -gt "$fails" ]; then
        [ "$(cat "$work/out")" = report ] || fail "$what: output '$(cat "$work/out")'"
    else
        [ ! -s "$work/out" ] || fail "$what: output of a program never started"
    fi
done << 'CASES'
0 0 1 0 0 note
0 1 1 1 0 note
1 0 2 0 1 note
2 3 3 3 2 note
3 0 3 1 2 Application_could_not_be_started,_or_no_application_associated_with_the_specified_file.
CASES
echo "ok: wine_exec.sh"
