#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over our sources with the compile
# commands of a build (default build-asan), minus the flags only g++ knows.
# Usage: scripts/tidy.sh [build-dir] [files...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-asan}"
shift || true
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, sys
drop = {"-fcoroutines", "-Wno-subobject-linkage", "-fno-sanitize-recover=undefined"}
cmds = json.load(open(sys.argv[1]))
out = []
for c in cmds:
    args = c.get("command", "").split()
    args = [a for a in args if a not in drop and not a.startswith("-fsanitize")]
    if "ccache" in args[0]: args = args[1:]
    c["command"] = " ".join(args)
    out.append(c)
json.dump(out, open(sys.argv[2], "w"))
PY
cd "$root"
if [ "$#" -eq 0 ]; then
    mapfile -t files < <(git ls-files 'core/*.cpp' 'platform/*.cpp' 'features/*.cpp' 'app/*.cpp' 'host/*.cpp' 'l10n/*.cpp' 'tools/*.cpp')
else
    files=("$@")
fi
jobs="${QM_TIDY_JOBS:-4}"
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p "$db" --quiet 2>/dev/null | grep -E "warning:|error:" | sort -u || true
