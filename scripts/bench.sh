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
exit $status
