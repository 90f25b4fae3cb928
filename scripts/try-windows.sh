#!/bin/sh
# Runs the demo's diagnostics and an update with the Windows zentar-batch.exe
# under Wine and with the Linux zentar-batch, against the same three simulated
# recorders (the Linux build's) in a private network namespace that Wine
# shares, and compares what they wrote (the report's time stamp line aside),
# the web requests the recorder got and the file it was sent.
# Usage: try-windows.sh LINUX_BUILD_DIR WINDOWS_PROGRAM_DIR
# (WINDOWS_PROGRAM_DIR: build-windows/package/zentar-VERSION, as make windows leaves it)
set -e
if [ -z "$ZENTAR_TRY_NAMESPACE" ]; then
  export ZENTAR_TRY_NAMESPACE=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net sh "$0" "$@"
  fi
  exec unshare --user --map-root-user --net sh "$0" "$@"
fi
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
ip link set lo up
work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$work/wine} WINEDEBUG=-all
# The Linux run keeps its history here, not in the user's own.
export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
echo "Working in $work"

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

start_recorder() { # address sample-kind extra-options...
  address=$1 kind=$2
  shift 2
  "$linux/zentar-simrecorder" --address "$address" --root "$work/recorder-$address" \
    --user demo --password demo --sample "$kind" "$@" 2>>"$work/simrecorders.log" &
  pids="$pids $!"
}
start_recorder 127.0.0.201 healthy
start_recorder 127.0.0.202 faulty
start_recorder 127.0.0.203 healthy --refuse-login
sleep 0.5

for side in linux windows; do
  mkdir -p "$work/$side"
  printf '%s\r\n' '[LIST]' '0=127.0.0.201' 'SELECT0=1' '1=127.0.0.202' 'SELECT1=1' '2=127.0.0.203' 'SELECT2=1' \
    '[FTP]' 'LOGIN=demo' 'PASS=demo' 'PASSIVE=1' 'TIMEOUT=10' '[OPTIONS]' 'REPDATE=0' >"$work/$side/zentar.ini"
done

echo "== Windows: zentar-batch.exe --version"
(cd "$work/windows" && wine "$windows/zentar-batch.exe" --version) || true
echo "== Linux: zentar-batch diagnostics"
status=0
(cd "$work/linux" && "$linux/zentar-batch" diagnostics zentar.ini) || status=$?
echo "exit status $status"
echo "== Windows: zentar-batch.exe diagnostics (under Wine)"
start=$(date +%s)
status=0
(cd "$work/windows" && wine "$windows/zentar-batch.exe" diagnostics zentar.ini) || status=$?
echo "exit status $status, $(($(date +%s) - start)) s with Wine's start"

# An update of one file with its chmod, to a recorder that takes it and one
# that refuses the login; the recorders print the web requests they are sent.
for side in linux windows; do
  printf '#!/bin/sh\necho demo poll daemon\n' >"$work/$side/opd-demo"
  printf '%s\r\n' '[LIST]' '0=127.0.0.201' 'SELECT0=1' '1=127.0.0.203' 'SELECT1=1' \
    '[UPLIST]' 'FN0=opd-demo' 'PN0=/mnt/dos/bin/' 'TN0=opd-demo' 'CM0=1' \
    '[FTP]' 'LOGIN=demo' 'PASS=demo' 'PASSIVE=1' 'TIMEOUT=10' '[OPTIONS]' 'REPDATE=0' >"$work/$side/update.ini"
done
update() { # side command...
  side=$1
  shift
  rm -f "$work/recorder-127.0.0.201/mnt/dos/bin/opd-demo"
  before=$(wc -l <"$work/simrecorders.log")
  status=0
  (cd "$work/$side" && "$@" update --yes update.ini) || status=$?
  echo "exit status $status"
  tail -n +"$((before + 1))" "$work/simrecorders.log" >"$work/$side.requests"
  cp "$work/recorder-127.0.0.201/mnt/dos/bin/opd-demo" "$work/$side.uploaded" 2>/dev/null || true
}
echo "== Linux: zentar-batch update"
update linux "$linux/zentar-batch"
echo "== Windows: zentar-batch.exe update (under Wine)"
update windows wine "$windows/zentar-batch.exe"

echo "== Files the runs wrote"
# The report's time stamp line is the only one that may differ.
stamp=$(printf 'Время формирования:' | iconv -f UTF-8 -t CP1251)
same=yes
for file in "$work"/linux/*; do
  name=$(basename "$file")
  [ -f "$file" ] && [ "$name" != zentar.ini ] && [ "$name" != update.ini ] || continue
  if [ ! -f "$work/windows/$name" ]; then
    echo "missing under Windows: $name"
    same=no
  elif grep -av "$stamp" "$work/windows/$name" >"$work/windows.$name" &&
    grep -av "$stamp" "$file" | cmp -s - "$work/windows.$name"; then
    echo "same bytes: $name"
  else
    echo "differs: $name"
    diff "$file" "$work/windows/$name" | iconv -f CP1251 -t UTF-8 | head -20
    same=no
  fi
done
for what in requests uploaded; do
  if cmp -s "$work/linux.$what" "$work/windows.$what"; then
    echo "same bytes: the update's $what"
  else
    echo "differs: the update's $what"
    diff "$work/linux.$what" "$work/windows.$what" | head -10
    same=no
  fi
done
[ "$same" = yes ]
