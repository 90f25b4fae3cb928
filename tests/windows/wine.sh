#!/bin/sh
# Runs a Windows test program under Wine, with the Windows Qt's and MinGW's
# libraries and Qt's plugins found where the build left them.
# Usage: wine.sh QT_PREFIX [--qtest] PROGRAM [ARGUMENTS...]
# WINEPREFIX names the Wine prefix the tests share (made by wine.sh --init).
qt=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPATH="Z:$qt/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="Z:$qt/plugins"
# Wine keeps Qt's variables (QT_...) from its programs, meant as they are for
# Linux's Qt; it hands them over under the name WINEQT_...
for variable in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
  eval "export WINE$variable=\"\$$variable\""
done
if [ "$1" = --init ]; then
  # A prefix is made on first use, which takes a while and must not happen
  # under several tests at once.
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  status=$?
  wineserver --wait
  exit $status
fi
if [ "$1" = --qtest ]; then
  # Under Wine a test program's log reaches no pipe or file that standard
  # output names (it goes to the debugger's channel), so it is written to a
  # file and shown from there.
  shift
  log=$(mktemp) || exit 1
  program=$1
  shift
  wine "$program" -o "Z:$log,txt" "$@"
  status=$?
  cat "$log"
  rm -f "$log"
  exit $status
fi
exec wine "$@"
