#!/usr/bin/env bash
# Builds the tests of the threaded code with ThreadSanitizer into build-tsan
# and runs them: the tree's cache worker, and the engine's client (two
# threads of one program calling at once, the events thread) with the
# service it starts, both instrumented. Environment: NINJA_FLAGS for the
# build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-tsan
targets=(vorel_tree_tests engine_e2e_tests zeplod zeploctl zeplo_test_helper)

args=(-G Ninja -S . -B "$build_dir" -DVOL_TSAN=ON -DVOL_BENCHMARKS=OFF)
. scripts/ccache.sh
cmake "${args[@]}" >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -- ${NINJA_FLAGS:-}

# The engine's service and helpers are programs of their own: their reports
# go to files, read once the tests have run.
reports="$PWD/$build_dir/tsan-report"
rm -f "$reports".*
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
