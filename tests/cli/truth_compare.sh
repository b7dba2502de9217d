#!/usr/bin/env bash
# Replays every recorded machine of FOLDER that has a NAME.truth with
# --leaves, and has the checker compare each grouping with its truth, all
# in one table (coremap-check truth).
# usage: truth_compare.sh CHECKER REPLAY FOLDER [RUNNER...]
set -u
checker=$1 replay=$2 folder=$3
shift 3
. "$(dirname "$0")/lib.sh"
pairs=()
for truth in "$folder"/*.truth; do
    name=$(basename "$truth" .truth)
    "$@" "$replay" --leaves "$folder/$name.dump" > "$work/$name.out" || fail "replay --leaves of $name exited with $?"
    pairs+=("$truth" "$work/$name.out")
done
[ ${#pairs[@]} -gt 0 ] || fail "no NAME.truth in $folder"
"$@" "$checker" truth "${pairs[@]}" > "$work/verdicts"
code=$?
cat "$work/verdicts"
[ $code -eq 0 ] || fail "a recording groups otherwise than its truth"
