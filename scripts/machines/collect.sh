# Collecting what the guests sent: the files unpacked from the second serial
# port, put in the layout of tests/machines/emulated, checked (by
# the checker, coremap-check, or a mode's own check-MODE), compared with the
# recording or recorded, and a row of the stage's table. Sourced by
# scripts/test-machines.

# A guest's outputs and kernel view with its nodes' memory left out: the
# kernel keeps a little more or less of it from one boot to the next. The
# checker holds each run's memory to its own kernel's.
without_memory() {
    sed -E 's/(NUMA node [0-9]+: processors [^,]*), [0-9]+ [KMGT]iB/\1, MEMORY/
        s/"memory":[0-9]+/"memory":MEMORY/g
        s/^(node [0-9]+ cpus [^ ]+ memory) [0-9]+/\1 MEMORY/'
}

# Unpacks the framed, base64-encoded files of $1/data.log into $1/files.
# Returns non-zero unless the guest said it was done.
unpack() {
    local dir=$1 encoded
    tr -d '\r' < "$dir/data.log" | awk -v dir="$dir/files" '
        /^==== begin / {file = dir "/" $3 ".b64"; printf "" > file; next}
        /^==== end / {close(file); file = ""; next}
        /^==== done$/ {print "" > (dir "/.done"); next}
        file != "" {print >> file}'
    for encoded in "$dir"/files/*.b64; do
        [ -e "$encoded" ] || continue
        base64 -d < "$encoded" > "${encoded%.b64}" && rm -f "$encoded"
    done
    [ -e "$dir/files/.done" ]
}

# The kernel's view that guest folder $1 sent, with the QEMU arguments,
# the topology $2 and the mode $3 before it, as NAME.kernel holds it. A
# guest of a mode other than report says its mode (and its view, the
# processors its kernel allows); a guest given NUMA nodes, how many ($4).
kernel_view() {
    local dir=$1
    echo "qemu $(cat "$dir/qemu-arguments")"
    echo "topology $2"
    [ "$3" = report ] || echo "mode $3"
    [ "${4:--}" = - ] || echo "numa $4"
    cat "$dir/files/kernel-view"
}

# Puts the files of guest folder $1 (machine NAME $2, topology $3, mode $4,
# NUMA nodes $6) as tests/machines/emulated has them into $1/recording:
# NAME.dump, after the header line $5, NAME.out, NAME.leaves.out,
# NAME.caches.out, NAME.caches.leaves.out, NAME.caches.json, NAME.kernel,
# and NAME.win32.out and NAME.win64.out where the Windows programs ran.
stage_recording() {
    local dir=$1 name=$2 topology=$3 mode=$4 header=$5 numa=${6:--}
    local files=$dir/files to=$dir/recording
    rm -rf "$to"
    mkdir -p "$to"
    { echo "$header"; cat "$files/machine.dump"; } > "$to/$name.dump"
    cp "$files/coremap.out" "$to/$name.out"
    cp "$files/leaves.out" "$to/$name.leaves.out"
    cp "$files/caches.out" "$to/$name.caches.out"
    cp "$files/caches-leaves.out" "$to/$name.caches.leaves.out"
    cp "$files/caches-json.out" "$to/$name.caches.json"
    kernel_view "$dir" "$topology" "$mode" "$numa" > "$to/$name.kernel"
    local out
    for out in "$files"/wine-*.out; do
        [ -e "$out" ] || continue
        out=${out##*/wine-}
        cp "$files/wine-$out" "$to/$name.$out"
    done
}

