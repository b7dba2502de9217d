#!/bin/sh
# Prints what the running kernel says of this machine's processors, in the
# .kernel format (tests/machines/README.md) but for the lines of an emulated
# machine's QEMU arguments, topology and mode: the online processors (and
# with --possible those the kernel allows), those this process may run on,
# and each processor's number, initial APIC ID, package and core. Plain sh,
# awk and sed, for an emulated machine's busybox and a host alike; run
# under the affinity of the program it checks.
echo "online $(cat /sys/devices/system/cpu/online)"
[ "${1:-}" != --possible ] || echo "possible $(cat /sys/devices/system/cpu/possible)"
echo "allowed $(sed -n 's/^Cpus_allowed:[ \t]*//p' /proc/self/status)"
awk -F': *' '
    /^processor/ {cpu = $2}
    /^physical id/ {pkg = $2}
    /^core id/ {core = $2}
    /^initial apicid/ {apic = $2}
    /^$/ && cpu != "" {print "processor", cpu, "apicid", apic, "package", pkg, "core", core; cpu = ""}
' /proc/cpuinfo
