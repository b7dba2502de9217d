# The RPMs: cpack's, its contents, rpmlint's verdict and an install into a
# root of its own; those that rpmbuild -ta makes from the source release,
# twice, in two folders under two umasks, the same bytes.

# cpack's RPM: the files of the install, owned by root, the licence (in
# /usr/share/licenses, where rpm keeps licences), the documentation and the
# changelog marked as such, and nothing required that rpm itself does not
# provide.
rpm_files=("${installed_files[@]/#share\/doc\/coremap\/copyright/share/licenses/coremap/copyright}")
rpm_package() {
    [ -f "$rpm" ] || { echo "no $rpm made"; return 1; }
    rpm -qpl "$rpm" | grep -v -e '^/usr/share/doc/coremap$' -e '^/usr/share/licenses/coremap$' | sort > "$work/contents"
    printf '/usr/%s\n' "${rpm_files[@]}" | sort > "$work/wanted"
    diff "$work/wanted" "$work/contents" || { echo "RPM contents differ from the above"; return 1; }
    rpm -qp --dump "$rpm" | awk '$6 != "root" || $7 != "root" {print; bad = 1} END {exit bad}' ||
        { echo "files above not owned by root"; return 1; }
    for program in coremap coremap-dump; do
        rpm -qp --dump "$rpm" | grep -q "^/usr/bin/$program .* 0100755 root root " ||
            { echo "/usr/bin/$program is not an executable of mode 0755"; return 1; }
    done
    [ "$(rpm -qp --qf '%{NAME} %{VERSION} %{LICENSE}' "$rpm")" = "coremap $(sed -n 's/^coremap \(.*\)$/\1/p' "$work/version") MIT" ] ||
        { echo "name, version, licence: $(rpm -qp --qf '%{NAME} %{VERSION} %{LICENSE}' "$rpm")"; return 1; }
    [ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/licenses/coremap/copyright ] ||
        { echo "licence files: $(rpm -qp --licensefiles "$rpm")"; return 1; }
    rpm -qp --docfiles "$rpm" | sort > "$work/docs"
    printf '%s\n' /usr/share/doc/coremap/changelog.gz /usr/share/doc/coremap/coremap.schema.json \
        /usr/share/man/man1/coremap-dump.1.gz /usr/share/man/man1/coremap.1.gz | diff - "$work/docs" || { echo "documentation files differ from the above"; return 1; }
    rpm -qp --changelog "$rpm" | grep -q "^\* .* - $(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm")\$" ||
        { echo "no changelog entry of this version"; rpm -qp --changelog "$rpm"; return 1; }
    rpm -qp --requires "$rpm" | grep -v '^rpmlib(' && { echo "a static program requires the above"; return 1; }
    return 0
}
test_case rpm rpm_package

# Plain rpmlint, with no settings of the project's, on the files given: its
# output, shown in full, and every finding one of those that
# doc/rpmlint.toml lists, each with why it stays.
rpmlint_plain() {
    local out=$work/rpmlint filters finding result=0
    rpmlint "$@" > "$out" 2>&1
    cat "$out"
    grep -q ' packages and [0-9]* specfiles checked' "$out" || { echo "rpmlint checked nothing"; return 1; }
    filters=$(sed -n 's/^    "\(.*\)",$/\1/p' "$ROOT/doc/rpmlint.toml")
    [ -n "$filters" ] || { echo "doc/rpmlint.toml lists no finding"; return 1; }
    while read -r finding; do
        grep -qE -f <(printf '%s\n' "$filters") <<< "$finding" || { echo "not a finding of doc/rpmlint.toml: $finding"; result=1; }
    done < <(grep ': [EW]: ' "$out")
    return $result
}
rpmlint_verdict() {
    [ -f "$rpm" ] || { echo "no package to check"; return 1; }
    rpmlint_plain "$rpm"
}
test_case rpmlint rpmlint_verdict

