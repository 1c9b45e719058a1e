#!/usr/bin/env bash
# Installs every Debian package the project needs that is not installed yet.
# Safe to run again: it does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev libqt6svg6 libqt6sql6-sqlite
  qt6-multimedia-dev dbus-daemon
  libjpeg62-turbo-dev libopenjp2-7-dev libpng-dev zlib1g-dev
  libmagick++-dev imagemagick
  libopencv-core-dev libopencv-imgproc-dev
  libsane-dev libsane1 sane-utils
  fonts-liberation fontconfig
  xvfb xauth
  nginx libnginx-mod-stream libfcgi-perl sqlite3 libdbd-sqlite3-perl chromium
  etcd-server etcd-client faketime libjson-xs-perl
  libopenjp2-tools libjpeg-turbo-progs ffmpeg
  libbenchmark-dev
  libminiupnpc-dev libnatpmp-dev
  miniupnpd-nftables nftables iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
# The router daemon is only run by the router test, in namespaces of its
# own: its package must never start a daemon of the machine.
echo "miniupnpd miniupnpd/start_daemon boolean false" | $SUDO debconf-set-selections
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
