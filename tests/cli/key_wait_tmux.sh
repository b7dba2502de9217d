#!/usr/bin/env bash
# The key wait of the real program in a real terminal: a tmux pane on a
# private server. Each path runs the program from a shell in the pane, with
# the terminal's settings taken before and after, and checks that the
# program waits in raw mode after its report, which key ends it, its exit
# status, that nothing is echoed and that no byte of the key is left for the
# shell; that where standard input or standard output is not the terminal,
# or with --json or --no-wait, it ends by itself with its output whole; and
# that a program outside the terminal's foreground, started in the
# background or stopped and continued there, ends by itself. While it waits,
# the prompt on standard error shows on a line of its own after the report,
# and the shell's next line starts on a line of its own after it.
# usage: key_wait_tmux.sh COREMAP
# Ends with "N passed, N failed"; exit status 77 when it cannot run here.
set -u
coremap=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
sock=$work/tmux.sock
tmx() { tmux -S "$sock" -f /dev/null "$@"; }
on_exit+=('tmx kill-server >/dev/null 2>&1')

vendor=$(awk -F': ' '/^vendor_id/ {print $2; exit}' /proc/cpuinfo)
case $vendor in
GenuineIntel | AuthenticAMD) ;;
*) echo "no key wait on a processor of vendor '$vendor'"; exit 77 ;;
esac
command -v tmux >/dev/null || { echo "tmux missing"; exit 77; }

# The screen, without the note that the program may add on standard error
# after the report where this machine's counts go beyond its method.
screen() { tmx capture-pane -p -J -t keywait -S - -E - | grep -v '^coremap: note: '; }
pane_tty() { tmx display-message -p -t keywait '#{pane_tty}'; }
# The wait's mode: no line editing, no echo, no signal keys (a shell's line
# editor at its prompt turns off the first two only).
raw_mode() {
    local settings
    settings=$(stty -a -F "$(pane_tty)" 2>/dev/null) || return 1
    grep -qw -- -icanon <<< "$settings" && grep -qw -- -echo <<< "$settings" && grep -qw -- -isig <<< "$settings"
}
last_line() { screen | grep -v '^ *$' | tail -1 | sed 's/ *$//'; }
# The key wait's prompt, on standard error.
prompt='Press any key to close (coremap --no-wait ends at once)'
# While a path waits, the screen's last lines: the report's last line (or
# LAST), then the prompt (or SHOWN, empty for none).
waiting_shown() {
    local last=${1:-$(report_end)} shown=${2-$prompt}
    [ "$(screen | grep -v '^ *$' | tail -$((${shown:+1} + 1)) | sed 's/ *$//')" = "$last${shown:+$'\n'$shown}" ]
}
# The last line of the report on this machine (made below), as the pane
# shows it: without trailing blanks.
report_end() { tail -1 "$work/report.expected" | sed 's/ *$//'; }

# One shell in one pane for every path, started in the work folder with a
# plain prompt; wide, so that no report line wraps.
tmx new-session -d -s keywait -x 220 -y 50 -c "$work" "env PS1='$ ' bash --norc --noprofile -i" ||
    { echo "tmux cannot start a session"; exit 77; }
wait_for '[ "$(screen | grep -c "^\$ ")" -ge 1 ]' 20 || { echo "no shell prompt in the pane"; exit 77; }

# Writes the runner of one path: settings before, the program (which first
# notes its process ID) with the given arguments or redirection, its status, settings
# after, then whatever input is still pending (read at once, without echo,
# when in the foreground).
write_runner() {
    local name=$1 launch=$2
    cat > "$work/$name.sh" <<EOF
set -o pipefail
stty -g > $name.before
$launch sh -c 'echo \$\$ > $name.pid; exec "\$0" "\$@"' "$coremap" $3
echo \$? > $name.status
stty -g > $name.after
pending=
case \$(ps -o stat= -p \$\$) in
*+*) IFS= read -r -s -t 0.5 -n 64 pending ;;  # from the background a read would stop it
esac
printf '%q' "\$pending" > $name.pending
echo "END $name"
EOF
}

