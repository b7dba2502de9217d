#!/usr/bin/env bash
# The real program on the machine the tests run on, checked against what the
# system itself reports: this host's kernel view (tests/check/kernel_view.sh)
# written under the affinity the program runs with, and the report checked
# against it by the checker, named by COREMAP_CHECK. Runs without a
# controlling terminal (setsid), so the key wait returns at once.
# usage: real_binary.sh CHECK COREMAP [COREMAP-DUMP COREMAP-REPLAY | VERSION | HELPER]
set -u
check=$1 coremap=$2
dumper=${3:-} replayer=${4:-}
. "$(dirname "$0")/lib.sh"
need taskset getconf awk
run_seconds=20
checker=${COREMAP_CHECK:-}

# The processors this process may run on, as a hexadecimal mask.
affinity_mask() { taskset -p $$ | sed 's/.*: //'; }

# Runs coremap (with the options of the array options) with the words
# before it (taskset ...), writes the kernel's view under the same affinity,
# and checks the report with the checker's modes given: hardware, kernel,
# kernel with the reason every processor is not examined for, leaves, or
# caches.
options=()
run_and_check() {
    local modes=$1 mode
    shift
    [ -x "$checker" ] || fail "no checker at '$checker' (COREMAP_CHECK)"
    run "$@" "$coremap" "${options[@]}"
    [ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status") under '$*': $(head -3 "$work/err")"
    "$@" sh "$(dirname "$0")/../check/kernel_view.sh" > "$work/view" || fail "no kernel view"
    for mode in $modes; do
        case $mode in
        hardware) "$checker" hardware --bits 64 --page-size "$(getconf PAGESIZE)" "$work/view" "$work/out" ;;
        kernel) "$checker" kernel "$work/view" "$work/out" ;;
        unstarted) "$checker" kernel --none-examined unstarted "$work/view" "$work/out" ;;
        leaves) "$checker" leaves "$work/view" "$work/out" ;;
        caches) "$checker" caches "$work/view" "$work/out" ;;
        esac > "$work/check" || fail "under '$*': $(cat "$work/check")"
    done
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
    # Unrestricted, then restricted to one processor, the lowest and the
    # highest it may run on: that processor alone in the mask and its line
    # alone, the processor count still the machine's.
    run_and_check "hardware kernel" env
    for n in $(mask_cpus "$(affinity_mask)" | sed -n '1p;$p' | sort -nu); do
        run_and_check "hardware kernel" taskset -c "$n"
    done
    ;;
