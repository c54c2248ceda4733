// Virtual hard disks: VHD (fixed and dynamic) and VHDX files, read after the
// VHD image format specification and [MS-VHDX]. Their readers join the image
// list (image_readers.cpp); a usable one holds exactly one data partition,
// which is its content. New disks are written as VHDX; an existing VHD or
// VHDX keeps its format when its partition is written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "engine/images.h"

namespace engine {

const ImageReader& VhdReader();
const ImageReader& VhdxReader();

// The largest disk a VHDX holds.
constexpr uint64_t kMaxVhdxDiskSize = 64ull << 40;

// Bytes of a new disk, from memory or from a file; what no piece covers is
// zeros.
struct DiskPiece {
  uint64_t offset = 0;  // in the disk
  uint64_t length = 0;
  const uint8_t* bytes = nullptr;  // the bytes, or
  int fd = -1;                     // the file that holds them
  uint64_t fileOffset = 0;
};

// Writes a new VHDX holding a disk of `diskSize` bytes (a multiple of 512, at
// most kMaxVhdxDiskSize) through a temporary file. A fixed VHDX gives every
// block its place in the file (sparse where it is zero); a dynamic one only
// the blocks that hold data. Returns the bytes of data written.
uint64_t WriteVhdx(const ImageTarget& target, uint64_t diskSize,
                   const std::vector<DiskPiece>& pieces, bool dynamic, bool noReplace);

// Writes `size` bytes of src (from srcOffset) over the data partition of the
// VHD or VHDX at the target, which must be usable and hold a partition of that
// size: a copy of the file is changed and then renamed over it, so a failure
// leaves the image as it was. Blocks that become needed are allocated; the
// format, the partition table and the rest of the disk stay. `patches`
// (sectors of the partition) are written over what src gave. Returns the
// bytes of data written.
uint64_t RewritePartition(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size,
                          const std::vector<SectorPatch>& patches);

}  // namespace engine
