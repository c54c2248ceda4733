#!/bin/sh
# Runs the test program "$@" in a mount namespace of its own where the
# machine's FUSE control file system (/sys/fs/fuse/connections) is not
# mounted, whether the machine mounts it or not. Where no namespace can be
# made (not root) the program runs as it is, and its tests that need root
# skip.
if ! unshare -m true 2>/dev/null; then exec "$@"; fi
exec unshare -m --propagation private sh -c '
  while mountpoint -q /sys/fs/fuse/connections; do
    umount /sys/fs/fuse/connections || exit 1
  done
  exec "$@"' sh "$@"
