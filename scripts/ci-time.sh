#!/usr/bin/env bash
# Times a CI run as CI makes it: .ci/run in a fresh clone of the committed
# tree, in a folder elsewhere, pinned to N cores, with an empty compiler
# cache. Prints the time of each stage and the whole.
#
#   scripts/ci-time.sh [N]          N cores (default 2), from 0 up
#
# CI_TIME_CORES (a taskset list such as 2,3) picks the cores instead, so
# that two runs may go side by side.
# Environment: CI_TIME_DIR (default a new folder under /tmp), kept at the
# end with the run's log (run.log) for a look.
set -euo pipefail
# Read whole before it starts: an edit of this file during the hour a run
# takes changes nothing (bash reads a script as it goes).
{
cd "$(dirname "$0")/.."

cores=${1:-2}
total=$(nproc --all)
if [ "$cores" -gt "$total" ]; then
  echo "ci-time: this machine has $total cores" >&2
  exit 2
fi
dir=${CI_TIME_DIR:-$(mktemp -d /tmp/ci-time-XXXXXX)}
git clone -q "$PWD" "$dir/src"
# The test data sits beside the checkout, as in CI.
if [ -z "${TESTDATA_DIR:-}" ] && [ -d ../shared/testdata ]; then
  export TESTDATA_DIR=$PWD/../shared/testdata
fi
mkdir -p "$dir/ccache"
export CCACHE_DIR=$dir/ccache

echo "ci-time: $cores cores, clone in $dir/src, log in $dir/run.log"
start=$(date +%s)
status=0
taskset -c "${CI_TIME_CORES:-0-$((cores - 1))}" "$dir/src/.ci/run" >"$dir/run.log" 2>&1 || status=$?
end=$(date +%s)

# .ci/run marks each stage with a line "[ci] <stage> done in <s> s".
grep '^\[ci\]' "$dir/run.log" || true
printf 'ci-time: whole run %d min %02d s on %d cores, exit status %d\n' \
  $(((end - start) / 60)) $(((end - start) % 60)) "$cores" "$status"
exit "$status"
}