identification)
    run "$coremap"
    [ -x "$checker" ] || fail "no checker at '$checker' (COREMAP_CHECK)"
    vendor=$(awk -F': ' '/^vendor_id/ {print $2; exit}' /proc/cpuinfo)
    signature=$(awk -F': ' '
        /^cpu family/ {f = $2} /^model[ \t]*:/ {m = $2} /^stepping/ {s = $2; exit}
        END {
            base = f < 15 ? f : 15; ext = f < 15 ? 0 : f - 15
            printf "0x%x", s + (m % 16) * 16 + base * 256 + int(m / 16) * 65536 + ext * 1048576
        }' /proc/cpuinfo)
    "$checker" identification "$vendor" "$signature" "$work/out" > "$work/check" || fail "$(cat "$work/check")"
    ;;
arguments)
    # A table of command lines: the exit status, what standard output holds
    # (the report, the JSON document, the help text, the version, or
    # nothing) and, for a refusal, the two lines on standard error. The run
    # never reads its input or environment.
    for form in plain:"" json:--json help:--help version:--version; do
        run "$coremap" ${form#*:}
        cp "$work/out" "$work/${form%%:*}"
        cp "$work/err" "$work/${form%%:*}.err"
    done
    usage="Usage: coremap [--leaves] [--caches] [--json] [--no-wait] [--help | --version]"
    long=--$(printf 'x%.0s' $(seq 200))
    # A quoted argument is cut after 40 characters: one of exactly 40 is whole.
    forty=--$(printf 'x%.0s' $(seq 38)) fortyone=--$(printf 'x%.0s' $(seq 39))
    while IFS='|' read -r words status output refused; do
        eval "arguments=($words)"
        run "$coremap" "${arguments[@]}"
        [ "$(cat "$work/status")" = "$status" ] || fail "$words: status $(cat "$work/status"), expected $status"
        if [ "$output" = none ]; then
            [ ! -s "$work/out" ] || fail "$words: printed on standard output: $(head -2 "$work/out")"
            printf '%s\n%s\n' "coremap: unknown option $refused" "$usage" | cmp -s - "$work/err" ||
                fail "$words: on standard error: $(cat "$work/err")"
        else
            cmp -s "$work/$output" "$work/out" || fail "$words: standard output is not the $output run's"
            cmp -s "$work/$output.err" "$work/err" || fail "$words: standard error: $(cat "$work/err")"
        fi
    done <<EOF
--jsno|2|none|'--jsno'
-H|2|none|'-H'
/?|2|none|'/?'
-?|2|none|'-?'
-hh|2|none|'-hh'
-h|0|help|
-h --help|0|help|
--json -h|0|help|
-h --version|0|help|
--JSON|2|none|'--JSON'
--json=1|2|none|'--json=1'
--no-wait=yes|2|none|'--no-wait=yes'
''|2|none|''
' --json'|2|none|' --json'
report|2|none|'report'
$long|2|none|'--xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'
$forty|2|none|'$forty'
$fortyone|2|none|'${fortyone:0:40}...'
--json --jsno|2|none|'--jsno'
--help --jsno|2|none|'--jsno'
-V --version|2|none|'-V'
--json|0|json|
--json --json|0|json|
--json --no-wait|0|json|
--no-wait --json|0|json|
--no-wait|0|plain|
--no-wait --no-wait|0|plain|
--help --json|0|help|
--json --help|0|help|
--version --help|0|help|
--help --help|0|help|
--version --version|0|version|
--no-wait --version|0|version|
EOF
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
    [ "$(head -1 "$work/out")" = "Usage: coremap [--leaves] [--caches] [--json] [--no-wait] [--help | --version]" ] ||
        fail "--help begins: $(head -1 "$work/out")"
    for words in 'argument is refused' 'both the terminal' 'key press' 'coremap(1)' '  --json ' '  --no-wait ' \
        '  -h, --help '; do
        grep -q "$words" "$work/out" || fail "--help does not say '$words'"
    done
    # The options' column: each option's text, and each line that goes on
    # with it, starts in one column.
    columns=$(awk '/^  -/ {match($0, /^  -[^ ]+( -[^ ]+)? +/); print RLENGTH; within = 1; next}
                   within && /^   +[^ ]/ {match($0, /^ +/); print RLENGTH; next}
                   {within = 0}' "$work/out" | sort -u)
    [ -n "$columns" ] && [ "$(wc -l <<< "$columns")" = 1 ] ||
        fail "--help's options do not line up: their texts start at $(echo $columns) characters in"
    # A short text that fits a terminal.
    [ "$(wc -l < "$work/out")" -le 24 ] && [ "$(wc -L < "$work/out")" -le 79 ] || fail "--help is longer or wider than a terminal"
    help=$(cat "$work/out")
    run "$coremap"
    ! grep -qxF "$(head -1 "$work/out")" <<< "$help" || fail "--help printed the report"
    # An answer that cannot be written is named as a lost report is.
    answers_lost coremap "--version version" "--help help text" -- "$coremap"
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
    gapped=$(mask_cpus "$(affinity_mask)" | awk 'NR % 2 == 0' | paste -sd, -)
    [ -n "$gapped" ] || gapped=$(mask_cpus "$(affinity_mask)" | tail -1)
    run_and_check "hardware kernel" env
    run_and_check "hardware kernel" taskset -c "$gapped"
    ;;
leaves)
    # The leaves run groups the processors into packages and cores as the
    # kernel does (sysfs physical_package_id and core_cpus_list), each line
    # with the kernel's APIC ID; also on a gapped set of processors.
    options=(--leaves)
    gapped=$(mask_cpus "$(affinity_mask)" | awk 'NR % 2 == 0' | paste -sd, -)
    [ -n "$gapped" ] || gapped=$(mask_cpus "$(affinity_mask)" | tail -1)
    run_and_check leaves env
    run_and_check leaves taskset -c "$gapped"
    ;;
caches)
    # The caches and NUMA nodes of --caches, with either method, are the
    # kernel's cacheinfo and nodes, also on a gapped set of processors; the
    # JSON document holds the text's facts and note.
    gapped=$(mask_cpus "$(affinity_mask)" | awk 'NR % 2 == 0' | paste -sd, -)
    [ -n "$gapped" ] || gapped=$(mask_cpus "$(affinity_mask)" | tail -1)
    options=(--caches)
    run_and_check "hardware kernel caches" taskset -c "$gapped"
    run_and_check "hardware kernel caches" env
    cp "$work/out" "$work/text"
    cp "$work/err" "$work/text.err"
    options=(--caches --leaves)
    run_and_check "leaves caches" env
    # The legacy document's hypervisor is the leaves run's line.
    cp "$work/out" "$work/leaves"
    run "$coremap" --caches --json
    [ "$(cat "$work/status")" = 0 ] || fail "--caches --json: exit status $(cat "$work/status"): $(head -3 "$work/err")"
    "$checker" json "$work/text" "$work/text.err" "$work/out" "$work/leaves" > "$work/check" ||
        fail "--caches --json: $(cat "$work/check")"
    ;;
