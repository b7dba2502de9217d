# The Windows packages, from the 32-bit x86 and the x64 cross builds: each
# zip's contents and metadata, and its programs under wine.

# The zip $zip unpacked into $work/zip, for each case that reads it.
unpack_zip() {
    [ -f "$zip" ] || { echo "no $(basename "$zip") made"; return 1; }
    rm -rf "$work/zip" && mkdir "$work/zip" && unzip -q "$zip" -d "$work/zip"
}

# Makes the zip $zip of one target (TRIPLE BITS), made in its build of preset
# windows-TRIPLE, and checks its contents.
windows_zip() {
    local triple=$1 bits=$2
    [ -f "$zip" ] || { echo "no coremap-$version-win$bits.zip made"; return 1; }
    local top
    top=$(basename "$zip" .zip)
    unzip -Z1 "$zip" | sort > "$work/contents"
    printf '%s\n' "$top/README.txt" "$top/LICENSE.txt" "$top/coremap.exe" "$top/coremap-dump.exe" \
        "$top/coremap.schema.json" | sort > "$work/wanted"
    diff "$work/wanted" "$work/contents" || { echo "zip contents differ from the above"; return 1; }
    zip_fixed "$zip" "$commit_time" || return 1
    unpack_zip || return 1
    local exe readme=$work/zip/$top/README.txt licence=$work/zip/$top/LICENSE.txt
    local format=pei-i386
    [ "$bits" = 64 ] && format=pei-x86-64
    for exe in "$work/zip/$top/coremap.exe" "$work/zip/$top/coremap-dump.exe"; do
        $triple-w64-mingw32-objdump -f "$exe" | grep -q "file format $format" ||
            { echo "$(basename "$exe") is not a $format program"; return 1; }
        # Everything but the system's own DLLs is linked in.
        $triple-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort > "$work/dlls"
        printf '%s\n' kernel32.dll msvcrt.dll > "$work/wanted"
        diff "$work/wanted" "$work/dlls" || { echo "$(basename "$exe") needs other DLLs than the above"; return 1; }
    done
    grep -q 'coremap.exe' "$readme" || { echo "README.txt does not say how to run coremap.exe"; return 1; }
    grep -q 'coremap-dump.exe' "$readme" || { echo "README.txt does not say how to run coremap-dump.exe"; return 1; }
    # The guide explains every line a Windows user sees: each label of the
    # hardware lines (a paragraph of its own), both values of OEM ID and
    # processor type, the reasons that the program gives for "not examined",
    # the note, and the affinity on Windows and under wine.
    local label reason
    [ -s "$work/expected" ] || return 1
    while read -r label; do
        grep -q "^$label" "$readme" || { echo "README.txt has no paragraph for the line '$label'"; return 1; }
    done < <(sed -n 's/^  \([A-Z][A-Za-z ]*:\) .*/\1/p' "$work/expected" | sort -u)
    for reason in "9 for x64" "0 for 32-bit x86" "8664 for x64" "586 (a Pentium" "not examined: REASON" \
        "no worker thread could be started" "the system did not let a thread run on it" \
        "its worker thread ran on another processor" "coremap: note:" "start /affinity" "taskset -c 0,1 wine coremap.exe"; do
        tr -d '\r' < "$readme" | tr -s ' \n' '  ' | grep -qF -- "$reason" || { echo "README.txt does not say '$reason'"; return 1; }
    done
    # Every line of the texts ends in CR LF, for any Windows editor; the
    # licence is the repository's.
    for text in "$readme" "$licence"; do
        perl -ne 'exit 1 unless /\r\n\z/' "$text" || { echo "$(basename "$text") has lines not ending in CR LF"; return 1; }
    done
    tr -d '\r' < "$licence" | cmp -s - "$ROOT/LICENSE" || { echo "LICENSE.txt is not the repository's LICENSE"; return 1; }
    cmp -s "$work/zip/$top/coremap.schema.json" "$schema" || { echo "coremap.schema.json is not doc/'s"; return 1; }
}

