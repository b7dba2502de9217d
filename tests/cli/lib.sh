# The one set of shell helpers of the tests: every script of tests/cli and
# every stage of scripts/ (through scripts/lib.sh) sources it. Gives each a
# work folder ($work, removed at exit, after the commands of $on_exit), and:
#   fail MESSAGE       prints "FAIL: MESSAGE" and ends the script, or the
#                      test case it is in, with status 1
#   run COMMAND...     runs a command with no terminal or console and
#                      nothing on standard input (so a key wait returns at
#                      once): output in $work/out and $work/err, status in
#                      $work/status and returned; at most $run_seconds (60)
#   wait_for CONDITION [SECONDS]
#                      waits until the shell command CONDITION succeeds,
#                      checking every 50 ms, for at most SECONDS (20);
#                      fails (returns 1) if it never does
#   need TOOL...       the tools the script calls, each installed by the
#                      test stages; one missing fails the script by name
#   test_case [--prereq PREREQ[,PREREQ]] NAME COMMAND...
#                      one case of a script of many: COMMAND runs in a
#                      subshell, so that fail ends the case alone, with its
#                      output kept; prints "ok: NAME", or "FAIL: NAME" and
#                      that output indented, then runs after_failure when
#                      the script defines it; counts the case in $passed or
#                      $failed. Given prerequisites of which one does not
#                      hold, it runs nothing and prints "skip: NAME
#                      (PREREQ: REASON)", counts the case in $skipped and
#                      runs after_skip NAME REASON when the script defines
#                      it. Where COREMAP_RUN holds globs (GLOB[,GLOB]) and
#                      none matches NAME, it runs nothing and prints "not
#                      selected: NAME", counts the case in $unselected and
#                      runs after_unselected NAME when the script defines it
#   test_set_prereq NAME
#                      the prerequisite NAME holds
#   test_lack_prereq NAME REASON
#                      it does not, for REASON
#   test_have_prereq NAME[,NAME]
#                      succeeds when every one named holds
#   case_selected NAME succeeds when COREMAP_RUN is empty or one of its
#                      globs matches NAME
#   cases_done         prints "N not selected" when some were not, then
#                      "N passed, N failed"; fails when one failed
#   answers_lost NAME "OPTION WHAT"... -- COMMAND...
#                      each OPTION of COMMAND answered onto a full device:
#                      fails unless it ends with status 1 and says
#                      "NAME: cannot write the WHAT: No space left on device"
work=$(mktemp -d)
on_exit=()
trap 'for command in "${on_exit[@]}"; do eval "$command"; done; rm -rf "$work"' EXIT
run_seconds=60
passed=0 failed=0 skipped=0 unselected=0
declare -A test_prereq_held=() test_prereq_reason=()

fail() { echo "FAIL: $*"; exit 1; }

run() {
    timeout "$run_seconds" setsid -w "$@" < /dev/null > "$work/out" 2> "$work/err"
    local status=$?
    echo $status > "$work/status"
    return $status
}

wait_for() {
    local condition=$1 limit=${2:-20} tries
    tries=$((limit * 20))
    until eval "$condition"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.05
    done
}

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || fail "needs $tool, which is not installed"
    done
}

test_set_prereq() { test_prereq_held[$1]=1; }
test_lack_prereq() { unset "test_prereq_held[$1]"; test_prereq_reason[$1]=$2; }

# The first of the prerequisites NAME[,NAME] that does not hold, in
# $test_prereq_missing.
test_have_prereq() {
    local names prereq
    IFS=, read -ra names <<< "$1"
    for prereq in "${names[@]}"; do
        [ -n "${test_prereq_held[$prereq]:-}" ] || { test_prereq_missing=$prereq; return 1; }
    done
}

case_selected() {
    local globs glob
    [ -n "${COREMAP_RUN:-}" ] || return 0
    IFS=, read -ra globs <<< "$COREMAP_RUN"
    for glob in "${globs[@]}"; do
        # Unquoted, the glob is matched as a pattern.
        [[ $1 == $glob ]] && return 0
    done
    return 1
}

test_case() {
    local prereqs=
    if [ "$1" = --prereq ]; then
        prereqs=$2
        shift 2
    fi
    local name=$1 log=$work/case.log
    shift
    if ! case_selected "$name"; then
        echo "not selected: $name"
        unselected=$((unselected + 1))
        ! declare -F after_unselected > /dev/null || after_unselected "$name"
        return 0
    fi
    if [ -n "$prereqs" ] && ! test_have_prereq "$prereqs"; then
        local reason="$test_prereq_missing: ${test_prereq_reason[$test_prereq_missing]:-not found to hold}"
        echo "skip: $name ($reason)"
        skipped=$((skipped + 1))
        ! declare -F after_skip > /dev/null || after_skip "$name" "$reason"
        return 0
    fi
    if ("$@") > "$log" 2>&1; then
        echo "ok: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        sed 's/^/    /' "$log"
        failed=$((failed + 1))
        ! declare -F after_failure > /dev/null || after_failure
    fi
}

cases_done() {
    [ "$unselected" -eq 0 ] || echo "$unselected not selected"
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

answers_lost() {
    local name=$1 answers=() answer option status
    shift
    while [ "$1" != -- ]; do answers+=("$1"); shift; done
    shift
    for answer in "${answers[@]}"; do
        option=${answer%% *}
        timeout "$run_seconds" setsid -w "$@" "$option" < /dev/null > /dev/full 2> "$work/lost.err"
        status=$?
        [ $status = 1 ] || fail "$option on a full device: exit status $status"
        [ "$(tr -d '\r' < "$work/lost.err")" = "$name: cannot write the ${answer#* }: No space left on device" ] ||
            fail "$option on a full device: standard error says '$(cat "$work/lost.err")'"
    done
}
