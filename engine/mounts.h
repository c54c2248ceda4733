// Mounting a volume's file system on its letter's folder through a FUSE
// driver (ntfs-3g, exfat-fuse, fusefat), where one is installed and usable.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Mounts the file system `fs` held by `file` from offset 0 on `dir`. Returns
// the driver's process id (> 0), or 0 when mounting is not possible here (no
// driver, no usable /dev/fuse, content not at the start of the file, or the
// driver refused). Never throws for those cases.
int MountFileSystem(const std::string& file, uint64_t offset, uint32_t fs, const std::string& dir);

// Unmounts `dir`; with force, detaches even while files are open. Returns 0,
// or 32 when the file system is busy. After success the driver `pid` (when
// known) has finished writing the file.
uint32_t UnmountFileSystem(const std::string& dir, int pid, bool force);

bool IsMountPoint(const std::string& dir);

// Flushes what the driver has written so that the file is consistent.
void SyncFileSystem(const std::string& dir);

}  // namespace engine
