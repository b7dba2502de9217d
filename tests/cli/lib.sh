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
#   test_case NAME COMMAND...
#                      one case of a script of many: COMMAND runs in a
#                      subshell, so that fail ends the case alone, with its
#                      output kept; prints "ok: NAME", or "FAIL: NAME" and
#                      that output indented, then runs after_failure when
#                      the script defines it; counts the case in $passed or
#                      $failed
#   cases_done         prints "N passed, N failed"; fails when one failed
#   answers_lost NAME "OPTION WHAT"... -- COMMAND...
#                      each OPTION of COMMAND answered onto a full device:
#                      fails unless it ends with status 1 and says
#                      "NAME: cannot write the WHAT: No space left on device"
work=$(mktemp -d)
on_exit=()
trap 'for command in "${on_exit[@]}"; do eval "$command"; done; rm -rf "$work"' EXIT
run_seconds=60
passed=0 failed=0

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

test_case() {
    local name=$1 log=$work/case.log
    shift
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
