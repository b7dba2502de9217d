#!/bin/sh
# Prints what the running kernel says of this machine's processors, in the
# .kernel format (tests/machines/README.md) but for the lines of an emulated
# machine's QEMU arguments, topology and mode: the online processors (and
# with --possible those the kernel allows), those this process may run on,
# and each processor's number, initial APIC ID, package (sysfs
# physical_package_id), core ID and the processors of its core (sysfs
# core_cpus_list); then each processor's caches (sysfs cacheinfo, a line
# per index directory) and the NUMA nodes (sysfs node: the online nodes,
# each node's processors and MemTotal in kB; "nodes none" where the kernel
# has no node directory). Plain sh, awk and sed, for an emulated machine's
# busybox and a host alike; run under the affinity of the program it checks.
echo "online $(cat /sys/devices/system/cpu/online)"
[ "${1:-}" != --possible ] || echo "possible $(cat /sys/devices/system/cpu/possible)"
echo "allowed $(sed -n 's/^Cpus_allowed:[ \t]*//p' /proc/self/status)"
awk -F': *' '
    function topology(cpu, file,    value, path) {
        path = "/sys/devices/system/cpu/cpu" cpu "/topology/" file
        value = "?"
        getline value < path
        close(path)
        return value
    }
    /^processor/ {cpu = $2}
    /^core id/ {core = $2}
    /^initial apicid/ {apic = $2}
    /^$/ && cpu != "" {
        print "processor", cpu, "apicid", apic, "package", topology(cpu, "physical_package_id"), "core", core,
            "core_cpus", topology(cpu, "core_cpus_list")
        cpu = ""
    }
' /proc/cpuinfo
for index in /sys/devices/system/cpu/cpu[0-9]*/cache/index[0-9]*; do
    [ -d "$index" ] || continue
    cpu=${index#/sys/devices/system/cpu/cpu}
    echo "${cpu%%/*} ${index##*/index} $index"
done | sort -n -k1,1 -k2,2 | while read -r cpu number index; do
    line="cache $cpu index $number"
    for field in level:level type:type size:size ways:ways_of_associativity line:coherency_line_size \
        sets:number_of_sets shared:shared_cpu_list; do
        value=$(cat "$index/${field#*:}" 2> /dev/null)
        line="$line ${field%%:*} ${value:-?}"
    done
    echo "$line"
done
node=/sys/devices/system/node
if [ -r $node/online ]; then
    echo "nodes $(cat $node/online)"
    for dir in $node/node[0-9]*; do
        [ -d "$dir" ] || continue
        cpus=$(cat "$dir/cpulist" 2> /dev/null)
        memory=$(awk '$3 == "MemTotal:" {print $4}' "$dir/meminfo" 2> /dev/null)
        echo "${dir##*/node} cpus ${cpus:-none} memory ${memory:-?}"
    done | sort -n | sed 's/^/node /'
else
    echo "nodes none"
fi
