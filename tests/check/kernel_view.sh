#!/bin/sh
# Prints what the running kernel says of this machine's processors, in the
# .kernel format (tests/machines/README.md) but for the lines of an emulated
# machine's QEMU arguments, topology and mode: the online processors (and
# with --possible those the kernel allows), those this process may run on,
# and each processor's number, initial APIC ID, package (sysfs
# physical_package_id), core ID and the processors of its core (sysfs
# core_cpus_list). Plain sh, awk and sed, for an emulated machine's busybox
# and a host alike; run under the affinity of the program it checks.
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
