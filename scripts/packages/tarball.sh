# The portable tarball: one folder of the version's name with the two
# programs, their man pages, the readme and the licence, owned by root with
# the modes a user expects; unpacked anywhere, the programs run from it.
tarball_package() {
    local tarball top
    tarball=$(ls "$build"/packages/coremap-*-linux-x86_64.tar.gz 2> /dev/null | head -1)
    [ -n "$tarball" ] || { echo "no coremap-*-linux-x86_64.tar.gz made"; return 1; }
    top=$(basename "$tarball" .tar.gz)
    tar -tvzf "$tarball" | awk '{print $1, $2, $6}' | sort -k3 > "$work/contents"
    printf '%s\n' "drwxr-xr-x 0/0 $top/" "-rw-r--r-- 0/0 $top/LICENSE" "-rw-r--r-- 0/0 $top/README" \
        "-rwxr-xr-x 0/0 $top/coremap" "-rwxr-xr-x 0/0 $top/coremap-dump" "-rw-r--r-- 0/0 $top/coremap-dump.1" \
        "-rw-r--r-- 0/0 $top/coremap.1" "-rw-r--r-- 0/0 $top/coremap.schema.json" | sort -k3 > "$work/wanted"
    diff "$work/wanted" "$work/contents" || { echo "tarball contents differ from the above"; return 1; }
    rm -rf "$work/tarball" && mkdir "$work/tarball" && tar -xzf "$tarball" -C "$work/tarball" || return 1
    local unpacked=$work/tarball/$top
    cmp -s "$unpacked/LICENSE" "$ROOT/LICENSE" && cmp -s "$unpacked/coremap.1" "$ROOT/doc/coremap.1" &&
        cmp -s "$unpacked/coremap.schema.json" "$schema" ||
        { echo "LICENSE, coremap.1 or coremap.schema.json is not the repository's"; return 1; }
    # The readme is the users' one, which says how to run what is there.
    cmp -s "$unpacked/README" "$ROOT/doc/README-linux.txt" || { echo "README is not doc/README-linux.txt"; return 1; }
    grep -q '^ *\./coremap-dump > my-machine\.dump$' "$unpacked/README" ||
        { echo "README does not say to run ./coremap-dump > my-machine.dump"; return 1; }
    # The programs are those of the other packages.
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/coremap | cmp -s - "$unpacked/coremap" ||
        { echo "the tarball's coremap is not the Debian package's"; return 1; }
    programs_report "$unpacked" "the tarball's $top" || return 1
    MANWIDTH=80 man --warnings=w -l "$unpacked/coremap.1" > /dev/null 2> "$work/warnings" && [ ! -s "$work/warnings" ] ||
        { cat "$work/warnings"; return 1; }
}
test_case tarball tarball_package
