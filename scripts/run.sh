#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build="${QM_BUILD_DIR:-$root/build}"
# A build folder made before (QM_BUILD_DIR may name a test build) keeps its
# configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
fi
# The program, its module and the two test peers the README starts.
cmake --build "$build" -j "${QM_JOBS:-$(nproc)}" --target quillmeade app routersim relaysim
[ "${QM_BUILD_ONLY:-0}" = 1 ] && exit 0

# Without a display, show the window on a virtual one. There is no desktop
# session either, so the script brings a session bus and an unlocked keyring
# of the program's own: a bus alone would start the user's locked keyring,
# whose unlock prompt nobody sees, and the program would look hung. The
# keyring and its unlock key live in a folder only the user can read.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  keyring="${XDG_STATE_HOME:-$HOME/.local/state}/quillmeade/headless-keyring"
  mkdir -p "$keyring" && chmod 700 "$keyring"
  if [ ! -s "$keyring/unlock" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 > "$keyring/unlock")
  fi
  echo "No display: starting on a virtual one, with the keyring in $keyring." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
    eval "$(XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets < "$1/unlock")" >/dev/null
    export GNOME_KEYRING_CONTROL
    shift
    exec "$@"' _ "$keyring" "$build/quillmeade" "$@"
fi
exec "$build/quillmeade" "$@"
