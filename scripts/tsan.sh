#!/usr/bin/env bash
# Builds the tests of the threaded code with ThreadSanitizer into build-tsan
# and runs them. Environment: NINJA_FLAGS for the build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-tsan
targets=(vorel_tree_tests)

args=(-G Ninja -S . -B "$build_dir" -DVOL_TSAN=ON -DVOL_BENCHMARKS=OFF)
. scripts/ccache.sh
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -- ${NINJA_FLAGS:-}

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
"$build_dir/vorel-tree/vorel_tree_tests"
