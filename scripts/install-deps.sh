#!/bin/sh
# Installs the Debian 12 packages that building, testing and running need;
# with the argument "run", only those that building and running the demo need;
# with other arguments, the packages they name (scripts/install-fuzz-deps.sh).
# As root it uses apt-get; otherwise sudo; failing both it prints the line to run.
set -e
PACKAGES="cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core"

# Qt's own texts in Russian; xdg-open hands reports to the desktop's viewer;
# ip brings up the demo's private loopback; the run history is an SQLite file
# kept through Qt SQL.
PACKAGES="$PACKAGES qt6-translations-l10n xdg-utils iproute2 libqt6sql6-sqlite"
# The report goes by mail through libcurl's SMTP and TLS.
PACKAGES="$PACKAGES libcurl4-openssl-dev"
if [ "$1" != run ]; then
  # The tests: a virtual screen, real FTP and web servers, the package
  # tools, the desktop entry's checker, and a second real FTP server for the
  # client's tests (refuses SIZE in ASCII mode).
  # util-linux's unshare gives the tests that listen on ports 21 and 80 a
  # network of their own (tests/own_network.sh).
  PACKAGES="$PACKAGES xvfb xauth vsftpd lighttpd curl dpkg-dev file desktop-file-utils python3-pyftpdlib util-linux"
  # A real mail server for the mail test, with STARTTLS, TLS and AUTH, and
  # openssl to make its certificate.
  PACKAGES="$PACKAGES python3-aiosmtpd openssl"
  # Debian's own SQLite shell, as the other program that holds the history.
  PACKAGES="$PACKAGES sqlite3"
  # promtool (in prometheus) tests the shipped alert rules; node_exporter's
  # textfile collector reads both jobs' textfiles as a dispatch centre's would.
  PACKAGES="$PACKAGES prometheus prometheus-node-exporter"
fi
case "$1" in
"" | run) ;;
*) PACKAGES="$*" ;;
esac
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo"
else
  echo "Missing packages. Please run: sudo apt-get install -y$missing" >&2
  exit 1
fi

# The FTP and web server packages are only started by the tests, on loopback
# addresses; keep apt from starting their daemons on every address.
policy=/usr/sbin/policy-rc.d
created_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  created_policy=yes
fi
trap '[ -n "$created_policy" ] && $SUDO rm -f "$policy"' EXIT

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
