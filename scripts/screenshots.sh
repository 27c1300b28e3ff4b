#!/usr/bin/env bash
# Renders the windows (main window pages, settings pages, login dialog, a notice) under Xvfb
# with a CJK font into docs/screenshots/, then the connection page and the tray tip during a
# real transfer through a halyard-server it starts on loopback (about a minute).
# Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
for tool in xvfb-run fc-list; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
fc-list :lang=zh family | grep -q . || { echo "no CJK font installed (fonts-noto-cjk)" >&2; exit 1; }
cmake --build "$build" --target halyard-screenshots halyard-live-screenshots halyard-server -j2
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
mkdir -p "$out"
XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime" QT_QPA_PLATFORM=xcb \
  xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  "$build/ui/halyard-screenshots" "$out"
XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime" QT_QPA_PLATFORM=xcb \
  xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  "$build/ui/halyard-live-screenshots" "$out" "$build/server/halyard-server"
