#!/usr/bin/env bash
# Installs everything Quillmeade needs to build, run and test on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

# Every command a script or test runs comes from a package named here: a minimal
# Debian root has none of them.
PACKAGES=(
  build-essential g++ cmake ninja-build ccache lld pkg-config git ca-certificates
  # clang and its sanitizer runtimes: the test script's sanitizer build
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev
  qt6-connectivity-dev libqt6opengl6-dev qt6-pdf-dev
  # the theme editor's live preview
  qt6-webengine-dev
  qcoro-qt6-dev
  libssh-dev libqrencode-dev libvterm-dev libsodium-dev
  qtkeychain-qt6-dev libsqlite3-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-core fonts-noto-ui-core fonts-roboto-unhinted fonts-material-design-icons-iconfont
  libicu-dev libfontconfig-dev
  # zlib: the gzip undo records on the routers
  zlib1g-dev
  # unshare, ip: the tests and screenshots that run in a network namespace
  util-linux iproute2 procps
  # wg, sqlite3: checked against by the tests
  wireguard-tools sqlite3
  # pdfinfo, pdffonts, pdftotext, pdftoppm, zbarimg: read the PDFs and QR codes back
  poppler-utils zbar-tools
  # xvfb-run for the screenshots and a headless start
  xvfb xauth x11-apps imagemagick
  # dbus-run-session, gnome-keyring-daemon: the credential store's private keyring
  dbus dbus-daemon dbus-x11 gnome-keyring libsecret-tools
  # sshd, ssh-keygen: the SSH tests' private server
  openssh-server openssh-client
  # cupsd, lpadmin, lpstat, cupsdisable: the printing tests' private CUPS server
  cups cups-daemon cups-client libcups2-dev
  # chromium: the hotspot pages' browser tests, headless on loopback
  chromium
  # node, npm: the MNDP test peer and the browser tests' driver
  nodejs
)
# npm comes with some builds of nodejs and in a package of its own with Debian's.
if ! command -v npm >/dev/null; then PACKAGES+=(npm); fi
# QM_DEPS_TIDY=1 adds what scripts/tidy.sh runs.
if [ "${QM_DEPS_TIDY:-0}" = 1 ]; then PACKAGES+=(clang-tidy python3); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The node test peers, each installed from its lock file into its folder,
# again whenever the lock file changes: the MNDP test peer (tools/mndp-peer,
# node-mndp), a second reader the simulator's responder is checked against, in
# /opt/qm-node/mndp-peer; and the browser tests' driver (tools/portal-browser,
# chrome-remote-interface) in /opt/qm-node/portal-browser.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
node_peer() {
  local src="$root/tools/$1" dir="$2" module="$3"
  if command -v npm >/dev/null &&
     { ! cmp -s "$src/package-lock.json" "$dir/package-lock.json" ||
       [ ! -f "$dir/node_modules/$module/package.json" ]; }; then
    mkdir -p "$dir"
    cp "$src/package.json" "$src/package-lock.json" "$dir/"
    (cd "$dir" && npm ci --loglevel=error --no-audit --no-fund >/dev/null)
  fi
}
node_peer mndp-peer "${QM_MNDP_PEER_DIR:-/opt/qm-node/mndp-peer}" node-mndp
node_peer portal-browser "${QM_PORTAL_BROWSER_DIR:-/opt/qm-node/portal-browser}" chrome-remote-interface
