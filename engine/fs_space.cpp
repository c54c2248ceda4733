/*
 * Works out a volume's total and free bytes from its on-disk structures. The boot sector's name
 * field picks the path: exFAT goes to the bitmap counter, NTFS is refused, and the rest is tried
 * as FAT. Both paths check the geometry before using it for offsets or buffer sizes, then count
 * clusters and multiply by the cluster size. The result is written only on success, so a false
 * return leaves the caller's struct as it was.
 */
#include "engine/fs_space.h"

#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "engine/sys_util.h"

namespace engine {

namespace {

constexpr size_t kChunk = 1 << 20;

// Calls `visit(bytes, length)` for the `length` bytes at `at`, a chunk at a
// time; false on a short read.
template <typename Visit>
bool ReadRange(int fd, uint64_t at, uint64_t length, Visit visit) {
  // One buffer serves the whole range, so a visitor must not keep the pointer. After a failed
  // read, earlier chunks have already been visited, and the caller must drop its partial count.
  std::vector<uint8_t> buffer(kChunk);
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    if (!ReadAt(fd, buffer.data(), n, at)) return false;
    visit(buffer.data(), n);
    at += n;
    length -= n;
  }
  return true;
}

// Microsoft FAT specification, section 3 (BPB) and section 4 (the FAT):
// the data clusters are numbered 2 to count + 1, and an entry of 0 is free.
bool FatSpace(int fd, uint64_t offset, uint64_t size, const uint8_t* bpb, FileSystemSpace& space) {
  const uint32_t bytesPerSector = base::GetLe16(bpb + 11);
  const uint32_t sectorsPerCluster = bpb[13];
  const uint32_t reserved = base::GetLe16(bpb + 14);
  const uint32_t fats = bpb[16];
  const uint32_t rootEntries = base::GetLe16(bpb + 17);
  // The 16-bit count wins unless it is zero; then the 32-bit field holds the value. The FAT size
  // below follows the same pattern.
  const uint32_t totalSectors =
      base::GetLe16(bpb + 19) ? base::GetLe16(bpb + 19) : base::GetLe32(bpb + 32);
  const uint32_t fatSectors =
      base::GetLe16(bpb + 22) ? base::GetLe16(bpb + 22) : base::GetLe32(bpb + 36);
  // x & (x - 1) is zero only for powers of two (or zero, tested apart). This also keeps zero out
  // of the divisions below.
  if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) ||
      sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) || fats == 0 ||
      reserved == 0 || fatSectors == 0) {
    return false;
  }
  // Rounded up to whole sectors: 224 entries of 32 bytes fill 14 sectors of 512. With 1 reserved
  // sector and two FATs of 9, data starts at sector 33; of 2880 sectors, 2847 remain, which at one
  // per cluster means FAT12.
  const uint64_t rootSectors = (uint64_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
  const uint64_t dataStart = reserved + uint64_t{fats} * fatSectors + rootSectors;
  // Keeps the subtraction below from wrapping and the volume within the caller's range.
  if (dataStart >= totalSectors || uint64_t{totalSectors} * bytesPerSector > size) return false;
  const uint64_t clusters = (totalSectors - dataStart) / sectorsPerCluster;
  const uint64_t clusterBytes = uint64_t{bytesPerSector} * sectorsPerCluster;
  // The cluster count alone tells FAT12, FAT16 and FAT32 apart.
  const unsigned bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  const uint64_t fatBytes = uint64_t{fatSectors} * bytesPerSector;
  if ((clusters + 2) * bits / 8 > fatBytes) return false;
  std::vector<uint8_t> fat(static_cast<size_t>((clusters + 2) * bits / 8 + 2));
  if (!ReadAt(fd, fat.data(), fat.size() - 2, offset + uint64_t{reserved} * bytesPerSector)) {
    return false;
  }
  uint64_t freeClusters = 0;
  for (uint64_t c = 2; c < clusters + 2; ++c) {
    uint32_t entry = 0;
    if (bits == 32) {
      // The top four bits of a FAT32 entry are reserved and say nothing about whether it is free.
      entry = base::GetLe32(&fat[c * 4]) & 0x0FFFFFFF;
    } else if (bits == 16) {
      entry = base::GetLe16(&fat[c * 2]);
    } else {
      // Two 12-bit entries share three bytes: entry 2 is the low 12 bits at byte 3, entry 3 the
      // high 12 bits at byte 4.
      const uint32_t pair = base::GetLe16(&fat[c + c / 2]);
      entry = (c & 1) ? pair >> 4 : pair & 0xFFF;
    }
    if (entry == 0) ++freeClusters;
  }
  space.total = clusters * clusterBytes;
  space.free = freeClusters * clusterBytes;
  return true;
}

