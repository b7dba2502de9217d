# The helpers of the packages stage's parts: the checks of the metadata
# that makes a package reproducible, what the programs of a package
# report, and the unpacking, listing and comparing of two builds.

# The metadata that makes a package the same bytes wherever it is made,
# checked in each package itself: two builds on one machine would share a
# build host's name, a file system's order of folder entries or a time
# that the packaging tools clamp, and so agree even where the packages are
# not reproducible.

# The time that the packages of this clone record: the last commit's.
commit_time=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2> /dev/null)}
# The time that the packages built from the source release record, where
# there is no git: the newest entry of the changelog's.
changelog_time=$(dpkg-parsechangelog -l "$ROOT/doc/changelog" -STimestamp)

# Passes when the names on standard input are in the order of tar's
# --sort=name: the entries of each folder in byte order, each folder's
# contents right after it.
in_name_order() {
    local names
    names=$(cat)
    [ "$names" = "$(tr '/' '\001' <<< "$names" | LC_ALL=C sort | tr '\001' '/')" ] && return 0
    echo "entries out of name order:"
    head -20 <<< "$names"
    return 1
}

# Gzip file $1 keeps no file name and no time in its header.
gzip_fixed() {
    local header
    read -ra header < <(od -An -tu1 -N8 "$1")
    [ $((header[3] & 8)) -eq 0 ] || { echo "$1: gzip keeps a file name"; return 1; }
    [ "${header[*]:4:4}" = "0 0 0 0" ] || { echo "$1: gzip keeps a time"; return 1; }
}

# The members of tar archive $1 have the time $2, owner 0/0 and the
# modes 644 and 755 (or a link's), in name order unless $3 is "any-order".
tar_fixed() {
    local when listing
    when=$(TZ=UTC date -d "@$2" '+%F %T')
    listing=$(TZ=UTC tar -tv --full-time --numeric-owner -f "$1") || return 1
    awk -v when="$when" '$2 != "0/0" || $4 " " $5 != when || $1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|l.........)$/ {
        print; bad = 1 } END { exit bad }' <<< "$listing" ||
        { echo "$1: the members above are not owned by 0/0 with time $when and mode 644 or 755"; return 1; }
    [ "${3:-}" = any-order ] || tar -tf "$1" | in_name_order
}

# Debian package $1: its ar members, and the members of its control and data
# archives, have the time $2 and owner root; the files are in name order.
deb_fixed() {
    perl -e 'local $/; open my $f, "<", $ARGV[0] or die "$!\n"; binmode $f; $_ = <$f>;
        substr($_, 0, 8) eq "!<arch>\n" or die "not an ar archive\n";
        for (my $at = 8; $at < length; ) {
            my ($name, $time, $uid, $gid, $mode, $size) = unpack "A16 A12 A6 A6 A8 A10", substr($_, $at, 60);
            print "$name $time $uid $gid $mode\n";
            $at += 60 + $size + $size % 2;
        }' "$1" > "$work/ar" || return 1
    awk -v when="$2" '$2 != when || $3 != 0 || $4 != 0 || $5 != 100644 { print; bad = 1 } END { exit bad }' "$work/ar" ||
        { echo "$1: the ar members above are not root's 644 files of time $2"; return 1; }
    dpkg-deb --fsys-tarfile "$1" > "$work/data.tar" && tar_fixed "$work/data.tar" "$2" || return 1
    # cpack writes the control files in an order of its own, the same in every build.
    dpkg-deb --ctrl-tarfile "$1" > "$work/control.tar" && tar_fixed "$work/control.tar" "$2" any-order
}

# The members of zip $1 are in name order, with modes 644 and 755 and the
# time $2 (a zip keeps even seconds only, as local time: read in UTC), and
# the zip keeps no owner: that would be the builder's user ID.
zip_fixed() {
    unzip -Z1 "$1" | in_name_order || return 1
    TZ=UTC0 unzip -ZT "$1" | TZ=UTC0 awk -v when="$2" '
        $1 ~ /^[-d]r/ {
            time = mktime(substr($7, 1, 4) " " substr($7, 5, 2) " " substr($7, 7, 2) " " \
                          substr($7, 10, 2) " " substr($7, 12, 2) " " substr($7, 14, 2))
            if ($1 !~ /^-rw-r--r--$|^-rwxr-xr-x$/ || time < when - 1 || time > when + 1) { print; bad = 1 }
        }
        END { exit bad }' || { echo "$1: the members above are not of mode 644 or 755 with time $2"; return 1; }
    ! unzip -Zv "$1" | grep 'UID/GID' || { echo "$1 keeps its members' owners"; return 1; }
}