# The packaged program (BITS) under wine, from the unpacked folder: it needs
# no file beside it, and reports this machine's processors as the Linux
# program does. Both programs run in one wine prefix.
zip_program() {
    local bits=$1
    local exe
    unpack_zip && exe=$(ls "$work"/zip/*/coremap.exe) || return 1
    use_wine_prefix "$(wine_prefix)" "$work/wineboot.log"
    local result=0
    run "$ROOT/tests/cli/wine_run.sh" "$ROOT/tests/cli/wine_exec.sh" wine "$exe" || { echo "exit status $?"; cat "$work/err"; result=1; }
    wineserver -k > /dev/null 2>&1
    [ $result -eq 0 ] || return 1
    # The checker's comparison, as of the Windows build's own program: the
    # program's mask holds the first BITS processors only, and wine reports
    # every processor whatever the Linux affinity, so only the processors
    # that the Linux program visited are compared.
    "$checker" windows "$bits" "$work/out" "$work/expected" || return 1
}

# The packaged coremap-dump.exe (BITS) under wine records what the Linux
# coremap-dump records: the same CPUID answers processor by processor,
# in lines that end in CR LF (wine_run.sh checks them); only the system line
# differs, the Windows program's, and the nodes' memory and distances, which
# wine's kernel32 does not give (its memory call fails; Windows has no call
# for distances). Wine cannot pin to processors outside the Linux affinity,
# so the recording needs every processor online.
zip_dump() {
    local bits=$1
    local exe all oemid=0 type=586
    [ "$bits" = 64 ] && oemid=9 type=8664
    unpack_zip && exe=$(ls "$work"/zip/*/coremap-dump.exe) || return 1
    [ -s "$work/linux.dump" ] || { echo "no recording of the Linux coremap-dump"; return 1; }
    all=$(printf '0x%x' $(( (1 << (online - 1)) * 2 - 1 )))
    use_wine_prefix "$(wine_prefix)" "$work/wineboot.log"
    local result=0
    run "$ROOT/tests/cli/wine_run.sh" "$ROOT/tests/cli/wine_exec.sh" wine "$exe" || { echo "exit status $?"; cat "$work/err"; result=1; }
    wineserver -k > /dev/null 2>&1
    [ $result -eq 0 ] || return 1
    grep -q "^system oemid=$oemid processors=$online pagesize=$(getconf PAGESIZE) type=$type mask=$all\$" "$work/out" ||
        { echo "system line: $(grep '^system' "$work/out")"; return 1; }
    local unlike='/^system\|^#/d; /^node /s/ \(memory\|distances\) [^ ]*//g'
    diff <(sed "$unlike" "$work/linux.dump") <(sed "$unlike" "$work/out") ||
        { echo "the Windows recording differs from the Linux one"; return 1; }
}

# The Linux recording, and whether a Windows one can be compared with it:
# the program's mask holds BITS processors at most, and wine cannot pin to
# processors outside the Linux affinity. Wine, like the Linux program,
# counts the processors online: those taken offline are no part of either.
run "$build/coremap-dump" && cp "$work/out" "$work/linux.dump"
online=$(getconf _NPROCESSORS_ONLN)
for bits in 32 64; do
    if [ "$online" -gt "$bits" ]; then
        test_lack_prereq "MACHINE_$bits" "more than $bits processors, more than the program's mask holds"
    elif ! grep -q "^system .* mask=$(printf '0x%x' $(( (1 << (online - 1)) * 2 - 1 )))\$" "$work/linux.dump"; then
        test_lack_prereq "MACHINE_$bits" "the Linux affinity is not every processor online, from 0 up"
    else
        test_set_prereq "MACHINE_$bits"
    fi
done

for target in "i686 32" "x86_64 64"; do
    read -r triple bits <<< "$target"
    zip=
    if test_have_prereq MINGW; then
        rm -rf "$(preset_dir "windows-$triple")/packages"
        preset_build "windows-$triple" all packages && zip=$(preset_dir "windows-$triple")/packages/coremap-$version-win$bits.zip
    fi
    test_case --prereq MINGW "zip-win$bits" windows_zip "$triple" "$bits"
    test_case --prereq MINGW,WINE "zip-win$bits-program" zip_program "$bits"
    test_case --prereq MINGW,WINE,MACHINE_$bits "zip-win$bits-dump" zip_dump "$bits"
done
