#!/usr/bin/env bash
# Installs, only when missing, every Debian package Lumenary builds, runs and tests with.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # reference libraries the benchmarks compare against
  rapidjson-dev nlohmann-json3-dev libxml2-dev libexpat1-dev
  # libraries the program links
  libsqlite3-dev libssl-dev libfreetype-dev libharfbuzz-dev librubberband-dev
  libvpx-dev libwebm-dev libyuv-dev libogg-dev libvorbis-dev libflac-dev libmpg123-dev
  libpng-dev libjpeg-dev libtiff-dev zlib1g-dev libminizip-dev libagg-dev libsdl2-dev libx11-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # fonts the program asks for
  fonts-inter fonts-inter-variable fonts-material-design-icons-iconfont
  fonts-dejavu-core fonts-noto-color-emoji
  # data used to generate and check tables
  unicode-data
  # a region with a decimal comma, for tests of number text
  locales
  # running and testing headless
  xvfb imagemagick x11-utils xdotool xclip zenity xdg-utils
  sox ffmpeg vorbis-tools flac lame mpg123 rubberband-cli python3 iproute2 util-linux procps
  # root certificates built into the program as its HTTPS trust bundle
  ca-certificates
  # local servers of the networking tests and benchmarks: an HTTP proxy (the program
  # only, no system service), an SMTP server (run by Debian's python3) and curl to
  # compare downloads with
  tinyproxy-bin python3-aiosmtpd curl
  # the database's schema is checked as the sqlite3 program prints it
  sqlite3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Tests write and read numbers under LC_ALL=de_DE.UTF-8.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
