#!/bin/sh
# The Windows batch program under Wine against the Linux one: the same
# diagnostics of the same simulated recorders (the Linux build's, in a private
# network namespace that Wine shares), each timed as the median of three runs.
# Usage: bench-windows.sh LINUX_BUILD_DIR WINDOWS_PROGRAM_DIR [RECORDERS]
if [ -z "$ZENTAR_BENCH_NAMESPACE" ]; then
  export ZENTAR_BENCH_NAMESPACE=1
  if [ "$(id -u)" = 0 ]; then
    exec unshare --net sh "$0" "$@"
  fi
  exec unshare --user --map-root-user --net sh "$0" "$@"
fi
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
count=${3:-50}
ip link set lo up
work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$work/wine} WINEDEBUG=-all
export XDG_DATA_HOME=$work/xdg-data
"$linux/zentar-simrecorder" --addresses "127.0.5.1-127.0.5.$count" --root "$work/fleet" \
  --user demo --password demo --sample faulty 2>"$work/fleet.log" &
fleet=$!
trap 'kill $fleet 2>/dev/null; wineserver -k 2>/dev/null; wait; rm -rf "$work"' EXIT INT TERM
{
  printf '[LIST]\r\n'
  i=1
  while [ $i -le "$count" ]; do
    printf '%s=127.0.5.%s\r\nSELECT%s=1\r\n' $((i - 1)) $i $((i - 1))
    i=$((i + 1))
  done
  printf '[FTP]\r\nLOGIN=demo\r\nPASS=demo\r\nPASSIVE=1\r\nTIMEOUT=10\r\n[OPTIONS]\r\nREPDATE=0\r\n'
} >"$work/zentar.ini"
sleep 1

milliseconds() { echo $(($(date +%s%N) / 1000000)); }
median_of_three() { # command...: prints the median time in ms
  times=""
  for round in 1 2 3; do
    start=$(milliseconds)
    (cd "$work" && "$@" >/dev/null 2>&1)
    times="$times $(($(milliseconds) - start))"
  done
  echo $times | tr ' ' '\n' | sort -n | sed -n 2p
}
# Wine's first start makes the prefix and its server; that is not the program's time.
(cd "$work" && wine "$windows/zentar-batch.exe" --version >/dev/null 2>&1)
wine_start=$(median_of_three wine "$windows/zentar-batch.exe" --version)
linux_ms=$(median_of_three "$linux/zentar-batch" diagnostics zentar.ini)
windows_ms=$(median_of_three wine "$windows/zentar-batch.exe" diagnostics zentar.ini)
echo "diagnostics of $count simulated recorders, one at a time (median of 3):"
echo "  Linux zentar-batch:              $linux_ms ms"
echo "  Windows zentar-batch.exe (Wine): $windows_ms ms, of which starting a program under Wine $wine_start ms"
awk -v w="$windows_ms" -v l="$linux_ms" -v s="$wine_start" 'BEGIN {
  printf "  ratio Windows/Linux: %.2f (%.2f without Wine'"'"'s start of a program)\n", w / l, (w - s) / l }'
