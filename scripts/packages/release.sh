# scripts/release: the six files of a release in one folder with one
# SHA256SUMS, which checks every one of them as the README says to.

release_files=(coremap-$version.tar.gz coremap_${version}_amd64.deb coremap-$version-1.x86_64.rpm
    coremap-$version-linux-x86_64.tar.gz coremap-$version-win32.zip coremap-$version-win64.zip)

# A package left by an earlier build in a build's packages/, and one of an
# earlier release in the release folder, each named as a package of this
# version: the release neither holds nor lists them, nor does the build's
# SHA256SUMS. They are put there before the stage's release is made.
stale_packages=(build-release/packages/coremap_${version}_i386.deb build-windows-x86_64/packages/coremap-$version-win64-debug.zip
    build-dist/coremap-$version-1.i686.rpm)
release_stale() {
    local stale name result=0
    for stale in "${stale_packages[@]}"; do
        mkdir -p "$ROOT/$(dirname "$stale")" && echo stale > "$ROOT/$stale" || return 1
    done
    rm -f "$work/release-made"
    release_made || return 1
    for stale in "${stale_packages[@]}"; do
        name=$(basename "$stale")
        [ ! -e "$ROOT/build-dist/$name" ] || { echo "the release holds $name"; result=1; }
        ! grep -q " $name\$" "$ROOT/build-dist/SHA256SUMS" "$ROOT/$(dirname "$stale")/SHA256SUMS" 2> /dev/null ||
            { echo "a SHA256SUMS lists $name"; result=1; }
    done
    return $result
}
test_case --prereq MINGW release-stale release_stale

