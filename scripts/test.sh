#!/usr/bin/env bash
# Builds, then runs every test through CTest. Tests labelled "gui" need a
# display: the run has one of its own under xvfb-run. Not the desktop's
# DISPLAY: the key tests type through the display and move its focus, and a
# DISPLAY left from a display that has gone would let every window test
# skip. A window test that cannot open the display the run provides fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh

build_dir=${BUILD_DIR:-build}
# At least four at once: most of a test's time is a wait on the engine's
# own bounds rather than work, and every test holds with four copies at
# once on two loaded cores (scripts/stress-tests.sh checks that), so a
# machine with fewer cores fills their waits with other tests.
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

runner=()
if command -v xvfb-run >/dev/null 2>&1; then
  # -noreset: an X server resets when its last client goes, and refuses
  # whoever connects meanwhile (a test that starts one program after
  # another on an otherwise idle display).
  runner=(env -u WAYLAND_DISPLAY xvfb-run -a -s "-noreset -screen 0 1280x1024x24")
elif [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "test.sh: no xvfb-run and no display: the window tests will skip" >&2
fi
# No test may start, use or leave the machine's engine service: a run during
# which its socket appeared fails (each test program also names the test it
# appeared in), and the service and the folders it made are taken away again
# so that no later run talks to it.
machine_socket=/run/zeplo/socket
machine_folders() { ls -d /run/zeplo /var/lib/zeplo /dev/shm/zeplo-0-* 2>/dev/null || true; }
machine_before=0
[ -e "$machine_socket" ] && machine_before=1
folders_before=$(machine_folders)
status=0
"${runner[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" ${CTEST_ARGS:-} || status=$?
if [ "$machine_before" = 0 ] && [ -e "$machine_socket" ]; then
  echo "test.sh: the machine's engine service ($machine_socket) was started during the run" >&2
  env -u ZEPLO_ROOT -u ZEPLO_SOCKET "$build_dir/engine/zeploctl" stop >&2 || true
  for folder in $(machine_folders); do
    if ! grep -qxF "$folder" <<<"$folders_before"; then
      umount -R "$folder/drives" 2>/dev/null || true
      rm -rf --one-file-system "$folder"
    fi
  done
  status=1
fi
exit "$status"
