#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing tessaloop need.
# Only packages that are missing are installed; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  librtmidi-dev libserialport-dev
  libspdlog-dev libfmt-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  jackd2 libjack-jackd2-dev
  xvfb xauth xdotool x11-apps imagemagick libxcb1-dev
  dbus at-spi2-core python3-pyatspi libglib2.0-bin
  util-linux iproute2 python3
  g++-mingw-w64-x86-64 wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root or install them first)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
