#!/bin/sh
# Gathers the Windows programs with what they load into a portable zip and an
# NSIS installer, both in the build folder.
# Usage: package-windows.sh BUILD_DIR QT_PREFIX VERSION PROGRAM...
set -e
build=$1 qt=$2 version=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
name=zentar-$version
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/sqldrivers" "$stage/translations"

for program in "$@"; do
  cp "$program" "$stage/"
done
# The window draws through the Windows platform plugin in the Vista style; the
# run history needs the SQLite driver; offscreen serves runs with no desktop.
cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$qt/plugins/sqldrivers/qsqlite.dll" "$stage/sqldrivers/"
# Qt's own texts (standard buttons and dialogs) in Russian: the same files as on Linux.
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
# Qt looks for its plugins and texts beside the programs, not in the build's prefix.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"

# Every library that a program or plugin loads, found by following the import
# tables through Qt's and MinGW's folders; the system's own are not shipped.
search="$qt/bin /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin"
pending=$(find "$stage" -name '*.exe' -o -name '*.dll')
while [ -n "$pending" ]; do
  next=""
  for file in $pending; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
      [ -e "$stage/$dll" ] && continue
      for dir in $search; do
        if [ -e "$dir/$dll" ]; then
          cp "$dir/$dll" "$stage/"
          next="$next $stage/$dll"
          break
        fi
      done
    done
  done
  pending=$next
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

zip_file=$build/$name-windows-x64.zip
rm -f "$zip_file"
(cd "$build/package" && zip -qr9 "$zip_file" "$name")
echo "Portable zip: $zip_file"

# The uninstaller removes exactly the files it installed, so that whatever the
# operator keeps beside them (settings, reports, logs) stays.
(cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | while read -r f; do
  printf 'Delete "$INSTDIR\\%s"\n' "$f"
done
find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | while read -r d; do
  printf 'RMDir "$INSTDIR\\%s"\n' "$d"
done) >"$build/package/uninstall-files.nsh"

setup=$build/$name-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
  -DUNINSTALL_FILES="$build/package/uninstall-files.nsh" -DOUTFILE="$setup" \
  "$here/packaging/zentar.nsi"
echo "Installer: $setup"
