# The README's first command, as written, on a machine that has never built
# coremap: in a fresh clone, as root, in a root of its own where
# nlohmann-json3-dev is not installed and apt has no package lists. The
# root is this machine's file system under an overlay that keeps every
# change in memory, in a mount namespace of its own: the package is
# removed and the command's installs are made there alone, and nothing of
# them is left when the namespace ends, whether the command passed or not,
# so this machine keeps its package throughout.

if [ "$(id -u)" -ne 0 ]; then
    test_lack_prereq FRESH "a root of its own needs root"
elif ! grep -qw overlay /proc/filesystems || ! unshare -m true 2> /dev/null; then
    test_lack_prereq FRESH "this kernel gives no overlay file system or mount namespace"
else
    test_set_prereq FRESH
fi

# The README's first command: its first line indented as code, outside
# the fenced samples.
readme_command() {
    perl -ne '$fenced = !$fenced, next if /^```/; next if $fenced; if (/^    (\S.*)$/) { print $1; exit }' "$ROOT/README.md"
}

# Run in a mount namespace of its own: makes the root, removes the package
# there, and runs $command in a fresh clone in it with the environment of
# a new login, printing what it prints on standard output and then
# "status: N"; its standard error goes to $fresh_errors. The root is made
# in the folder $fresh_top.
fresh_root() {
    set -u
    local top=$fresh_top root
    mkdir "$top" && mount -t tmpfs tmpfs "$top" && mkdir "$top/upper" "$top/work" "$top/root" || return 1
    root=$top/root
    mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$root" &&
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount --rbind /sys "$root/sys" || return 1
    chroot "$root" dpkg -r --force-depends nlohmann-json3-dev > /dev/null 2>&1
    # A new machine's apt has no package lists yet, and no downloads.
    rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin "$root"/var/cache/apt/archives/*.deb
    [ ! -e "$root/usr/include/nlohmann/json.hpp" ] || { echo "nlohmann/json.hpp is still there after dpkg -r"; return 1; }
    clone_with_changes "$root/fresh/coremap" || return 1
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        bash -c "cd /fresh/coremap && $command" < /dev/null 2> "$fresh_errors"
    echo "status: $?"
    [ -e "$root/usr/include/nlohmann/json.hpp" ] && echo "installed: nlohmann/json.hpp"
}

# The command ends with status 0, having installed the header, and with
# coremap's report of this machine, the same as the release build's.
fresh_machine() {
    command=$(readme_command)
    [[ $command == *apt-get\ install* ]] || { echo "the README's first command installs nothing: $command"; return 1; }
    fresh_errors=$work/fresh.err fresh_top=$work/fresh-root
    export command fresh_errors fresh_top
    export -f fresh_root clone_with_changes
    timeout 1800 unshare -m --propagation private bash -c fresh_root > "$work/fresh.log" 2>&1
    grep -qx 'status: 0' "$work/fresh.log" ||
        { tail -20 "$work/fresh.log"; tail -20 "$fresh_errors"; echo "the README's first command failed: $command"; return 1; }
    grep -qx 'installed: nlohmann/json.hpp' "$work/fresh.log" || { echo "the command did not install nlohmann/json.hpp"; return 1; }
    sed '/^status: /,$d' "$work/fresh.log" | tail -n "$(wc -l < "$work/expected")" | diff "$work/expected" - ||
        { tail -40 "$work/fresh.log"; echo "the command's output does not end with coremap's report (<)"; return 1; }
}
test_case --prereq FRESH fresh-machine fresh_machine
