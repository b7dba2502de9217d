#!/usr/bin/env bash
# The Windows program on this machine under wine, checked against what wine
# reports and against the Linux program on the same machine.
# usage: windows_binary.sh CHECK BITS COREMAP.exe LINUX-COREMAP WINE-COMMAND...
# CHECK: image, hardware, identification, processors, restricted, answers,
# no-console, console-key. COREMAP_VERSION: the version --version must print.
# BITS: 32 for the 32-bit x86 program, 64 for the x64 one. OBJDUMP names the
# target's objdump.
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

# The Linux program, without a terminal so that its key wait returns at once.
run_linux() {
    [ -x "$linux" ] || fail "no Linux program at '$linux' to compare with"
    timeout 20 setsid -w "$linux" > "$work/linux" 2> /dev/null < /dev/null || fail "the Linux program failed"
}

expect_status() {
    [ "$(cat "$work/win.status")" = "$1" ] || fail "exit status $(cat "$work/win.status"): $(head -5 "$work/win.err")"
}

win_field() { sed -n "s/^  $1: //p" "$work/win"; }
linux_field() { sed -n "s/^  $1: //p" "$work/linux"; }

# The line of processor $2 in report $1.
cpu_line() { grep "^  cpu $2, " "$1"; }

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
hardware)
    run_windows
    expect_status 0
    [ "$(head -1 "$work/win")" = "Hardware information: " ] || fail "heading: $(head -1 "$work/win")"
    # What wine tells a 32-bit program: an x86 processor of type 586; and a
    # 64-bit one: an AMD64 processor of type 8664.
    if [ "$bits" = 64 ]; then oem=9 type=8664; else oem=0 type=586; fi
    [ "$(win_field 'OEM ID')" = $oem ] || fail "OEM ID $(win_field 'OEM ID')"
    [ "$(win_field 'Processor type')" = $type ] || fail "processor type $(win_field 'Processor type')"
    [ "$(win_field 'Page size')" = "$(getconf PAGESIZE)" ] || fail "page size $(win_field 'Page size')"
    # The processor count as wine hands it to every Windows program, and a
    # mask of one bit per processor from bit 0, as wide as the program's
    # mask allows.
    count=$(setsid -w "${wine[@]}" cmd /c 'echo %NUMBER_OF_PROCESSORS%' < /dev/null 2> /dev/null | tr -d '\r')
    [[ $count =~ ^[0-9]+$ ]] || fail "wine's cmd reports no processor count: '$count'"
    [ "$(win_field 'Number of processors')" = "$count" ] ||
        fail "processors $(win_field 'Number of processors'), wine says $count"
    width=$((count < bits ? count : bits))
    mask=$(printf '0x%x' $(((1 << (width - 1)) * 2 - 1)))
    [ "$(win_field 'Active processor mask')" = "$mask" ] ||
        fail "mask $(win_field 'Active processor mask'), expected $mask for $count processors"
    ;;
identification)
    run_windows
    run_linux
    expect_status 0
    line=$(grep '^  CPUID  ' "$work/linux")
    [ -n "$line" ] || fail "no identification line from the Linux program"
    [ "$(grep '^  CPUID  ' "$work/win")" = "$line" ] ||
        fail "identification '$(grep '^  CPUID  ' "$work/win")', the Linux program's '$line'"
    ;;
processors)
    run_windows
    run_linux
    expect_status 0
    # Every processor of wine's mask has its line, byte for byte the Linux
    # program's for that processor where the Linux program may run on it
    # too (wine's mask ignores the affinity that Linux gives the process).
    winmask=$(win_field 'Active processor mask')
    linuxmask=$(linux_field 'Active processor mask')
    compared=0 visited=0
    for ((cpu = 0; cpu < bits; cpu++)); do
        if ((winmask >> cpu & 1)); then
            visited=$((visited + 1))
            winline=$(cpu_line "$work/win" $cpu) || fail "no line for processor $cpu"
            if ((linuxmask >> cpu & 1)); then
                [ "$winline" = "$(cpu_line "$work/linux" $cpu)" ] ||
                    fail "processor $cpu: '$winline', the Linux program's '$(cpu_line "$work/linux" $cpu)'"
                compared=$((compared + 1))
            fi
        elif ((linuxmask >> cpu & 1)); then
            fail "processor $cpu is the Linux program's, but not in wine's mask $winmask"
        fi
    done
    [ $compared -gt 0 ] || fail "no processor in both masks ($winmask, $linuxmask)"
    [ "$(grep -c '^  cpu ' "$work/win")" -eq $visited ] || fail "$(grep -c '^  cpu ' "$work/win") lines for $visited processors"
    ;;
