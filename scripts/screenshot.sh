#!/bin/sh
# Takes the pictures of the windows for the documentation: shows the main
# window on a virtual screen with a settings file of sample recorders and
# grabs its three tabs, the about box and the results window into docs/.
# Builds the picture program when it is missing.
#   scripts/screenshot.sh --settings-only DIR   only writes the sample zentar.ini into DIR
set -e
if [ "$1" = --settings-only ]; then
  settings_only=$2
fi
BUILD_DIR=${1:-build}
OUT=${2:-docs}
ZENTAR="$BUILD_DIR/zentar-screenshots"
[ -n "$settings_only" ] || cmake --build "$BUILD_DIR" --target zentar-screenshots >/dev/null
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: run scripts/install-deps.sh." >&2
  exit 1
fi

if [ -n "$settings_only" ]; then
  work=$settings_only
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT INT TERM
fi

# The sample settings, in the code page and line ends the program keeps.
printf '%s\r\n' \
  '[LIST]' \
  '0=10.20.1.11' 'SELECT0=1' \
  '1=10.20.1.12' 'SELECT1=1' \
  '2=10.20.1.15' 'SELECT2=0' \
  '3=10.20.2.3' 'SELECT3=1' \
  '4=10.20.2.7' 'SELECT4=0' \
  '[UPLIST]' \
  'FN0=/srv/zentar/upd/opd' 'PN0=/mnt/dos/bin/' 'TN0=opd' 'CM0=1' \
  'FN1=/srv/zentar/upd/opd.cfg' 'PN1=/mnt/dos/etc/' 'TN1=opd.cfg' 'CM1=0' \
  '[FTP]' 'LOGIN=root' 'PASSIVE=1' 'TIMEOUT=10' \
  '[MAIL]' 'HOST=mail.zentar-service.example' 'SECURITY=1' 'LOGIN=dispatch' 'PASS=secret' \
  '[OPTIONS]' 'STOPSTART=2' 'CHECKDATE=1' 'STAGES=1, 10%, 100%' 'MAXFAILED=2' 'ASKSTAGE=1' > "$work/zentar.ini"
[ -z "$settings_only" ] || exit 0

out_abs=$(cd "$OUT" && pwd)
# The program runs in the temporary folder so nothing it may write lands in the tree.
zentar_abs=$(cd "$(dirname "$ZENTAR")" && pwd)/$(basename "$ZENTAR")
(
  cd "$work"
  # The sample run history of the results window is made in the temporary folder too.
  XDG_DATA_HOME="$work/data" xvfb-run -a -s "-screen 0 1280x1024x24" "$zentar_abs" "$work/zentar.ini" "$out_abs"
)
echo "Saved the pictures in $OUT"
