#!/usr/bin/env bash
# Refreshes the README's pictures: builds the project, then photographs the
# real windows under a virtual X server into docs/screenshots/.
#   tools/screenshots.sh [outdir]     BUILD_DIR picks the build (build/)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-docs/screenshots}

BUILD_DIR="$BUILD_DIR" ./build.sh

# A fixed look, whatever the desktop of the one who runs it.
export QT_QPA_PLATFORM=xcb
export QT_SCALE_FACTOR=1
unset QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/pilotrix-screenshots" "$OUT"
