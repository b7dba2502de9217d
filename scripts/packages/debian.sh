# The Debian package: cpack's .deb, its contents, lintian's verdict and a
# round trip through apt; the binary and the source package that
# dpkg-buildpackage makes from the source release, with lintian's verdicts.

debian_package() {
    [ -f "$deb" ] || { echo "no $deb made"; return 1; }
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$work/contents"
    printf './usr/%s\n' "${deb_files[@]}" | sort > "$work/wanted"
    diff "$work/wanted" "$work/contents" || { echo "package contents differ from the above"; return 1; }
    for program in coremap coremap-dump; do
        dpkg-deb -c "$deb" | grep -q "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" ||
            { echo "usr/bin/$program is not an executable owned by root"; return 1; }
    done
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/coremap/coremap.schema.json | cmp - "$schema" ||
        { echo "the package's schema is not doc/'s"; return 1; }
    [ "$(dpkg-deb -f "$deb" Package)" = coremap ] || { echo "package name $(dpkg-deb -f "$deb" Package)"; return 1; }
    [ -z "$(dpkg-deb -f "$deb" Depends)" ] || { echo "a static program depends on: $(dpkg-deb -f "$deb" Depends)"; return 1; }
}
test_case deb debian_package

# Lintian, Debian's package checker: no error and no warning. Its output is
# shown in full, with the explanations.
lintian_verdict() {
    [ -f "$deb" ] || { echo "no package to check"; return 1; }
    lintian --info --display-info --fail-on error,warning "$deb" > "$work/lintian" 2>&1
    local code=$?
    cat "$work/lintian"
    grep -q '^[EW]: ' "$work/lintian" && return 1
    return $code
}
test_case lintian lintian_verdict

# Installed and removed with apt, as a user would, when no coremap package
# is on this machine already (one of the user's own is left alone).
apt_round_trip() {
    local apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" > "$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; return 1; }
    local result=0
    programs_report /usr/bin "the installed package's /usr/bin" || result=1
    [ "$(command -v coremap)" = /usr/bin/coremap ] || { echo "coremap on PATH is $(command -v coremap)"; result=1; }
    [ "$(command -v coremap-dump)" = /usr/bin/coremap-dump ] ||
        { echo "coremap-dump on PATH is $(command -v coremap-dump)"; result=1; }
    for page in coremap coremap-dump; do
        [ "$(man -w $page 2> /dev/null)" = /usr/share/man/man1/$page.1.gz ] ||
            { echo "man -w $page: $(man -w $page 2>&1)"; result=1; }
    done
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge coremap > "$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; return 1; }
    ! dpkg-query -W -f='${Status}' coremap 2> /dev/null | grep -q installed ||
        { echo "still installed after purge"; return 1; }
    for f in "${deb_files[@]}"; do
        [ ! -e "/usr/$f" ] || { echo "/usr/$f left behind"; result=1; }
    done
    return $result
}
test_case --prereq ROOT apt apt_round_trip

