# Shared by the test stages: package installation, skipping, the builds,
# and the tally of passed and failed tests that scripts/test prints at the
# end; with the helpers of tests/cli/lib.sh (fail, run, need, wait_for,
# test_case, $work). Sourced, not run. Every stage runs alone too: ROOT is
# then the tree this file is in, and a stage given no TALLY keeps one of its
# own and prints its line "tests: N passed, N failed" at the end, or, ended
# by SIGINT, SIGTERM or SIGHUP, "tests: interrupted by SIGNAME after N
# passed, N failed" and the signal's status. COREMAP_RUN=GLOB[,GLOB] runs
# only the test cases and ctest tests whose names match, and counts the
# others as not selected.
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export ROOT
. "$ROOT/tests/cli/lib.sh"
interrupted=
if [ -z "${TALLY:-}" ]; then
    TALLY=$work/tally
    : > "$TALLY"
    on_exit+=('print_tally')
    for signal in INT TERM HUP; do
        # The signal's name and number are put in now.
        trap "interrupted=SIG$signal; exit $((128 + $(kill -l $signal)))" $signal
    done
fi
export TALLY

# The lines that end a run: what failed, by name (the tests of each
# ctest run that failed among them), the stages skipped by name, how many
# tests COREMAP_RUN left out, and the stages' counts added up, or that the
# run was interrupted.
print_tally() {
    local passed failed
    passed=$(awk '{p += $1} END {print p + 0}' "$TALLY")
    failed=$(awk '{f += $2 + $3} END {print f + 0}' "$TALLY")
    awk '$2 + $3 > 0 {print "  failed: " $4 " (" $2 + $3 ")"}' "$TALLY"
    [ ! -e "$TALLY.failed" ] || sed 's/^/    /' "$TALLY.failed"
    [ ! -e "$TALLY.skipped" ] || sed 's/^/  /' "$TALLY.skipped"
    [ ! -e "$TALLY.unselected" ] ||
        echo "  not selected: $(awk '{n += $1} END {print n + 0}' "$TALLY.unselected") (COREMAP_RUN=${COREMAP_RUN:-})"
    if [ -n "$interrupted" ]; then
        echo "tests: interrupted by $interrupted after $passed passed, $failed failed"
    else
        echo "tests: $passed passed, $failed failed"
    fi
}

# A test case that COREMAP_RUN leaves out (test_case has named it).
after_unselected() {
    echo "1 ${stage_name:+$stage_name-}$1" >> "$TALLY.unselected"
}

# The ctest regular expression of COREMAP_RUN's globs: each whole name.
run_regex() {
    local globs glob alternatives=()
    IFS=, read -ra globs <<< "$COREMAP_RUN"
    for glob in "${globs[@]}"; do
        alternatives+=("$(sed -e 's/[.+(){}|^$\\]/\\&/g' -e 's/\*/.*/g' -e 's/?/./g' -e 's/\[!/[^/g' <<< "$glob")")
    done
    echo "^($(IFS='|'; echo "${alternatives[*]}"))\$"
}

# Installs the Debian packages that are missing, when running as root.
# Returns non-zero when some are still missing afterwards.
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && { packages_whole "$@"; return; }
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing: ${missing[*]}"
        # apt's lists are refreshed when the last refresh is a day old.
        if [ -z "$(find /tmp/.coremap-apt-updated -mmin -1440 2>/dev/null)" ]; then
            apt-get update -q >/dev/null 2>&1 && touch /tmp/.coremap-apt-updated
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null 2>&1
    fi
    for p in "${missing[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
    done
    packages_whole "$@"
}

# Returns non-zero when an installed package of those named has lost some
# of its programs, libraries or headers: dpkg has it, but a build would
# fail on it in every stage alike. Each such package is named once in a
# run, with the command that mends it, and tallied as one failure.
packages_whole() {
    local broken p
    broken=$(for p in "$@"; do
        dpkg-query -L "$p" 2> /dev/null | P=$p perl -nle 'print "$ENV{P} $_" if m{^/(usr/)?(bin|sbin|lib[^/]*|include)/} && !-e && !-l'
    done)
    [ -z "$broken" ] && return 0
    for p in $(cut -d' ' -f1 <<< "$broken" | uniq); do
        grep -qsx -- "$p" "$TALLY.broken" && continue
        echo "FAILED: $p is installed, but $(grep -c "^$p " <<< "$broken") of its files are missing, such as" \
            "$(grep -m1 "^$p " <<< "$broken" | cut -d' ' -f2): apt-get install --reinstall $p"
        echo "$p" >> "$TALLY.broken"
        tally 0 1 "$p-files"
    done
    return 1
}

# Reports a stage as skipped by name; under CI a skip is a failure.
skip_stage() {
    local name=$1 why=$2
    if [ "${CI:-}" = "true" ]; then
        echo "FAILED: $name cannot run under CI: $why"
        echo "0 0 1 $name" >> "$TALLY"
        return 1
    fi
    echo "SKIPPED: $name ($why)"
    echo "0 0 0 $name" >> "$TALLY"
    echo "skipped $name" >> "$TALLY.skipped"
    return 0
}

