#!/bin/sh
# Takes the pictures of the main window and the results window as Windows
# draws them: the Windows picture program under Wine on a virtual screen,
# with the sample settings of scripts/screenshot.sh. Saves them into docs/
# as main-window-wine.png and results-window-wine.png.
# Usage: screenshot-windows.sh [WINDOWS_BUILD_DIR] [OUT]
set -e
BUILD_DIR=${1:-build-windows}
OUT=${2:-docs}
cmake --build "$BUILD_DIR" --target zentar-screenshots windows-package >/dev/null
program=$(cd "$BUILD_DIR" && pwd)/zentar-screenshots.exe
package=$(ls -d "$BUILD_DIR"/package/zentar-*/ | head -n 1)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT INT TERM
# The program beside the package's libraries, plugins, Russian texts and qt.conf,
# as an operator has it.
cp -r "$package" "$work/program"
cp "$program" "$work/program/"
sh "$(dirname "$0")/screenshot.sh" --settings-only "$work"
mkdir "$work/pictures"
(
  cd "$work"
  WINEPREFIX="$work/wine" WINEDEBUG=-all xvfb-run -a -s "-screen 0 1280x1024x24" \
    wine "$work/program/zentar-screenshots.exe" zentar.ini 'Z:'"$work/pictures"
)
cp "$work/pictures/main-window.png" "$OUT/main-window-wine.png"
cp "$work/pictures/results-window.png" "$OUT/results-window-wine.png"
echo "Saved main-window-wine.png and results-window-wine.png in $OUT"
