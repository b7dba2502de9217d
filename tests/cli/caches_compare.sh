#!/usr/bin/env bash
# Replays every recorded machine of FOLDER that has a NAME.caches with
# --caches and with --caches --leaves, and has the checker compare the
# caches of both with the truth, all in one table (coremap-check caches
# --truth). A 32-bit program sees processors 0 to 31 alone: a machine with
# more is left out there, named.
# usage: caches_compare.sh BITS CHECKER REPLAY FOLDER [RUNNER...]
set -u
bits=$1 checker=$2 replay=$3 folder=$4
shift 4
. "$(dirname "$0")/lib.sh"
sets=()
for truth in "$folder"/*.caches; do
    name=$(basename "$truth" .caches)
    mask=$(sed -n 's/^system .* mask=0x\([0-9a-fA-F]*\).*/\1/p' "$folder/$name.dump")
    if [ "$bits" = 32 ] && [ ${#mask} -gt 8 ]; then
        echo "left out $name: processors past 31, which a 32-bit program does not see"
        continue
    fi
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
