#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${QM_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${QM_JOBS:-$(nproc)}"
[ "${QM_BUILD_ONLY:-0}" = 1 ] && exit 0

# Without a display, show the window on a virtual one. There is no desktop
# session either: a session bus would start a locked keyring whose unlock
# prompt nobody sees, and the program would look hung. Without a bus the
# program keeps router passwords in memory for this run only.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: starting on a virtual one; router passwords are kept in memory for this run only." >&2
  exec env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/quillmeade" "$@"
fi
exec "$build/quillmeade" "$@"
