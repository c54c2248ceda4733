#!/usr/bin/env bash
# Configures (once) and builds the tree with CMake and Ninja.
# Environment: BUILD_DIR (default build), SANITIZE=1 for ASan+UBSan, WERROR=1.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
sanitize=${SANITIZE:-0}
werror=${WERROR:-0}

args=(-G Ninja -S . -B "$build_dir"
      -DVOL_SANITIZE=$([ "$sanitize" = 1 ] && echo ON || echo OFF)
      -DVOL_WERROR=$([ "$werror" = 1 ] && echo ON || echo OFF))
. scripts/ccache.sh
if [ -n "${TESTDATA_DIR:-}" ]; then
  args+=(-DTESTDATA_DIR="$TESTDATA_DIR")
fi

cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" -- ${NINJA_FLAGS:-}
