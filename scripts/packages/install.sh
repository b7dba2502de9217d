# cmake --install into a new prefix: its files and their modes, its
# programs, and the man pages rendered by groff and man without warnings.

# Installs with umask 077, into $work/prefix, which does not exist yet;
# once, for every case that reads it.
install_once() {
    [ -d "$work/prefix" ] || (umask 077 && cmake --install "$build" --prefix "$work/prefix") > "$work/install.log" 2>&1 ||
        { cat "$work/install.log"; rm -rf "$work/prefix"; return 1; }
}

# Every folder the install makes is open to all, as the files are.
installed_program() {
    local prefix=$work/prefix
    install_once || return 1
    (cd "$prefix" && find . -type f | sed 's|^\./||' | sort) > "$work/contents"
    printf '%s\n' "${installed_files[@]}" | sort > "$work/wanted"
    diff "$work/wanted" "$work/contents" || { echo "installed files differ from the above"; return 1; }
    find "$prefix" -type d ! -perm 0755 -printf '%M %p\n' | grep . && { echo "folders of another mode than 755"; return 1; }
    find "$prefix" -type f ! -perm 0644 ! -perm 0755 -printf '%M %p\n' | grep . && { echo "files of another mode"; return 1; }
    cmp "$schema" "$prefix/share/doc/coremap/coremap.schema.json" || { echo "the installed schema is not doc/'s"; return 1; }
    programs_report "$prefix/bin" "the install's bin"
}
test_case install installed_program

# Renders the installed, compressed page $1 to $work/page; any warning of
# groff or man fails, and so does a missing section of those that follow.
man_page() {
    local page=$work/prefix/share/man/man1/$1
    shift
    install_once || return 1
    gzip -t "$page" || { echo "$page is not gzip-compressed"; return 1; }
    zcat "$page" | groff -ww -man -Tutf8 -z 2> "$work/warnings" || return 1
    [ ! -s "$work/warnings" ] || { cat "$work/warnings"; return 1; }
    MANWIDTH=80 man --warnings=w -l "$page" > "$work/page" 2> "$work/warnings" || return 1
    [ ! -s "$work/warnings" ] || { cat "$work/warnings"; return 1; }
    for section in "$@"; do
        grep -qx "$section" "$work/page" || { echo "no section $section in the rendered page"; return 1; }
    done
}
coremap_page() {
    man_page coremap.1.gz NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT EXAMPLE "KEY WAIT" "EXIT STATUS" LIMITS \
        "UNDER WINE" "REPORTING BUGS" COPYRIGHT "SEE ALSO" || return 1
    # What a bug report needs, as the page says it.
    sed -n '/^REPORTING BUGS$/,/^[A-Z]/p' "$work/page" | grep -q 'coremap-dump > my-machine.dump' ||
        { echo "REPORTING BUGS does not say to run coremap-dump > my-machine.dump"; return 1; }
}
test_case man-page coremap_page
test_case man-page-dump man_page coremap-dump.1.gz NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" EXAMPLE \
    NOTES "REPORTING BUGS" COPYRIGHT "SEE ALSO"
