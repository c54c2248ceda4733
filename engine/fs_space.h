// The size and free space of a FAT or exFAT file system read from its own
// structures, for drivers that answer statfs with zeros (fusefat).
#pragma once

#include <cstdint>

namespace engine {

struct FileSystemSpace {
  uint64_t total = 0;  // bytes of the data area (all clusters)
  uint64_t free = 0;   // bytes of free clusters
};

// Reads the file system at `offset` of the open file (at most `size` bytes):
// the FAT's cluster count and free entries, or exFAT's cluster heap and
// allocation bitmap. False when it is neither or its structures are damaged.
bool ReadFileSystemSpace(int fd, uint64_t offset, uint64_t size, FileSystemSpace& space);

}  // namespace engine
