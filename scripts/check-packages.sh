#!/usr/bin/env bash
# Packs a built tree into the two Debian packages (halyard, halyard-server) with one CPack run
# and has lintian check both: it fails on any error or warning (the info tags are shown too).
#   scripts/check-packages.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

rm -f "$build"/halyard_*.deb "$build"/halyard-server_*.deb
(cd "$build" && cpack -G DEB)

packages=()
for name in halyard halyard-server; do
  found=("$build/${name}"_*.deb)
  if [ ! -f "${found[0]}" ]; then
    echo "check-packages: cpack made no ${name} package in $build" >&2
    exit 1
  fi
  packages+=("${found[0]}")
done

lintian_options=(--fail-on error,warning --display-info)
# CI runs as root; lintian refuses that unless told.
[ "$(id -u)" -eq 0 ] && lintian_options+=(--allow-root)
lintian "${lintian_options[@]}" "${packages[@]}"
echo "lintian: no error and no warning on ${packages[*]}"
