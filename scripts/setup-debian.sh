#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Lumetra need.
# Installs only what is missing, so a second run is quick. Run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  libgtest-dev libgmock-dev
  libsqlite3-dev libexpat1-dev liblog4cxx-dev libboost-dev
  libcurl4-openssl-dev libssl-dev ca-certificates libzip-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswresample-dev libasound2-dev
  libtag1-dev
  unzip zip openssl
  ffmpeg faad sox clang clang-format valgrind
  liblua5.1-0-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev libfontconfig-dev fonts-dejavu-core fonts-liberation
  libharfbuzz-dev libfribidi-dev fonts-wqy-microhei fonts-lohit-deva
  libx11-dev libxext-dev libxrender-dev libxtst-dev libxrandr-dev xvfb openbox
  libmtp-dev
  libmtp-common libmtp-runtime libudev-dev umockdev libumockdev-dev
  x11-utils
  libgumbo-dev duktape-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  dbus-bin dbus-daemon libdbus-1-dev xdg-utils
  trayer
  desktop-file-utils appstream shared-mime-info groff-base man-db systemd
)

# one query for every package: a second run is over at once
installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/^installed //p' | tr '\n' ' ') "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