# Starts a path in the pane and waits until the program waits for a key:
# its report is out, then the prompt (or SHOWN: none where it is empty),
# and the terminal is in raw mode without echo.
start_waiting() {
    local name=$1 shown=${2-$prompt}
    tmx send-keys -t keywait "bash $name.sh" Enter
    wait_for "[ -s $work/$name.pid ] && raw_mode" 20 || fail "the program never waited in raw mode" || return 1
    wait_for "waiting_shown '' '$shown'" 5 ||
        fail "waiting, but not after the report and '$shown': $(screen | grep -v '^ *$' | tail -2)" || return 1
    # Still there a moment later: it waits, it did not just pass through.
    sleep 0.3
    [ ! -e "$work/$name.status" ] || fail "ended with status $(cat "$work/$name.status") without a key" || return 1
    kill -0 "$(cat "$work/$name.pid")" 2>/dev/null || fail "the program is gone" || return 1
    screen > "$work/$name.waiting"
}

# Waits for the end of a path and checks what every path shares: the exit
# status, the settings, the pending input and the screen after the report.
# BETWEEN is the lines expected between the report and the end, if any (a
# wait's prompt, the shell's word on a signal);
# SHOWN is "elsewhere" for a report sent to a file or a pipe, which leaves
# the runner's command line last on the screen, and "unchecked" where the
# shell's word on a signal takes lines of its own making.
finish() {
    local name=$1 status=$2 between=${3:-} shown=${4:-screen}
    wait_for "screen | grep -qx 'END $name'" 20 || fail "the program did not end" || return 1
    [ "$(cat "$work/$name.status")" = "$status" ] ||
        fail "exit status $(cat "$work/$name.status"), expected $status" || return 1
    cmp -s "$work/$name.before" "$work/$name.after" ||
        fail "stty -g before $(cat "$work/$name.before") after $(cat "$work/$name.after")" || return 1
    [ "$(cat "$work/$name.pending")" = "''" ] ||
        fail "left for the shell: $(cat "$work/$name.pending")" || return 1
    [ "$shown" != unchecked ] || return 0
    # Directly after the last report line (or the command line, where the
    # report went elsewhere) come BETWEEN's lines, then the runner's END on
    # a line of its own: nothing was echoed in between.
    local expected lines
    expected=$(report_end)
    [ "$shown" != elsewhere ] || expected="\$ bash $name.sh"
    expected+=${between:+$'\n'$between}
    lines=$(screen | grep -B"$(wc -l <<< "$expected")" -x "END $name" | head -n -1 | sed 's/ *$//')
    [ "$lines" = "$expected" ] || fail "before END $name: '$lines', expected '$expected'" || return 1
}

