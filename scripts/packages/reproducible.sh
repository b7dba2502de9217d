# Every package and program built a second time and compared byte for
# byte; the metadata that makes them so, checked in each package itself.

test_case metadata packages_fixed

# The check of a gzip's header, on gzips made to keep what it refuses, one
# line each, "how the file is made: accepted or refused" (a time alone is
# written into a header without one; a name alone is a kept one with its
# time cleared); then every gzip inside the packages, their man pages and
# changelog, passes it.
gzip_headers() {
    local line how verdict file result=0
    printf 'coremap\n' > "$work/plain"
    while read -r line; do
        how=${line%%: *} verdict=${line#*: }
        (cd "$work" && eval "$how") > "$work/made.gz" || return 1
        if gzip_fixed "$work/made.gz" > /dev/null; then
            [ "$verdict" = accepted ] || { echo "$how: accepted"; result=1; }
        else
            [ "$verdict" = refused ] || { echo "$how: refused"; result=1; }
        fi
    done <<'EOF_GZIPS'
gzip -9nc plain: accepted
gzip -9n < plain: accepted
gzip -9c plain: refused
gzip -9c plain | perl -0777 -pe 'substr($_, 4, 4) = "\0\0\0\0"': refused
gzip -9nc plain | perl -0777 -pe 'substr($_, 4, 4) = "\1\0\0\0"': refused
EOF_GZIPS
    unpack "$deb" "$work/deb-files" && unpack "$rpm" "$work/rpm-files" || return 1
    while read -r file; do
        gzip_fixed "$file" || result=1
    done < <(find "$work/deb-files" "$work/rpm-files" -name '*.gz')
    return $result
}
test_case gzip-headers gzip_headers

# The tests build's programs, which the other stages run (the Windows
# programs are compared with its coremap, the guests boot with its
# programs), are the release build's, byte for byte: one set of flags makes
# both, whatever the tests build adds beside them.
tests_programs() {
    local program result=0
    for program in coremap coremap-dump; do
        cmp "$(preset_dir release)/$program" "$(preset_dir tests)/$program" ||
            { echo "$program: the release build's is not the tests build's"; result=1; }
    done
    return $result
}
test_case tests-programs tests_programs

# What each build makes: the release, and the programs in it as linked.
built=(build-dist/SHA256SUMS build-dist/coremap-$version.tar.gz build-dist/coremap_${version}_amd64.deb
    build-dist/coremap-$version-1.x86_64.rpm build-dist/coremap-$version-linux-x86_64.tar.gz
    build-dist/coremap-$version-win32.zip build-dist/coremap-$version-win64.zip
    build-release/coremap build-release/coremap-dump build-windows-i686/coremap.exe build-windows-i686/coremap-dump.exe
    build-windows-x86_64/coremap.exe build-windows-x86_64/coremap-dump.exe)

# The second build: a clone of this commit with the working tree's changes
# in a folder of another length, at least a few seconds after the first,
# with umask 077, in another time zone, and with Makefiles where the first
# build has Ninja.
second=$work/second-clone-in-a-folder-of-another-length
[ ${#second} -ne ${#ROOT} ] || second=${second}x
second_build() {
    clone_with_changes "$second" || return 1
    sleep 3
    (umask 077 && export TZ=IST-5:30 && bash "$second/scripts/release" -G "Unix Makefiles") > "$work/second.log" 2>&1 ||
        { tail -30 "$work/second.log"; return 1; }
}

# Both builds byte for byte the same, every package and program.
reproducible() {
    git -C "$ROOT" rev-parse --git-dir > /dev/null 2>&1 || { echo "$ROOT is not a git clone"; return 1; }
    release_made && second_build || return 1
    local file folder result=0
    # The second build is made with the generator that it asks for.
    for folder in build-release build-windows-i686 build-windows-x86_64; do
        grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$ROOT/$folder/CMakeCache.txt" ||
            { echo "$folder: the first build is not made with Ninja"; result=1; }
        grep -qx 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "$second/$folder/CMakeCache.txt" ||
            { echo "$folder: the second build is not made with the Makefiles it asks for"; result=1; }
    done
    # Made under umask 077, the release is readable by all all the same.
    find "$second/build-dist" -type f ! -perm 0644 -printf '%M %p\n' | grep . &&
        { echo "files of the release above not of mode 644"; result=1; }
    for file in "${built[@]}"; do
        [ -f "$ROOT/$file" ] || { echo "$file: not made by the first build"; result=1; continue; }
        [ -f "$second/$file" ] || { echo "$file: not made by the second build"; result=1; continue; }
        # No build's folder is named in a program.
        case $file in
        build-dist/*) ;;
        *) ! grep -aqF -e "$ROOT" -e "$second" "$ROOT/$file" "$second/$file" || { echo "$file names its folder"; result=1; } ;;
        esac
        if cmp "$ROOT/$file" "$second/$file"; then
            echo "same: $file"
        else
            explain_difference "$ROOT/$file" "$second/$file"
            result=1
        fi
    done
    return $result
}
test_case --prereq MINGW reproducible reproducible
if [ -d "$second" ]; then
    echo "built twice, in $ROOT and in $second (SHA256, and whether the second build's is the same):"
    for file in "${built[@]}"; do
        [ -f "$ROOT/$file" ] && [ -f "$second/$file" ] || continue
        first_sum=$(sha256sum < "$ROOT/$file" | cut -d' ' -f1) second_sum=$(sha256sum < "$second/$file" | cut -d' ' -f1)
        [ "$first_sum" = "$second_sum" ] && second_sum=same
        printf '    %s %s %s\n' "$first_sum" "$second_sum" "$file"
    done
fi
