#!/usr/bin/env bash
# Installs everything Quillmeade needs to build, run and test on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6svg6-dev qt6-svg-dev
  qt6-connectivity-dev libqt6opengl6-dev qt6-pdf-dev
  qcoro-qt6-dev
  libssh-dev libqrencode-dev libvterm-dev libsodium-dev wireguard-tools
  qtkeychain-qt6-dev libsqlite3-dev sqlite3 libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-core fonts-noto-ui-core fonts-roboto-unhinted fonts-material-design-icons-iconfont
  libicu-dev
  xvfb xauth x11-apps imagemagick poppler-utils
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssh-server openssh-client
  procps
  cups cups-daemon cups-client libcups2-dev zbar-tools
)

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

# node-mndp, a second MNDP reader the simulator's responder is checked against.
if [ ! -f /opt/qm-node/node_modules/node-mndp/package.json ] && command -v npm >/dev/null; then
  npm install --silent --no-audit --no-fund --prefix /opt/qm-node node-mndp@0.0.3 >/dev/null
fi
