#!/bin/sh
# Starts the Linux build's simulated recorder on one loopback address of this
# network namespace (user "demo", password "demo", the healthy sample tables),
# runs the command with ZENTAR_LINUX_RECORDER naming the address, and stops
# the recorder. Meant to run under own_network.sh, which gives Wine and the
# recorder a loopback of their own to share.
# Usage: with_linux_recorder.sh SIMRECORDER ADDRESS COMMAND...
recorder=$1 address=$2
shift 2
root=$(mktemp -d) || exit 1
"$recorder" --address "$address" --root "$root" --user demo --password demo --sample healthy 2>"$root.log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$root" "$root.log"' EXIT INT TERM
# Ready once port 21 greets.
tries=0
until timeout 1 bash -c 'exec 3<>"/dev/tcp/$0/21" && head -c 3 <&3' "$address" 2>/dev/null | grep -q '^220'; do
  tries=$((tries + 1))
  if [ $tries -ge 50 ] || ! kill -0 $pid 2>/dev/null; then
    echo "with_linux_recorder.sh: the simulated recorder did not start on $address:" >&2
    cat "$root.log" >&2
    exit 1
  fi
  sleep 0.1
done
export ZENTAR_LINUX_RECORDER="$address"
"$@"
