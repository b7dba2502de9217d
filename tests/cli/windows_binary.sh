#!/usr/bin/env bash
# The Windows program on this machine under wine, checked against what wine
# reports and against the Linux program on the same machine, its reports by
# the checker of this build (COREMAP_CHECK, run under wine too).
# usage: windows_binary.sh CHECK BITS COREMAP.exe LINUX-COREMAP WINE-COMMAND...
# CHECK: image, report, leaves, json, json-restricted, caches, restricted, answers, no-console, console-key.
# COREMAP_VERSION: the version --version must print. BITS: 32 for the 32-bit
# x86 program, 64 for the x64 one. OBJDUMP names the target's objdump.
set -u
check=$1 bits=$2 exe=$3 linux=$4
shift 4
wine=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
need tmux setsid timeout taskset
sock=$work/tmux.sock
tmx() { tmux -S "$sock" -f /dev/null "$@"; }
on_exit+=('tmx kill-server >/dev/null 2>&1')

# Runs coremap.exe with no console: wine makes one only when a standard
# stream is a terminal, so none is, and there is no controlling terminal
# either. Output (line ends checked, as LF) in $work/win. Standard input
# from $1 (/dev/null when empty or none), arguments after it. The words of
# $restrict go before wine (taskset ...).
restrict=()
run_windows() {
    local input=${1:-/dev/null}
    shift $(($# > 0))
    timeout 60 setsid -w "${restrict[@]}" "$here/wine_run.sh" "${wine[@]}" "$exe" "$@" > "$work/win" 2> "$work/win.err" \
        < "$input"
    echo $? > "$work/win.status"
}

# The Linux program, without a terminal so that its key wait returns at
# once, with the arguments given.
run_linux() {
    [ -x "$linux" ] || fail "no Linux program at '$linux' to compare with"
    timeout 20 setsid -w "$linux" "$@" > "$work/linux" 2> /dev/null < /dev/null || fail "the Linux program failed"
}

expect_status() {
    [ "$(cat "$work/win.status")" = "$1" ] || fail "exit status $(cat "$work/win.status"): $(head -5 "$work/win.err")"
}

# The Windows report $1 against the Linux one with the checker's windows
# mode, its options after it.
check_report() {
    local report=$1
    shift
    [ -n "${COREMAP_CHECK:-}" ] || fail "no checker (COREMAP_CHECK)"
    "$here/wine_run.sh" "${wine[@]}" "$COREMAP_CHECK" windows "$@" "$bits" "$report" "$work/linux" > "$work/check" 2>&1
}

# The processors this script may run on, one a line.
allowed_cpus() {
    local range
    for range in $(sed -n 's/^Cpus_allowed_list:[ \t]*//p' /proc/self/status | tr , ' '); do
        seq "${range%-*}" "${range#*-}"
    done
}

case $check in
image)
    # A console program of the target's width (PE32 or PE32+) that runs on
    # its own: it imports from no DLL but the system's kernel32 and C
    # runtime, and carries nothing of the compiler's posix thread model. The
    # 32-bit one does not declare that it uses no structured exception
    # handling: the system would then not call the fault guard's handler.
    objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
    headers=$("$objdump" -p "$exe") || fail "$objdump cannot read $exe"
    magic='PE32'
    [ "$bits" = 64 ] && magic='PE32+'
    grep -q "^Magic.*($magic)\$" <<< "$headers" || fail "not a $magic image: $(grep '^Magic' <<< "$headers")"
    grep -q '^Subsystem.*(Windows CUI)$' <<< "$headers" || fail "not a console program: $(grep '^Subsystem' <<< "$headers")"
    dlls=$(sed -n 's/^\tDLL Name: //p' <<< "$headers" | tr 'A-Z' 'a-z' | sort | paste -sd' ')
    [ "$dlls" = "kernel32.dll msvcrt.dll" ] || fail "imports from: $dlls"
    ! grep -aq winpthread "$exe" || fail "built with the posix thread model: winpthread is linked in"
    # The processor-number and group calls are looked up at run time, never
    # imported: a Windows without one would refuse to start the program.
    for routine in GetCurrentProcessorNumber GetCurrentProcessorNumberEx GetActiveProcessorGroupCount \
        GetLogicalProcessorInformationEx GetThreadGroupAffinity SetThreadGroupAffinity; do
        ! grep -q "[[:space:]]$routine\$" <<< "$headers" || fail "imports $routine"
    done
    if [ "$bits" = 32 ]; then
        characteristics=$(sed -n 's/^DllCharacteristics[ \t]*//p' <<< "$headers")
        (((0x$characteristics & 0x400) == 0)) || fail "DllCharacteristics $characteristics: marked as using no SEH"
    fi
    ;;
report)
    # The hardware lines as wine reports them to a program of its width (an
    # x86 processor of type 586 to a 32-bit program, an AMD64 processor of
    # type 8664 to a 64-bit one, a mask of one bit per processor from bit
    # 0, as wide as the program's mask allows), the identification line,
    # and every processor of wine's mask with its line, byte for byte the
    # Linux program's where the Linux program may run on it too (wine's mask
    # ignores the affinity that Linux gives the process).
    run_windows
    run_linux
    expect_status 0
    check_report "$work/win" || fail "$(cat "$work/check")"
    ;;
