/*
 * Gets a descriptor for the fusectl root, preferring a private detached mount, and builds the
 * folder names to look up beneath it.
 */
#include "engine/fuse_control.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>

namespace engine {

namespace {

// The control file system's magic (linux/magic.h has no name for it).
constexpr long kFuseControlMagic = 0x65735543;

}  // namespace

Fd FuseControlFolder() {
  const Fd context(::fsopen("fusectl", FSOPEN_CLOEXEC));
  if (context.valid() && ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0) {
    Fd mount(::fsmount(context.get(), FSMOUNT_CLOEXEC, 0));
    if (mount.valid()) return mount;
  }
  // Saved because the fallback's calls may overwrite errno; the caller gets the private mount's
  // error.
  const int failed = errno;
  // The folder can exist with nothing mounted on it, so the file system's type is checked too.
  Fd machine(::open("/sys/fs/fuse/connections", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct statfs fs {};
  if (machine.valid() && ::fstatfs(machine.get(), &fs) == 0 && fs.f_type == kFuseControlMagic) {
    return machine;
  }
  errno = failed;
  return Fd();
}

// Device 8:1 gives "8388609" (8 * 1048576 + 1).
std::string FuseConnectionName(dev_t device) {
  return std::to_string((uint64_t{major(device)} << 20) | minor(device));
}

}  // namespace engine
