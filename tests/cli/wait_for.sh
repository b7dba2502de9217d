# Sourced by the terminal tests.
# wait_for CONDITION [SECONDS]: waits until the shell command CONDITION
# succeeds, checking every 50 ms, for at most SECONDS (20 by default);
# fails if it never does.
wait_for() {
    local condition=$1 limit=${2:-20} tries
    tries=$((limit * 20))
    until eval "$condition"; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.05
    done
}