leaves)
    # The leaves run: the same lines as the Linux program's leaves run, its
    # hypervisor line and the totals of the processors it shows.
    run_windows "" --leaves
    run_linux --leaves
    expect_status 0
    check_report "$work/win" || fail "$(cat "$work/check")"
    grep -q '^  Totals: ' "$work/win" || fail "no totals in the leaves run: $(tail -1 "$work/win")"
    ;;
json | json-restricted)
    # The JSON document of both methods: the facts of the Windows program's
    # own text report of the same method (through the checker's reader),
    # whose lines the report and leaves cases hold to the Linux program's;
    # the x64 program's document is the Linux program's, byte for byte, but
    # for the note, which names where the limits are told on each. Where the
    # Linux program may not run on every processor online (json-restricted
    # restricts both programs to the first half of those this script may
    # run on, as taskset or a container's processor set does), wine's mask
    # still holds every processor: the active mask is then not compared, and
    # of the processors only those that the Linux document lists, which the
    # Windows program examines alone (it examines none of the others).
    # The --json run writes nothing on standard error, its note the
    # document's alone; the legacy document's hypervisor is the leaves
    # run's line.
    need jq
    if [ "$check" = json-restricted ]; then
        mapfile -t allowed < <(allowed_cpus)
        restrict=(taskset -c "$(IFS=,; echo "${allowed[*]:0:$(((${#allowed[@]} + 1) / 2))}")")
    fi
    run_windows "" --leaves
    expect_status 0
    cp "$work/win" "$work/leaves"
    for method in "" --leaves; do
        run_windows "" $method
        expect_status 0
        cp "$work/win" "$work/text"
        tr -d '\r' < "$work/win.err" > "$work/text.err"
        run_windows "" $method --json
        expect_status 0
        [ ! -s "$work/win.err" ] || fail "$method --json: wrote on standard error: $(head -3 "$work/win.err")"
        leaves=()
        [ -n "$method" ] || leaves=("$work/leaves")
        "$here/wine_run.sh" "${wine[@]}" "$COREMAP_CHECK" json "$work/text" "$work/text.err" "$work/win" "${leaves[@]}" \
            > "$work/check" 2>&1 || fail "$method --json: $(cat "$work/check")"
        if [ "$bits" = 64 ]; then
            [ -x "$linux" ] || fail "no Linux program at '$linux' to compare with"
            timeout 20 setsid -w "${restrict[@]}" "$linux" $method --json > "$work/linux.json" 2> /dev/null < /dev/null ||
                fail "the Linux program failed"
            same='del(.note)'
            if [ ${#restrict[@]} -gt 0 ] ||
                [ "$(cat /sys/devices/system/cpu/online)" != "$(sed -n 's/^Cpus_allowed_list:[ \t]*//p' /proc/self/status)" ]; then
                same+=' | del(.system.active_mask) | .processors |= map(select(.cpu as $c | $linux | any(. == $c)))'
            fi
            linux_cpus=$(jq -c '[.processors[].cpu]' "$work/linux.json")
            # Wine's processors that the Linux program may not run on: none
            # examined.
            outside=$(jq -c --argjson linux "$linux_cpus" \
                '[.processors[] | select(.cpu as $c | ($linux | any(. == $c)) | not) | select(.examined) | .cpu]' "$work/win")
            [ "$outside" = "[]" ] || fail "$method --json: examined outside the processors allowed: $outside"
            jq -c --argjson linux "$linux_cpus" "$same" "$work/win" > "$work/win.same"
            jq -c --argjson linux "$linux_cpus" "$same" "$work/linux.json" > "$work/linux.same"
            cmp -s "$work/win.same" "$work/linux.same" ||
                fail "$method --json: not the Linux program's document: $(diff "$work/win.same" "$work/linux.same" | head -4)"
            [ "$(jq 'has("note")' "$work/win")" = "$(jq 'has("note")' "$work/linux.json")" ] ||
                fail "$method --json: a note in only one of the documents"
        fi
    done
    ;;
caches)
    # The caches' lines of both methods are the Linux program's, and so are
    # the node lines but for the memory, which wine does not give ("memory
    # not known"); the documents' caches are the Linux program's, and their
    # nodes too but for memory and distances, null under wine, which gives
    # neither. Both programs see every processor of this machine.
    need jq
    caches_lines() { grep -E '^  (L[0-9]|NUMA node|Caches:)' "$1" | tr -d '\r'; }
    for method in "" --leaves; do
        run_windows "" $method --caches
        expect_status 0
        run_linux $method --caches
        caches_lines "$work/win" > "$work/win.caches"
        caches_lines "$work/linux" | sed -E 's/^(  NUMA node [0-9]+: .*), [0-9]+ [KMGT]?i?B$/\1, memory not known/' \
            > "$work/linux.caches"
        grep -q '^  Caches: ' "$work/win.caches" || fail "$method --caches: no summary line"
        cmp -s "$work/win.caches" "$work/linux.caches" ||
            fail "$method --caches: not the Linux program's lines: $(diff "$work/linux.caches" "$work/win.caches" | head -6)"
        run_windows "" $method --caches --json
        expect_status 0
        run_linux $method --caches --json
        nodes='.numa_nodes |= (if . then map(.memory = null | .distances = null) else . end)'
        [ "$(jq -c '.caches' "$work/win")" = "$(jq -c '.caches' "$work/linux")" ] ||
            fail "$method --caches --json: not the Linux program's caches"
        [ "$(jq -c "$nodes | .numa_nodes" "$work/win")" = "$(jq -c "$nodes | .numa_nodes" "$work/linux")" ] ||
            fail "$method --caches --json: not the Linux program's nodes"
        [ "$(jq -c '[.numa_nodes[]? | .memory, .distances] | unique' "$work/win")" = '[null]' ] ||
            fail "$method --caches --json: wine gave a node's memory or distances: a case to compare whole"
    done
    ;;
restricted)
    # Restricted to the first half of the processors it may run on (at
    # least one), as "start /affinity" restricts a program on Windows: wine's
    # mask still holds every processor, and the system refuses to run a
    # worker outside the affinity. Each allowed processor's line is the
    # Linux program's, byte for byte; every other processor is not examined.
    mapfile -t allowed < <(allowed_cpus)
    half=$(IFS=,; echo "${allowed[*]:0:$(((${#allowed[@]} + 1) / 2))}")
    restrict=(taskset -c "$half")
    run_windows
    restrict=()
    run_linux
    expect_status 0
    check_report "$work/win" --allowed "$half" || fail "under ${restrict[*]}: $(cat "$work/check")"
    ;;
answers)
    # --version and --help are answered, in CR LF lines (wine_run.sh
    # checks them), status 0; an unknown argument is refused, status 2,
    # nothing on standard output.
    run_windows "" --version
    expect_status 0
    [ "$(cat "$work/win")" = "coremap ${COREMAP_VERSION:?}" ] || fail "--version printed: $(cat "$work/win")"
    run_windows "" --help
    expect_status 0
    [ "$(head -1 "$work/win")" = "Usage: coremap [--leaves] [--caches] [--json] [--no-wait] [--help | --version | /?]" ] || fail "--help begins: $(head -1 "$work/win")"
    # It names the readme beside the program, not a man page.
    grep -q 'README\.txt' "$work/win" && ! grep -q 'coremap(1)' "$work/win" ||
        fail "--help does not point to README.txt: $(tail -1 "$work/win")"
    cp "$work/win" "$work/help"
    # /? and -?, the Windows ways to ask, and -h answer as --help does.
    for name in '/?' '-?' -h; do
        run_windows "" "$name"
        expect_status 0
        cmp -s "$work/help" "$work/win" || fail "$name does not answer as --help: $(head -2 "$work/win")"
    done
    # An answer that cannot be written is named as a lost report is.
    answers_lost coremap "--version version" "--help help text" "/? help text" -- "${wine[@]}" "$exe"
    for arguments in "/? --json" "--no-wait /?" "-? --json" "--no-wait -h"; do
        run_windows "" $arguments
        expect_status 0
        cmp -s "$work/help" "$work/win" || fail "$arguments: not the help: $(head -2 "$work/win")"
    done
    for arguments in --verbose "--version x" "/? x" "/h" "/?/?" "-??" "-H"; do
        run_windows "" $arguments
        expect_status 2
        [ ! -s "$work/win" ] || fail "$arguments: printed $(head -2 "$work/win")"
        first=${arguments%% *}
        [ "$arguments" = "--version x" ] && first=x
        [ "$arguments" = "/? x" ] && first=x
        grep -qxF "coremap: unknown option '$first'" <(tr -d '\r' < "$work/win.err") ||
            fail "$arguments: on standard error: $(cat "$work/win.err")"
    done
    run_linux
    run_windows "" --no-wait
    expect_status 0
    check_report "$work/win" || fail "--no-wait: not the report: $(cat "$work/check")"
    ;;
no-console)
    # The key wait returns at once, whatever standard input holds.
    printf 'q\n' > "$work/keys"
    run_linux
    for input in /dev/null "$work/keys"; do
        run_windows "$input"
        expect_status 0
        check_report "$work/win" || fail "input $input: not the whole report: $(cat "$work/check")"
    done
    ;;
console-key)
    # In a terminal, as a user runs it: the report on the console, then a
    # wait for one key that is not echoed, status 0, and the terminal as it
    # was. Its report sent to a file, or asked with --no-wait or --json, it
    # ends by itself, the file whole.
    command -v tmux > /dev/null || fail "tmux missing"
    cat > "$work/run.sh" << EOF
stty -g > $work/before
${wine[*]@Q} ${exe@Q}
echo \$? > $work/status
stty -g > $work/after
echo END
for form in "" --no-wait --json; do
    ${wine[*]@Q} ${exe@Q} \$form > "$work/out\$form" 2> /dev/null
    echo \$? > "$work/status\$form"
done
echo DONE
EOF
    tmx new-session -d -x 200 -y 50 "bash $work/run.sh; sleep 60" || fail "tmux cannot start a session"
    run_linux
    last=$(tail -1 "$work/linux" | sed 's/ *$//')
    wait_for "tmx capture-pane -p -J | sed 's/ *\$//' | grep -qxF '$last'" 60 || fail "the report never came to the console"
    # The wait has begun when wine has put the terminal into the console's
    # mode without line editing or echo; a key sent before would be
    # echoed by the terminal itself, as one typed while the report is
    # still being written is. Still there a moment after: it waits.
    tty=$(tmx display-message -p '#{pane_tty}')
    wait_for "stty -a -F $tty | grep -qw -- -icanon && stty -a -F $tty | grep -qw -- -echo" 60 ||
        fail "the terminal never came into the wait's mode: $(stty -a -F "$tty" | tr '\n' ' ')"
    sleep 0.5
    [ ! -e "$work/status" ] || fail "ended with status $(cat "$work/status") without a key"
    tmx send-keys Z
    wait_for "[ -s $work/status ]" || fail "a key did not end the wait"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
    wait_for "tmx capture-pane -p | grep -qx END" || fail "the shell did not go on"
    cmp -s "$work/before" "$work/after" || fail "terminal settings before $(cat "$work/before"), after $(cat "$work/after")"
    ! tmx capture-pane -p | grep -q Z || fail "the key was echoed: $(tmx capture-pane -p | grep Z)"
    wait_for "tmx capture-pane -p | grep -qx DONE" 60 || fail "a run into a file waited for a key"
    for form in "" --no-wait --json; do
        [ "$(cat "$work/status$form")" = 0 ] || fail "$form > file: exit status $(cat "$work/status$form")"
    done
    check_report "$work/out" --crlf || fail "> file: not the whole report: $(cat "$work/check")"
    check_report "$work/out--no-wait" --crlf || fail "--no-wait > file: not the whole report: $(cat "$work/check")"
    [ "$(tail -c 2 "$work/out--json" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "--json > file: no final line end"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
