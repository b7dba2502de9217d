#!/usr/bin/env bash
# The caches' notes and refusals, through the replay tool: one row a case,
# with the run's options, its recording, the status it ends with and the
# one line it writes on standard error (none where empty); and the JSON
# document's note of the same facts. Then the documents' caches and nodes
# against the ones written by hand beside a recording (NAME.caches.json),
# for either method.
# usage: caches_notes.sh REPLAY FIXTURES MACHINES [RUNNER...]
set -u
replay=$1 fixtures=$2 machines=$3
shift 3
. "$(dirname "$0")/lib.sh"
need python3
runner=("$@")

# options | recording | status | standard error
rows=(
    "--caches|$fixtures/caches-two-nodes.dump|0|coremap: note: the system reports no L2 cache 0, where CPUID says 1.3M shared by processors 0-1, and 2 more caches differ"
    "--leaves --caches|$fixtures/caches-endless.dump|0|coremap: note: caches not known: cpu 0's cache leaf lists no end within 64 subleaves"
    "--leaves --caches|$fixtures/caches-wide-sharing.dump|0|coremap: note: the sharing field of L3 cache 0 reaches past its package's APIC IDs (a virtual machine may pass the host's), so the package's processors are taken as sharing it"
    "--leaves --caches|$machines/intel-pentium-4-cpu-2.80ghz.dump|0|coremap: note: the processor also has a 12K-micro-op trace cache, which is not an L1i cache"
    "--leaves --caches|$machines/amd-ryzen-9-7900x-12-core-processor.dump|0|"
    "--leaves --caches|$fixtures/caches-node-not-in-mask.dump|2|coremap-replay: $fixtures/caches-node-not-in-mask.dump:11: node 0 names processor 2, which is not in the mask"
)

check_row() {
    local options=$1 dump=$2 status=$3 err=$4
    # shellcheck disable=SC2086 # the options are words
    "${runner[@]}" "$replay" $options "$dump" > "$work/out" 2> "$work/err"
    local code=$?
    [ "$code" = "$status" ] || fail "status $code, not $status"
    tr -d '\r' < "$work/err" > "$work/err.lf"
    if [ -z "$err" ]; then
        [ ! -s "$work/err.lf" ] || fail "standard error: $(cat "$work/err.lf")"
    else
        [ "$(cat "$work/err.lf")" = "$err" ] || fail "standard error: $(cat "$work/err.lf")"
    fi
    [ "$status" = 0 ] || [ ! -s "$work/out" ] || fail "a refused recording printed a report"
    [ "$status" = 0 ] || return 0
    # The document holds the same note, or none.
    # shellcheck disable=SC2086
    "${runner[@]}" "$replay" $options --json "$dump" > "$work/json" 2> /dev/null || fail "--json run failed"
    python3 - "$work/json" "${err#coremap: note: }" << 'PYTHON' || fail "the document's note"
import json, sys
note = json.load(open(sys.argv[1])).get("note", "")
if note != sys.argv[2]:
    print(f"note: {note!r}")
    sys.exit(1)
PYTHON
}

for row in "${rows[@]}"; do
    IFS='|' read -r options dump status err <<< "$row"
    test_case "$options $(basename "$dump")" check_row "$options" "$dump" "$status" "$err"
done

check_document() {
    local options=$1 dump=$2
    # shellcheck disable=SC2086
    "${runner[@]}" "$replay" $options --json "$dump" > "$work/json" 2> /dev/null || fail "--json run failed"
    python3 - "$work/json" "${dump%.dump}.caches.json" << 'PYTHON' || fail "the document's caches or nodes"
import json, sys
document = json.load(open(sys.argv[1]))
expected = json.load(open(sys.argv[2]))
for key in ("caches", "numa_nodes"):
    if document.get(key) != expected[key]:
        print(f"{key}: {json.dumps(document.get(key))}")
        sys.exit(1)
PYTHON
}

for options in --caches "--leaves --caches"; do
    test_case "$options --json: caches-two-nodes.caches.json" check_document "$options" "$fixtures/caches-two-nodes.dump"
done
cases_done
