#!/usr/bin/env bash
# The test command itself (scripts/test) on stand-in stages in a tree of
# its own: every stage runs and counts; a stage missing from its list, one
# that reports nothing, one that fails without counting it, and a skipped
# one under CI each fail the run; a skip outside CI is named as skipped, a
# test case's as well as a stage's; what failed is named at the end; a
# case's prerequisites are given with --prereq, whatever its name;
# COREMAP_RUN runs only the cases and ctest tests it selects and counts the
# others as not selected; a run ended by a signal says so and fails.
# usage: test_command.sh SOURCE-TREE
set -u
tree=$1
. "$(dirname "$0")/lib.sh"

# A tree with scripts/test, its helpers, and one stand-in for each stage,
# each tallying two passed tests but those given as NAME=BODY.
make_tree() {
    local stage body
    rm -rf "$work/tree"
    mkdir -p "$work/tree/scripts" "$work/tree/tests/cli"
    cp "$tree/scripts/test" "$tree/scripts/lib.sh" "$work/tree/scripts/"
    cp "$tree/tests/cli/lib.sh" "$work/tree/tests/cli/"
    for stage in $(sed -n 's/^    \(test-[a-z]*\) .*/\1/p' "$tree/scripts/test"); do
        printf '. "$(dirname "$0")/lib.sh"\ntally 2 0 %s\n' "$stage" > "$work/tree/scripts/$stage"
    done
    for body in "$@"; do
        printf '. "$(dirname "$0")/lib.sh"\n%s\n' "${body#*=}" > "$work/tree/scripts/${body%%=*}"
    done
}

# Runs the tree's test command (with CI as $1, and COREMAP_RUN as
# $selected) and expects status $2 and its last line $3, and each further
# argument as a line of its output.
selected=
expect_run() {
    local ci=$1 status=$2 last=$3 line
    shift 3
    env -u ROOT -u TALLY -u COREMAP_CONFIGURED -u COREMAP_RUN ${selected:+COREMAP_RUN=$selected} CI="$ci" \
        bash "$work/tree/scripts/test" > "$work/run" 2>&1
    local code=$?
    [ $code -eq "$status" ] || fail "status $code, expected $status: $(cat "$work/run")"
    [ "$(tail -1 "$work/run")" = "$last" ] || fail "$(cat "$work/run") ends in '$(tail -1 "$work/run")', expected '$last'"
    for line in "$@"; do
        grep -qxF -- "$line" "$work/run" || fail "no line '$line' in: $(cat "$work/run")"
    done
}

stages=$(sed -n 's/^    \(test-[a-z]*\) .*/\1/p' "$tree/scripts/test" | wc -l)
[ "$stages" -eq "$(ls "$tree"/scripts/test-* | wc -l)" ] || fail "scripts/test lists $stages stages of $(ls "$tree"/scripts/test-* | wc -l)"
all=$((stages * 2))

make_tree
expect_run false 0 "tests: $all passed, 0 failed"
make_tree test-extra='tally 1 0 extra'
expect_run false 1 "tests: $all passed, 1 failed" "FAILED: test-extra is not a stage of scripts/test"
make_tree test-fuzz='exit 0'
expect_run false 1 "tests: $((all - 2)) passed, 1 failed" "FAILED: test-fuzz reported no test"
make_tree test-fuzz='tally 2 0 fuzz; exit 1'
expect_run false 1 "tests: $all passed, 1 failed" "FAILED: test-fuzz ended with a failure that it did not count"
# A package that has lost its files stops the run after the stage that
# found it: the stages after it do not run.
make_tree test-windows='echo nlohmann-json3-dev >> "$TALLY.broken"; tally 0 1 nlohmann-json3-dev-files; exit 1'
expect_run false 1 "tests: 2 passed, 1 failed" "stopped after test-windows: first install again: nlohmann-json3-dev"
make_tree test-fuzz='skip_stage fuzz "not here"'
expect_run false 0 "tests: $((all - 2)) passed, 0 failed" "SKIPPED: fuzz (not here)" "  skipped fuzz"
expect_run true 1 "tests: $((all - 2)) passed, 1 failed" "FAILED: fuzz cannot run under CI: not here"
# A case whose prerequisite does not hold is named in one line with its
# reason and tallied as skipped; one whose prerequisites hold runs.
make_tree test-fuzz='stage_name=fuzz; test_set_prereq GIT; test_lack_prereq CLANG "no clang here"
test_case --prereq GIT,CLANG build false; test_case --prereq GIT run true; test_case --prereq CLANG,GIT other false
test_case CLANG true; tally $passed $failed fuzz'
expect_run false 0 "tests: $all passed, 0 failed" "skip: build (CLANG: no clang here)" "ok: run" \
    "skip: other (CLANG: no clang here)" "  skipped fuzz-build (CLANG: no clang here)" "ok: CLANG"
