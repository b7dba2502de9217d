#!/usr/bin/env bash
# The reports that the documents show are the program's: the sample of the
# top README, its leaves example, its caches example and jq line, and the
# man page's EXAMPLE (a report, a
# note and a leaves report), each compared
# byte for byte with the replay of the recorded machine it names. In the README's sample a
# line "  ..." stands for one or more lines left out.
# usage: documented_examples.sh REPLAY SOURCE-ROOT [RUNNER...]
set -u
replay=$1 root=$2
shift 2
. "$(dirname "$0")/lib.sh"
need perl

# Writes the replay of the machine named in $1 (tests/machines/...) to $2,
# with the program's options after them.
replay_named() {
    local machine=$1 output=$2
    shift 2
    [ -n "$machine" ] || fail "the document names no recorded machine"
    [ -f "$root/$machine.dump" ] || fail "no recording $machine.dump"
    "${runner[@]}" "$replay" "$@" "$root/$machine.dump" > "$output" 2> /dev/null || fail "replay of $machine failed"
}
runner=("$@")

# Compares the document's lines ($1) with the replay's ($2), "  ..." in the
# first standing for lines left out of the second.
compare_elided() {
    perl -e '
        open my $doc, "<", $ARGV[0] or die; my @doc = <$doc>;
        open my $run, "<", $ARGV[1] or die; my @run = <$run>;
        my $r = 0;
        for (my $d = 0; $d < @doc; $d++) {
            if ($doc[$d] eq "  ...\n") {
                # At least one line left out, up to the next one shown.
                my $k = $r + 1;
                $k++ while $d + 1 < @doc && $k < @run && $run[$k] ne $doc[$d + 1];
                if ($k > @run || ($d + 1 < @doc && $k == @run)) { print "no lines for line ", $d + 1, " to leave out\n"; exit 1 }
                $r = $d + 1 < @doc ? $k : @run;
                next;
            }
            if ($r >= @run || $run[$r] ne $doc[$d]) {
                my $got = $r < @run ? $run[$r] : "nothing\n";
                print "document line ", $d + 1, ": ", $doc[$d], "the replay: ", $got;
                exit 1;
            }
            $r++;
        }
        if ($r < @run) { print "the replay goes on: ", $run[$r]; exit 1 }
    ' "$1" "$2"
}

readme_sample() {
    # The first fenced block, and the recorded machine named before it.
    local machine
    machine=$(perl -ne 'last if /^```/; $m = $1 if /`(tests\/machines\/[^`]+)`/; END { print $m }' "$root/README.md")
    perl -ne 'if (/^```/) { last if $in; $in = 1; next } print if $in' "$root/README.md" > "$work/readme"
    [ -s "$work/readme" ] || fail "no sample report in README.md"
    replay_named "$machine" "$work/replay"
    compare_elided "$work/readme" "$work/replay" || fail "README.md's sample is not the replay of $machine"
}

readme_leaves() {
    # The second fenced block, which shows what follows the identification
    # line, and the recorded machine named between the first and it.
    local machine
    machine=$(perl -ne '$n++ if /^```/; last if $n == 3; $m = $1 if $n == 2 && /`(tests\/machines\/[^`]+)`/; END { print $m }' \
        "$root/README.md")
    perl -ne 'if (/^```/) { $n++; last if $n == 4; next } print if $n == 3' "$root/README.md" > "$work/readme"
    [ -s "$work/readme" ] || fail "no leaves example in README.md"
    replay_named "$machine" "$work/replay" --leaves
    sed -i '1,/^  CPUID  /d' "$work/replay"
    compare_elided "$work/readme" "$work/replay" || fail "README.md's leaves example is not the replay of $machine"
}

