#!/usr/bin/env bash
# Builds the program's screenshot driver and saves the sign-in page, the router
# list, My Shops, the settings hub and the hotspot plans panel with its plan
# dialog, in English and in Myanmar, under Xvfb.
# The PNGs go to <build>/screenshots/ (outside git).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_SCREENSHOT_BUILD_DIR:-$root/build-screens}"
out="$build/screenshots"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
fi
cmake --build "$build" --target appshots
mkdir -p "$out"
# No session bus: on a bare X server a credential-store unlock prompt would
# wait for an answer nobody gives; the program then keeps secrets in memory.
for lang in en my; do
  xvfb-run -a -s "-screen 0 1600x1000x24" \
    env QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/appshots/appshots" --lang "$lang" --size 1280x720 --out "$out"
done
echo "Screenshots in $out"
