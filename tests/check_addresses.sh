#!/bin/sh
# Test programs that share this machine's loopback (no network namespaces)
# must not listen on one another's addresses: fails when a loopback address
# written in one test program's source is written in another's, or when a
# program that writes loopback addresses runs outside a network of its own.
# Usage: check_addresses.sh TESTS_SOURCE_DIR NETWORK_TEST...
dir=$1
shift
status=0
listing=$(mktemp) || exit 1
trap 'rm -f "$listing"' EXIT
for source in "$dir"/tst_*.cpp; do
  name=$(basename "$source" .cpp)
  addresses=$(grep -oE '127\.[0-9]+\.[0-9]+\.[0-9]+' "$source" | sort -u)
  [ -z "$addresses" ] && continue
  case " $* " in
  *" $name "*) ;;
  *) echo "$name writes loopback addresses but is not in NETWORK_TESTS (tests/CMakeLists.txt)"; status=1 ;;
  esac
  for address in $addresses; do echo "$address $name"; done >> "$listing"
done
shared=$(sort "$listing" | awk '{ if ($1 == last) print $1 ": " lastname " and " $2; last = $1; lastname = $2 }')
if [ -n "$shared" ]; then
  echo "Loopback addresses written in two test programs (give each its own; see tests/CMakeLists.txt):"
  echo "$shared"
  status=1
fi
exit $status
