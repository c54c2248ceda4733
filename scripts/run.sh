#!/usr/bin/env bash
# Builds the command-line programs, then shows a short voladm session on an
# engine of its own: a 64 MiB RAM disk is created, listed, saved to an image,
# destroyed, loaded back from the image and destroyed again. Each command is
# printed before its output. The engine's root, RAM and drive folders are
# temporary and removed afterwards, with every volume the session left.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
display=""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then display=yes; fi
NINJA_FLAGS="${NINJA_FLAGS:-} voladm Tandrel zeploctl${display:+ voldesk}" scripts/build.sh

build_dir=$(cd "${BUILD_DIR:-build}" && pwd)
voladm="$build_dir/bin/voladm"
zeploctl="$build_dir/engine/zeploctl"

session=$(mktemp -d "${TMPDIR:-/tmp}/voladm-run.XXXXXX")
# RAM disks live in memory when a RAM-backed folder is at hand.
ram=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  ram=$(mktemp -d /dev/shm/voladm-run.XXXXXX)
else
  ram="$session/ram"
fi
export ZEPLO_ROOT="$session/engine" ZEPLO_RAM_DIR="$ram" ZEPLO_DRIVES="$session/drives"
# The private engine's transfer figures go to a machine hive of the
# session's own, where voldesk reads them.
mkdir -p "$session/system"
export QUORLYN_SYSTEM_CONFIG_DIR="$session/system"
# Mounting a volume on its letter folder takes root (loop devices).
if [ "$(id -u)" -ne 0 ]; then
  export ZEPLO_MOUNT=off
  echo "Not root: the RAM disks of this session are not mounted (ZEPLO_MOUNT=off)."
fi

cleanup() {
  "$zeploctl" reset >/dev/null 2>&1 || true
  "$zeploctl" stop >/dev/null 2>&1 || true
  rm -rf "$session" "$ram"
}
trap cleanup EXIT

run() {
  printf '$ voladm %s\n' "$*"
  "$voladm" "$@"
  echo
}

cd "$session"
echo "Engine root: $ZEPLO_ROOT"
echo
run create --size 64M --fs ntfs --letter R --volume-label Scratch
run list
run status R
run save R --to scratch.img
run destroy R
run load scratch.img --letter R
run list
run destroy R
run list

# With a display, voldesk opens on the same engine (its settings and
# configuration folders in the session's folder); the session ends when its
# window is closed (File > Exit).
if [ -n "$display" ]; then
  mkdir -p "$session/appdata" "$session/config"
  export QUORLYN_COMMON_APPDATA_DIR="$session/appdata" XDG_CONFIG_HOME="$session/config"
  "$zeploctl" admin on >/dev/null
  echo "Starting voldesk (close it with File > Exit)"
  "$build_dir/gui/voldesk" /restart || true
fi
