#!/bin/sh
# The shipped Prometheus alert rules: promtool checks them and runs their
# unit tests (tests/prometheus/zentar-alerts.test.yml). Skipped (exit 77)
# where promtool, from Debian's prometheus package, is not installed.
#
# Usage: check_alert_rules.sh SOURCE_DIR
SKIPPED=77
source_dir=$1
if ! command -v promtool >/dev/null 2>&1; then
  echo "check_alert_rules.sh: promtool is not installed (Debian's prometheus package; scripts/install-deps.sh): skipped." >&2
  exit $SKIPPED
fi
promtool check rules "$source_dir/packaging/zentar-alerts.yml" || exit 1
promtool test rules "$source_dir/tests/prometheus/zentar-alerts.test.yml"