# The release unpacked is a Debian source tree: dpkg-buildpackage builds the
# binary package with Debian's build flags and runs the tests. lintian
# finds no error and no warning in it; it holds cpack's .deb's files with
# the same modes, and but for the programs the same bytes; its programs
# are static and report as the build's do.
debian_build() {
    local dir=$work/debian
    rm -rf "$dir" && mkdir "$dir" && tar -xzf "$release" -C "$dir" || return 1
    local source=$dir/coremap-$version
    (cd "$source" && unset SOURCE_DATE_EPOCH && offline dpkg-buildpackage -us -uc -b) > "$dir/log" 2>&1 ||
        { tail -40 "$dir/log"; return 1; }
    local built=$dir/coremap_${version}_$(dpkg --print-architecture).deb
    local changes=$dir/coremap_${version}_$(dpkg --print-architecture).changes
    [ -f "$built" ] && [ -f "$changes" ] || { ls "$dir"; echo "no coremap .deb and .changes made"; return 1; }
    grep -q '^100% tests passed' "$dir/log" || { echo "the tests did not run, or failed"; return 1; }
    # Each of Debian's flags on the lines that compile and link the program.
    local flag compile link
    compile=$(grep -e '-o CMakeFiles/coremap.dir/src/driver/main.cpp.o -c' "$dir/log")
    link=$(grep -e '-o coremap ' "$dir/log")
    for flag in $(cd "$source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) \
        $(cd "$source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS); do
        grep -qF -e " $flag " <<< "$compile " || { echo "main.cpp is compiled without $flag: $compile"; return 1; }
    done
    for flag in $(cd "$source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS) -static; do
        grep -qF -e " $flag " <<< "$link " || { echo "coremap is linked without $flag: $link"; return 1; }
    done
    lintian --info --display-info --fail-on error,warning "$changes" > "$dir/lintian" 2>&1
    local code=$?
    echo "lintian $(basename "$changes"):"
    cat "$dir/lintian"
    grep -q '^[EW]: ' "$dir/lintian" && return 1
    [ $code -eq 0 ] || return 1
    deb_fixed "$built" "$changelog_time" || return 1
    # Side by side: this package's entries and cpack's, modes, owners, names.
    dpkg-deb -c "$built" | awk '$6 != "./" { print $1, $2, $6 }' > "$dir/ours"
    dpkg-deb -c "$deb" | awk '$6 != "./" { print $1, $2, $6 }' > "$dir/cpack"
    echo "dpkg-buildpackage's .deb | cpack's .deb:"
    diff -y -W 150 "$dir/ours" "$dir/cpack" || { echo "the entries differ"; return 1; }
    # The same bytes but for the programs, which another compiler's flags make.
    diff <(dpkg-deb -I "$built" md5sums | grep -v ' usr/bin/') <(dpkg-deb -I "$deb" md5sums | grep -v ' usr/bin/') ||
        { echo "files other than the programs differ"; return 1; }
    local field
    for field in Package Version Architecture Section Priority Maintainer Depends Description; do
        [ "$(dpkg-deb -f "$built" "$field")" = "$(dpkg-deb -f "$deb" "$field")" ] ||
            { echo "$field: $(dpkg-deb -f "$built" "$field") | $(dpkg-deb -f "$deb" "$field")"; return 1; }
    done
    rm -rf "$dir/root" && dpkg-deb -x "$built" "$dir/root" || return 1
    programs_report "$dir/root/usr/bin" "dpkg-buildpackage's usr/bin"
}
test_case debian-build debian_build

# The source package, as a distribution uploads it: dpkg-buildpackage -S
# makes it from the unpacked release, and lintian finds no error and no
# warning in it (a symbolic link for debian/changelog or debian/copyright
# would be one).
debian_source() {
    local dir=$work/debian-source
    rm -rf "$dir" && mkdir "$dir" && tar -xzf "$release" -C "$dir" || return 1
    (cd "$dir/coremap-$version" && unset SOURCE_DATE_EPOCH && offline dpkg-buildpackage -us -uc -S) > "$dir/log" 2>&1 ||
        { tail -40 "$dir/log"; return 1; }
    local changes=$dir/coremap_${version}_source.changes
    [ -f "$changes" ] && [ -f "$dir/coremap_$version.dsc" ] || { ls "$dir"; echo "no .dsc and _source.changes made"; return 1; }
    lintian --info --display-info --fail-on error,warning "$changes" > "$dir/lintian" 2>&1
    local code=$?
    echo "lintian $(basename "$changes"):"
    cat "$dir/lintian"
    grep -q '^[EW]: ' "$dir/lintian" && return 1
    [ $code -eq 0 ]
}
test_case debian-source debian_source

# debian/changelog and debian/copyright are files of their own in the
# Debian source tree, and the same as doc/'s, which the other packages and
# the build read. The package is built for amd64 alone: no 32-bit Linux
# program is built or tested.
debian_files() {
    local file result=0
    [ "$(sed -n 's/^Architecture: //p' "$ROOT/debian/control")" = amd64 ] ||
        { echo "debian/control: Architecture: $(sed -n 's/^Architecture: //p' "$ROOT/debian/control")"; result=1; }
    for file in changelog copyright; do
        [ -f "$ROOT/debian/$file" ] && [ ! -L "$ROOT/debian/$file" ] || { echo "debian/$file is not a file"; result=1; }
        cmp "$ROOT/debian/$file" "$ROOT/doc/$file" || { echo "debian/$file differs from doc/$file"; result=1; }
    done
    return $result
}
test_case debian-files debian_files
