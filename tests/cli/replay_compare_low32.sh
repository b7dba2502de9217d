#!/usr/bin/env bash
# Replays a machine whose active mask is wider than 32 bits on a 32-bit
# program, which sees only the mask's low 32 bits, and compares the output
# byte for byte with what the expected output of a 64-bit program leaves for
# it: the mask line with the low 32 bits, no mask lines of further groups,
# and the lines of processors 0 to 31 only; everything else the same.
# usage: replay_compare_low32.sh REPLAY DUMP EXPECTED [RUNNER...]
set -u
replay=$1 dump=$2 expected=$3
shift 3
. "$(dirname "$0")/lib.sh"
low=$work/expected
awk '
    /^  Active processor mask: 0x[0-9a-f]+$/ {
        digits = substr($4, 3)
        if (length(digits) > 8) digits = substr(digits, length(digits) - 7)
        sub(/^0+/, "", digits)
        print "  Active processor mask: 0x" (digits == "" ? "0" : digits)
        next
    }
    /^  Active processor mask [0-9]+-[0-9]+: / { next }
    /^  cpu [0-9]+, / && $2 + 0 >= 32 { next }
    { print }' "$expected" > "$low"
"$(dirname "$0")/replay_compare.sh" "$replay" "$dump" "$low" "$@"
