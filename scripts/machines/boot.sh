# Booting the guests: QEMU's arguments for a row of the matrix, one boot
# with its time limit, the one retry, and the scheduling of many guests
# within this machine's processors. Sourced by scripts/test-machines.

# The file name of a machine: the model with its vendor override (and
# -no-l3 for l3-cache=off), the topology, the mode unless it is report, and
# the NUMA nodes where given, e.g. Haswell-CentaurHauls-1x2x2,
# Cascadelake-Server-2x2x3x1, Cascadelake-Server-2x33x1-hotadd or
# Skylake-Server-2x2x2-numa2.
machine_name() {
    local model=${1//,vendor=/-}
    local name="${model//,l3-cache=off/-no-l3}-$2"
    [ "${3:-report}" = report ] || name+="-$3"
    [ "${4:--}" = - ] || name+="-numa$4"
    echo "$name"
}

# The -object and -numa arguments of N nodes ($1) for the counts S D C T
# ($2-$5) and MEMORY megabytes ($6): node n the nth of N equal runs of the
# processors, with its share of the memory.
numa_arguments() {
    local nodes=$1 count=$(($2 * $3 * $4 * $5)) memory=$6 n
    [ "$nodes" = - ] && return
    for ((n = 0; n < nodes; n++)); do
        echo "-object memory-backend-ram,id=m$n,size=$((memory / nodes))M"
        echo "-numa node,nodeid=$n,cpus=$((n * count / nodes))-$(((n + 1) * count / nodes - 1)),memdev=m$n"
    done
}

# -cpu for a model: Opteron_G4 and G5 boot only without XSAVE here; wine
# needs SMAP off.
cpu_argument() {
    local cpu=$1
    case $1 in Opteron_G4 | Opteron_G5) cpu+=",-xsave" ;; esac
    [ "$2" = wine ] && cpu+=",-smap"
    echo "$cpu"
}

# The counts of a topology, SxCxT (sockets, cores, threads) or SxDxCxT
# (sockets, dies of a socket, cores of a die, threads), as "S D C T".
topology_counts() {
    local s d c t
    IFS=x read -r s d c t <<< "$1"
    [ -n "$t" ] || { t=$c c=$d d=1; }
    echo "$s $d $c $t"
}

# -smp for the counts S D C T. This QEMU hangs booting 2x3x1 (and 2x1x3);
# three sockets of three with six processors present give the same CPUID
# on each.
smp_argument() {
    local s=$1 d=$2 c=$3 t=$4 dies=""
    [ "$d" -eq 1 ] || dies=",dies=$d"
    if [ "$s" -eq 2 ] && [ "$d" -eq 1 ] && [ $((c * t)) -eq 3 ] && { [ "$c" -eq 1 ] || [ "$t" -eq 1 ]; }; then
        echo "6,sockets=3,cores=$c,threads=$t,maxcpus=9"
    else
        echo "$((s * d * c * t)),sockets=$s$dies,cores=$c,threads=$t"
    fi
}

processors_of() {
    local s d c t
    read -r s d c t <<< "$(topology_counts "$1")"
    echo $((s * d * c * t))
}

