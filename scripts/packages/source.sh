# The source release: its files and metadata, what dist takes from a
# working tree, the time a tree takes without git, and its build and tests
# unpacked alone.

# The source release, what a distribution builds its packages from: the
# files that git tracks in the working tree, each with the mode git gives
# it, under one folder coremap-VERSION, and nothing else; fixed metadata
# with the commit's time.
source_release() {
    [ -f "$release" ] || { echo "no $release made"; return 1; }
    gzip_fixed "$release" && tar_fixed "$release" "$commit_time" || return 1
    local top=coremap-$version
    (cd "$ROOT" && { git ls-files --deleted | sed 's/^/deleted /'; git ls-files -s; }) | awk -v top="$top" '
        $1 == "deleted" { gone[substr($0, 9)] = 1; next }
        {
            split($0, field, "\t"); path = field[2]
            if (path in gone) next
            print ($1 == "100755" ? "-rwxr-xr-x" : $1 == "120000" ? "l" : "-rw-r--r--"), top "/" path
            n = split(path, part, "/"); folder = top
            for (i = 1; i < n; i++) { folder = folder "/" part[i]; folders[folder] = 1 }
        }
        END { print "drwxr-xr-x", top "/"; for (folder in folders) print "drwxr-xr-x", folder "/" }' |
        LC_ALL=C sort > "$work/wanted"
    tar -tvzf "$release" | awk '{ print ($1 ~ /^l/ ? "l" : $1), $6 }' | LC_ALL=C sort > "$work/contents"
    diff "$work/wanted" "$work/contents" > "$work/diff" ||
        { head -40 "$work/diff"; echo "the release's entries differ from git's files (<) as above"; return 1; }
}
test_case source-release source_release

# The time of the newest changelog entry, which a tree without git takes,
# for a table of entries' trailers, against date(1).
source_date() {
    local tree=$work/source-date trailer want got result=0
    rm -rf "$tree" && mkdir -p "$tree/cmake" "$tree/doc" && cp "$ROOT/cmake/source-date.cmake" "$tree/cmake/" || return 1
    printf 'include("%s/cmake/source-date.cmake")\nmessage("$ENV{SOURCE_DATE_EPOCH}")\n' "$tree" > "$tree/print.cmake"
    for trailer in "Tue, 22 Dec 2026 00:00:00 +0000" "Thu, 29 Feb 2024 23:59:59 +0100" "Sun,  1 Mar 2020 12:00:00 -0530" \
        "Fri, 31 Dec 1999 23:59:59 +0000" "Mon, 31 Jan 2022 10:11:12 +1400" "Wed, 28 Feb 2001 08:00:00 +0000"; do
        printf 'coremap (1.0.0) unstable; urgency=medium\n\n  * An entry.\n\n -- A <a@b.invalid>  %s\n' "$trailer" \
            > "$tree/doc/changelog"
        want=$(date -d "$trailer" +%s)
        got=$(cd "$tree" && env -u SOURCE_DATE_EPOCH cmake -P "$tree/print.cmake" 2>&1)
        [ "$got" = "$want" ] || { echo "$trailer: $got, not $want"; result=1; }
    done
    return $result
}
test_case source-date source_date

