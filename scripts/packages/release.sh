# scripts/release: the six files of a release in one folder with one
# SHA256SUMS, which checks every one of them as the README says to.

release_files=(coremap-$version.tar.gz coremap_${version}_amd64.deb coremap-$version-1.x86_64.rpm
    coremap-$version-linux-x86_64.tar.gz coremap-$version-win32.zip coremap-$version-win64.zip)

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
