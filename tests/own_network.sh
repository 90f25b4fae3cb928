#!/bin/sh
# Runs a test program that listens on ports 21 and 80 of loopback addresses in
# a network namespace of its own, so that neither a server of this machine nor
# another test program (a second `make test`, or `ctest -j`) holds its ports:
# as root `unshare --net`, otherwise `unshare --user --map-root-user --net`,
# the way `make run` starts the demo. Each namespace has a loopback of its own,
# which starts down.
#
# Where the kernel allows neither, root runs the program on this machine's
# loopback as it is; an ordinary user cannot bind ports below 1024 at all, so
# the program is reported skipped (exit 77, CTest's SKIP_RETURN_CODE).
#
# Usage: own_network.sh PROGRAM [ARGUMENTS...]
PATH="$PATH:/usr/sbin:/sbin"
SKIPPED=77

if [ "$ZENTAR_TEST_NETWORK" != own ]; then
  if [ "$(id -u)" = 0 ]; then
    namespace="unshare --net"
  else
    namespace="unshare --user --map-root-user --net"
  fi
  if ! command -v unshare >/dev/null 2>&1; then
    why="unshare (util-linux) is not installed"
  elif $namespace true 2>/dev/null; then
    export ZENTAR_TEST_NETWORK=own
    [ "$(id -u)" = 0 ] || export ZENTAR_TEST_USER_NAMESPACE=1
    exec $namespace sh "$0" "$@"
  else
    why="'$namespace' is not allowed here (kernel.unprivileged_userns_clone, user.max_user_namespaces, or a container without CAP_SYS_ADMIN)"
  fi
  if [ "$(id -u)" = 0 ]; then
    echo "own_network.sh: $why; running on this machine's loopback, where other servers on ports 21 and 80 get in the way." >&2
    exec "$@"
  fi
  echo "own_network.sh: $why, and only root may listen on ports 21 and 80 of this machine: skipped." >&2
  exit $SKIPPED
fi

if ! ip link set lo up; then
  echo "own_network.sh: cannot bring up the private loopback: is iproute2 installed (scripts/install-deps.sh)?" >&2
  exit 1
fi
# Root of a user namespace is root in name only: Qt would take root's
# runtime folder (/tmp/runtime-root), which is not ours, and warn.
if [ -n "$ZENTAR_TEST_USER_NAMESPACE" ] && { [ -z "$XDG_RUNTIME_DIR" ] || [ ! -O "$XDG_RUNTIME_DIR" ]; }; then
  if [ -n "$XDG_DATA_HOME" ]; then
    XDG_RUNTIME_DIR="${XDG_DATA_HOME%/}.runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR" || exit 1
  else
    XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
  fi
  export XDG_RUNTIME_DIR
fi
exec "$@"
