#!/bin/sh
# Makes what the Windows build needs: Debian's MinGW-w64, NSIS, Wine and zip,
# then SQLite and qtbase for Windows, built once from Debian's own sources into a
# cache outside the tree, keyed by their versions. Later runs find the cache and
# only print its path (the last line of output, which `make windows` reads).
#
# libcurl (which mails the report) is built the same way into a cache of its
# own (scripts/build-windows-curl.sh); the last line then names both prefixes,
# as a CMake list: "QT_PREFIX;CURL_PREFIX".
#
#   scripts/build-windows-deps.sh            install packages, build the cache if missing
#   scripts/build-windows-deps.sh --prefix   print the prefixes if both caches are complete
set -e
here=$(cd "$(dirname "$0")/.." && pwd)

# The Windows Qt must be the Linux Qt's version: Debian's moc, rcc and uic serve it.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null | sed 's/[+~-].*//')
sqlite_version=$(dpkg-query -W -f='${Version}' libsqlite3-0 2>/dev/null | sed 's/[+~-].*//')
[ -n "$qt_version" ] || qt_version=6.4.2
[ -n "$sqlite_version" ] || sqlite_version=3.40.1
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentar-windows/qt-$qt_version-sqlite-$sqlite_version
prefix=$cache/qt
sqlite=$cache/sqlite

if [ "$1" = --prefix ]; then
  # Both caches, or nothing: a build that would start either is no quick one.
  curl_version=$(dpkg-query -W -f='${Version}' libcurl4 2>/dev/null | sed 's/[+~-].*//')
  curl=${XDG_CACHE_HOME:-$HOME/.cache}/zentar-windows/curl-${curl_version:-7.88.1}-schannel/curl
  [ -e "$prefix/.complete" ] && [ -e "$curl/.complete" ] || exit 1
  echo "$prefix;$curl"
  exit 0
fi

"$here/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 nsis wine wine64 ninja-build zip cmake dpkg-dev tcl \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libsqlite3-0 >&2

log=$cache/build.log
apt_dir=$cache/apt
mkdir -p "$cache"
: >>"$log"
start=$(date +%s)
step() { echo "[windows deps $(($(date +%s) - start))s] $*" >&2; }

# Debian's source packages come through a deb-src list of our own, made from the
# deb entries of the system's Debian mirrors; the system's apt settings stay as
# they are.
source_list() {
  if [ ! -e "$apt_dir/sources.list" ]; then
    mkdir -p "$apt_dir/lists/partial"
    {
      [ -f /etc/apt/sources.list ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list
      for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
      done
      # deb822 files: one deb-src line per suite of each stanza with Types: deb.
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() {
               if (types ~ /(^| )deb( |$)/ && uris != "")
                 { n = split(uris, u, " "); m = split(suites, s, " ");
                   for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                     print "deb-src " (key != "" ? "[signed-by=" key "] " : "") u[i] " " s[j] " " comps }
               types = uris = suites = comps = key = "" }
             /^[[:space:]]*$/ { flush(); next }
             /^#/ { next }
             /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
             /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
             /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
             /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
             /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); key = $0 }
             END { flush() }' "$f"
      done
    } | grep -i debian >"$apt_dir/sources.list.new" || true
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
}
fetch_source() {
  source_list
  set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" "$@"
  mkdir -p "$apt_dir/cache/archives/partial"
  apt-get "$@" update -qq >>"$log" 2>&1 || true
  if ! apt-get "$@" source --download-only "$pkg" >>"$log" 2>&1; then
    echo "Could not fetch Debian's $pkg source package (deb-src list: $apt_dir/sources.list); see $log" >&2
    exit 1
  fi
}

# libcurl, in its own cache; its sources come through the same deb-src list.
curl_prefix() {
  source_list
  "$here/scripts/build-windows-curl.sh" "$apt_dir"
}

