#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Vidtrawl.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git dpkg-dev file
  clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg curl wget nodejs
  xvfb xauth trayer x11-utils imagemagick xdotool python3
  chromium firefox-esr
  aria2 yt-dlp
  fonts-liberation fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
