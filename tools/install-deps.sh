#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when
# any of them is missing. Runs apt-get non-interactively, as root or through
# sudo.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config binutils
  googletest libgtest-dev libbenchmark-dev libcli11-dev
  libsndfile1-dev liblua5.1-0-dev
  liboscpack-dev libavahi-client-dev liblo-tools libsmf-dev liblua5.3-dev
  dbus avahi-daemon avahi-utils ardour python3
  clang libclang-rt-14-dev
  libx11-dev libxtst-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libglew-dev
  libftgl-dev libfreetype-dev libpng-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra
  xvfb x11-utils gdb
  lv2-dev liblilv-dev serdi jalv jackd2 qtractor libasound2-dev python3-pyqt6
  libdbus-1-dev python3-gi gir1.2-glib-2.0
  libjack-jackd2-dev liblo-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "install-deps: need root or sudo to install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