expect_run true 1 "tests: $all passed, 2 failed" "FAILED: fuzz-build cannot run under CI"
# COREMAP_RUN: the cases whose names its globs match run, the others are
# named and counted as not selected, neither passed nor failed; a stage of
# which it selects nothing has not failed; a ctest run is given the globs
# as one regular expression of whole names, and how many tests it leaves
# out is counted; the scripts that ctest runs do not see COREMAP_RUN.
make_tree test-fuzz='stage_name=fuzz; test_case build false; test_case run true; test_case other true
test_case --prereq NONE unknown false; tally $passed $failed fuzz' test-linux='ctest() {
    local regex= arguments=$*; while [ $# -gt 0 ]; do [ "$1" != -R ] || regex=$2; shift; done
    [ -n "$regex" ] || { echo "Total Tests: 5"; return; }
    [ "$regex" = "^(r.*|o.her)\$" ] || { echo "ctest given -R $regex"; return 1; }
    case $arguments in *-N*) echo "Total Tests: 2" ;; *) echo "ctest sees COREMAP_RUN=${COREMAP_RUN-none}"
        echo "100% tests passed, 0 tests failed out of 2" ;; esac; }
run_ctest tests linux'
selected='r*,o?her'
expect_run false 0 "tests: $all passed, 0 failed" "ok: run" "ok: other" "not selected: build" \
    "not selected: unknown" "not selected: 3 of the 5 tests of linux" "ctest sees COREMAP_RUN=none" \
    "  not selected: 5 (COREMAP_RUN=r*,o?her)"
! grep -q '^FAIL' "$work/run" || fail "COREMAP_RUN ran a case it does not select: $(cat "$work/run")"
selected='nothing'
make_tree test-fuzz='stage_name=fuzz; test_case build false; tally $passed $failed fuzz'
expect_run false 0 "tests: $((all - 2)) passed, 0 failed" "not selected: build" "  not selected: 1 (COREMAP_RUN=nothing)"
selected=
# A signal to the test command ends the stage that runs (its own process
# group, whatever that runs) and the run, which says it was interrupted and
# fails with the signal's status; a stage run alone does the same when its
# process group is signalled, as a terminal's Ctrl-C does.
# Starts SCRIPT of the tree in a process group of its own, sends it SIGNAL
# (to the group when WHOM is "group"), and expects it to end at once with
# the signal's status and the last line "tests: interrupted by SIGSIGNAL
# after PASSED passed, 0 failed", no stage after the one signalled run.
interrupted_run() {
    local script=$1 signal=$2 whom=$3 passed=$4 pid code what="SIG$2 to $3 of $1"
    set -m
    env -u ROOT -u TALLY -u COREMAP_CONFIGURED -u COREMAP_RUN bash "$work/tree/scripts/$script" > "$work/run" 2>&1 &
    pid=$!
    set +m
    wait_for "grep -qx started '$work/run'" || fail "$what: the stand-in stage never started: $(cat "$work/run")"
    if [ "$whom" = group ]; then kill -"$signal" -- -"$pid"; else kill -"$signal" "$pid"; fi
    wait_for "! kill -0 $pid 2> /dev/null" 10 || fail "$what: it did not end: $(cat "$work/run")"
    wait "$pid"
    code=$?
    [ $code -eq $((128 + $(kill -l "$signal"))) ] || fail "$what: status $code: $(cat "$work/run")"
    [ "$(tail -1 "$work/run")" = "tests: interrupted by SIG$signal after $passed passed, 0 failed" ] ||
        fail "$what: ends in '$(tail -1 "$work/run")'"
    ! grep -q '=== test-terminal' "$work/run" || fail "$what: the next stage ran: $(cat "$work/run")"
}
make_tree test-packages='tally 1 0 packages; echo started; sleep 60; tally 1 0 late'
for signal in INT TERM HUP; do
    interrupted_run test "$signal" process $((2 * 2 + 1))
    interrupted_run test-packages "$signal" group 1
done
# What failed is named at the end: the stage's tally, and each test that a
# ctest run (here a stand-in of ctest's report) lists as failed.
make_tree test-linux='ctest() { printf "%s\n" "50% tests passed, 1 tests failed out of 2" "" \
    "The following tests FAILED:" "	  7 - unit/Two.Three (Failed)" "Errors while running CTest"; }
run_ctest tests linux; exit 1'
expect_run false 1 "tests: $((all - 1)) passed, 1 failed" "  failed: linux (1)" "    linux: unit/Two.Three (Failed)"
echo "ok: test command"
