#!/usr/bin/env bash
# Configures (once) and builds the tree with CMake and Ninja.
# Environment:
#   BUILD_DIR     build folder (default build)
#   SANITIZE=1    AddressSanitizer and UndefinedBehaviorSanitizer
#   FUZZ=1        also the libFuzzer harnesses, every library with the
#                 fuzzer's coverage (clang, with SANITIZE=1)
#   WERROR=1      warnings are errors
#   UNITY=1       unity build (several sources a translation unit)
#   OPT="..."     compiler flags in place of RelWithDebInfo's -O2 -g
#   TEST_OPT="..." compiler flags of the test code alone, after OPT's (-O0)
#   TEST_SHARDS=N CTest runs each test program as N shards (0: one test a case)
#   CC, CXX       the compilers of a new build folder (default the system's)
#   NINJA_FLAGS   passed to ninja (targets, -j)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
on() { [ "${1:-0}" = 1 ] && echo ON || echo OFF; }

args=(-G Ninja -S . -B "$build_dir"
      -DVOL_SANITIZE="$(on "${SANITIZE:-0}")"
      -DVOL_FUZZ="$(on "${FUZZ:-0}")"
      -DVOL_WERROR="$(on "${WERROR:-0}")"
      -DCMAKE_UNITY_BUILD="$(on "${UNITY:-0}")"
      -DVOL_TEST_SHARDS="${TEST_SHARDS:-0}")
if [ -n "${OPT:-}" ]; then
  args+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$OPT" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$OPT")
fi
args+=("-DVOL_TEST_OPT=${TEST_OPT:-}")
if [ -n "${BENCHMARKS:-}" ]; then
  args+=(-DVOL_BENCHMARKS="$(on "$BENCHMARKS")")
fi
if [ -n "${TESTDATA_DIR:-}" ]; then
  args+=(-DTESTDATA_DIR="$TESTDATA_DIR")
fi
. scripts/ccache.sh

cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -- ${NINJA_FLAGS:-}