// exFAT specification, section 3.1 (main boot sector) and 7.1 (allocation
// bitmap directory entry, type 0x81, in the root directory).
bool ExfatSpace(int fd, uint64_t offset, uint64_t size, const uint8_t* boot,
                FileSystemSpace& space) {
  const uint32_t heapOffset = base::GetLe32(boot + 88);
  const uint32_t clusters = base::GetLe32(boot + 92);
  const uint32_t rootCluster = base::GetLe32(boot + 96);
  const unsigned sectorShift = boot[108];
  const unsigned clusterShift = boot[109];
  // The sector shift is checked first, so 25 minus it cannot wrap. Clusters are thereby capped at
  // 32 MiB, which bounds the root buffer below.
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift || rootCluster < 2 ||
      rootCluster >= clusters + 2) {
    return false;
  }
  const uint64_t sectorBytes = uint64_t{1} << sectorShift;
  const uint64_t clusterBytes = sectorBytes << clusterShift;
  auto clusterAt = [&](uint64_t cluster) {
    return offset + uint64_t{heapOffset} * sectorBytes + (cluster - 2) * clusterBytes;
  };
  // Cluster numbers start at 2, so this is the end of the last cluster.
  if (clusterAt(clusters + 2) > offset + size) return false;
  std::vector<uint8_t> root(static_cast<size_t>(clusterBytes));
  if (!ReadAt(fd, root.data(), root.size(), clusterAt(rootCluster))) return false;
  for (size_t at = 0; at + 32 <= root.size(); at += 32) {
    const uint8_t type = root[at];
    if (type == 0) break;
    if (type != 0x81 || (root[at + 1] & 1)) continue;  // the first bitmap
    const uint32_t first = base::GetLe32(&root[at + 20]);
    const uint64_t length = base::GetLe64(&root[at + 24]);
    if (first < 2 || first >= clusters + 2 || length < (clusters + 7) / 8) return false;
    uint64_t used = 0, seen = 0;
    const bool read =
        ReadRange(fd, clusterAt(first), (clusters + 7) / 8, [&](const uint8_t* bytes, size_t n) {
          for (size_t i = 0; i < n; ++i, seen += 8) {
            uint8_t b = bytes[i];
            // Bits past the last cluster do not count.
            if (seen + 8 > clusters) b &= (1u << (clusters - seen)) - 1;
            used += static_cast<uint64_t>(__builtin_popcount(b));
          }
        });
    if (!read) return false;
    space.total = uint64_t{clusters} * clusterBytes;
    space.free = (clusters - used) * clusterBytes;
    return true;
  }
  return false;
}

}  // namespace

bool ReadFileSystemSpace(int fd, uint64_t offset, uint64_t size, FileSystemSpace& space) {
  uint8_t boot[512];
  if (size < sizeof boot || !ReadAt(fd, boot, sizeof boot, offset)) return false;
  if (boot[510] != 0x55 || boot[511] != 0xAA) return false;
  // Names are compared before the FAT attempt because the 0x55 0xAA signature alone does not tell
  // these formats apart.
  if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) return ExfatSpace(fd, offset, size, boot, space);
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return false;
  return FatSpace(fd, offset, size, boot, space);
}

}  // namespace engine
