#!/usr/bin/env bash
# The JSON document of every recorded machine (each FOLDER's NAME.dump with
# a NAME.out, NAME.leaves.out, NAME.caches.out or NAME.leaves.caches.out
# beside it), of both methods, each with and without --caches, validates
# against the schema, with Debian's
# python3-jsonschema, in one run of it.
# usage: json_schema.sh REPLAY SCHEMA FOLDER...
set -u
replay=$1 schema=$2
shift 2
. "$(dirname "$0")/lib.sh"
python=/usr/bin/python3
[ -x $python ] && $python -c 'import jsonschema' 2> /dev/null || fail "needs python3-jsonschema, which is not installed"
documents=()
for folder in "$@"; do
    for dump in "$folder"/*.dump; do
        stem=${dump%.dump}
        [ -e "$stem.out" ] || [ -e "$stem.leaves.out" ] || [ -e "$stem.caches.out" ] ||
            [ -e "$stem.leaves.caches.out" ] || continue
        for method in legacy leaves legacy-caches leaves-caches; do
            document=$work/$(basename "$dump" .dump).$method.json
            options=(--json)
            case $method in leaves*) options+=(--leaves) ;; esac
            case $method in *caches) options+=(--caches) ;; esac
            "$replay" "${options[@]}" "$dump" > "$document" 2> /dev/null || fail "replay ${options[*]} of $dump failed"
            documents+=("$document")
        done
    done
done
[ ${#documents[@]} -gt 0 ] || fail "no recorded machines in $*"
$python - "$schema" "${documents[@]}" << 'PYTHON' || fail "documents that the schema refuses"
import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1]))
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)
refused = 0
for path in sys.argv[2:]:
    for error in validator.iter_errors(json.load(open(path))):
        print(f"{path.rsplit('/', 1)[-1]}: {'/'.join(map(str, error.absolute_path))}: {error.message[:160]}")
        refused += 1
sys.exit(1 if refused else 0)
PYTHON
