#!/usr/bin/env bash
# Lists the module's functions that a start runs, up to 1.5 s after its first
# frame, into app/startup_functions.txt: the module's link puts them side by
# side (app/CMakeLists.txt). Run it on an optimised build after the start-up
# path changes:
#   scripts/startup_functions.sh [build folder, default build-bench]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-bench}" && pwd)"
module="$build/data/app.so"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/run" && chmod 700 "$work/home/run"

# A start with a fresh home, as the start-up benchmark makes it.
HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/home/run" QT_QPA_PLATFORM=offscreen \
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$build/quillmeade" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q "first frame" "$work/out.txt" && break
  sleep 0.1
done
grep -q "first frame" "$work/out.txt" || { cat "$work/out.txt"; kill "$pid"; exit 1; }
sleep 1.5
kill -TERM "$pid"
wait "$pid" || true

# callgrind names the functions it ran demangled; the module's symbol table
# gives each one's mangled name, which is its section's name.
nm -p --defined-only "$module" >"$work/mangled"
nm -p -C --defined-only "$module" >"$work/demangled"
python3 - "$work/callgrind.out" "$work/mangled" "$work/demangled" "$root/app/startup_functions.txt" <<'PY'
import re, sys
out, mangled, demangled, target = sys.argv[1:]
objects, functions, ran, obj = {}, {}, set(), None
for line in open(out, errors="replace"):
    m = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
    if not m:
        continue
    kind, ident, name = m.groups()
    names = objects if kind.endswith("ob") else functions
    if name:
        names[ident] = re.sub(r"'\d+$", "", name)
    if kind == "ob":
        obj = objects.get(ident, "")
    elif kind == "fn" and obj.endswith("/app.so"):
        ran.add(functions[ident])
keep = set()
for m, d in zip(open(mangled), open(demangled)):
    m, d = m.rstrip("\n").split(" ", 2), d.rstrip("\n").split(" ", 2)
    assert m[0] == d[0]
    if len(m) == 3 and m[1] in "tTwW" and (d[2] in ran or m[2] in ran) and not m[2].startswith("_GLOBAL__sub_I_"):
        keep.add(m[2])
open(target, "w").write("".join(n + "\n" for n in sorted(keep)))
print(f"{len(keep)} functions into {target}")
PY
