#!/usr/bin/env bash
# The checker's modes as the scripts call them, on the emulated machines'
# recordings: each passes a machine's own files and fails another machine's,
# or a width, page size or identification that is not the report's.
# usage: checker_modes.sh COREMAP-CHECK EMULATED-FOLDER
set -u
checker=$1 folder=$2
. "$(dirname "$0")/lib.sh"

sandy=$folder/SandyBridge-2x2x2 haswell=$folder/Haswell-1x2x2 rome=$folder/EPYC-Rome-1x2x2
skylake=$folder/Skylake-Server-1x2x2

# Expects status $1 (0 passes, 1 finds a problem) of the checker's words.
expect() {
    local status=$1
    shift
    "$checker" "$@" > "$work/out" 2>&1
    local code=$?
    [ $code -eq "$status" ] || fail "coremap-check $*: status $code, expected $status: $(head -3 "$work/out")"
}

expect 0 kernel "$sandy.kernel" "$sandy.out"
expect 1 kernel "$haswell.kernel" "$sandy.out"
expect 1 kernel --none-examined unstarted "$sandy.kernel" "$sandy.out"
expect 1 kernel "$sandy.kernel" "$sandy.out" "$rome.win32.out"
expect 0 hardware --bits 64 --page-size 4096 "$sandy.kernel" "$sandy.out"
expect 1 hardware "$haswell.kernel" "$sandy.out"
expect 1 hardware --bits 32 "$sandy.kernel" "$sandy.out"
expect 1 hardware --page-size 8192 "$sandy.kernel" "$sandy.out"
expect 0 identification GenuineIntel 0x206a1 "$sandy.out"
expect 1 identification AuthenticAMD 0x206a1 "$sandy.out"
expect 1 identification GenuineIntel 0x206a2 "$sandy.out"
expect 0 windows --crlf 32 "$rome.win32.out" "$rome.out"
expect 0 windows --crlf 64 "$rome.win64.out" "$rome.out"
expect 1 windows 32 "$rome.win32.out" "$rome.out"
expect 1 windows --crlf 64 "$rome.win32.out" "$rome.out"
expect 1 windows --crlf 32 "$rome.win32.out" "$skylake.out"
expect 1 windows --crlf --allowed 0-1 32 "$rome.win32.out" "$rome.out"
expect 2 windows --crlf --allowed x 32 "$rome.win32.out" "$rome.out"
expect 0 width 64 "$sandy.out"
cmp -s "$work/out" "$sandy.out" || fail "width 64 changed a report of 8 processors"
expect 0 machine "$folder" SandyBridge-2x2x2
[ "$(head -1 "$work/out")" = "verdicts ok ok ok - - ok ok" ] || fail "machine: $(head -1 "$work/out")"
# The leaves run against its topology, and without one (as on a real
# machine) against the kernel's own cores: Debian's kernel takes every AMD
# thread for a core under TCG, so the AMD guest's leaves disagree with it.
expect 0 leaves "$sandy.kernel" "$sandy.leaves.out"
expect 1 leaves "$haswell.kernel" "$sandy.leaves.out"
expect 1 leaves "$sandy.kernel" "$sandy.out"
grep -v '^qemu\|^topology' "$sandy.kernel" > "$work/sandy.kernel"
expect 0 leaves "$work/sandy.kernel" "$sandy.leaves.out"
grep -v '^qemu\|^topology' "$rome.kernel" > "$work/rome.kernel"
expect 1 leaves "$work/rome.kernel" "$rome.leaves.out"
# The caches against the kernel view: a run without --caches has none to
# check, and a view of before the caches were recorded none to check them by.
expect 1 caches "$sandy.kernel" "$sandy.out"
expect 2 caches --truth "$sandy.kernel" "$sandy.out"
echo "ok: checker modes"