# The release folder holds the six files, each the same as its build's, and
# a SHA256SUMS that lists them and nothing else. A download of them all,
# and one of the .deb alone, passes the README's check; with one byte of
# any one of them changed, the check fails and names that file alone.
release_checksums() {
    release_made || return 1
    local dir=$ROOT/build-dist download=$work/download file check result=0
    check=$(sed -n 's/^    \(sha256sum -c .*SHA256SUMS\)$/\1/p' "$ROOT/README.md")
    [ -n "$check" ] || { echo "the README gives no sha256sum -c command"; return 1; }
    (cd "$dir" && ls) | diff <(printf '%s\n' "${release_files[@]}" SHA256SUMS | LC_ALL=C sort) - ||
        { echo "the release folder (>) holds other files than the six and SHA256SUMS (<)"; return 1; }
    sed 's/^[0-9a-f]\{64\}  //' "$dir/SHA256SUMS" | diff <(printf '%s\n' "${release_files[@]}" | LC_ALL=C sort) - ||
        { echo "SHA256SUMS (>) lists other files than the six (<)"; return 1; }
    for file in "$build/packages/coremap_${version}_amd64.deb" "$build/packages/coremap-$version-1.x86_64.rpm" \
        "$build/packages/coremap-$version-linux-x86_64.tar.gz" "$release" \
        "$ROOT/build-windows-i686/packages/coremap-$version-win32.zip" \
        "$ROOT/build-windows-x86_64/packages/coremap-$version-win64.zip"; do
        cmp -s "$file" "$dir/$(basename "$file")" || { echo "$(basename "$file") is not its build's"; result=1; }
    done
    rm -rf "$download" && mkdir "$download" && cp "$dir/SHA256SUMS" "$dir/coremap_${version}_amd64.deb" "$download/" ||
        return 1
    (cd "$download" && eval "$check") > "$work/check" 2>&1 &&
        [ "$(cat "$work/check")" = "coremap_${version}_amd64.deb: OK" ] ||
        { cat "$work/check"; echo "the check of the .deb alone fails"; return 1; }
    cp "$dir"/* "$download/" || return 1
    (cd "$download" && eval "$check") > "$work/check" 2>&1 && [ "$(grep -c ': OK$' "$work/check")" = 6 ] ||
        { cat "$work/check"; echo "the check of the whole release fails"; return 1; }
    cat "$work/check"
    local damaged
    for damaged in "${release_files[@]}"; do
        cp "$dir/$damaged" "$download/$damaged" || return 1
        # One byte in the middle, its lowest bit flipped.
        perl -e 'open my $f, "+<", $ARGV[0] or die; binmode $f; my $at = int((-s $f) / 2);
            seek $f, $at, 0; read $f, my $byte, 1; seek $f, $at, 0; print $f chr(ord($byte) ^ 1); close $f' \
            "$download/$damaged" || return 1
        if (cd "$download" && eval "$check") > "$work/check" 2>&1; then
            echo "$damaged damaged: the check passes"
            result=1
        elif ! grep -qx "$damaged: FAILED" "$work/check" || [ "$(grep -c ': OK$' "$work/check")" != 5 ]; then
            cat "$work/check"
            echo "$damaged damaged: the check does not name it alone"
            result=1
        fi
        cp "$dir/$damaged" "$download/$damaged" || return 1
    done
    return $result
}
test_case --prereq MINGW release release_checksums

# The SHA256SUMS that the packages target writes beside each build's
# packages: a line for each package of that build and no other, which
# sha256sum -c passes.
build_checksums() {
    local row folder result=0
    for row in "build-release coremap-$version-1.x86_64.rpm coremap-$version-linux-x86_64.tar.gz coremap_${version}_amd64.deb" \
        "build-windows-i686 coremap-$version-win32.zip" "build-windows-x86_64 coremap-$version-win64.zip"; do
        folder=${row%% *}
        [ -s "$ROOT/$folder/packages/SHA256SUMS" ] || { echo "no $folder/packages/SHA256SUMS"; result=1; continue; }
        sed 's/^[0-9a-f]\{64\}  //' "$ROOT/$folder/packages/SHA256SUMS" | diff <(tr ' ' '\n' <<< "${row#* }") - ||
            { echo "$folder/packages/SHA256SUMS (>) lists other packages than those made (<)"; result=1; continue; }
        (cd "$ROOT/$folder/packages" && sha256sum --quiet -c SHA256SUMS) || result=1
    done
    return $result
}
test_case --prereq MINGW build-checksums build_checksums
[ ! -s "$ROOT/build-dist/SHA256SUMS" ] || { echo "build-dist/SHA256SUMS:"; sed 's/^/    /' "$ROOT/build-dist/SHA256SUMS"; }

# The release names one version throughout, the one that --version prints,
# in each place where a user or a packager reads it: one line each, "what
# it is: the command that prints the version there". The man pages are
# dated by the newest changelog entry, and the changelog names every option
# that --help names (--help and --version came with the first release).
release_version() {
    local line what found result=0 date option
    while read -r line; do
        what=${line%%: *}
        found=$(eval "${line#*: }" 2>&1)
        [ "$found" = "$version" ] || { echo "$what names version '$found', not $version"; result=1; }
    done <<'EOF_VERSIONS'
doc/changelog's newest entry: dpkg-parsechangelog -l "$ROOT/doc/changelog" -SVersion
debian/changelog's newest entry: dpkg-parsechangelog -l "$ROOT/debian/changelog" -SVersion
the .deb's changelog: dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/coremap/changelog.gz | gzip -dc | dpkg-parsechangelog -l - -SVersion
the RPM's newest changelog entry: rpm -qp --changelog "$rpm" | sed -n '1s/^\* .* - \(.*\)-1$/\1/p'
coremap.spec's Version: sed -n 's/^Version: *//p' "$ROOT/coremap.spec"
coremap.spec's newest changelog entry: sed -n '/^%changelog$/,$s/^\* .* - \(.*\)-1$/\1/p' "$ROOT/coremap.spec" | head -1
coremap(1)'s title: sed -n '1s/^\.TH COREMAP 1 "[^"]*" "coremap \(.*\)" .*/\1/p' "$ROOT/doc/coremap.1"
coremap-dump(1)'s title: sed -n '1s/^\.TH COREMAP-DUMP 1 "[^"]*" "coremap \(.*\)" .*/\1/p' "$ROOT/doc/coremap-dump.1"
the README's coremap --version: sed -n 's/^    coremap --version  *coremap //p' "$ROOT/README.md"
EOF_VERSIONS
    date=$(date -u -d "$(dpkg-parsechangelog -l "$ROOT/doc/changelog" -SDate)" +%F) || return 1
    for page in coremap.1 coremap-dump.1; do
        head -1 "$ROOT/doc/$page" | grep -q "^\.TH [A-Z-]* 1 \"$date\" " ||
            { echo "doc/$page is not dated $date, the newest changelog entry's day: $(head -1 "$ROOT/doc/$page")"; result=1; }
    done
    run "$build/coremap" --help || return 1
    for option in $(grep -o -- '--[a-z-]*' "$work/out" | grep -vx -e --help -e --version | sort -u); do
        grep -q -- "$option\b" "$ROOT/doc/changelog" || { echo "the changelog does not name $option"; result=1; }
    done
    return $result
}
test_case release-version release_version
