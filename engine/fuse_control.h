// The kernel's FUSE control file system (fusectl): a folder for each live
// FUSE connection, named after the connection's device number, with the
// count of its requests waiting ("waiting") and the file whose write
// aborts it ("abort"). The engine mounts one of its own where it needs it,
// so that nothing needs it mounted by the machine.
#pragma once

#include <sys/types.h>

#include <string>

#include "engine/fd.h"

namespace engine {

// A mount of the control file system of this process's own, attached
// nowhere (nobody else sees it, and it goes with its descriptor), or where
// none can be made (a kernel without fsopen), the machine's at
// /sys/fs/fuse/connections. Invalid, with errno set, when there is neither.
// Needs the right to mount.
Fd FuseControlFolder();

// The name of the control folder of the FUSE connection whose superblock's
// device is `device`: the kernel's own encoding of the number (the major
// number above 20 bits of minor). For fuseblk that is the block device's.
std::string FuseConnectionName(dev_t device);

}  // namespace engine
