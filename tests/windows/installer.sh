#!/bin/sh
# The installer under Wine: /S installs into Program Files with a Start-menu
# shortcut; the installed programs run; the uninstaller, also silent, removes
# what was installed and leaves the operator's settings, report and log, even
# kept in the program's folder, alone.
# Usage: installer.sh SETUP_EXE VERSION
setup=$1 version=$2
export WINEDEBUG=${WINEDEBUG:--all}
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Zentar"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
failed=0
check() { # description command...
  what=$1
  shift
  if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; failed=1; fi
}

wine "$setup" /S
wineserver --wait
check "the programs are installed into Program Files" test -f "$folder/zentar.exe" -a -f "$folder/zentar-batch.exe"
check "the Start menu has the shortcut" test -f "$menu/Диагностика ЗЕНТАР.lnk"
out=$(cd "$drive" && wine "C:\\Program Files\\Zentar\\zentar-batch.exe" --version 2>&1 | tr -d "\r")
check "the installed zentar-batch.exe runs: $out" test "$out" = "zentar-batch $version"

# The operator's files beside the program.
printf '[LIST]\r\n0=10.0.0.1\r\n' >"$folder/zentar.ini"
printf 'report\r\n' >"$folder/report.txt"
printf 'log\r\n' >"$folder/upload.log"
wine "C:\\Program Files\\Zentar\\uninstall.exe" /S "_?=C:\\Program Files\\Zentar"
wineserver --wait
check "the uninstaller removes the programs" test ! -e "$folder/zentar.exe" -a ! -e "$folder/zentar-batch.exe" -a ! -e "$folder/uninstall.exe"
check "the uninstaller removes the shortcut" test ! -e "$menu/Диагностика ЗЕНТАР.lnk"
check "the settings, report and log stay" test -f "$folder/zentar.ini" -a -f "$folder/report.txt" -a -f "$folder/upload.log"
left=$(cd "$folder" && ls | tr '\n' ' ')
check "nothing else stays: $left" test "$left" = "report.txt upload.log zentar.ini "
rm -rf "$folder"
exit $failed
