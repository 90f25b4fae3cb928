#!/bin/sh
# make run: starts three simulated recorders on loopback addresses and opens
# the tool on a demo settings file that lists them checked. Without a display
# it runs the same diagnostics through zentar-batch and prints the report; it
# ends with 0 when the recorders did what the demo shows (one of them refuses
# the login on purpose), otherwise with zentar-batch's failure.
#
# The recorders listen on ports 21 and 80. An ordinary user may bind them
# inside a private user and network namespace, where the recorders and the
# tool run together on a loopback of their own; nothing outside is touched,
# and the window still reaches the desktop through its file-system socket.
# Only where user namespaces are switched off does the demo fall back to sudo.
set -e
BUILD_DIR=$(cd "${1:-build}" && pwd)
DEMO_DIR="$BUILD_DIR/demo"
SETTINGS="$DEMO_DIR/zentar-demo.ini"
HEALTHY=127.0.0.201
FAULTY=127.0.0.202
REFUSING=127.0.0.203
PATH="$PATH:/usr/sbin:/sbin"

# A display reached over the network (ssh -X gives "localhost:10.0") cannot be
# reached from a private network.
display_over_network() {
  host=${DISPLAY%%:*}
  [ -n "$DISPLAY" ] && [ -n "$host" ] && [ "$host" != unix ] && [ "${host#/}" = "$host" ]
}

AS_ROOT=""
if [ -z "$ZENTAR_DEMO_NAMESPACE" ]; then
  if display_over_network; then
    echo "The display $DISPLAY is reached over the network, which a private network namespace cannot do." >&2
  elif unshare --user --map-root-user --net true 2>/dev/null; then
    export ZENTAR_DEMO_NAMESPACE=1
    exec unshare --user --map-root-user --net sh "$0" "$BUILD_DIR"
  else
    echo "User namespaces are switched off on this machine (see the sysctls kernel.unprivileged_userns_clone" >&2
    echo "and user.max_user_namespaces), so the simulated recorders cannot have ports 21 and 80 of their own." >&2
  fi
  # The fallback: the recorders on this machine's loopback, started as root.
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      echo "Falling back to sudo for the simulated recorders only; the tool runs as $(id -un)." >&2
      AS_ROOT="sudo -n"
    else
      echo "Falling back to sudo for the simulated recorders, which needs a password here: run 'sudo -v' first, then 'make run'." >&2
      exit 1
    fi
  fi
else
  # Inside, the user is root: Qt would look for root's runtime folder, which
  # is not ours. A session's own folder is kept when there is one.
  if [ -z "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR="$DEMO_DIR/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  fi
  # Our own loopback starts down.
  if ! ip link set lo up; then
    echo "Cannot bring up the private loopback: is iproute2 installed (scripts/install-deps.sh)?" >&2
    exit 1
  fi
fi

mkdir -p "$DEMO_DIR/files"
if [ ! -f "$DEMO_DIR/files/opd-demo" ]; then
  printf '#!/bin/sh\necho demo poll daemon\n' > "$DEMO_DIR/files/opd-demo"
fi
if [ ! -f "$SETTINGS" ]; then
  # Windows-1251 and CR LF, as the tool writes it itself; its owner's alone,
  # as the tool keeps it, for it holds the FTP password.
  (umask 077
   printf '%s\r\n' \
     '[LIST]' "0=$HEALTHY" 'SELECT0=1' "1=$FAULTY" 'SELECT1=1' "2=$REFUSING" 'SELECT2=1' \
     '[UPLIST]' "FN0=$DEMO_DIR/files/opd-demo" 'PN0=/mnt/dos/bin/' 'TN0=opd-demo' 'CM0=1' \
     '[FTP]' 'LOGIN=demo' 'PASS=demo' 'PASSIVE=1' 'TIMEOUT=10' \
     '[OPTIONS]' 'REPDATE=0' > "$SETTINGS")
fi

PIDS=""
cleanup() {
  for pid in $PIDS; do $AS_ROOT kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

start_recorder() { # address sample-kind extra-options...
  address=$1; kind=$2; shift 2
  $AS_ROOT "$BUILD_DIR/zentar-simrecorder" --address "$address" --root "$DEMO_DIR/recorder-$address" \
    --user demo --password demo --sample "$kind" "$@" 2>>"$DEMO_DIR/simrecorders.log" &
  PIDS="$PIDS $!"
}
start_recorder $HEALTHY healthy
start_recorder $FAULTY faulty
start_recorder $REFUSING healthy --refuse-login
sleep 0.5
for pid in $PIDS; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "A simulated recorder did not start; see $DEMO_DIR/simrecorders.log:" >&2
    tail -n 3 "$DEMO_DIR/simrecorders.log" >&2
    exit 1
  fi
done

cd "$DEMO_DIR"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running the demo diagnostics with zentar-batch instead." >&2
  echo "To see the window, run 'make run' from a desktop session or under 'xvfb-run'." >&2
  status=0
  rm -f demo-run.json
  report=$("$BUILD_DIR/zentar-batch" diagnostics --json demo-run.json "$SETTINGS") || status=$?
  if [ -n "$report" ] && [ -f "$report" ]; then
    echo "Report $DEMO_DIR/$report:"
    iconv -f CP1251 -t UTF-8 "$report" | tr -d '\r'
  fi
  # zentar-batch ends with 1 because one recorder failed, which is what the
  # demo shows; the demo itself went wrong only when the outcomes differ
  # from the ones it was set up for.
  outcomes=""
  if [ -f demo-run.json ]; then
    outcomes=$(awk -F'"' '/^ *"address":/ { address = $4 }
                          /^ *"outcome":/ { outcome[address] = $4 }
                          /^ *"reason":/ { reason[address] = $4 }
                          END { for (a in outcome) print a, outcome[a], reason[a] }' demo-run.json | sort)
  fi
  expected=$(printf '%s\n' "$HEALTHY ok " "$FAULTY ok " "$REFUSING failed login")
  if [ "$status" = 1 ] && [ "$outcomes" = "$expected" ]; then
    echo "Demo done as intended: $HEALTHY and $FAULTY were served, and $REFUSING failed because it refuses the login, which is part of the demo (zentar-batch's exit status 1 says so)."
    exit 0
  fi
  echo "The demo did not go as intended (zentar-batch's exit status $status; expected $HEALTHY and $FAULTY served, $REFUSING refusing the login); see $DEMO_DIR/demo-run.json and $DEMO_DIR/simrecorders.log." >&2
  [ "$status" = 0 ] && status=1
  exit $status
fi
"$BUILD_DIR/zentar" "$SETTINGS"
