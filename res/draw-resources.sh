#!/usr/bin/env bash
# Draws the pictures of res/ again (icons, banner, hand cursor) and the resource file that
# lists them. Needs a configured build tree: res/draw-resources.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target halyard-draw-resources -j2
QT_QPA_PLATFORM=offscreen "$build/ui/halyard-draw-resources" "$root/res"