# Installed into an empty root with an RPM database of its own, without
# --nodeps: the package needs nothing there. Its programs run from the root,
# rpm verifies what it installed, and the removal leaves no file.
rpm_root() {
    [ -f "$rpm" ] || { echo "no package to install"; return 1; }
    local root=$work/rpmroot
    rpm --root "$root" --initdb && rpm --root "$root" -i "$rpm" || return 1
    rpm --root "$root" -V coremap || { echo "rpm -V finds the files above changed"; return 1; }
    cmp "$schema" "$root/usr/share/doc/coremap/coremap.schema.json" || { echo "the RPM's schema is not doc/'s"; return 1; }
    programs_report "$root/usr/bin" "the RPM's usr/bin" || return 1
    rpm --root "$root" -e coremap || return 1
    local left
    left=$(cd "$root" && find usr -type f 2> /dev/null)
    [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}
test_case rpm-root rpm_root

# rpmbuild -ta on the source release in folder $1 under umask $2, the
# release copied there under that umask (a download readable by its owner
# alone), with no network and at most 8 jobs; the log in $1/log.
rpmbuild_release() {
    local dir=$1 mask=$2
    rm -rf "$dir" && mkdir "$dir" || return 1
    (
        umask "$mask" && cp "$release" "$dir/" && cd "$dir" && unset SOURCE_DATE_EPOCH &&
            offline rpmbuild --define "_topdir $dir/top" --define "_smp_build_ncpus $(($(nproc) < 8 ? $(nproc) : 8))" \
                --nodeps -ta "coremap-$version.tar.gz"
    ) > "$dir/log" 2>&1 || { tail -40 "$dir/log"; return 1; }
}

# The spec file in the release: rpmbuild -ta builds the binary and the
# source RPM (--nodeps, as this system's packages are not in rpm's
# database) and runs the tests in %check. Plain rpmlint finds nothing in
# the spec or either package but what doc/rpmlint.toml lists (an
# unstripped program would be a finding). The RPM holds cpack's files,
# licence, documentation and changelog, records the changelog's time and
# no build host, installs into a root of its own and its programs run
# there.
rpm_dir=$work/rpmbuild
rpm_build() {
    local dir=$rpm_dir
    rpmbuild_release "$dir" 022 || return 1
    local binary=$dir/top/RPMS/x86_64/coremap-$version-1.x86_64.rpm source=$dir/top/SRPMS/coremap-$version-1.src.rpm
    [ -f "$binary" ] && [ -f "$source" ] || { find "$dir/top" -name '*.rpm'; echo "no binary and source RPM made"; return 1; }
    grep -q '^100% tests passed, 0 tests failed out of' "$dir/log" || { echo "%check ran no test, or one failed"; return 1; }
    tar -xzf "$release" -O "coremap-$version/coremap.spec" > "$dir/coremap.spec" || return 1
    echo "rpmlint coremap.spec $(basename "$source") $(basename "$binary"):"
    rpmlint_plain "$dir/coremap.spec" "$source" "$binary" || return 1
    [ "$(rpm -qp --qf '[%{EXCLUSIVEARCH} ]' "$source")" = "x86_64 " ] ||
        { echo "built for: $(rpm -qp --qf '[%{EXCLUSIVEARCH} ]' "$source"), not x86_64 alone"; return 1; }
    [ "$(rpm -qpl "$source" | sort | paste -sd' ')" = "coremap-$version.tar.gz coremap.spec" ] ||
        { echo "the source RPM holds: $(rpm -qpl "$source")"; return 1; }
    local query
    for query in -l --docfiles --licensefiles --changelog --qf='%{NAME} %{VERSION} %{RELEASE} %{LICENSE} %{SUMMARY}\n'; do
        diff <(rpm -qp "$query" "$rpm" 2>&1) <(rpm -qp "$query" "$binary" 2>&1 | grep -v '^/usr/lib/\.build-id\(/\|$\)') ||
            { echo "rpm -qp $query: cpack's RPM (<) and rpmbuild's (>) differ"; return 1; }
    done
    rpm_fixed "$binary" "$changelog_time" && rpm_fixed "$source" "$changelog_time" || return 1
    local root=$dir/root
    rpm --root "$root" --initdb && rpm --root "$root" -i "$binary" || return 1
    cmp "$schema" "$root/usr/share/doc/coremap/coremap.schema.json" || { echo "rpmbuild's schema is not doc/'s"; return 1; }
    programs_report "$root/usr/bin" "rpmbuild's usr/bin"
}
test_case rpm-build rpm_build

# Built again from the release in a folder of another length under umask
# 077: the same source RPM and the same binary RPM, byte for byte (the
# binary one records the source RPM's digest).
rpm_again() {
    local dir=$work/rpmbuild-again-in-another-folder file result=0
    [ -f "$rpm_dir/top/SRPMS/coremap-$version-1.src.rpm" ] || { echo "no first rpmbuild to compare with"; return 1; }
    rpmbuild_release "$dir" 077 || return 1
    for file in RPMS/x86_64/coremap-$version-1.x86_64.rpm SRPMS/coremap-$version-1.src.rpm; do
        if cmp "$rpm_dir/top/$file" "$dir/top/$file"; then
            echo "same: $file $(sha256sum < "$dir/top/$file" | cut -d' ' -f1)"
        else
            explain_difference "$rpm_dir/top/$file" "$dir/top/$file"
            result=1
        fi
    done
    return $result
}
test_case rpm-build-again rpm_again
