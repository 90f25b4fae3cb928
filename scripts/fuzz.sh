#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in a build folder of their own, runs each in
# turn for FUZZ_SECONDS seconds on its seeds, and prints per target the
# executions, the coverage (libFuzzer's cov and ft) and the findings. Exits 1
# when a target found something.
# Usage: scripts/fuzz.sh [BUILD_DIR]
#   FUZZ_SECONDS  seconds per target (60)
#   FUZZ_TARGETS  the targets to run (all: the folders of fuzz/corpus/)
#   JOBS          build jobs (all cores)
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
targets=${FUZZ_TARGETS:-$(ls "$src/fuzz/corpus")}

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZENTAR_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j"$jobs"

# The settings target saves a file per input; a save syncs it to disk, which
# in memory costs nothing.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
for target in $targets; do
  work="$build/fuzz-work/$target"
  # New inputs go to a scratch corpus outside the tree; the seeds are only read.
  mkdir -p "$work/corpus" "$work/findings"
  touch "$work/started"
  dict=""
  [ -f "$src/fuzz/$target.dict" ] && dict="-dict=$src/fuzz/$target.dict"
  echo "== $target: $seconds s"
  rc=0
  # shellcheck disable=SC2086
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" $dict "$work/corpus" "$src/fuzz/corpus/$target" \
    >"$work/log" 2>&1 || rc=$?
  # The last status line ("#N DONE cov: C ft: F corp: U/..." or the last
  # before a finding) carries the figures.
  last=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(echo "$last" | sed -n 's/^#\([0-9]*\).*/\1/p')
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corpus=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  findings=$(find "$work/findings" -type f -newer "$work/started" | wc -l)
  if [ "$rc" -ne 0 ] || [ "$findings" -gt 0 ]; then
    status=1
    [ "$findings" -gt 0 ] || findings="exit $rc"
    grep -E 'ERROR|property does not hold|Test unit written' "$work/log" | head -n 5
    echo "   log: $work/log"
  fi
  printf '%-12s %8s %12s %7s %7s %7s %9s\n' "$target" "$seconds" "${runs:-?}" "${cov:-?}" "${ft:-?}" \
    "${corpus:-?}" "$findings" >>"$summary"
done

echo
printf '%-12s %8s %12s %7s %7s %7s %9s\n' target seconds executions cov ft corpus findings
cat "$summary"
if [ "$status" -ne 0 ]; then
  echo
  echo "Findings are in $build/fuzz-work/<target>/findings/; README.md (Fuzzing) says how to"
  echo "minimise one and keep it in fuzz/corpus/<target>/."
fi
exit $status
