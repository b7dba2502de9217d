# The guests' initramfs: busybox, the two programs, the guest's init (and
# the init of every other mode, init-MODE), the script that writes the
# kernel's view, and the modules that mount the
# host's root over 9p with an overlay. Sourced by scripts/test-machines.

# Makes $initramfs from the kernel $kernel_version, busybox $busybox and
# the programs in folder $1, with any further files named after it in the
# image's root.
make_initramfs() {
    local programs=$1 image=$build/initramfs
    shift
    rm -rf "$image"
    mkdir -p "$image/bin" "$image/dev" "$image/proc" "$image/sys" "$image/modules"
    cp "$busybox" "$image/bin/busybox"
    local applet
    for applet in $("$busybox" --list); do
        [ "$applet" = busybox ] || ln -s busybox "$image/bin/$applet"
    done
    cp "$programs/coremap" "$programs/coremap-dump" "$image/bin/"
    cp "$ROOT"/scripts/machines/init "$ROOT"/scripts/machines/init-* "$image/" 2> /dev/null
    [ $# -eq 0 ] || cp "$@" "$image/"
    cp "$ROOT/tests/check/kernel_view.sh" "$image/kernel-view"
    chmod 755 "$image"/init* "$image/kernel-view"
    mknod "$image/dev/console" c 5 1
    : > "$image/modules.list"
    local module path
    for module in virtio_pci 9pnet_virtio 9p overlay; do
        modprobe -S "$kernel_version" --show-depends "$module" 2> /dev/null | awk '$1 == "insmod" {print $2}'
    done | awk '!seen[$0]++' | while read -r path; do
        case $path in
        *.ko) cp "$path" "$image/modules/" ;;
        *.ko.xz) xz -dc "$path" > "$image/modules/$(basename "${path%.xz}")"; path=${path%.xz} ;;
        *) continue ;;
        esac
        echo "/modules/$(basename "$path")" >> "$image/modules.list"
    done
    [ "$(wc -l < "$image/modules.list")" -ge 4 ] ||
        install_error "no virtio, 9p or overlay modules for $kernel_version (Debian's package linux-image-amd64)"
    (cd "$image" && find . | cpio -o -H newc 2> /dev/null | gzip -1 > "$initramfs") || install_error "cpio failed"
}
