#!/usr/bin/env bash
# Builds the tests of the threaded code with ThreadSanitizer (g++) into
# build-tsan and runs them: the tree's cache worker, and the engine's client
# (two threads of one program calling at once, the events thread) with the
# service it starts, both instrumented.
# Environment:
#   WERROR=1     warnings are errors
#   ALL=1        compiles every object of the tree too (tests and benchmarks
#                included, none of them linked), so that one g++ build checks
#                the whole tree's warnings as well
#   UNITY=1      unity build
#   NINJA_FLAGS  passed to ninja (-j)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TSAN_BUILD_DIR:-build-tsan}
# The programs whose threads run under ThreadSanitizer.
targets=(vorel_tree_tests engine_e2e_tests zeplod zeploctl zeplo_test_helper)
on() { [ "${1:-0}" = 1 ] && echo ON || echo OFF; }

# Line tables are enough for the race reports; -O1 keeps the warnings that
# need the optimiser's view (maybe-uninitialized, array bounds) at about
# three quarters of -O2's compile time, which CI's budget needs.
args=(-G Ninja -S . -B "$build_dir" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
      -DVOL_TSAN=ON -DVOL_BENCHMARKS="$(on "${ALL:-0}")" -DVOL_WERROR="$(on "${WERROR:-0}")"
      -DCMAKE_UNITY_BUILD="$(on "${UNITY:-0}")"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
if [ -n "${TESTDATA_DIR:-}" ]; then
  args+=(-DTESTDATA_DIR="$TESTDATA_DIR")
fi
. scripts/ccache.sh
cmake "${args[@]}" >/dev/null

objects=()
if [ "${ALL:-0}" = 1 ]; then
  mapfile -t objects < <(ninja -C "$build_dir" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p')
fi
ninja -C "$build_dir" ${NINJA_FLAGS:-} "${objects[@]}" "${targets[@]}"

# The engine's service and helpers are programs of their own: their reports
# go to files, read once the tests have run.
reports="$PWD/$build_dir/tsan-report"
rm -f "$reports".*
export FONTCONFIG_FILE=$PWD/tests/fonts/fonts.conf
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp:log_path=$reports}
status=0
"$build_dir/vorel-tree/vorel_tree_tests" || status=$?
"$build_dir/engine/engine_e2e_tests" --gtest_filter='MultiProcess.*' || status=$?
for report in "$reports".*; do
  [ -e "$report" ] || continue
  cat "$report" >&2
  status=1
done
exit "$status"
