#!/usr/bin/env bash
# The real program on the machine the tests run on, checked against what the
# system itself reports. Runs without a controlling terminal (setsid), so the
# key wait returns at once.
# usage: real_binary.sh CHECK COREMAP [COREMAP-DUMP COREMAP-REPLAY | VERSION]
set -u
check=$1 coremap=$2
dumper=${3:-} replayer=${4:-}
. "$(dirname "$0")/lib.sh"
need taskset getconf nproc awk
run_seconds=20

field() { sed -n "s/^  $1: //p" "$work/out"; }

# The processors this process may run on, as a hexadecimal mask.
affinity_mask() { taskset -p $$ | sed 's/.*: //'; }

# "initial apicid" of logical processor $1 in /proc/cpuinfo.
initial_apicid() {
    awk -v cpu="$1" '/^processor/ {p = $3} /^initial apicid/ && p == cpu {print $4}' /proc/cpuinfo
}

# The processor numbers of a taskset-style hexadecimal mask, one a line.
mask_cpus() {
    local digits=$1 cpu
    [ ${#digits} -le 16 ] || digits=${digits: -16}
    for ((cpu = 0; cpu < 64; cpu++)); do
        if (( (16#$digits >> cpu) & 1 )); then echo $cpu; fi
    done
}

case $check in
hardware)
    run "$coremap"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status")"
    [ "$(head -1 "$work/out")" = "Hardware information: " ] || fail "heading: $(head -1 "$work/out")"
    [ "$(field 'OEM ID')" = 9 ] || fail "OEM ID $(field 'OEM ID') for an x86-64 build"
    [ "$(field 'Number of processors')" = "$(nproc --all)" ] || [ "$(field 'Number of processors')" = "$(getconf _NPROCESSORS_ONLN)" ] ||
        fail "processors $(field 'Number of processors'), system says $(getconf _NPROCESSORS_ONLN)"
    [ "$(field 'Page size')" = "$(getconf PAGESIZE)" ] || fail "page size $(field 'Page size')"
    [ "$(field 'Processor type')" = 8664 ] || fail "processor type $(field 'Processor type')"
    [ "$(field 'Active processor mask')" = "0x$(affinity_mask)" ] ||
        fail "mask $(field 'Active processor mask'), taskset says $(affinity_mask)"
    # Restricted to one processor, the lowest and the highest it may run on:
    # that processor's mask bit, and exactly its line; the processor count
    # is still the machine's.
    processors=$(field 'Number of processors')
    for n in $(mask_cpus "$(affinity_mask)" | sed -n '1p;$p' | sort -nu); do
        run taskset -c "$n" "$coremap"
        [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") under taskset -c $n"
        [ "$(field 'Active processor mask')" = "$(printf '0x%x' $((1 << n)))" ] ||
            fail "under taskset -c $n: mask $(field 'Active processor mask')"
        [ "$(field 'Number of processors')" = "$processors" ] ||
            fail "under taskset -c $n: $(field 'Number of processors') processors, unrestricted $processors"
        lines=$(grep '^  cpu ' "$work/out")
        [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] && [[ $lines == "  cpu $n, Initial APIC-ID $(initial_apicid "$n"), "* ]] ||
            fail "under taskset -c $n: processor lines '$lines', not the one line of cpu $n"
    done
    ;;
identification)
    run "$coremap"
    vendor=$(awk -F': ' '/^vendor_id/ {print $2; exit}' /proc/cpuinfo)
    signature=$(awk -F': ' '
        /^cpu family/ {f = $2} /^model[ \t]*:/ {m = $2} /^stepping/ {s = $2; exit}
        END {
            base = f < 15 ? f : 15; ext = f < 15 ? 0 : f - 15
            printf "0x%x", s + (m % 16) * 16 + base * 256 + int(m / 16) * 65536 + ext * 1048576
        }' /proc/cpuinfo)
    grep -qxF "  CPUID  $vendor  ID= $signature" "$work/out" ||
        fail "identification line $(grep CPUID "$work/out"), /proc/cpuinfo says $vendor $signature"
    ;;
input-ignored)
    run "$coremap"
    cp "$work/out" "$work/plain"
    # Only a command line of exactly --version or --help is answered; any
    # other, however close, gives the report.
    while IFS= read -r -d '' line; do
        eval "arguments=($line)"
        run "$coremap" "${arguments[@]}"
        cmp -s "$work/plain" "$work/out" || fail "arguments $line changed the output"
        [ "$(cat "$work/status")" = 0 ] || fail "status $(cat "$work/status") with arguments $line"
    done < <(printf '%s\0' "-h --version /? 'a b' ''" --verbose -V -v -h --Version --HELP -version --version= --help= \
        "' --version'" "--version x" "x --version" "--help --version" "--version --version" "''")
    printf 'q\n\n' > "$work/keys"
    timeout 20 setsid -w "$coremap" < "$work/keys" > "$work/out"
    cmp -s "$work/plain" "$work/out" || fail "standard input from a file changed the output"
    printf 'x' | timeout 20 setsid -w env -i COREMAP=1 LANG=C "$coremap" > "$work/out"
    cmp -s "$work/plain" "$work/out" || fail "a pipe and another environment changed the output"
    ;;
answers)
    # --version and --help alone: the answer on standard output, status 0,
    # no report and nothing on standard error.
    version=${3:?usage: real_binary.sh answers COREMAP VERSION}
    run "$coremap" --version
    [ "$(cat "$work/status")" = 0 ] || fail "--version: exit status $(cat "$work/status")"
    printf 'coremap %s\n' "$version" | cmp -s - "$work/out" || fail "--version printed: $(cat -A "$work/out")"
    [ ! -s "$work/err" ] || fail "--version wrote on standard error: $(cat "$work/err")"
    run "$coremap" --help
    [ "$(cat "$work/status")" = 0 ] || fail "--help: exit status $(cat "$work/status")"
    [ ! -s "$work/err" ] || fail "--help wrote on standard error: $(cat "$work/err")"
    ! grep -q 'Hardware information' "$work/out" || fail "--help printed the report"
    [ "$(head -1 "$work/out")" = "Usage: coremap [--version | --help]" ] || fail "--help begins: $(head -1 "$work/out")"
    for words in 'no other arguments' 'waits for a key' 'coremap(1)'; do
        grep -q "$words" "$work/out" || fail "--help does not say '$words'"
    done
    # A short text that fits a terminal.
    [ "$(wc -l < "$work/out")" -le 24 ] && [ "$(wc -L < "$work/out")" -le 79 ] || fail "--help is longer or wider than a terminal"
    ;;
no-terminal)
    # No controlling terminal: the key wait returns at once.
    start=$(date +%s)
    run "$coremap"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") without a terminal"
    [ $(( $(date +%s) - start )) -lt 15 ] || fail "waited for a key with no terminal"
    ;;
apic-ids)
    # One line per processor of the affinity mask, in order, each with the
    # initial APIC ID that the kernel reports for that processor; also for a
    # gapped set of processors.
    all=$(affinity_mask)
    gapped=$(mask_cpus "$all" | awk 'NR % 2 == 0' | paste -sd, -)
    [ -n "$gapped" ] || gapped=$(mask_cpus "$all" | tail -1)
    for set in all "$gapped"; do
        if [ "$set" = all ]; then run "$coremap"; expected=$(mask_cpus "$all")
        else run taskset -c "$set" "$coremap"; expected=$(echo "$set" | tr , '\n'); fi
        [ "$(cat "$work/status")" = 0 ] || fail "status under $set"
        got=$(sed -n 's/^  cpu \([0-9]*\), .*/\1/p' "$work/out")
        [ "$got" = "$expected" ] || fail "processors under $set: $(echo $got) instead of $(echo $expected)"
        while read -r cpu apic; do
            [ "$apic" = "$(initial_apicid "$cpu")" ] || fail "cpu $cpu: APIC-ID $apic, the kernel says $(initial_apicid "$cpu")"
        done < <(sed -n 's/^  cpu \([0-9]*\), Initial APIC-ID \([0-9]*\),.*/\1 \2/p' "$work/out")
    done
    ;;
thread-start-fails)
    # No room for a worker's stack: every processor's line says that no
    # worker thread could be started, the report is otherwise whole, and the
    # status is 0.
    run bash -c 'ulimit -s 16384 && ulimit -v 12000 && exec "$0"' "$coremap"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status"): $(head -3 "$work/err")"
    grep -q '^  CPUID  ' "$work/out" || fail "no identification line: $(head -3 "$work/err")"
    got=$(sed -n 's/^  cpu \([0-9]*\), .*/\1/p' "$work/out")
    [ "$got" = "$(mask_cpus "$(affinity_mask)")" ] || fail "processor lines for $(echo $got)"
    others=$(grep '^  cpu ' "$work/out" | grep -v ', not examined: no worker thread could be started$')
    [ -z "$others" ] || fail "lines other than not examined: $others"
    ;;
record-replay)
    # This machine recorded and replayed gives what the real program prints.
    "$dumper" > "$work/machine.dump" || fail "coremap-dump failed"
    "$replayer" "$work/machine.dump" > "$work/replayed" || fail "replay of the record failed"
    run "$coremap"
    cmp -s "$work/replayed" "$work/out" || { diff "$work/out" "$work/replayed"; fail "replayed record differs"; }
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
