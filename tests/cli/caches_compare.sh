#!/usr/bin/env bash
# Replays every recorded machine of FOLDER that has a NAME.caches with
# --caches and with --caches --leaves, and has the checker compare the
# caches of both with the truth, all in one table (coremap-check caches
# --truth).
# usage: caches_compare.sh CHECKER REPLAY FOLDER [RUNNER...]
set -u
checker=$1 replay=$2 folder=$3
shift 3
. "$(dirname "$0")/lib.sh"
sets=()
for truth in "$folder"/*.caches; do
    name=$(basename "$truth" .caches)
    for run in caches leaves; do
        args=(--caches)
        [ $run = caches ] || args+=(--leaves)
        "$@" "$replay" "${args[@]}" "$folder/$name.dump" > "$work/$name.$run" 2> "$work/$name.$run.err"
        code=$?
        grep -q "unknown option '--caches'" "$work/$name.$run.err" &&
            fail "the replay tool takes no --caches: $(head -1 "$work/$name.$run.err")"
        [ $code -eq 0 ] || fail "replay ${args[*]} of $name exited with $code: $(head -3 "$work/$name.$run.err")"
    done
    sets+=("$truth" "$work/$name.caches" "$work/$name.leaves" "$work/$name.leaves.err")
done
[ ${#sets[@]} -gt 0 ] || fail "no NAME.caches in $folder"
"$@" "$checker" caches --truth "${sets[@]}" > "$work/verdicts"
code=$?
cat "$work/verdicts"
[ $code -eq 0 ] || fail "a recording's caches are not those of its truth"
