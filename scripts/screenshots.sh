#!/usr/bin/env bash
# Saves the screens a newcomer sees first, in English and in Myanmar, under
# Xvfb: sign-in (also after its language is switched), the router list, router discovery, the add-router form, basic
# set-up, the mode dialog, an unreachable router's failure, a refused password,
# the dashboard (hotspot and PPPoE worlds, and with a long shop name after a language switch), the four PPPoE panels and the payment dialog,
# a subscriber added and paid with their toasts, the set-up page with NTP waiting, the status page dialog, a rail panel
# and a page, the language panel, Remote WinBox and the terminal, My Shops,
# the settings hub and its User Accounts page, the hotspot plans panel with its plan dialog, the
# voucher inventory with a voucher's detail, an online voucher's look-up with
# its extend and reset dialogs, My Sales, Reports, Resellers and Sale Tracking
# (My Sales and Reports again with a day of sales),
# the theme editor with its library and colour picker;
# then the print history panel, the card
# designer and the card preview, and (Myanmar only) long Myanmar texts broken
# or cut between syllables in a label, a table cell, a toast, a slip, a card
# and a placeholder; then the slip designer in text and picture
# mode, its borders board, the separator picker and the slip-format choice;
# then the hotspot-users screens; then the create-voucher panel, the voucher
# sheet dialog, the panel done after a sheet, the narrow create-voucher screen, its PDF layout dialog and its
# plan count picker; then the hotspot servers, Wi-Fi and network map screens;
# then LAN Management with its role-change and port name dialogs, and the
# Network Layout plan and done views; then the diagnostics panel and narrow
# screen.
# Then the screens when a router goes quiet or a change cannot start: the Wi-Fi
# password outside the WPA rule, a hotspot server clean-up not read back, a
# role change and a rent not read back after a restart, Network Layout refused
# while an upgrade runs and for a bridge name with a letter outside English,
# the firewall line of an empty uplink list, an undo the router stopped
# answering, a press with no record store whose clock fix is refused for an
# armed restore, and a press the router stopped answering, with its toast.
# Then the notices a start shows over its own files: the data store cut short
# and what was read back of it, a store that cannot be opened, and the
# settings file cut short or unreadable.
# It reuses the build of scripts/run.sh (QM_BUILD_DIR, default build/) and
# builds only the drivers.
# The PNGs go to <build>/screenshots/ (outside git).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
out="$build/screenshots"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${QM_JOBS:-$(nproc)}" --target appshots printshots usershots slipshots createshots watchshots salesshots usageshots rentshots netshots lanshots diagshots fileshots
mkdir -p "$out"
# A private session bus with an unlocked keyring in a temporary home: the
# cloud store keeps its key there, and no unlock prompt can wait unseen.
# The whole program runs in a network namespace of its own with only loopback,
# so its discovery probes and router connections never leave this machine.
for lang in en my; do
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    bash "$root/tests/support/with_keyring.sh" \
    env QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/appshots/appshots" --lang "$lang" --size 1280x720 --out "$out"
  # The print history panel, the card designer and the card preview; in
  # Myanmar also breaks-*-my.png, the line breaks and cuts of long texts.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/printshots/printshots" --lang "$lang" --out "$out"
  # The hotspot-users screens: active users, expired vouchers (wide and
  # narrow), advanced users, VVIP users and the WiFi Door.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/usershots/usershots" --lang "$lang" --out "$out"
  # The create-voucher panel (POS with the slip-format choice, and PDF with the
  # card and the sheet preview), the voucher sheet dialog on a written sheet,
  # the narrow screen with two plans, the PDF layout dialog and the count picker,
  # and the panel after a batch another router's selection stopped.
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/createshots/createshots" --lang "$lang" --out "$out"
  # The Watch Tower panel and the narrow Watch Tower screen.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/watchshots/watchshots" --lang "$lang" --out "$out"
  # My Sales and Reports with a day of sales: a plan unfolded into its points,
  # the by-point panel, the sellers and one seller's detail.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/salesshots/salesshots" --lang "$lang" --out "$out"
  # The Data Usage page with a month of figures, its time-of-day dialog and the tracking panel.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/usageshots/usageshots" --lang "$lang" --out "$out"
  # The Rented ports panel, the rent and limit dialogs, and the narrow Rented ports screen and flow.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/rentshots/rentshots" --lang "$lang" --out "$out"
  # The hotspot servers panel and narrow screen, the Wi-Fi panel and the network
  # map with a named, photographed gateway; the Wi-Fi password rule, both Wi-Fi
  # screens when the router refuses the stored password, and a hotspot server
  # clean-up the restarted router did not answer.
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/netshots/netshots" --lang "$lang" --out "$out"
  # LAN Management wide and narrow, its role-change and port name dialogs, and
  # Network Layout's plan and done views over an old router on loopback; a role
  # change and a rent not read back, and the migration's two refusals.
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/lanshots/lanshots" --lang "$lang" --out "$out"
  # The System Diagnostics panel (green, a tampered router, its confirmation,
  # a medium width) and the narrow diagnostics screen; then, on both, the open
  # uplink line, an unanswered undo, no way back kept with a refused clock fix,
  # and a press the router stopped answering.
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/diagshots/diagshots" --lang "$lang" --out "$out"
  # The start over damaged or unopenable files of its own: damaged-store-*,
  # store-recovered-*, store-unavailable-*, damaged-settings-* and unreadable-settings-*.
  env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/fileshots/fileshots" --lang "$lang" --out "$out"
done
# The slip designer's screens need no keyring; they too run with only loopback.
for lang in en my; do
  unshare -n bash -c 'ip link set lo up && exec "$@"' shots \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    env QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "$build/tools/slipshots/slipshots" --lang "$lang" --out "$out"
done
echo "Screenshots in $out"