# A failed path's program, still waiting, would take the next path's keys:
# ended here, so that each failure is its own path's.
after_failure() {
    screen | tail -8 | sed 's/^/    | /'
    local pid
    for pid in "$work"/*.pid; do kill -TERM "$(cat "$pid")" 2> /dev/null; done
    rm -f "$work"/*.pid
    wait_for '[ "$(last_line)" = "\$ " ]' 5
}

# One key in the pane ends the wait; the prompt stays, on its own line,
# the shell's next line below it. SHOWN: the prompt the screen shows (none
# where standard error goes elsewhere).
key_path() {
    local name=$1 key=$2 redirect=${3:-} shown=${4-$prompt}
    write_runner "$name" "" "$redirect"
    start_waiting "$name" "$shown" || return 1
    tmx send-keys -t keywait "$key"
    finish "$name" 0 "$shown"
}

ordinary_key() { key_path plain Z; }
# The prompt is standard error's: sent elsewhere, the wait is the same and
# the screen shows the report alone; standard output is the report whole.
prompt_on_stderr() {
    key_path quiet Z "2> quiet.err" "" || return 1
    # After the note, where this machine has one.
    [ "$(grep -v '^coremap: note: ' "$work/quiet.err")" = "$prompt" ] || fail "standard error: '$(cat "$work/quiet.err")'"
}
# The leaves run waits as the default run does; its report ends with its
# totals.
leaves_key() {
    write_runner leaves "" --leaves
    tmx send-keys -t keywait "bash leaves.sh" Enter
    wait_for "[ -s $work/leaves.pid ] && raw_mode" 20 || fail "the leaves run never waited in raw mode" || return 1
    sleep 0.3
    [ ! -e "$work/leaves.status" ] || fail "ended with status $(cat "$work/leaves.status") without a key" || return 1
    [ "$(last_line)" = "$prompt" ] || fail "waiting, but without the prompt: '$(last_line)'" || return 1
    [[ $(screen | grep -v '^ *$' | tail -2 | head -1) == "  Totals: "* ]] ||
        fail "waiting, but not after the totals: '$(screen | grep -v '^ *$' | tail -2 | head -1)'" || return 1
    tmx send-keys -t keywait Z
    wait_for "screen | grep -qx 'END leaves'" 20 || fail "the program did not end" || return 1
    [ "$(cat "$work/leaves.status")" = 0 ] || fail "exit status $(cat "$work/leaves.status")" || return 1
    cmp -s "$work/leaves.before" "$work/leaves.after" || fail "stty -g differs" || return 1
    [ "$(cat "$work/leaves.pending")" = "''" ] || fail "left for the shell: $(cat "$work/leaves.pending")"
}
arrow_key() { key_path arrow Up; }
function_key() { key_path f1 F1; }  # ESC O P
# Characters of two, three and four bytes in UTF-8.
utf8_keys() { key_path utf8-2 é && key_path utf8-3 € && key_path utf8-4 🙂; }
ctrl_c() { key_path ctrlc C-c; }
# Ctrl-S and Ctrl-Q are keys too, not the terminal's flow control: were
# Ctrl-S to stop the terminal's output instead, Ctrl-Q starts it again.
ctrl_s_q() {
    (key_path ctrls C-s && key_path ctrlq C-q) || { tmx send-keys -t keywait C-q; fail "Ctrl-S or Ctrl-Q"; }
}
alt_key() { key_path alt M-x; }

# Two keys at once: the first ends the wait, the second is the shell's,
# whole; an arrow's bytes are not mistaken for it.
arrow_then_key() {
    write_runner twokeys "" ""
    start_waiting twokeys || return 1
    tmx send-keys -t keywait Up Z
    wait_for "screen | grep -qx 'END twokeys'" 20 || fail "the program did not end" || return 1
    [ "$(cat "$work/twokeys.status")" = 0 ] || fail "exit status $(cat "$work/twokeys.status")" || return 1
    cmp -s "$work/twokeys.before" "$work/twokeys.after" || fail "stty -g differs" || return 1
    [ "$(cat "$work/twokeys.pending")" = Z ] || fail "left for the shell: $(cat "$work/twokeys.pending"), expected Z"
}

# A signal that ends the program during the wait gives the terminal back.
terminated() {
    write_runner term "" ""
    start_waiting term || return 1
    kill -TERM "$(cat "$work/term.pid")"
    finish term 143 "$prompt"$'\n'Terminated
}

# SIGINT from another process (Ctrl-C in the pane is a key): the terminal
# is given back before the signal ends the program.
interrupted() {
    write_runner int "" ""
    start_waiting int || return 1
    kill -INT "$(cat "$work/int.pid")"
    finish int 130 "$prompt"
}

# SIGQUIT from another process (Ctrl-\\ in the pane is a key): the terminal
# is given back before the signal ends the program; no core is written.
quit() {
    write_runner quit "ulimit -c 0;" ""
    start_waiting quit || return 1
    kill -QUIT "$(cat "$work/quit.pid")"
    finish quit 131 "" unchecked
}

# With no controlling terminal there is no key to wait for: standard input
# and output are still the terminal, so the prompt shows, and the run ends
# at once below it.
no_terminal() {
    write_runner setsid "setsid -w" ""
    tmx send-keys -t keywait "bash setsid.sh" Enter
    finish setsid 0 "$prompt"
}

# --version and --help in the terminal: the answer, and the end at once
# with the terminal as it was; an unknown argument is refused at once,
# status 2, without the report or a wait.
answer_path() {
    local name=$1 option=$2 first=$3 status=${4:-0}
    write_runner "$name" "" "$option"
    tmx send-keys -t keywait "bash $name.sh" Enter
    wait_for "screen | grep -qx 'END $name'" 20 || fail "did not end by itself" || return 1
    [ "$(cat "$work/$name.status")" = "$status" ] || fail "exit status $(cat "$work/$name.status")" || return 1
    cmp -s "$work/$name.before" "$work/$name.after" || fail "stty -g differs" || return 1
    local shown
    shown=$(screen | sed -n "/bash $name.sh\$/,/^END $name\$/p" | sed '1d;$d')
    [ "$(head -1 <<< "$shown")" = "$first" ] || fail "shown first: '$(head -1 <<< "$shown")'" || return 1
    ! grep -qxF "$(head -1 "$work/report.expected")" <<< "$shown" || fail "the report was printed"
}
version_answer() { answer_path version --version "$(setsid -w "$coremap" --version < /dev/null | head -1)"; }
help_answer() { answer_path help --help "Usage: coremap [--leaves] [--caches] [--json] [--no-wait] [--help | --version]"; }
other_argument() { answer_path verbose --verbose "coremap: unknown option '--verbose'" 2; }

# The whole report, as the program writes it with no terminal to wait on,
# and the JSON document.
setsid -w "$coremap" > "$work/report.expected" 2> "$work/report.err" < /dev/null
setsid -w "$coremap" --json > "$work/json.expected" 2> /dev/null < /dev/null
setsid -w "$coremap" --leaves --json > "$work/leaves.json.expected" 2> /dev/null < /dev/null
whole_report() { cmp -s "$work/report.expected" "$work/$1.out" || fail "the report in $1.out is not whole"; }
# How many times the screen shows the report's last line: one more after a
# run whose report went to the terminal.
reports_shown() { screen | sed 's/ *$//' | grep -cxF "$(report_end)"; }
stops() { screen | grep -c 'Stopped'; }

# The output's last line as the pane shows it: the JSON document is one
# line, joined again where the pane wrapped it.
json_end() { sed 's/ *$//' "$work/json.expected"; }

# Where the report is not for a person at this terminal, or the command line
# asks for no wait, the program ends by itself: no key is sent. The status,
# the settings and the pending input are checked as after a key; OUTPUT is
# the file that must hold the whole report (or, for "json", the JSON
# document), "screen" where the report ends on the screen, and "json-screen"
# for the document there.
ends_by_itself() {
    local name=$1 launch=$2 rest=$3 output=$4
    write_runner "$name" "$launch" "$rest"
    tmx send-keys -t keywait "bash $name.sh" Enter
    wait_for "screen | grep -qx 'END $name'" 10 || fail "did not end by itself" || return 1
    [ "$(cat "$work/$name.status")" = 0 ] || fail "exit status $(cat "$work/$name.status")" || return 1
    cmp -s "$work/$name.before" "$work/$name.after" ||
        fail "stty -g before $(cat "$work/$name.before") after $(cat "$work/$name.after")" || return 1
    [ "$(cat "$work/$name.pending")" = "''" ] || fail "left for the shell: $(cat "$work/$name.pending")" || return 1
    local last
    last=$(screen | grep -B1 -x "END $name" | head -1 | sed 's/ *$//')
    case $output in
    screen) [ "$last" = "$(report_end)" ] || fail "last on the screen: '$last'" ;;
    json-screen) [ "$last" = "$(json_end)" ] || fail "last on the screen: '$last'" ;;
    *.leaves.json) cmp -s "$work/leaves.json.expected" "$work/$output" || fail "the document in $output is not whole" ;;
    *.json) cmp -s "$work/json.expected" "$work/$output" || fail "the document in $output is not whole" ;;
    *.last) [ "$(cat "$work/${output%.last}")" = "$(tail -1 "$work/report.expected")" ] ||
        fail "the last line in ${output%.last}: '$(cat "$work/${output%.last}")'" ;;
    *) whole_report "${output%.out}" ;;
    esac
}
json_on_terminal() { ends_by_itself json "" --json json-screen; }
no_wait_on_terminal() { ends_by_itself nowait "" --no-wait screen; }
json_in_file() { ends_by_itself jsonfile "" "--json > jsonfile.json" jsonfile.json; }
leaves_json_on_terminal() { ends_by_itself leavesjson "" "--leaves --json --no-wait > leavesjson.leaves.json" leavesjson.leaves.json; }
in_file() { ends_by_itself file-end "" "> file-end.out" file-end.out; }
in_pipe() { ends_by_itself pipe-end "" "| cat > pipe-end.out" pipe-end.out; }
through_cat() { ends_by_itself cat "" "| cat" screen; }
stdin_null() { ends_by_itself null "" "< /dev/null" screen; }
stdin_file() {
    printf 'q\nZZZ\n' > "$work/keys.txt"
    ends_by_itself keys "" "< keys.txt" screen
}
# A wrapper's time limit ends nothing that the pipe's reader needs: the
# program is done long before it.
under_timeout() {
    ends_by_itself tail "timeout 5" "| tail -1 > tail.out" tail.out.last
}

# A report that cannot be delivered is named at once, and there is no wait.
full_device() {
    write_runner full "" "> /dev/full"
    tmx send-keys -t keywait "bash full.sh" Enter
    finish full 1 "coremap: cannot write the report: No space left on device" elsewhere
}

# Started in the background from the interactive shell itself, its report
# on the terminal: no console to read, so it ends by itself, with the
# report shown and the terminal as it was. A program that sets the terminal's mode from there is stopped by
# the terminal, and wait returns with the stop's status.
background_run() {
    local shown
    shown=$(reports_shown)
    cat > "$work/bgrun.sh" <<EOF
stty -g > bgrun.before
"$coremap" &
wait \$!
echo \$? > bgrun.status
stty -g > bgrun.after
echo "END bgrun"
EOF
    tmx send-keys -t keywait "source bgrun.sh" Enter
    wait_for "screen | grep -qx 'END bgrun'" 20 || fail "the shell never got past the background run" || return 1
    [ "$(cat "$work/bgrun.status")" = 0 ] || fail "exit status $(cat "$work/bgrun.status"), expected 0" || return 1
    [ "$(stops)" = 0 ] || fail "the job was stopped: $(screen | grep Stopped)" || return 1
    cmp -s "$work/bgrun.before" "$work/bgrun.after" ||
        fail "stty -g before $(cat "$work/bgrun.before") after $(cat "$work/bgrun.after")" || return 1
    [ "$(reports_shown)" = $((shown + 1)) ] || fail "the report was not shown" || return 1
    # Nor does it change the terminal's mode at all, even for a moment (a
    # change and its undo would leave stty as it was).
    command -v strace >/dev/null || return 0
    tmx send-keys -t keywait "strace -f -qq -e trace=ioctl -o bgtrace.log '$coremap' & wait; echo END bgtrace" Enter
    wait_for "screen | grep -qx 'END bgtrace'" 20 || fail "the traced background run did not end" || return 1
    ! grep -E 'TCSETS|TIOCSPGRP' "$work/bgtrace.log" || fail "set the terminal from the background" || return 1
    grep -q TCGETS "$work/bgtrace.log" || fail "the trace shows no terminal call at all"
}

# Runs a path whose report goes to the terminal, with LAUNCH before the
# program as write_runner takes it, and waits until the program waits for a
# key.
start_waiting_launched() {
    local name=$1 launch=${2:-}
    write_runner "$name" "$launch" ""
    tmx send-keys -t keywait "bash $name.sh" Enter
    wait_for "[ -s $work/$name.pid ] && raw_mode" 20 || fail "the program never waited in raw mode" || return 1
    sleep 0.3
    [ ! -e "$work/$name.status" ] || fail "ended with status $(cat "$work/$name.status") without a key" || return 1
}

# Stops the job of a waiting path as Ctrl-Z would (in the wait Ctrl-Z is a
# key), and waits until the shell has it back with the terminal restored
# and the program itself has stopped: the shell sees the job stop with its
# first process, the runner, while the program may still be restoring the
# terminal.
stop_job() {
    local name=$1 group before
    before=$(stops)
    group=$(ps -o pgid= -p "$(cat "$work/$name.pid")" | tr -d ' ')
    kill -TSTP -- "-$group"
    wait_for "[ \$(stops) -gt $before ] && ! raw_mode" 20 || fail "the job did not stop with the terminal restored" ||
        return 1
    wait_for "ps -o stat= -p $(cat "$work/$name.pid") | grep -q '^[Tt]'" 20 || fail "the program did not stop" || return 1
}

# The terminal's settings taken by the shell in the foreground, where they
# are what it gives its jobs: in the background a job sees the line
# editor's settings of the prompt instead.
settings_in_foreground() {
    local name=$1
    tmx send-keys -t keywait "stty -g > $name.after; echo SETTINGS $name" Enter
    wait_for "screen | grep -qx 'SETTINGS $name'" 20 || fail "the shell did not take the settings" || return 1
    cmp -s "$work/$name.before" "$work/$name.after" ||
        fail "stty -g before $(cat "$work/$name.before") after $(cat "$work/$name.after")"
}

# Stopped during the wait and continued in the background: the wait ends,
# status 0, without a second stop, the terminal as it was; from the
# continue on it never sets the terminal's mode, not even for a moment (a
# change and its undo would leave stty as it was).
stopped_then_bg() {
    need strace
    # A leak check cannot run under a tracer: an AddressSanitizer build's is
    # left out here.
    local shown
    shown=$(reports_shown)
    start_waiting_launched tstpbg 'ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0' || return 1
    # Traced from outside its job, so that the tracer is not stopped with it.
    strace -e trace=ioctl -e signal=SIGCONT -o "$work/tstpbg.trace" -p "$(cat "$work/tstpbg.pid")" \
        2> "$work/tstpbg.strace" &
    local tracer=$!
    wait_for "grep -qs attached $work/tstpbg.strace" 10 || fail "strace did not attach: $(cat "$work/tstpbg.strace")" ||
        return 1
    stop_job tstpbg || return 1
    local stopped
    stopped=$(stops)
    tmx send-keys -t keywait bg Enter
    # Its END may follow the shell's prompt on the same line.
    wait_for "screen | grep -q 'END tstpbg\$'" 20 || fail "did not end in the background: $(screen | grep Stopped)" ||
        return 1
    [ "$(cat "$work/tstpbg.status")" = 0 ] || fail "exit status $(cat "$work/tstpbg.status"), expected 0" || return 1
    [ "$(stops)" = "$stopped" ] || fail "stopped again: $(screen | grep Stopped | tail -1)" || return 1
    settings_in_foreground tstpbg || return 1
    [ "$(reports_shown)" = $((shown + 1)) ] || fail "the report was not shown once" || return 1
    wait $tracer
    grep -q -- '--- SIGCONT' "$work/tstpbg.trace" || fail "the trace shows no continue" || return 1
    ! sed -n '/--- SIGCONT/,$p' "$work/tstpbg.trace" | grep -E 'TCSETS|TIOCSPGRP' ||
        fail "set the terminal after it was continued in the background"
}

# Stopped during the wait and continued in the foreground, twice: each time
# it gives the terminal back, then waits again in raw mode; a key ends it.
stopped_then_fg() {
    local shown
    shown=$(reports_shown)
    start_waiting_launched tstpfg || return 1
    local round
    for round in first second; do
        echo "$round stop"
        stop_job tstpfg || return 1
        tmx send-keys -t keywait fg Enter
        wait_for raw_mode 20 || fail "continued in the foreground a $round time, but not waiting in raw mode" ||
            return 1
        sleep 0.3
        [ ! -e "$work/tstpfg.status" ] ||
            fail "ended with status $(cat "$work/tstpfg.status") without a key after the $round stop" || return 1
    done
    tmx send-keys -t keywait Z
    wait_for "screen | grep -qx 'END tstpfg'" 20 || fail "the program did not end" || return 1
    [ "$(cat "$work/tstpfg.status")" = 0 ] || fail "exit status $(cat "$work/tstpfg.status"), expected 0" || return 1
    cmp -s "$work/tstpfg.before" "$work/tstpfg.after" || fail "stty -g differs" || return 1
    [ "$(cat "$work/tstpfg.pending")" = "''" ] || fail "left for the shell: $(cat "$work/tstpfg.pending")" || return 1
    [ "$(reports_shown)" = $((shown + 1)) ] || fail "the report was not shown once"
}

test_case "key wait: an ordinary key ends it, not echoed; the prompt on its own line, the shell's below" ordinary_key
test_case "key wait: the prompt is standard error's (2> f: the wait alone on the screen, the prompt in f)" prompt_on_stderr
test_case "key wait: --leaves waits too, a key ends it, none of it left" leaves_key
test_case "key wait: an arrow key ends it, none of its bytes left" arrow_key
test_case "key wait: a function key (F1, ESC O P) ends it, none of its bytes left" function_key
test_case "key wait: a character of 2, 3 or 4 bytes in UTF-8 ends it, none of its bytes left" utf8_keys
test_case "key wait: Ctrl-C is a key press, status 0" ctrl_c
test_case "key wait: an Alt key ends it, none of its bytes left" alt_key
test_case "key wait: an arrow and a key typed at once: the key is the shell's" arrow_then_key
test_case "key wait: SIGTERM during the wait: terminal restored" terminated
test_case "key wait: SIGINT from another process during the wait: terminal restored, status 130" interrupted
test_case "key wait: SIGQUIT from another process during the wait: terminal restored, status 131" quit
test_case "key wait: Ctrl-S and Ctrl-Q are key presses, not flow control" ctrl_s_q
test_case "no wait: --json on the terminal: the document, then the end" json_on_terminal
test_case "no wait: --no-wait on the terminal: the report, then the end" no_wait_on_terminal
test_case "no wait: --json > f: the whole document in f" json_in_file
test_case "no wait: --leaves --json --no-wait > f: the whole document in f" leaves_json_on_terminal
test_case "no wait: coremap > f: the whole report in f" in_file
test_case "no wait: coremap | cat > f: the whole report in f" in_pipe
test_case "no wait: coremap | cat: the report on the terminal through cat" through_cat
test_case "no wait: standard input from /dev/null" stdin_null
test_case "no wait: standard input from a file" stdin_file
test_case "no wait: timeout 5 coremap | tail -1: the last line, long before the time limit" under_timeout
test_case "key wait: coremap > /dev/full: the loss named at once, status 1, no wait" full_device
test_case "key wait: no controlling terminal (setsid): ends at once, status 0" no_terminal
test_case "key wait: --version: the version, no report, no wait" version_answer
test_case "key wait: --help: the usage, no report, no wait" help_answer
test_case "key wait: an unknown argument (--verbose): refused, status 2, no report, no wait" other_argument
test_case "key wait: started in the background: ends by itself, whole report, terminal as it was" background_run
test_case "key wait: stopped during the wait, then bg: ends, status 0, no second stop" stopped_then_bg
test_case "key wait: stopped during the wait, then fg, twice: waits again in raw mode, a key ends it" stopped_then_fg

cases_done