# Boots machine $1 (model $2, topology $3, windows "wine" or "-", mode $5)
# into folder $6, with the NUMA nodes $7 where given, and unpacks what the
# guest sent into $6/files. Returns non-zero when it did not finish.
boot() {
    local name=$1 model=$2 topology=$3 windows=$4 mode=$5 dir=$6 numa=${7:--}
    local s d c t
    read -r s d c t <<< "$(topology_counts "$topology")"
    local count=$((s * d * c * t))
    # No broadcast IPIs: under this QEMU's TCG, a guest that sends one
    # sometimes waits for ever (at boot, right after "IPI shorthand
    # broadcast: enabled"), and its processors spin meanwhile.
    local seconds=$((60 + count * 2)) memory=512
    local append="console=ttyS0 panic=-1 no_ipi_broadcast=1 coremap_mode=$mode"
    case $mode in
    # The hot-unplug guest's runs take about 20 s, 40 s on 2 processors.
    hotplug) seconds=$((seconds + 300)) ;;
    # Two processors online at boot; init-hotadd brings the others online.
    hotadd) append+=" maxcpus=2" ;;
    # A kernel that allows more processors than glibc's fixed affinity set
    # holds (1024); with 512 MB it runs out of memory at boot.
    possible) append+=" possible_cpus=1100" memory=1024 ;;
    # bench/guest's timed runs.
    bench) seconds=$((seconds + 3600)) ;;
    esac
    local extra=()
    if [ "$windows" = wine ]; then
        seconds=$((seconds + 240))
        [ $memory -ge 1024 ] || memory=1024
        local programs=() entry
        for entry in "${windows_programs[@]}"; do programs+=("${entry%%:*}:${entry#*:}"); done
        append+=" coremap_windows=$(IFS=,; echo "${programs[*]}") coremap_prefix=$prefix"
        append+=" coremap_wine_exec=$ROOT/tests/cli/wine_exec.sh"
        # remap: the host's file systems (/, /proc, /sys) reuse inode
        # numbers, and the guest's cache would take one file for another.
        extra=(-fsdev "local,id=hostroot,path=/,readonly=on,security_model=passthrough,multidevs=remap"
               -device "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot")
    fi
    rm -rf "$dir"
    mkdir -p "$dir/files"
    local cpu smp nodes
    cpu=$(cpu_argument "$model" "$windows") smp=$(smp_argument "$s" "$d" "$c" "$t")
    # Every node the same share: the memory a whole number of them.
    [ "$numa" = - ] || memory=$((memory / numa * numa))
    mapfile -t nodes < <(numa_arguments "$numa" "$s" "$d" "$c" "$t" "$memory")
    echo "-cpu $cpu -smp $smp${nodes[*]:+ }${nodes[*]}" > "$dir/qemu-arguments"
    local arguments=() node words
    for node in "${nodes[@]}"; do read -ra words <<< "$node"; arguments+=("${words[@]}"); done
    # One host thread for all of a guest's processors: with a thread for each
    # (thread=multi), guests of 8 processors hung now and then at boot, an
    # IPI lost (right after "sched_clock: Marking stable"), and they boot no
    # faster, since a boot is mostly one processor's work.
    timeout -k 5 "$seconds" "$qemu" -accel tcg,thread=single -machine q35 -cpu "$cpu" -smp "$smp" -m "$memory" \
        -display none -monitor none -nic none -no-reboot -kernel "$kernel" -initrd "$initramfs" \
        -append "$append" -serial "file:$dir/console.log" -serial "file:$dir/data.log" "${arguments[@]}" "${extra[@]}" \
        < /dev/null > "$dir/qemu.log" 2>&1
    echo $? > "$dir/qemu.status"
    unpack "$dir"
}

# Boots a machine (the arguments of boot but the folder, then the NUMA
# nodes), once more if it does not finish in time (a large guest under load
# hangs now and then); the second miss is a failure.
run_machine() {
    local name=$1 dir=$guests/$1 numa=${6:--}
    local start=$SECONDS
    rm -rf "$dir.first"
    if ! boot "${@:1:5}" "$dir" "$numa"; then
        mv "$dir" "$dir.first"
        boot "${@:1:5}" "$dir" "$numa" || { echo "did not finish twice" > "$dir/failed"; }
        echo retried > "$dir/retried"
    fi
    echo $((SECONDS - start)) > "$dir/seconds"
}

# Boots every row of "${rows[@]}" (model topology runs windows mode),
# several at once, the largest first: at most a third as many guests as this
# machine has processors, and at most ten guest processors to each of its
# own; emulated processors far beyond that starve each other, and a large
# guest then hangs at boot.
boot_all() {
    local slots=$(($(nproc) / 3)) budget=$(($(nproc) * 10))
    [ $slots -ge 1 ] || slots=1
    local pending row model topology runs windows mode numa
    # Largest first: wine guests, then by processor count.
    mapfile -t pending < <(for row in "${rows[@]}"; do
        read -r model topology runs windows mode numa <<< "$row"
        local weight=0
        [ "$windows" = wine ] && weight=1000
        echo "$((weight + $(processors_of "$topology"))) $row"
    done | sort -rn | cut -d' ' -f2-)
    echo "booting ${#pending[@]} machines, up to $slots at a time and $budget emulated processors (QEMU $qemu_version, kernel $kernel_version)"
    local -A booting=()
    local used=0 count rest ended
    while [ ${#pending[@]} -gt 0 ] || [ ${#booting[@]} -gt 0 ]; do
        # Every machine that fits now, in order; one alone always fits.
        rest=()
        for row in "${pending[@]}"; do
            read -r model topology runs windows mode numa <<< "$row"
            count=$(processors_of "$topology")
            if [ ${#booting[@]} -lt $slots ] && { [ ${#booting[@]} -eq 0 ] || [ $((used + count)) -le $budget ]; }; then
                run_machine "$(machine_name "$model" "$topology" "$mode" "$numa")" "$model" "$topology" "$windows" \
                    "$mode" "$numa" &
                booting[$!]=$count
                used=$((used + count))
            else
                rest+=("$row")
            fi
        done
        pending=("${rest[@]}")
        [ ${#booting[@]} -gt 0 ] || continue
        wait -n -p ended
        used=$((used - booting[$ended]))
        unset "booting[$ended]"
    done
}
