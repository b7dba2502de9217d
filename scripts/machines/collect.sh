# Collecting what the guests sent: the files unpacked from the second serial
# port, put in the layout of tests/machines/emulated, checked (by
# coremap-guest-tests, or a mode's own check-MODE), compared with the
# recording or recorded, and a row of the stage's table. Sourced by
# scripts/test-machines.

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

# The kernel's view in the guest's files $1, with the QEMU arguments $2,
# the topology $3 and the mode $4, as NAME.kernel holds it. A guest of a mode
# other than report says its mode and the processors its kernel allows.
kernel_view() {
    local files=$1
    echo "qemu $2"
    echo "topology $3"
    [ "$4" = report ] || echo "mode $4"
    echo "online $(cat "$files/online")"
    [ "$4" = report ] || echo "possible $(cat "$files/possible")"
    echo "allowed $(cat "$files/allowed")"
    awk '{print "processor", $1, "apicid", $2, "package", $3, "core", $4}' "$files/cpuinfo"
}

# Puts the files of guest $1 (topology $2, mode $3) as
# tests/machines/emulated has them into $guests/$1/recording: NAME.dump,
# NAME.out, NAME.kernel, and NAME.win32.out and NAME.win64.out where the
# Windows programs ran.
stage_recording() {
    local name=$1 topology=$2 mode=$3 dir=$guests/$1
    local files=$dir/files to=$dir/recording
    rm -rf "$to"
    mkdir -p "$to"
    {
        echo "# emulated: QEMU $qemu_version (TCG) $(cat "$dir/qemu-arguments"), kernel $kernel_version"
        cat "$files/machine.dump"
    } > "$to/$name.dump"
    cp "$files/coremap.out" "$to/$name.out"
    kernel_view "$files" "$(cat "$dir/qemu-arguments")" "$topology" "$mode" > "$to/$name.kernel"
    local out
    for out in "$files"/wine-*.out; do
        [ -e "$out" ] || continue
        out=${out##*/wine-}
        cp "$files/wine-$out" "$to/$name.$out"
    done
}

# Checks guest $1 (topology $2, windows $3, mode $4), records it or
# compares it with its recording, and sets v_* (the table's verdicts: ok,
# FAIL, -, reads) and problems; notes get the checks' notes.
check_guest() {
    local name=$1 topology=$2 windows=$3 mode=$4 dir=$guests/$1
    v_apic=- v_replay=- v_hardware=- v_topology=- v_vendor=- v_windows=-
    problems=()
    if [ -e "$dir/failed" ]; then
        problems+=("did not finish in time, twice; the end of its console:")
        while IFS= read -r line; do problems+=("    $line"); done < <(tr -d '\r' < "$dir/console.log" | tail -15; grep -v warning "$dir/qemu.log" | tail -5)
        v_apic=FAIL
        return
    fi
    local status file
    for file in "$dir"/files/*.status; do
        [ -e "$file" ] || continue  # a guest of another mode may send none
        status=$(cat "$file")
        [ "$status" = 0 ] || problems+=("${file##*/}: exit status '$status': $(head -3 "${file%.status}.err" 2> /dev/null)")
    done
    # The checks: coremap-guest-tests on the files as they would be
    # recorded, or a mode's own check-MODE, where it has one, on the files
    # its guest sent, given the replay tool too (it prints the same lines:
    # "verdicts ...", "problem ...", "note ..."; such a guest is not
    # recorded).
    local check kind rest own=$ROOT/scripts/machines/check-$mode
    if [ ! -e "$own" ]; then
        stage_recording "$name" "$topology" "$mode"
        check=("$guest_tests" --verdicts "$dir/recording" "$name")
    else
        check=(bash "$own" "$dir/files" "$name" "$replay")
    fi
    while read -r kind rest; do
        case $kind in
        verdicts) read -r v_apic v_hardware v_topology v_vendor v_windows <<< "$rest" ;;
        problem) problems+=("$rest") ;;
        note) notes+=("$rest") ;;
        esac
    done < <("${check[@]}" 2>&1)
    [ ! -e "$own" ] || return

    # The guest's record replayed prints the guest's live output.
    v_replay=ok
    if ! "$replay" "$dir/files/machine.dump" > "$dir/replayed" 2> "$dir/replay.err" ||
        ! cmp -s "$dir/replayed" "$dir/files/coremap.out"; then
        problems+=("the replay of the record differs from the live output:")
        while IFS= read -r line; do problems+=("    $line"); done < <(diff "$dir/files/coremap.out" "$dir/replayed" | head -8; head -3 "$dir/replay.err")
        v_replay=FAIL
    fi
    [ ${#problems[@]} -eq 0 ] || return

    # The live outputs and kernel view against the recorded ones, or recorded.
    for file in "$dir"/recording/*; do
        local base=${file##*/}
        if [ $record = yes ]; then
            mkdir -p "$recorded"
            cp "$file" "$recorded/$base"
        elif [ "$base" = "$name.dump" ]; then
            continue  # its replay is checked; the header names this host's QEMU and kernel
        elif [ ! -e "$recorded/$base" ]; then
            [ $need_recording = yes ] || continue
            problems+=("no $base in tests/machines/emulated: record it with scripts/test-machines --record")
        elif ! cmp -s "$file" "$recorded/$base"; then
            problems+=("$base differs from the one recorded in tests/machines/emulated:")
            while IFS= read -r line; do problems+=("    $line"); done < <(diff "$recorded/$base" "$file" | head -8)
        fi
    done
}
