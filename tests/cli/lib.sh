# Shared by the scripts of tests/cli; sourced. Gives each a work folder
# ($work, removed at exit, after the commands of $on_exit), and:
#   fail MESSAGE       prints "FAIL: MESSAGE" and ends the script with 1
#   run COMMAND...     runs a command with no terminal or console and
#                      nothing on standard input (so a key wait returns at
#                      once): output in $work/out and $work/err, status in
#                      $work/status; at most $run_seconds (60) seconds
#   wait_for CONDITION [SECONDS]
#                      waits until the shell command CONDITION succeeds,
#                      checking every 50 ms, for at most SECONDS (20);
#                      fails (returns 1) if it never does
#   need TOOL...       the tools the script calls, each installed by the
#                      test stages; one missing fails the script by name
work=$(mktemp -d)
on_exit=()
trap 'for command in "${on_exit[@]}"; do eval "$command"; done; rm -rf "$work"' EXIT
run_seconds=60

fail() { echo "FAIL: $*"; exit 1; }

run() {
    timeout "$run_seconds" setsid -w "$@" < /dev/null > "$work/out" 2> "$work/err"
    echo $? > "$work/status"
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
