#!/bin/sh
# Builds libcurl for Windows once, from Debian's own curl source package, with
# the system's TLS (Schannel) and little more than mailing the report needs
# (SMTP and SMTPS; HTTP too, which this version's build cannot leave out), as
# a static library with its CMake package, into a cache of its own outside the
# tree keyed by the version: the Qt cache beside it is not touched. Later runs find the cache and only print its path (the last line).
# Called by scripts/build-windows-deps.sh, which has installed MinGW-w64,
# CMake, Ninja and dpkg-dev, with the deb-src list it made.
#   scripts/build-windows-curl.sh APT_DIR
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
apt_dir=$1
curl_version=$(dpkg-query -W -f='${Version}' libcurl4 2>/dev/null | sed 's/[+~-].*//')
[ -n "$curl_version" ] || curl_version=7.88.1
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zentar-windows/curl-$curl_version-schannel
prefix=$cache/curl
if [ -e "$prefix/.complete" ]; then
  echo "Windows libcurl $curl_version: cached" >&2
  echo "$prefix"
  exit 0
fi
log=$cache/build.log
mkdir -p "$cache/src"
: >>"$log"
echo "Building libcurl $curl_version for Windows once, into $cache (a few minutes; log $log)." >&2
cd "$cache/src"
if [ ! -d tree ]; then
  set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  apt-get "$@" update -qq >>"$log" 2>&1 || true
  if ! apt-get "$@" source --download-only curl >>"$log" 2>&1; then
    echo "Could not fetch Debian's curl source package (deb-src list: $apt_dir/sources.list); see $log" >&2
    exit 1
  fi
  dpkg-source -x ./curl_*.dsc tree >>"$log" 2>&1
fi
rm -rf build
nice -n 19 cmake -G Ninja -S tree -B build \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON \
  -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_MQTT=ON \
  -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_TELNET=ON \
  -DCURL_DISABLE_TFTP=ON -DENABLE_UNICODE=ON \
  >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
nice -n 19 ninja -C build -j"${JOBS:-$(nproc)}" >>"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
cmake --install build >>"$log" 2>&1
touch "$prefix/.complete"
rm -rf build tree
echo "$prefix"