# A test case that cannot run here (test_case has named it and why) is
# tallied as skipped, as STAGE-NAME when the stage sets $stage_name; under
# CI it is a failure.
after_skip() {
    local name=${stage_name:+$stage_name-}$1
    if [ "${CI:-}" = "true" ]; then
        echo "FAILED: $name cannot run under CI"
        echo "0 0 1 $name" >> "$TALLY"
        return
    fi
    echo "0 0 0 $name" >> "$TALLY"
    echo "skipped $name ($2)" >> "$TALLY.skipped"
}

# Adds a stage's counts to the tally: passed failed.
tally() {
    echo "$1 $2 0 $3" >> "$TALLY"
}

# The folder of a build preset (CMakePresets.json): build-PRESET.
preset_dir() { echo "$ROOT/build-$1"; }

# Configures build preset $1, once in a run of the test command (which names
# in COREMAP_CONFIGURED a file of the presets configured so far), and builds
# it, or only the targets named after it. The output goes to
# build-PRESET/preset.log and is shown when a step fails. A step that hangs
# fails after its time limit (a build takes a few minutes on 2 processors).
preset_build() {
    local preset=$1
    shift
    local log=$ROOT/build-$preset/preset.log targets=() target
    mkdir -p "$ROOT/build-$preset"
    for target in "$@"; do targets+=(--target "$target"); done
    if [ -z "${COREMAP_CONFIGURED:-}" ] || ! grep -qsx "$preset" "$COREMAP_CONFIGURED"; then
        (cd "$ROOT" && timeout 600 cmake --preset "$preset") > "$log" 2>&1 || { tail -40 "$log"; return 1; }
        [ -z "${COREMAP_CONFIGURED:-}" ] || echo "$preset" >> "$COREMAP_CONFIGURED"
    fi
    (cd "$ROOT" && timeout 3600 cmake --build --preset "$preset" "${targets[@]}") >> "$log" 2>&1 || { tail -40 "$log"; return 1; }
}

# Runs the test preset $1 and tallies what ctest reports as $2; with
# COREMAP_RUN, only the tests it selects (none at all is no failure).
run_ctest() {
    local preset=$1 name=$2
    shift 2
    local log select=()
    if [ -n "${COREMAP_RUN:-}" ]; then
        local regex all chosen
        regex=$(run_regex)
        all=$(cd "$ROOT" && ctest --preset "$preset" -N | sed -n 's/^Total Tests: //p')
        chosen=$(cd "$ROOT" && ctest --preset "$preset" -N -R "$regex" | sed -n 's/^Total Tests: //p')
        echo "not selected: $((all - chosen)) of the $all tests of $name"
        echo "$((all - chosen)) $name" >> "$TALLY.unselected"
        [ "${chosen:-0}" -gt 0 ] || { tally 0 0 "$name"; return 0; }
        select=(-R "$regex")
    fi
    log=$(mktemp)
    # The scripts that ctest runs are whole tests: COREMAP_RUN is not theirs.
    (cd "$ROOT" && unset COREMAP_RUN && ctest --preset "$preset" "${select[@]}" "$@") 2>&1 | tee "$log"
    local total failed
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -1)
    if [ -z "$total" ]; then
        tally 0 1 "$name"
        rm -f "$log"
        return 1
    fi
    tally $((total - failed)) "$failed" "$name"
    # ctest's list of the tests that failed, for the run's last lines.
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/s/^[[:space:]]*[0-9]* - \(.*\)/\1/p' "$log" |
        sed "s|^|$name: |" >> "$TALLY.failed"
    rm -f "$log"
    [ "$failed" -eq 0 ]
}

# Runs a test program that ends with the line "N passed, N failed" and
# tallies those counts; exit status 77 from it means it cannot run here.
run_counted() {
    local name=$1
    shift
    local log code
    log=$(mktemp)
    "$@" 2>&1 | tee "$log"
    code=${PIPESTATUS[0]}
    local counts unselected
    counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
    unselected=$(sed -n 's/^\([0-9]*\) not selected$/\1/p' "$log" | tail -1)
    [ -z "$unselected" ] || echo "$unselected $name" >> "$TALLY.unselected"
    rm -f "$log"
    if [ $code -eq 77 ]; then
        skip_stage "$name" "cannot run here"
        return
    fi
    if [ -z "$counts" ]; then
        tally 0 1 "$name"
        return 1
    fi
    local passed=${counts%% passed*} failed=${counts#*, }
    failed=${failed%% failed}
    tally "$passed" "$failed" "$name"
    [ $code -eq 0 ] && [ "$failed" -eq 0 ]
}

# The one wine prefix of the stages: the Windows stage's tests and the
# machines stage's guests (which mount it read-only) run in it.
wine_prefix() { echo "$ROOT/build-wineprefix"; }

# Makes or brings up to date the wine prefix $1, quiet and with no display,
# for this shell and what it runs; wineboot's output goes to $2. A prefix
# made before wine64 was installed runs 32-bit programs only, and is made
# anew.
use_wine_prefix() {
    ! grep -qs '^#arch=win32' "$1/system.reg" || rm -rf "$1"
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    timeout 600 wineboot < /dev/null > "$2" 2>&1
}

# wine32 is an i386 package: dpkg must know the architecture, and apt its
# package lists, before it can be installed.
add_i386() {
    if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "adding the i386 architecture for wine32"
        dpkg --add-architecture i386 && apt-get update -q > /dev/null 2>&1 && touch /tmp/.coremap-apt-updated
    fi
}
