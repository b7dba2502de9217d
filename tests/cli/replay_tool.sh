#!/usr/bin/env bash
# The replay tool's command line, as the program's: a table of arguments,
# each with its exit status, the first line on standard output and the
# first line on standard error, separated by ';'. /? is the help on Windows alone; elsewhere
# it is a file's name.
# usage: replay_tool.sh PLATFORM BITS REPLAY DUMP [RUNNER...]
# PLATFORM: linux or windows; BITS the program's; DUMP the fixture whose
# CPUID faults (its JSON document is short).
set -u
platform=$1 bits=$2 replay=$3 dump=$4
shift 4
. "$(dirname "$0")/lib.sh"
usage="Usage: coremap-replay [--leaves] [--caches] [--json] [--no-wait] FILE.dump [--help | --version]"
[ "$platform" = windows ] && usage="Usage: coremap-replay [--leaves] [--caches] [--json] [--no-wait] FILE.dump [--help | --version | /?]"
if [ "$platform" = windows ]; then
    slash="/?;0;$usage;"
else
    slash="/?;2;;coremap-replay: /?: cannot be read: No such file or directory"
fi
while IFS=';' read -r words status out err; do
    eval "arguments=($words)"
    timeout 60 setsid -w "$@" "$replay" "${arguments[@]}" < /dev/null > "$work/out" 2> "$work/err.raw"
    echo $? > "$work/status"
    tr -d '\r' < "$work/err.raw" > "$work/err"
    [ "$(cat "$work/status")" = "$status" ] || fail "$words: status $(cat "$work/status"), expected $status: $(head -2 "$work/err")"
    [ "$(head -1 "$work/out")" = "$out" ] || fail "$words: standard output begins '$(head -1 "$work/out")'"
    [ "$(head -1 "$work/err")" = "$err" ] || fail "$words: standard error begins '$(head -1 "$work/err")'"
done <<TABLE
--help;0;$usage;
--json --help;0;$usage;
--version;0;coremap-replay ${COREMAP_VERSION:?};
;2;;coremap-replay: no FILE.dump given
"$dump" "$dump";2;;coremap-replay: one FILE.dump at a time
--jsno "$dump";2;;coremap-replay: unknown option '--jsno'
"$dump" -x;2;;coremap-replay: unknown option '-x'
--no-wait "$dump";0;Hardware information: ;
--json "$dump";0;{"format":1,"program":{"name":"coremap","version":"${COREMAP_VERSION:?}"},"method":"legacy","system":{"oem_id":0,"processors":2,"page_size":4096,"processor_type":586,"active_mask":[{"first":0,"last":$((bits - 1)),"mask":"0x3"}]},"cpuid":null,"processors":null};
$slash
TABLE
echo "ok: the replay tool's arguments"