thread-start-fails)
    # No room for a worker's stack: every processor's line says that no
    # worker thread could be started, the report is otherwise whole, and the
    # status is 0.
    run_and_check "hardware unstarted" bash -c 'ulimit -s 16384 && ulimit -v 12000 && exec "$@"' limited
    ;;
no-processor-number)
    # Where sched_getcpu fails, nothing shows that a worker ran elsewhere:
    # every processor has its line, as where it works.
    helper=${3:?usage: real_binary.sh no-processor-number COREMAP HELPER}
    where=$("$helper" "$helper" --where)
    [[ $where == "-1 "* ]] || fail "sched_getcpu still answers under the helper: $where"
    run_and_check "hardware kernel" "$helper"
    ;;
json-stream)
    # Under a pseudo-terminal (ssh -t, a fleet tool) standard output and
    # standard error are one stream: the --json run's is the document
    # alone, which a JSON parser reads whole, in both methods. Without one,
    # nothing is on standard error; the legacy document names the
    # hypervisor as the leaves run does, while the legacy text keeps to its
    # lines.
    need script jq
    for method in legacy leaves; do
        option=--json
        [ $method = leaves ] && option="--leaves --json"
        got=$(timeout $run_seconds script -qc "'$coremap' $option" /dev/null < /dev/null | jq -r .method) ||
            fail "$option under a pseudo-terminal is not one JSON document"
        [ "$got" = $method ] || fail "$option under a pseudo-terminal: method '$got'"
        run "$coremap" $option
        [ "$(cat "$work/status")" = 0 ] || fail "$option: exit status $(cat "$work/status")"
        [ ! -s "$work/err" ] || fail "$option wrote on standard error: $(head -3 "$work/err")"
        jq -c .cpuid.hypervisor "$work/out" > "$work/$method.hypervisor" || fail "$option: not a document"
    done
    cmp -s "$work/legacy.hypervisor" "$work/leaves.hypervisor" ||
        fail "the legacy document's hypervisor $(cat "$work/legacy.hypervisor"), the leaves one's $(cat "$work/leaves.hypervisor")"
    if grep -q '^flags.* hypervisor' /proc/cpuinfo; then
        [ "$(cat "$work/legacy.hypervisor")" != null ] || fail "the legacy document names no hypervisor in a guest"
    fi
    run "$coremap"
    ! grep -q 'Hypervisor' "$work/out" || fail "the legacy text has a hypervisor line"
    ;;
record-replay)
    # This machine recorded and replayed gives what the real program prints,
    # in the default run and in the leaves run.
    "$dumper" > "$work/machine.dump" || fail "coremap-dump failed"
    for option in "" --leaves; do
        "$replayer" $option "$work/machine.dump" > "$work/replayed" || fail "replay${option:+ $option} of the record failed"
        run "$coremap" $option
        cmp -s "$work/replayed" "$work/out" ||
            { diff "$work/out" "$work/replayed"; fail "replayed record${option:+ $option} differs"; }
    done
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
