#!/bin/sh
# The Windows batch program's Russian lines in a console: run on a terminal
# (a pseudo-terminal made by script(1)), Wine gives the program a console that
# it draws on the terminal in UTF-8, as a Windows console draws its
# characters whatever its code page. Bytes of some code page written to the
# console instead would come out garbled. Then the same through cmd.exe, and
# standard error redirected by cmd.exe to a file, which must hold
# Windows-1251, the code page of the tool's own files.
# Usage: console_encoding.sh QT_PREFIX BATCH_PROGRAM
here=$(cd "$(dirname "$0")" && pwd)
qt=$1 batch=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# No recorder checked: the program says so on standard error, in Russian.
printf '[LIST]\r\n' >zentar.ini
expected='Нет выделенных адресов домовых регистраторов'
export LANG=C.UTF-8
windows_batch="Z:$(echo "$batch" | tr / '\\')"
failed=0

on_terminal() { # name command-line
  name=$1
  # script(1) runs the command on a new pseudo-terminal and copies what it shows.
  script -qec "$2" /dev/null </dev/null >"$work/$name.out" 2>&1
  if grep -q "$expected" "$work/$name.out"; then
    echo "PASS: $name: the console shows the Russian line"
  else
    echo "FAIL: $name: the console shows instead:"
    sed 's/^/    /' "$work/$name.out" | head -10
    failed=1
  fi
}
on_terminal "console" "sh '$here/wine.sh' '$qt' '$batch' diagnostics"
on_terminal "cmd.exe console" "sh '$here/wine.sh' '$qt' cmd /c '$windows_batch' diagnostics"

sh "$here/wine.sh" "$qt" cmd /c "$windows_batch" diagnostics '2>' err.txt </dev/null >/dev/null 2>&1
if iconv -f CP1251 -t UTF-8 err.txt 2>/dev/null | grep -q "$expected"; then
  echo "PASS: standard error redirected by cmd.exe holds Windows-1251"
else
  echo "FAIL: standard error redirected by cmd.exe, as bytes:"
  od -c err.txt | head -10
  failed=1
fi
exit $failed
