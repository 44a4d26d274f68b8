#!/usr/bin/env bash
# Builds the shell demo and takes screenshots of the desktop shell with a few
# panels open and a long toast wrapped over two lines, in English and in
# Myanmar, under Xvfb. The PNGs go to
# <build>/screenshots/ (outside git).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_SCREENSHOT_BUILD_DIR:-$root/build-screens}"
out="$build/screenshots"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
fi
cmake --build "$build" --target shelldemo
mkdir -p "$out"
for lang in en my; do
  xvfb-run -a -s "-screen 0 1600x1000x24" \
    env QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/shelldemo/shelldemo" --lang "$lang" --size 1440x900 --out "$out/shell-$lang.png"
done
echo "Screenshots in $out"
