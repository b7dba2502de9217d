#!/usr/bin/env bash
# wine_exec.sh on a stand-in for wine that fails to start the program the
# first N times, as wine does on a loaded machine, in each of the forms
# wine's failure takes: its message on standard error or on standard
# output, with status 1 or another, both of its lines or only one. The
# start is made again and the program's own output and status come through
# alone, into a file (written anew or appended to) as into a pipe; a program
# that fails by itself, with status 1 too, runs once; after three failed
# starts wine's message and status are passed on; each retry is logged. A
# device or a pipe whose reader has gone is the program's own standard
# output.
# usage: wine_exec_test.sh
set -u
. "$(dirname "$0")/lib.sh"
exec_sh=$(cd "$(dirname "$0")" && pwd)/wine_exec.sh
export COREMAP_WINE_PAUSE=0

# The stand-in: "wine PROGRAM-STATUS" fails its first $FAILS starts in the
# form $FORM (STREAM-STATUS-LINES: out or err, wine's status, both lines or
# only the ShellExecuteEx one), then "runs" the program: a line on each
# stream, and the status given (9 when the report cannot be written).
cat > "$work/wine" << 'STANDIN'
#!/usr/bin/env bash
trap '' PIPE
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo $n > "$STARTS"
IFS=- read -r stream status lines <<< "$FORM"
if [ $n -le "$FAILS" ]; then
    {
        [ "$lines" = one ] || printf 'Application could not be started, or no application associated with the specified file.\r\n'
        echo "ShellExecuteEx failed: Internal error."
        echo
    } >&"$([ "$stream" = out ] && echo 1 || echo 2)"
    exit "$status"
fi
echo "report" || exit 9
echo "note" >&2
exit "$1"
STANDIN
chmod +x "$work/wine"

# FAILS FORM STATUS: expects STARTS starts, status EXPECTED, RETRIES logged,
# standard error beginning ERR and, when wine never started it, no output
# but wine's; into a file, a file appended to, and a pipe.
while read -r fails form status starts expected retries err; do
    for into in file append pipe; do
        rm -f "$work/starts" "$work/retries"
        printf 'before\n' > "$work/out"
        export STARTS=$work/starts FAILS=$fails FORM=$form COREMAP_WINE_RETRIES=$work/retries
        case $into in
        file) "$exec_sh" "$work/wine" "$status" > "$work/out" 2> "$work/err" < /dev/null ;;
        append) "$exec_sh" "$work/wine" "$status" >> "$work/out" 2> "$work/err" < /dev/null ;;
        pipe) "$exec_sh" "$work/wine" "$status" 2> "$work/err" < /dev/null | cat > "$work/out" ;;
        esac
        code=${PIPESTATUS[0]}
        what="$fails failed starts ($form), program status $status, into a $into"
        if [ "$into" = append ]; then
            [ "$(head -1 "$work/out")" = before ] || fail "$what: what the file held before is gone: $(cat "$work/out")"
            sed -i 1d "$work/out"
        fi
        [ $code -eq "$expected" ] || fail "$what: status $code, expected $expected"
        [ "$(cat "$work/starts")" -eq "$starts" ] || fail "$what: $(cat "$work/starts") starts, expected $starts"
        [ "$(head -1 "$work/err" | tr -d '\r')" = "${err//_/ }" ] || fail "$what: standard error: $(cat "$work/err")"
        [ "$(cat "$work/retries" 2>/dev/null | wc -l)" -eq "$retries" ] || fail "$what: retries logged: $(cat "$work/retries")"
        if [ "$starts" -gt "$fails" ]; then
            [ "$(cat "$work/out")" = report ] || fail "$what: output '$(cat "$work/out")'"
        elif [ "${form%%-*}" = err ]; then
            [ ! -s "$work/out" ] || fail "$what: output of a program never started: $(cat "$work/out")"
        else
            grep -q '^ShellExecuteEx failed' "$work/out" || fail "$what: wine's message not passed on: $(cat "$work/out")"
        fi
    done
done << 'CASES'
0 err-1-two 0 1 0 0 note
0 err-1-two 1 1 1 0 note
1 err-1-two 0 2 0 1 note
2 err-1-two 3 3 3 2 note
3 err-1-two 0 3 1 2 Application_could_not_be_started,_or_no_application_associated_with_the_specified_file.
1 out-1-two 0 2 0 1 note
1 err-0-two 0 2 0 1 note
1 out-0-two 4 2 4 1 note
2 out-53-one 0 3 0 2 note
1 err-1-one 0 2 0 1 note
3 out-1-two 0 3 1 2 
CASES

# Into a full device, or a pipe whose reader has gone, the program meets
# it, once.
export FAILS=0 FORM=err-1-two
rm -f "$work/starts" "$work/retries"
"$exec_sh" "$work/wine" 0 > /dev/full 2> /dev/null < /dev/null
code=$?
[ $code -eq 9 ] && [ "$(cat "$work/starts")" = 1 ] || fail "into /dev/full: status $code, $(cat "$work/starts") starts"
rm -f "$work/starts"
perl -e '$SIG{PIPE} = "DEFAULT"; pipe(my $reader, my $writer) or die; close $reader; open(STDOUT, ">&", $writer) or die;
    exec @ARGV or die' -- "$exec_sh" "$work/wine" 0 2> /dev/null < /dev/null
code=$?
[ $code -eq 9 ] && [ "$(cat "$work/starts")" = 1 ] || fail "into a closed pipe: status $code, $(cat "$work/starts") starts"
echo "ok: wine_exec.sh"