# Checks guest folder $1 (machine NAME $2, topology $3, mode $4) with the
# checker $5 and the replay tool $6, and then, by $8: records it into the
# folder of recordings $7 (record), compares it with its recording there
# (compare), or with one only where there is one (compare-recorded). The
# dump's first line is $9; the guest's NUMA nodes ${10}. Prints what it
# finds, as the checker does: "verdicts APIC REPLAY HARDWARE TOPOLOGY
# VENDOR WINDOWS LEAVES CACHES" (ok, FAIL, -, reads), "lines N" (coremap's
# processor lines), a line "problem ..." for each problem, "note ..." for
# each note.
check_guest() {
    local dir=$1 name=$2 topology=$3 mode=$4 checker=$5 replay=$6 recorded=$7 action=$8 header=$9 numa=${10:--}
    local apic=- replayed=- hardware=- split=- vendor=- windows=- leaves=- caches=- lines=0 problems=() notes=() line
    if [ -e "$dir/failed" ]; then
        echo "verdicts FAIL - - - - - - -"
        echo "problem did not finish in time, twice; the end of its console:"
        { tr -d '\r' < "$dir/console.log" | tail -15; grep -v warning "$dir/qemu.log" | tail -5; } | sed 's/^/problem     /'
        return
    fi
    local status file
    for file in "$dir"/files/*.status; do
        [ -e "$file" ] || continue  # a guest of another mode may send none
        status=$(cat "$file")
        [ "$status" = 0 ] || problems+=("${file##*/}: exit status '$status': $(head -3 "${file%.status}.err" 2> /dev/null)")
    done
    # The checks: the checker's on the files as they would be recorded, or
    # a mode's own check-MODE, where it has one, on the files its guest
    # sent, given the checker and the replay tool (it prints the same lines;
    # such a guest is not recorded).
    local check kind rest own=$ROOT/scripts/machines/check-$mode
    if [ ! -e "$own" ]; then
        stage_recording "$dir" "$name" "$topology" "$mode" "$header" "$numa"
        check=("$checker" machine "$dir/recording" "$name")
    else
        check=(bash "$own" "$dir/files" "$name" "$checker" "$replay")
    fi
    while read -r kind rest; do
        case $kind in
        verdicts) read -r apic hardware split vendor windows leaves caches <<< "$rest" ;;
        lines) lines=$rest ;;
        problem) problems+=("$rest") ;;
        note) notes+=("$rest") ;;
        esac
    done < <("${check[@]}" 2>&1)
    # The caches' JSON document holds the text's facts and its note.
    # The legacy text has no hypervisor line: the leaves run's stands for it.
    if [ ! -e "$own" ] && ! "$checker" json "$dir/files/caches.out" "$dir/files/caches.err" "$dir/files/caches-json.out" \
        "$dir/files/caches-leaves.out" > "$dir/caches-json.check" 2>&1; then
        while IFS= read -r line; do problems+=("caches: $line"); done < <(head -5 "$dir/caches-json.check")
        caches=FAIL
    fi

    if [ ! -e "$own" ]; then
        # The guest's record replayed prints the guest's live outputs, of
        # the default run, the leaves run and the caches runs.
        replayed=ok
        local run live
        for run in :coremap "--leaves:leaves" "--caches:caches" "--caches --leaves:caches-leaves" \
            "--caches --json:caches-json"; do
            live=$dir/files/${run#*:}.out
            run=${run%:*}
            if ! "$replay" $run "$dir/files/machine.dump" > "$dir/replayed" 2> "$dir/replay.err" ||
                ! cmp -s "$dir/replayed" "$live"; then
                problems+=("the replay${run:+ $run} of the record differs from the live output:")
                while IFS= read -r line; do problems+=("    $line"); done < <(diff "$live" "$dir/replayed" | head -8; head -3 "$dir/replay.err")
                replayed=FAIL
            fi
        done
    fi

    # The live outputs and kernel view against the recorded ones, or recorded.
    if [ ! -e "$own" ] && [ ${#problems[@]} -eq 0 ]; then
        for file in "$dir"/recording/*; do
            local base=${file##*/}
            if [ "$action" = record ]; then
                mkdir -p "$recorded"
                cp "$file" "$recorded/$base"
            elif [ "$base" = "$name.dump" ]; then
                continue  # its replay is checked; its first line names this host's QEMU
            elif [ ! -e "$recorded/$base" ]; then
                [ "$action" = compare ] || continue
                problems+=("no $base in tests/machines/emulated: record it with scripts/test-machines --record $name")
            elif ! cmp -s <(without_memory < "$file") <(without_memory < "$recorded/$base"); then
                problems+=("$base differs from the one recorded in tests/machines/emulated:")
                while IFS= read -r line; do problems+=("    $line"); done < <(diff "$recorded/$base" "$file" | head -8)
            fi
        done
    fi
    echo "verdicts $apic $replayed $hardware $split $vendor $windows $leaves $caches"
    echo "lines $lines"
    [ ${#problems[@]} -eq 0 ] || printf 'problem %s\n' "${problems[@]}"
    [ ${#notes[@]} -eq 0 ] || printf 'note %s\n' "${notes[@]}"
}