if [ -e "$prefix/.complete" ]; then
  echo "Windows Qt $qt_version and SQLite $sqlite_version: cached" >&2
  curl=$(curl_prefix)
  echo "$prefix;$curl"
  exit 0
fi
mkdir -p "$cache/src"
step "Building SQLite $sqlite_version and Qt $qt_version for Windows once, into $cache."
step "This takes about 30-60 minutes on two cores; the log is $log."

# SQLite: its cross build runs programs it compiled for Windows, so the
# amalgamation is made natively and only that one file is cross-compiled.
if [ ! -e "$sqlite/lib/libsqlite3.a" ]; then
  step "Fetching the sqlite3 source package"
  rm -rf "$cache/src/sqlite3" && mkdir -p "$cache/src/sqlite3" && cd "$cache/src/sqlite3"
  pkg=sqlite3 fetch_source
  dpkg-source -x ./sqlite3_*.dsc tree >>"$log" 2>&1
  step "Making the SQLite amalgamation natively"
  mkdir -p native && cd native
  ../tree/configure --disable-tcl >>"$log" 2>&1
  make sqlite3.c >>"$log" 2>&1
  step "Compiling SQLite for Windows"
  mkdir -p "$sqlite/include" "$sqlite/lib"
  x86_64-w64-mingw32-gcc-posix -O2 -c sqlite3.c -o sqlite3.o \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_OMIT_LOAD_EXTENSION \
    -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE >>"$log" 2>&1
  x86_64-w64-mingw32-ar rcs "$sqlite/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$sqlite/include/"
fi

# An interrupted build goes on where it stopped.
mkdir -p "$cache/src/qtbase" && cd "$cache/src/qtbase"
if [ ! -d tree ]; then
  step "Fetching the qt6-base source package"
  pkg=qt6-base fetch_source
  dpkg-source -x ./qt6-base_*.dsc tree >>"$log" 2>&1
fi
# Qt's Gui builds the DirectWrite font database only with Direct2D, which is
# off here, but the Windows platform plugin asks only for DirectWrite 3.
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
  tree/src/plugins/platforms/windows/qwindowsintegration.cpp

# Debian's source lacks the tablet header (tabletevent off) and the bundled
# SQLite (the one built above serves). OpenGL and D-Bus are not needed.
[ -e build/build.ninja ] || step "Configuring qtbase for Windows"
[ -e build/build.ninja ] || nice -n 19 cmake -G Ninja -S tree -B build \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_direct2d=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
  -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
  -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
  >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
grep -E 'SQLite|Windows|tabletevent|Vista' "$cache/src/qtbase/build/config.summary" >>"$log" 2>/dev/null || true

step "Compiling qtbase for Windows (progress every 5%)"
NINJA_STATUS='[%f/%t] ' nice -n 19 ninja -C build -j"${JOBS:-$(nproc)}" 2>&1 |
  tee -a "$log" |
  awk -v start="$start" '/^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2), a, "/"); pct = int(100 * a[1] / a[2]);
      if (pct >= next_pct) { el = systime() - start;
        printf "[windows deps %ds] qtbase %d%% (%d/%d)%s\n", el, pct, a[1], a[2],
          (pct > 0 ? sprintf(", about %d min left", el * (100 - pct) / pct / 60) : "") > "/dev/stderr";
        next_pct = pct + 5 } }
    /FAILED:/ { print > "/dev/stderr" }'
[ -e build/bin/Qt6Core.dll ] || { tail -40 "$log" >&2; exit 1; }
if ! nice -n 19 ninja -C build -j"${JOBS:-$(nproc)}" >>"$log" 2>&1; then
  tail -40 "$log" >&2
  exit 1
fi
step "Installing qtbase into $prefix"
cmake --install build >>"$log" 2>&1
touch "$prefix/.complete"
rm -rf "$cache/src/qtbase/build" "$cache/src/qtbase/tree"
step "Done: Windows Qt $qt_version is in $prefix"
curl=$(curl_prefix)
echo "$prefix;$curl"