# RPM $1 was built at time $2, which every file in it has, and names no
# build host.
rpm_fixed() {
    local host
    host=$(rpm -qp --qf '%{BUILDHOST}' "$1") || return 1
    case $host in "$(uname -n)" | "$(uname -n)".*) echo "$1 names its build host, $host"; return 1 ;; esac
    [ "$(rpm -qp --qf '%{BUILDTIME}' "$1")" = "$2" ] || { echo "$1 built at $(rpm -qp --qf '%{BUILDTIME}' "$1"), not $2"; return 1; }
    rpm -qp --dump "$1" | awk -v when="$2" '$3 != when { print; bad = 1 } END { exit bad }' ||
        { echo "$1: the files above do not have time $2"; return 1; }
}

# The packages of this clone: the commit's time throughout.
packages_fixed() {
    local result=0
    deb_fixed "$build/packages/coremap_${version}_amd64.deb" "$commit_time" || result=1
    rpm_fixed "$build/packages/coremap-$version-1.x86_64.rpm" "$commit_time" || result=1
    local tarball=$build/packages/coremap-$version-linux-x86_64.tar.gz
    gzip_fixed "$tarball" && tar_fixed "$tarball" "$commit_time" || result=1
    return $result
}

# Runs a command with no network where a network namespace can be made
# (as root), else as it is: the packages are built from what is here.
offline() {
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2> /dev/null; then
        unshare -n -- "$@"
    else
        "$@"
    fi
}

# Unpacks package $1 into folder $2, by its kind.
unpack() {
    rm -rf "$2" && mkdir -p "$2" || return 1
    case $1 in
    *.deb) dpkg-deb -R "$1" "$2" ;;
    *.rpm) rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet) ;;
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *.zip) unzip -q "$1" -d "$2" ;;
    esac
}

# The listing of package $1 with modes, owners, sizes and times, or the
# headers of program $1.
listing() {
    case $1 in
    *.deb) ar tv "$1"; dpkg-deb -c "$1"; dpkg-deb --ctrl-tarfile "$1" | tar -tv --full-time ;;
    *.rpm) rpm -qp --qf '%{BUILDTIME} %{BUILDHOST}\n' "$1"; rpm -qp --dump "$1" ;;
    *.tar.gz) tar -tvzf "$1" --full-time ;;
    *.zip) unzip -Zl "$1" ;;
    *) objdump -p "$1" | tail -n +3 ;;
    esac
}

# Says where two builds $1 and $2 of one package or program differ:
# diffoscope's report where it is installed, else the first file inside
# that differs and the difference of the two listings.
explain_difference() {
    if command -v diffoscope > /dev/null; then
        diffoscope --text - "$1" "$2" | head -80
        return
    fi
    case $1 in
    *.deb | *.rpm | *.tar.gz | *.zip)
        unpack "$1" "$work/first" && unpack "$2" "$work/second" || return
        local differing
        differing=$(diff -rq "$work/first" "$work/second" | head -5)
        if [ -n "$differing" ]; then
            echo "the first files inside that differ:"
            sed "s|$work/first/||; s|$work/second/||; s/^/  /" <<< "$differing"
        else
            echo "every file inside is the same: the archive differs around them"
        fi
        ;;
    esac
    diff <(listing "$1" 2>&1) <(listing "$2" 2>&1) | head -40
}

# The programs coremap and coremap-dump in folder $1 (named $2 in what is
# said) are linked statically and report as the build's: coremap this
# machine's report and version, coremap-dump a recording of processor 0 on.
programs_report() {
    local dir=$1 what=${2:-$1} program
    for program in coremap coremap-dump; do
        [ -x "$dir/$program" ] || { echo "no program $what/$program"; return 1; }
        ! readelf -l "$dir/$program" | grep -q INTERP || { echo "$what/$program is linked dynamically"; return 1; }
    done
    run "$dir/coremap" || { echo "$what/coremap: exit status $?"; cat "$work/err"; return 1; }
    diff "$work/expected" "$work/out" || { echo "$what/coremap reports otherwise than the build's"; return 1; }
    run "$dir/coremap" --version && cmp -s "$work/version" "$work/out" ||
        { echo "$what/coremap --version: $(cat "$work/out")"; return 1; }
    run "$dir/coremap-dump" || { echo "$what/coremap-dump: exit status $?"; cat "$work/err"; return 1; }
    grep -q '^cpu 0$' "$work/out" || { echo "$what/coremap-dump recorded no processor 0"; return 1; }
}

# scripts/release, once in a run of the stage: the release in build-dist.
release_made() {
    [ ! -e "$work/release-made" ] || return 0
    bash "$ROOT/scripts/release" > "$work/release.log" 2>&1 || { tail -30 "$work/release.log"; return 1; }
    touch "$work/release-made"
}

# A clone of this commit in folder $1, with the working tree's changes laid
# over it, so that a developer's tree is what is tested; its files get the
# time of the copy, as a clone's do.
clone_with_changes() {
    git clone -q "$ROOT" "$1" || return 1
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - -cf - --ignore-failed-read 2> /dev/null) | tar -xmf - -C "$1" || return 1
    (cd "$ROOT" && git ls-files -z --deleted) | (cd "$1" && xargs -0 -r rm -f)
}