# What dist takes from a working tree, for a table of changes to a small
# clone of its own: a path and what the release must hold of it. Git's
# files as they are in the working tree enter; a file git does not track,
# one it ignores and one deleted from the working tree or the index (not
# yet committed) never do.
dist_files() {
    local tree=$work/dist-tree result=0
    rm -rf "$tree" && mkdir -p "$tree/cmake" "$tree/doc" || return 1
    cp "$ROOT/cmake/dist.cmake" "$ROOT/cmake/source-date.cmake" "$tree/cmake/" && cp "$ROOT/doc/changelog" "$tree/doc/" &&
        printf 'build-*/\n' > "$tree/.gitignore" && printf 'one\n' > "$tree/kept" && printf 'one\n' > "$tree/changed" &&
        printf 'one\n' > "$tree/deleted" && printf 'one\n' > "$tree/removed" || return 1
    git -C "$tree" init -q && git -C "$tree" add . &&
        git -C "$tree" -c user.name=A -c user.email=a@b.invalid commit -qm files || return 1
    printf 'two\n' > "$tree/changed" && printf 'new\n' > "$tree/untracked" && printf 'new\n' > "$tree/staged" &&
        mkdir "$tree/build-x" && printf 'new\n' > "$tree/build-x/ignored" && rm "$tree/deleted" &&
        git -C "$tree" rm -q removed && git -C "$tree" add staged || return 1
    cmake -DSOURCE="$tree" -DNAME=t -DOUTPUT="$work/dist.tar.gz" -P "$tree/cmake/dist.cmake" > "$work/dist.log" 2>&1 ||
        { cat "$work/dist.log"; return 1; }
    local row path want got
    for row in "kept one" "changed two" "staged new" "untracked -" "build-x/ignored -" "deleted -" "removed -" \
        ".gitignore build-*/" "cmake/dist.cmake $(head -1 "$ROOT/cmake/dist.cmake")"; do
        path=${row%% *} want=${row#* }
        got=$(tar -xzOf "$work/dist.tar.gz" "t/$path" 2> /dev/null | head -1)
        [ "$got" = "${want#-}" ] || { echo "$path: '$got' in the release, wanted '${want#-}'"; result=1; }
    done
    return $result
}
test_case dist-files dist_files

# The time a tree takes, for a table of places: the release unpacked alone
# and inside another git repository takes its changelog's newest entry,
# not that repository's commit; a clone of its own takes its last commit's.
tree_time() {
    local dir=$work/tree-time result=0 place want got
    rm -rf "$dir" && mkdir -p "$dir/alone" "$dir/repository" || return 1
    tar -xzf "$release" -C "$dir/alone" && tar -xzf "$release" -C "$dir/repository" || return 1
    git -C "$dir/repository" init -q &&
        GIT_COMMITTER_DATE=@1000000000 git -C "$dir/repository" -c user.name=A -c user.email=a@b.invalid \
            commit -q --allow-empty -m other || return 1
    for place in "alone $changelog_time" "repository $changelog_time" "clone $(git -C "$ROOT" log -1 --format=%ct)"; do
        local tree=$dir/${place%% *}/coremap-$version
        [ "${place%% *}" != clone ] || tree=$ROOT
        want=${place#* }
        printf 'include("%s/cmake/source-date.cmake")\nmessage("$ENV{SOURCE_DATE_EPOCH}")\n' "$tree" > "$dir/print.cmake"
        got=$(env -u SOURCE_DATE_EPOCH cmake -P "$dir/print.cmake" 2>&1)
        [ "$got" = "$want" ] || { echo "${place%% *}: $got, not $want"; result=1; }
    done
    return $result
}
test_case tree-time tree_time

# Unpacked alone, with no git and nothing beside it, the release
# configures, builds and passes its tests; the packages it makes record
# the time of the newest changelog entry.
release_build() {
    local dir=$work/release-build
    rm -rf "$dir" && mkdir "$dir" && tar -xzf "$release" -C "$dir" || return 1
    local source=$dir/coremap-$version out=$dir/build
    ! git -C "$source" rev-parse --git-dir > /dev/null 2>&1 || { echo "the unpacked release is in a git clone"; return 1; }
    (
        unset SOURCE_DATE_EPOCH
        offline cmake -S "$source" -B "$out" -G Ninja && offline cmake --build "$out" &&
            offline ctest --test-dir "$out" -j "$(nproc)" --output-on-failure &&
            offline cmake --build "$out" --target packages
    ) > "$dir/log" 2>&1 || { tail -40 "$dir/log"; return 1; }
    grep 'tests passed' "$dir/log"
    deb_fixed "$out/packages/coremap_${version}_amd64.deb" "$changelog_time" &&
        rpm_fixed "$out/packages/coremap-$version-1.x86_64.rpm" "$changelog_time" &&
        tar_fixed "$out/packages/coremap-$version-linux-x86_64.tar.gz" "$changelog_time"
}
test_case release-build release_build

# The README's replay example, run as written in a fresh tree (the release
# unpacked, no build folder yet): its commands succeed, and the replay
# prints the recorded machine's expected report.
readme_replay() {
    local dir=$work/readme-replay
    rm -rf "$dir" && mkdir "$dir" && tar -xzf "$release" -C "$dir" || return 1
    awk '/^The replay tool runs the whole program/ { found = 1 } found && /^    / { print substr($0, 5); block = 1; next }
        block { exit }' "$ROOT/README.md" > "$dir/commands"
    local dump
    dump=$(sed -n 's|^\./build-tests/tests/coremap-replay \(tests/machines/.*\.dump\)$|\1|p' "$dir/commands")
    [ -n "$dump" ] && grep -qx 'cmake --preset tests' "$dir/commands" ||
        { cat "$dir/commands"; echo "no replay example with its configure step in the README"; return 1; }
    (cd "$dir/coremap-$version" && offline bash -e "$dir/commands") > "$dir/out" 2> "$dir/log" ||
        { tail -20 "$dir/log"; return 1; }
    tail -n "$(wc -l < "$ROOT/${dump%.dump}.out")" "$dir/out" | cmp - "$ROOT/${dump%.dump}.out" ||
        { echo "the replay of $dump differs from its .out"; return 1; }
}
test_case readme-replay readme_replay