restricted)
    # Restricted to the first half of the processors it may run on (at
    # least one), as "start /affinity" restricts a program on Windows: wine's
    # mask still holds every processor, and the system refuses to run a
    # worker outside the affinity. Each allowed processor's line is the
    # Linux program's, byte for byte; every other processor is not examined.
    mapfile -t allowed < <(allowed_cpus)
    half=("${allowed[@]:0:$(((${#allowed[@]} + 1) / 2))}")
    restrict=(taskset -c "$(IFS=,; echo "${half[*]}")")
    run_windows
    run_linux
    expect_status 0
    winmask=$(win_field 'Active processor mask')
    visited=0
    for ((cpu = 0; cpu < bits; cpu++)); do
        ((winmask >> cpu & 1)) || continue
        visited=$((visited + 1))
        winline=$(cpu_line "$work/win" $cpu) || fail "no line for processor $cpu"
        if printf '%s\n' "${half[@]}" | grep -qx "$cpu"; then
            [ "$winline" = "$(cpu_line "$work/linux" $cpu)" ] ||
                fail "allowed processor $cpu: '$winline', the Linux program's '$(cpu_line "$work/linux" $cpu)'"
        else
            [[ $winline == "  cpu $cpu, not examined: "?* ]] || fail "processor $cpu outside ${restrict[*]}: '$winline'"
        fi
    done
    [ "$(grep -c '^  cpu ' "$work/win")" -eq $visited ] || fail "$(grep -c '^  cpu ' "$work/win") lines for $visited processors"
    ;;
answers)
    # --version and --help alone are answered, in CR LF lines (wine_run.sh
    # checks them), status 0; another argument gives the report.
    run_windows "" --version
    expect_status 0
    [ "$(cat "$work/win")" = "coremap ${COREMAP_VERSION:?}" ] || fail "--version printed: $(cat "$work/win")"
    run_windows "" --help
    expect_status 0
    [ "$(head -1 "$work/win")" = "Usage: coremap [--version | --help]" ] || fail "--help begins: $(head -1 "$work/win")"
    for arguments in --verbose "--version x"; do
        run_windows "" $arguments
        expect_status 0
        [ "$(head -1 "$work/win")" = "Hardware information: " ] || fail "$arguments: no report: $(head -1 "$work/win")"
    done
    ;;
no-console)
    # The key wait returns at once, whatever standard input holds.
    printf 'q\n' > "$work/keys"
    for input in /dev/null "$work/keys"; do
        run_windows "$input"
        expect_status 0
        case $(tail -1 "$work/win") in
        "  cpu "*) ;;
        *) fail "input $input: the report ends in '$(tail -1 "$work/win")'" ;;
        esac
    done
    ;;
console-key)
    # In a terminal, as a user runs it: the report, whole in its file while
    # the program waits, then a wait for one key that is not echoed, status
    # 0, the file unchanged, and the terminal as it was.
    command -v tmux > /dev/null || fail "tmux missing"
    cat > "$work/run.sh" << EOF
stty -g > $work/before
${wine[*]@Q} ${exe@Q} > $work/out 2> $work/err
echo \$? > $work/status
stty -g > $work/after
echo END
EOF
    tmx new-session -d -x 200 -y 50 "bash $work/run.sh; sleep 60" || fail "tmux cannot start a session"
    run_linux
    processors=$(grep -c '^  cpu ' "$work/linux")
    wait_for "[ \"\$(grep -c '^  cpu ' $work/out 2> /dev/null)\" -ge $processors ]" ||
        fail "the report never came: $(tail -2 "$work/out" 2> /dev/null) $(cat "$work/err")"
    # Still there a moment after the report: it waits.
    sleep 0.5
    [ ! -e "$work/status" ] || fail "ended with status $(cat "$work/status") without a key"
    # Whole: a line for every processor of the mask it shows, and nothing
    # added when the program ends.
    cp "$work/out" "$work/during"
    mask=$(tr -d '\r' < "$work/during" | sed -n 's/^  Active processor mask: //p')
    shown=0
    for ((cpu = 0; cpu < bits; cpu++)); do ((mask >> cpu & 1)) && shown=$((shown + 1)); done
    [ "$(grep -c '^  cpu ' "$work/during")" -eq $shown ] ||
        fail "during the wait the file has $(grep -c '^  cpu ' "$work/during") processor lines, the mask $mask"
    tmx send-keys Z
    wait_for "[ -s $work/status ]" || fail "a key did not end the wait"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
    cmp -s "$work/during" "$work/out" || fail "the file changed after the key: the report was not whole during the wait"
    wait_for "tmx capture-pane -p | grep -qx END" || fail "the shell did not go on"
    cmp -s "$work/before" "$work/after" || fail "terminal settings before $(cat "$work/before"), after $(cat "$work/after")"
    ! tmx capture-pane -p | grep -q Z || fail "the key was echoed: $(tmx capture-pane -p | grep Z)"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
