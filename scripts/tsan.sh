#!/usr/bin/env bash
# Builds the tests of the threaded code with ThreadSanitizer (g++) into
# build-tsan and runs them.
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
targets=(vorel_tree_tests)
on() { [ "${1:-0}" = 1 ] && echo ON || echo OFF; }

# Line tables are enough for the race reports; -O2 keeps the warnings that
# need the optimiser's view (maybe-uninitialized, array bounds) as in the
# RelWithDebInfo build developers use.
args=(-G Ninja -S . -B "$build_dir" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
      -DVOL_TSAN=ON -DVOL_BENCHMARKS="$(on "${ALL:-0}")" -DVOL_WERROR="$(on "${WERROR:-0}")"
      -DCMAKE_UNITY_BUILD="$(on "${UNITY:-0}")"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1")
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

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
export FONTCONFIG_FILE=$PWD/tests/fonts/fonts.conf
"$build_dir/vorel-tree/vorel_tree_tests"