# The man page's EXAMPLE, one line a no-fill block in order: "which
# replay it is" (report: the report; note: the note on standard error,
# folded there, so compared word for word; leaves: the --leaves report from
# the identification line on). Each replays the recorded machine that the
# section names last before the block.
man_blocks=(report note leaves)
man_example() {
    local page=$root/doc/coremap.1 machine block=0 kind
    for kind in "${man_blocks[@]}"; do
        block=$((block + 1))
        machine=$(perl -ne '$in = /^\.SH EXAMPLE/ if /^\.SH/; next unless $in; $n++ if /^\.nf/; last if $n == '$block';
                            if (/(tests\/machines\/\S+)/) { ($m = $1) =~ s/\\-/-/g } END { print $m }' "$page")
        perl -ne '$in = /^\.SH EXAMPLE/ if /^\.SH/; next unless $in; $n++, $nf = 1, next if /^\.nf/; $nf = 0 if /^\.fi/;
                  next unless $nf && $n == '$block'; s/\\-/-/g; s/\\ / /g; s/\\e/\\/g; s/\\&//g; print' "$page" > "$work/man"
        [ -s "$work/man" ] || fail "no block $block ($kind) in coremap.1's EXAMPLE"
        case $kind in
        report) replay_named "$machine" "$work/replay" ;;
        note)
            [ -f "$root/$machine.dump" ] || fail "no recording $machine.dump"
            "${runner[@]}" "$replay" "$root/$machine.dump" 2>&1 > /dev/null | tr -s ' \n' '  ' > "$work/replay"
            tr -s ' \n' '  ' < "$work/man" > "$work/folded" && mv "$work/folded" "$work/man"
            grep -q '^coremap: note: ' "$work/replay" || fail "no note in the replay of $machine"
            ;;
        leaves)
            replay_named "$machine" "$work/replay" --leaves
            sed -i '/^  CPUID  /,$!d' "$work/replay"
            ;;
        esac
        cmp -s "$work/man" "$work/replay" ||
            { diff "$work/man" "$work/replay"; fail "coremap.1's EXAMPLE block $block ($kind) is not the replay of $machine"; }
    done
}

readme_json() {
    # The third fenced block: a command line of coremap --json through jq,
    # and what it prints, on the machine of the README's sample.
    need jq
    local machine
    machine=$(perl -ne 'last if /^```/; $m = $1 if /`(tests\/machines\/[^`]+)`/; END { print $m }' "$root/README.md")
    perl -ne 'if (/^```/) { $n++; last if $n == 6; next } print if $n == 5' "$root/README.md" > "$work/readme"
    local command
    command=$(head -1 "$work/readme")
    [[ $command == '$ coremap --json | jq '* ]] || fail "no coremap --json | jq example in README.md: $command"
    replay_named "$machine" "$work/document" --json
    # The command line with the replay's document in the place of coremap's.
    eval "cat \"\$work/document\" ${command#\$ coremap --json}" > "$work/replay" || fail "the example's command fails"
    tail -n +2 "$work/readme" | cmp -s - "$work/replay" || fail "README.md's jq example is not the replay of $machine"
}

readme_caches() {
    # The fourth fenced block, the --leaves --caches report from the totals
    # on, of the recorded machine named between the third and it; and the
    # fifth, a command line of coremap --caches --json through jq and what
    # it prints on that machine.
    need jq
    local machine command
    machine=$(perl -ne '$n++ if /^```/; last if $n == 7; $m = $1 if $n == 6 && /`(tests\/machines\/[^`]+)`/; END { print $m }' \
        "$root/README.md")
    perl -ne 'if (/^```/) { $n++; last if $n == 8; next } print if $n == 7' "$root/README.md" > "$work/readme"
    [ -s "$work/readme" ] || fail "no caches example in README.md"
    replay_named "$machine" "$work/replay" --leaves --caches
    sed -i '/^  Totals: /,$!d' "$work/replay"
    compare_elided "$work/readme" "$work/replay" || fail "README.md's caches example is not the replay of $machine"
    perl -ne 'if (/^```/) { $n++; last if $n == 10; next } print if $n == 9' "$root/README.md" > "$work/readme"
    command=$(head -1 "$work/readme")
    [[ $command == '$ coremap --caches --json | jq '* ]] || fail "no coremap --caches --json | jq example in README.md: $command"
    replay_named "$machine" "$work/document" --caches --json
    eval "cat \"\$work/document\" ${command#\$ coremap --caches --json}" > "$work/replay" || fail "the example's command fails"
    tail -n +2 "$work/readme" | cmp -s - "$work/replay" || fail "README.md's caches jq example is not the replay of $machine"
}

test_case "the README's sample report" readme_sample
test_case "the README's --json | jq example" readme_json
test_case "the README's leaves example" readme_leaves
test_case "the README's caches example and its jq line" readme_caches
test_case "the man page's example report" man_example
cases_done
