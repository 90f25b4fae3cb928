#!/bin/sh
# Runs every benchmark program of the build directory given as $1 and prints its figures.
BUILD_DIR=${1:-build}
status=0
# The runs measured keep their history in a folder of their own, not the user's.
XDG_DATA_HOME=$(mktemp -d)
export XDG_DATA_HOME
trap 'rm -rf "$XDG_DATA_HOME"' EXIT INT TERM
for program in "$BUILD_DIR"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" || status=1
done
# The Windows batch under Wine, where make windows has built it.
echo "== Windows batch under Wine"
windows=$(ls -d build-windows/package/zentar-*/ 2>/dev/null | head -n 1)
if [ -n "$windows" ] && [ -x "$BUILD_DIR/zentar-simrecorder" ] && command -v wine >/dev/null; then
  sh "$(dirname "$0")/bench-windows.sh" "$BUILD_DIR" "$windows" || status=1
else
  echo "not measured: make windows builds the Windows programs first"
fi
exit $status
