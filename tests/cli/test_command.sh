#!/usr/bin/env bash
# The test command itself (scripts/test) on stand-in stages in a tree of
# its own: every stage runs and counts; a stage missing from its list, one
# that reports nothing, one that fails without counting it, and a skipped
# one under CI each fail the run; a skip outside CI is named as skipped, a
# test case's as well as a stage's; what failed is named at the end.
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

# Runs the tree's test command (with CI as $1) and expects status $2 and
# its last line $3, and each further argument as a line of its output.
expect_run() {
    local ci=$1 status=$2 last=$3 line
    shift 3
    env -u ROOT -u TALLY -u COREMAP_CONFIGURED CI="$ci" bash "$work/tree/scripts/test" > "$work/run" 2>&1
    local code=$?
    [ $code -eq "$status" ] || fail "status $code, expected $status: $(cat "$work/run")"
    [ "$(tail -1 "$work/run")" = "$last" ] || fail "ends in '$(tail -1 "$work/run")', expected '$last'"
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
make_tree test-fuzz='skip_stage fuzz "not here"'
expect_run false 0 "tests: $((all - 2)) passed, 0 failed" "SKIPPED: fuzz (not here)" "  skipped fuzz"
expect_run true 1 "tests: $((all - 2)) passed, 1 failed" "FAILED: fuzz cannot run under CI: not here"
# A case whose prerequisite does not hold is named in one line with its
# reason and tallied as skipped; one whose prerequisites hold runs.
make_tree test-fuzz='stage_name=fuzz; test_set_prereq GIT; test_lack_prereq CLANG "no clang here"
test_case GIT,CLANG build false; test_case GIT run true; test_case CLANG,GIT other false; tally $passed $failed fuzz'
expect_run false 0 "tests: $((all - 1)) passed, 0 failed" "skip: build (CLANG: no clang here)" "ok: run" \
    "skip: other (CLANG: no clang here)" "  skipped fuzz-build (CLANG: no clang here)"
expect_run true 1 "tests: $((all - 1)) passed, 2 failed" "FAILED: fuzz-build cannot run under CI"
# What failed is named at the end: the stage's tally, and each test that a
# ctest run (here a stand-in of ctest's report) lists as failed.
make_tree test-linux='ctest() { printf "%s\n" "50% tests passed, 1 tests failed out of 2" "" \
    "The following tests FAILED:" "	  7 - unit/Two.Three (Failed)" "Errors while running CTest"; }
run_ctest tests linux; exit 1'
expect_run false 1 "tests: $((all - 1)) passed, 1 failed" "  failed: linux (1)" "    linux: unit/Two.Three (Failed)"
echo "ok: test command"
