#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages Halyard builds and tests with; skips what is there.
set -euo pipefail
packages=(cmake ninja-build g++ clang clang-format libclang-rt-14-dev ccache pkg-config
          libsodium-dev libcli11-dev libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
          openssl curl python3 python3-socks netcat-openbsd iproute2 procps
          qt6-base-dev qt6-svg-dev qt6-translations-l10n xvfb xauth fonts-noto-cjk
          chromium desktop-file-utils appstream dpkg-dev file systemd help2man lintian
          dbus dbus-x11 openbox trayer xdotool x11-utils python3-dbus python3-gi
          libglib2.0-bin gsettings-desktop-schemas libsqlite3-dev libpq-dev postgresql
          libc-ares-dev libloc-dev libloc-database nodejs libpsl-dev publicsuffix)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
