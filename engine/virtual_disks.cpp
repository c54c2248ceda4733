/*
 * Reads VHD and VHDX virtual disks through a map from disk ranges to file ranges, writes new VHDX
 * files, and replaces the data partition of an existing image. A parser checks the file's
 * structures and builds the map; LayOutVirtualDisk finds the partition through it and fills the
 * layout that CopyContent works from. RewritePartition has the map of a copied image take new
 * bytes: Overwrite, then patches, then Finish, on one descriptor, because the map remembers where
 * the grown file ends. Parsers report trouble as status codes, with 0 for success, while the
 * writers call Fail.
 */
#include "engine/virtual_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/byte_order.h"
#include "engine/checksums.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/partitions.h"
#include "engine/sys_util.h"

namespace engine {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;

// Image-status codes of virtual hard disks.
constexpr uint32_t kStatusDifferencing = 12;
constexpr uint32_t kStatusLogPending = 13;
constexpr uint32_t kStatusLargeSectors = 15;
constexpr uint32_t kStatusDamaged = 16;
constexpr uint32_t kStatusUnsupported = 17;

uint64_t RoundUp(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Zero is refused, which also keeps a block size of zero from reaching the divisions in the
// parsers.
bool IsPowerOfTwo(uint64_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// A table of block entries in the file (a BAT), read a window at a time and
// written through.
class BlockTable {
 public:
  // VHD entries are 4 bytes big-endian and VHDX entries 8 bytes little-endian; `count` is in
  // entries, so `vhd` also settles how far apart they lie in the file.
  BlockTable(uint64_t offset, uint64_t count, bool vhd)
      : offset_(offset), count_(count), width_(vhd ? 4 : 8), vhd_(vhd) {}

  uint64_t count() const { return count_; }

  // False when the file is short.
  bool Get(int fd, uint64_t index, uint64_t& value) const {
    // An index past the table and a failed read look the same to the caller; `value` is left as it
    // was in both cases.
    if (index >= count_) return false;
    // A miss loads up to 8192 entries starting at the wanted one, so a forward scan reads the file
    // once per window, while a step back before it reloads. With 10000 entries, a scan from 0
    // loads 8192 and then the last 1808.
    if (index < first_ || index >= first_ + loaded_) {
      const uint64_t n = std::min<uint64_t>(kWindow, count_ - index);
      window_.resize(static_cast<size_t>(n * width_));
      if (!ReadAt(fd, window_.data(), window_.size(), offset_ + index * width_)) {
        // The buffer no longer holds what first_ describes, so the window is emptied and the next
        // Get reads again.
        loaded_ = 0;
        return false;
      }
      first_ = index;
      loaded_ = n;
    }
    const uint8_t* p = window_.data() + (index - first_) * width_;
    value = vhd_ ? base::GetBe32(p) : base::GetLe64(p);
    return true;
  }

  void Set(int fd, uint64_t index, uint64_t value) {
    uint8_t bytes[8];
    if (vhd_) {
      base::PutBe32(bytes, static_cast<uint32_t>(value));
    } else {
      base::PutLe64(bytes, value);
    }
    WriteAt(fd, bytes, width_, offset_ + index * width_, "cannot write the block table");
    // The loaded window takes the same bytes, or a later Get of this entry would return the old
    // value and a block just placed could be placed a second time.
    if (index >= first_ && index < first_ + loaded_) {
      std::memcpy(window_.data() + (index - first_) * width_, bytes, width_);
    }
  }

 private:
  static constexpr uint64_t kWindow = 8192;
  uint64_t offset_;
  uint64_t count_;
  size_t width_;
  bool vhd_;
  // Mutable because Get is const yet refills the window, so one table must not be used by two
  // threads at once.
  mutable std::vector<uint8_t> window_;
  mutable uint64_t first_ = 0;
  mutable uint64_t loaded_ = 0;
};

// Joins runs that follow each other on the disk and in the file.
class RunMerger {
 public:
  explicit RunMerger(const RunFn& out) : out_(out) {}
  // The last run is still pending when the adding stops, so it is delivered here; a caller has
  // seen every run only once the merger is gone.
  ~RunMerger() { Flush(); }
  void Add(uint64_t at, uint64_t length, uint64_t fileOffset) {
    // Both the disk and the file position must continue. Runs (0, 2 MiB, file 5 MiB) and (2 MiB, 2
    // MiB, file 7 MiB) become one of 4 MiB at file 5 MiB; with the second at file 9 MiB they stay
    // two.
    if (length_ && at_ + length_ == at && file_ + length_ == fileOffset) {
      length_ += length;
      return;
    }
    Flush();
    at_ = at;
    length_ = length;
    file_ = fileOffset;
  }

 private:
  void Flush() {
    if (length_) out_(at_, length_, file_);
    length_ = 0;
  }
  const RunFn& out_;
  uint64_t at_ = 0, length_ = 0, file_ = 0;
};

// A disk map that can also take new bytes for a range of its disk.
class WritableDiskMap : public DiskMap {
 public:
  // Makes [offset, +length) of the disk equal to src's bytes from srcOffset.
  // Returns the bytes of data written.
  virtual uint64_t Overwrite(int fd, uint64_t offset, uint64_t length, int src,
                             uint64_t srcOffset) = 0;
  // Brings the file's own records up to date after the writes.
  virtual void Finish(int fd) = 0;
  // What Overwrite of the same range and then Finish write, in bytes: the
  // source's data, the zeros where the file system does not punch holes
  // (`punches` false) and the file's own records. It reads the source
  // (and the block table) and writes nothing.
  virtual uint64_t BytesToOverwrite(int fd, uint64_t offset, uint64_t length, int src,
                                    uint64_t srcOffset, bool punches) const = 0;
};

// What ReplaceRange writes of src's range, by the count of progress: every
// byte where dst's file system cannot punch holes (its zeros too), else
// what a sparse copy writes.
uint64_t BytesToReplace(int src, uint64_t srcOffset, uint64_t length, bool punches) {
  return punches ? SparseCopyBytes(src, srcOffset, length) : length;
}

// Calls fn(block, offset in block, disk offset, length) for the blocks of a
// range.
template <typename Fn>
void ForEachBlock(uint64_t blockSize, uint64_t offset, uint64_t length, Fn fn) {
  // With 2 MiB blocks, offset 3 MiB and length 2 MiB, fn gets block 1 at 1 MiB inside it for 1
  // MiB, then block 2 at 0 for 1 MiB. A zero length calls nothing.
  const uint64_t end = offset + length;
  for (uint64_t at = offset; at < end;) {
    const uint64_t block = at / blockSize;
    const uint64_t inBlock = at % blockSize;
    const uint64_t n = std::min(blockSize - inBlock, end - at);
    fn(block, inBlock, at, n);
    at += n;
  }
}

void RequireSectors(uint64_t offset, uint64_t length) {
  if (offset % kSector || length % kSector) Fail(87, "disk writes are whole sectors");
}

// ---- VHD

constexpr uint32_t kVhdFixed = 2;
constexpr uint32_t kVhdDynamic = 3;
constexpr uint32_t kVhdDifferencing = 4;
constexpr uint32_t kVhdUnallocated = 0xFFFFFFFFu;

// The footer checksum: the one's complement of the sum of every byte but
// the checksum's own four.
uint32_t VhdChecksum(const uint8_t* p, size_t size, size_t checksumAt) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    if (i < checksumAt || i >= checksumAt + 4) sum += p[i];
  }
  return ~sum;
}

bool ValidVhdFooter(const uint8_t* f) {
  return std::memcmp(f, "conectix", 8) == 0 && VhdChecksum(f, 512, 64) == base::GetBe32(f + 64);
}

// In a fixed VHD disk byte n is file byte n and the footer follows the disk, so there is no table,
// nothing grows, and Finish has nothing to bring up to date.
class VhdFixedMap : public WritableDiskMap {
 public:
  explicit VhdFixedMap(uint64_t size) : size_(size) {}
  void ForEachRun(int, uint64_t offset, uint64_t length, const RunFn& run) const override {
    if (offset < size_) run(offset, std::min(length, size_ - offset), offset);
  }
  uint64_t Overwrite(int fd, uint64_t offset, uint64_t length, int src,
                     uint64_t srcOffset) override {
    return ReplaceRange(src, srcOffset, fd, offset, length);
  }
  void Finish(int) override {}
  uint64_t BytesToOverwrite(int, uint64_t, uint64_t length, int src, uint64_t srcOffset,
                            bool punches) const override {
    return BytesToReplace(src, srcOffset, length, punches);
  }

 private:
  uint64_t size_;
};

// Maps through a block table whose entries are sector numbers. An allocated block is a sector
// bitmap followed by the data, and the footer belongs behind the blocks, so growing the file moves
// dataEnd_ and leaves the file without its end footer until Finish.
class VhdDynamicMap : public WritableDiskMap {
 public:
  VhdDynamicMap(uint64_t diskSize, uint64_t blockSize, const BlockTable& bat, uint64_t dataEnd,
                const uint8_t* footer)
      : diskSize_(diskSize),
        blockSize_(blockSize),
        bitmapBytes_(RoundUp((blockSize / kSector + 7) / 8, kSector)),
        bat_(bat),
        dataEnd_(dataEnd) {
    std::memcpy(footer_, footer, sizeof footer_);
  }

  // One bit per sector, padded to whole sectors: 2 MiB blocks have 4096 sectors, so 512 bytes; 4
  // MiB blocks need 1024.
  uint64_t bitmapBytes() const { return bitmapBytes_; }

  // The data of an allocated block is taken whole, whatever its sector
  // bitmap says, as Windows reads a dynamic disk; blocks this engine writes
  // mark every sector present.
  void ForEachRun(int fd, uint64_t offset, uint64_t length, const RunFn& run) const override {
    length = std::min(length, offset < diskSize_ ? diskSize_ - offset : 0);
    RunMerger merged(run);
    ForEachBlock(blockSize_, offset, length,
                 [&](uint64_t block, uint64_t inBlock, uint64_t at, uint64_t n) {
                   uint64_t entry = kVhdUnallocated;
                   // A block that is unallocated, or whose entry cannot be read, is left out of
                   // the runs.
                   if (!bat_.Get(fd, block, entry) || entry == kVhdUnallocated) return;
                   merged.Add(at, n, entry * kSector + bitmapBytes_ + inBlock);
                 });
  }

  uint64_t Overwrite(int fd, uint64_t offset, uint64_t length, int src,
                     uint64_t srcOffset) override {
    RequireSectors(offset, length);
    uint64_t written = 0;
    const std::vector<uint8_t> bitmap(bitmapBytes_, 0xFF);
    ForEachBlock(blockSize_, offset, length,
                 [&](uint64_t block, uint64_t inBlock, uint64_t at, uint64_t n) {
                   const uint64_t from = srcOffset + (at - offset);
                   uint64_t entry = kVhdUnallocated;
                   if (!bat_.Get(fd, block, entry))
                     Fail(1392, "the block table of the VHD is short");
                   uint64_t start = entry * kSector;
                   if (entry == kVhdUnallocated) {
                     // Zeros for an unallocated block need no place, as it already reads as zeros,
                     // and skipping them keeps the file small.
                     if (RangeIsZero(src, from, n)) return;
                     // A new block goes where the footer is; the footer moves behind it.
                     start = RoundUp(dataEnd_, kSector);
                     // An entry is a 32-bit sector number and 0xFFFFFFFF means unallocated, so a
                     // block has to start below that sector, just under 2 TiB into the file.
                     if (start / kSector >= kVhdUnallocated)
                       Fail(223, "the VHD cannot grow any further");
                     const uint64_t end = start + bitmapBytes_ + blockSize_;
                     // Cutting at the start first drops what lies behind it, such as the old
                     // footer; growing again then gives zeros, which SparseCopy relies on where it
                     // skips the source's zeros. With dataEnd_ 4096, a 512-byte bitmap and 2 MiB
                     // blocks, the block starts at 4096, its entry is 8 and dataEnd_ becomes
                     // 2101760.
                     if (::ftruncate(fd, static_cast<off_t>(start)) != 0 ||
                         ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
                       FailErrno("cannot grow", "the VHD");
                     }
                     dataEnd_ = end;
                     bat_.Set(fd, block, start / kSector);
                     written += SparseCopy(src, from, fd, start + bitmapBytes_ + inBlock, n);
                   } else {
                     // An allocated block may hold old data, so the zeros of the source have to
                     // take effect too, which a sparse copy would leave out.
                     written += ReplaceRange(src, from, fd, start + bitmapBytes_ + inBlock, n);
                   }
                   // Written for existing blocks as well, since a reader that honours the bitmap
                   // would otherwise miss sectors filled just now.
                   WriteAt(fd, bitmap.data(), bitmap.size(), start, "cannot write a VHD block");
                 });
    return written;
  }

  uint64_t BytesToOverwrite(int fd, uint64_t offset, uint64_t length, int src,
                            uint64_t srcOffset, bool punches) const override {
    // Follows Overwrite and Finish branch by branch and must change with them: the footer once,
    // data and bitmap for a block that exists, and for a new one the 4-byte table entry as well.
    uint64_t bytes = sizeof footer_;
    ForEachBlock(blockSize_, offset, length,
                 [&](uint64_t block, uint64_t, uint64_t at, uint64_t n) {
                   const uint64_t from = srcOffset + (at - offset);
                   uint64_t entry = kVhdUnallocated;
                   if (!bat_.Get(fd, block, entry)) return;
                   if (entry != kVhdUnallocated) {
                     bytes += BytesToReplace(src, from, n, punches) + bitmapBytes_;
                   } else if (!RangeIsZero(src, from, n)) {
                     bytes += SparseCopyBytes(src, from, n) + 4 + bitmapBytes_;
                   }
                 });
    return bytes;
  }

  void Finish(int fd) override {
    // The footer goes back unchanged, since the disk keeps its size; only its place moves. The cut
    // behind it makes it the last 512 bytes of the file, where ParseVhd looks first.
    WriteAt(fd, footer_, sizeof footer_, dataEnd_, "cannot write the VHD footer");
    if (::ftruncate(fd, static_cast<off_t>(dataEnd_ + sizeof footer_)) != 0) {
      FailErrno("cannot size", "the VHD");
    }
  }

 private:
  uint64_t diskSize_;
  uint64_t blockSize_;
  uint64_t bitmapBytes_;
  BlockTable bat_;
  uint64_t dataEnd_;  // where the footer is (or goes)
  uint8_t footer_[512];
};

// Parses a VHD; sets the disk size and the map, or returns a status.
uint32_t ParseVhd(int fd, uint64_t fileSize, uint64_t& diskSize, bool& fixed,
                  std::unique_ptr<WritableDiskMap>& map) {
  uint8_t footer[512];
  bool atEnd = fileSize >= 512 && ReadAt(fd, footer, 512, fileSize - 512) && ValidVhdFooter(footer);
  if (!atEnd) {
    // A dynamic disk keeps a copy of its footer at the start.
    if (fileSize < 512 || !ReadAt(fd, footer, 512, 0) || !ValidVhdFooter(footer)) {
      return kStatusDamaged;
    }
  }
  if (base::GetBe32(footer + 12) >> 16 != 1) return kStatusUnsupported;
  const uint32_t type = base::GetBe32(footer + 60);
  if (type == kVhdDifferencing) return kStatusDifferencing;
  if (type != kVhdFixed && type != kVhdDynamic) return kStatusUnsupported;
  diskSize = base::GetBe64(footer + 48);
  if (diskSize == 0 || diskSize % kSector) return kStatusDamaged;
  fixed = type == kVhdFixed;
  if (fixed) {
    // The copy at the start belongs to dynamic disks, so a fixed one must have been recognised by
    // its end footer, and its data must fit in front of that.
    if (!atEnd || diskSize > fileSize - 512) return kStatusDamaged;
    map = std::make_unique<VhdFixedMap>(diskSize);
    return 0;
  }

  const uint64_t headerAt = base::GetBe64(footer + 16);
  uint8_t h[1024];
  if (headerAt > fileSize || fileSize - headerAt < sizeof h || !ReadAt(fd, h, sizeof h, headerAt) ||
      std::memcmp(h, "cxsparse", 8) != 0 || VhdChecksum(h, sizeof h, 36) != base::GetBe32(h + 36)) {
    return kStatusDamaged;
  }
  if (base::GetBe32(h + 24) >> 16 != 1) return kStatusUnsupported;
  const uint64_t tableAt = base::GetBe64(h + 16);
  const uint64_t maxEntries = base::GetBe32(h + 28);
  const uint64_t blockSize = base::GetBe32(h + 32);
  if (!IsPowerOfTwo(blockSize) || blockSize < kSector || blockSize > 256 * kMiB) {
    return kStatusUnsupported;
  }
  // Rounded up without adding first, which could overflow for a huge disk size: 5 MiB with 2 MiB
  // blocks gives 2 + 1 = 3.
  const uint64_t blocks = diskSize / blockSize + (diskSize % blockSize != 0);
  // The table must lie in the file with all the entries it claims, though only the first `blocks`
  // are used. The product cannot overflow, as maxEntries comes from a 32-bit field.
  if (blocks > maxEntries || tableAt > fileSize || maxEntries * 4 > fileSize - tableAt) {
    return kStatusDamaged;
  }
  // Without a footer at the end all of the file may hold blocks, and Finish will append one.
  const uint64_t dataEnd = atEnd ? fileSize - 512 : fileSize;
  BlockTable bat(tableAt, blocks, true);
  auto dynamic = std::make_unique<VhdDynamicMap>(diskSize, blockSize, bat, dataEnd, footer);
  // Every allocated block (bitmap and data) lies in the file before the footer.
  const uint64_t blockBytes = dynamic->bitmapBytes() + blockSize;
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t entry = 0;
    if (!bat.Get(fd, b, entry)) return kStatusDamaged;
    if (entry == kVhdUnallocated) continue;
    const uint64_t start = entry * kSector;
    // The last block may be stored short: a 3 MiB disk in 2 MiB blocks needs only the bitmap and 1
    // MiB of its second block.
    const uint64_t needed =
        std::min(blockBytes, dynamic->bitmapBytes() + (diskSize - b * blockSize));
    if (start < 512 || start > dataEnd || needed > dataEnd - start) return kStatusDamaged;
  }
  map = std::move(dynamic);
  return 0;
}

// ---- VHDX

constexpr uint64_t kVhdxHeaderAt[2] = {64 << 10, 128 << 10};
constexpr uint64_t kVhdxHeaderSize = 4 << 10;
constexpr uint64_t kVhdxRegionTableAt[2] = {192 << 10, 256 << 10};
constexpr uint64_t kVhdxTableSize = 64 << 10;
// With this many 32-byte entries both tables still fit their 64 KiB: 16 + 32 * 2047 = 65520 for
// regions and 32 + 32 * 2047 = 65536 for metadata.
constexpr uint64_t kVhdxMaxEntries = 2047;
constexpr uint64_t kVhdxBlockSize = 2 * kMiB;  // of the disks written here

// The low three bits of a table entry are the state and the bits from 20 up are the place in MiB,
// so a present block at 5 MiB is 5 << 20 | 6 = 0x500006. States 0 to 3 have no data in the file
// and are treated as zeros.
constexpr uint64_t kPayloadNotPresent = 0;
constexpr uint64_t kPayloadUndefined = 1;
constexpr uint64_t kPayloadZero = 2;
constexpr uint64_t kPayloadUnmapped = 3;
constexpr uint64_t kPayloadFullyPresent = 6;

// GUIDs in their on-disk byte order.
constexpr uint8_t kRegionBat[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                    0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
constexpr uint8_t kRegionMetadata[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                         0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
constexpr uint8_t kItemFileParameters[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                             0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
constexpr uint8_t kItemDiskSize[16] = {0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48,
                                       0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8};
constexpr uint8_t kItemDiskId[16] = {0xAB, 0x12, 0xCA, 0xBE, 0xE6, 0xB2, 0x23, 0x45,
                                     0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46};
constexpr uint8_t kItemLogicalSector[16] = {0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47,
                                            0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
constexpr uint8_t kItemPhysicalSector[16] = {0xC7, 0x48, 0xA3, 0xCD, 0x5D, 0x44, 0x71, 0x44,
                                             0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56};
constexpr uint8_t kItemParentLocator[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                            0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};

// The checksum field of a structure is taken as zero while summing.
uint32_t VhdxChecksum(const uint8_t* p, size_t size) {
  std::vector<uint8_t> copy(p, p + size);
  base::PutLe32(copy.data() + 4, 0);
  return Crc32c(copy.data(), copy.size());
}

// Has to come after the last change to the structure, since the CRC covers all of it; the field at
// 4 is cleared first so that VhdxChecksum arrives at the same value.
void SealVhdxStructure(uint8_t* p, size_t size) {
  base::PutLe32(p + 4, 0);
  base::PutLe32(p + 4, Crc32c(p, size));
}

bool IsZeroGuid(const uint8_t* g) {
  for (int i = 0; i < 16; ++i) {
    if (g[i]) return false;
  }
  return true;
}

// The block table interleaves: after chunkRatio data blocks comes one sector-bitmap entry. For
// 512-byte sectors and 2 MiB blocks the ratio is 2^32 / 2^21 = 2048, so a 10 GiB disk has 5120
// data blocks and 5120 + 5119 / 2048 = 5122 entries.
struct VhdxGeometry {
  uint64_t diskSize = 0;
  uint64_t blockSize = 0;
  uint64_t chunkRatio = 0;
  uint64_t dataBlocks = 0;
  uint64_t batEntries = 0;

  VhdxGeometry(uint64_t size, uint64_t block, uint64_t logicalSector)
      : diskSize(size), blockSize(block) {
    chunkRatio = (uint64_t{1} << 23) * logicalSector / blockSize;
    dataBlocks = diskSize / blockSize + (diskSize % blockSize != 0);
    // The disk size must not be zero, or dataBlocks - 1 would wrap; ParseVhdx and WriteVhdx both
    // check before they build a geometry.
    batEntries = dataBlocks + (dataBlocks - 1) / chunkRatio;
  }
  // Steps over the bitmap entries: with ratio 2048, block 2047 is entry 2047 and block 2048 is
  // entry 2049, as entry 2048 is the first bitmap.
  uint64_t BatIndex(uint64_t block) const { return block + block / chunkRatio; }
};

// Maps through table entries that count in MiB. There is no trailing footer: new blocks go at the
// end of the file, and Finish rewrites only the two headers, for which the current header and the
// other one's sequence number are kept.
class VhdxMap : public WritableDiskMap {
 public:
  VhdxMap(const VhdxGeometry& g, const BlockTable& bat, uint64_t fileSize, const uint8_t* header,
          uint64_t otherSequence)
      : g_(g), bat_(bat), fileEnd_(fileSize), otherSequence_(otherSequence) {
    std::memcpy(header_, header, sizeof header_);
  }

  void ForEachRun(int fd, uint64_t offset, uint64_t length, const RunFn& run) const override {
    length = std::min(length, offset < g_.diskSize ? g_.diskSize - offset : 0);
    RunMerger merged(run);
    ForEachBlock(
        g_.blockSize, offset, length,
        [&](uint64_t block, uint64_t inBlock, uint64_t at, uint64_t n) {
          uint64_t entry = 0;
          if (!bat_.Get(fd, g_.BatIndex(block), entry) || (entry & 7) != kPayloadFullyPresent)
            return;
          merged.Add(at, n, (entry >> 20) * kMiB + inBlock);
        });
  }

  uint64_t Overwrite(int fd, uint64_t offset, uint64_t length, int src,
                     uint64_t srcOffset) override {
    RequireSectors(offset, length);
    uint64_t written = 0;
    ForEachBlock(g_.blockSize, offset, length,
                 [&](uint64_t block, uint64_t inBlock, uint64_t at, uint64_t n) {
                   const uint64_t from = srcOffset + (at - offset);
                   const uint64_t index = g_.BatIndex(block);
                   uint64_t entry = 0;
                   if (!bat_.Get(fd, index, entry))
                     Fail(1392, "the block table of the VHDX is short");
                   if ((entry & 7) == kPayloadFullyPresent) {
                     written += ReplaceRange(src, from, fd, (entry >> 20) * kMiB + inBlock, n);
                     return;
                   }
                   // The block reads as zeros: it only needs a place when data comes.
                   if (RangeIsZero(src, from, n)) return;
                   // An entry can only name whole MiB, so the start is rounded up. It is never
                   // before the end of the file, so growing gives zeros without the cut that the
                   // VHD map makes first.
                   const uint64_t start = RoundUp(fileEnd_, kMiB);
                   if (::ftruncate(fd, static_cast<off_t>(start + g_.blockSize)) != 0) {
                     FailErrno("cannot grow", "the VHDX");
                   }
                   fileEnd_ = start + g_.blockSize;
                   written += SparseCopy(src, from, fd, start + inBlock, n);
                   // A start of 7 MiB gives 7 << 20 | 6. The entry follows the data, so when the
                   // copy fails the table still calls the block empty.
                   bat_.Set(fd, index, kPayloadFullyPresent | (start / kMiB) << 20);
                 });
    return written;
  }

  uint64_t BytesToOverwrite(int fd, uint64_t offset, uint64_t length, int src,
                            uint64_t srcOffset, bool punches) const override {
    // Two 4 KiB headers from Finish make 8192 bytes; a new block adds its data and an 8-byte
    // entry. Has to stay in step with Overwrite.
    uint64_t bytes = sizeof header_ * std::size(kVhdxHeaderAt);
    ForEachBlock(g_.blockSize, offset, length,
                 [&](uint64_t block, uint64_t, uint64_t at, uint64_t n) {
                   const uint64_t from = srcOffset + (at - offset);
                   uint64_t entry = 0;
                   if (!bat_.Get(fd, g_.BatIndex(block), entry)) return;
                   if ((entry & 7) == kPayloadFullyPresent) {
                     bytes += BytesToReplace(src, from, n, punches);
                   } else if (!RangeIsZero(src, from, n)) {
                     bytes += SparseCopyBytes(src, from, n) + 8;
                   }
                 });
    return bytes;
  }

  // Both headers get a higher sequence number and new write identifiers.
  void Finish(int fd) override {
    // Starts from the higher of both stored numbers so that neither old header can win. With 8 and
    // 7 the headers become 9 and 10, and the second is the current one on the next open.
    uint64_t sequence = std::max(base::GetLe64(header_ + 8), otherSequence_);
    RandomGuid(header_ + 16);  // FileWriteGuid
    RandomGuid(header_ + 32);  // DataWriteGuid
    for (uint64_t at : kVhdxHeaderAt) {
      base::PutLe64(header_ + 8, ++sequence);
      SealVhdxStructure(header_, sizeof header_);
      WriteAt(fd, header_, sizeof header_, at, "cannot write a VHDX header");
    }
  }

 private:
  VhdxGeometry g_;
  BlockTable bat_;
  uint64_t fileEnd_;
  uint8_t header_[kVhdxHeaderSize];
  uint64_t otherSequence_;
};

struct VhdxRegion {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Reads the current header and the region table.
uint32_t ParseVhdxRegions(int fd, uint64_t fileSize, uint8_t* header, uint64_t& otherSequence,
                          VhdxRegion& bat, VhdxRegion& metadata) {
  uint8_t h[2][kVhdxHeaderSize];
  bool valid[2];
  for (int i = 0; i < 2; ++i) {
    valid[i] = ReadAt(fd, h[i], kVhdxHeaderSize, kVhdxHeaderAt[i]) &&
               std::memcmp(h[i], "head", 4) == 0 &&
               VhdxChecksum(h[i], kVhdxHeaderSize) == base::GetLe32(h[i] + 4);
  }
  if (!valid[0] && !valid[1]) return kStatusDamaged;
  // With two valid headers the higher sequence number wins, and equal numbers choose the first.
  const int current = !valid[0]   ? 1
                      : !valid[1] ? 0
                                  : base::GetLe64(h[1] + 8) > base::GetLe64(h[0] + 8);
  std::memcpy(header, h[current], kVhdxHeaderSize);
  otherSequence = valid[1 - current] ? base::GetLe64(h[1 - current] + 8) : 0;
  if (base::GetLe16(header + 66) != 1) return kStatusUnsupported;
  // A log that was not replayed holds writes the rest of the file lacks.
  if (!IsZeroGuid(header + 48)) return kStatusLogPending;

  std::vector<uint8_t> table(kVhdxTableSize);
  bool found = false;
  // The second table is a spare, looked at only when the first fails a check; the entry count is
  // checked here, before it is used to walk the table.
  for (uint64_t at : kVhdxRegionTableAt) {
    if (ReadAt(fd, table.data(), table.size(), at) && std::memcmp(table.data(), "regi", 4) == 0 &&
        VhdxChecksum(table.data(), table.size()) == base::GetLe32(table.data() + 4) &&
        base::GetLe32(table.data() + 8) <= kVhdxMaxEntries) {
      found = true;
      break;
    }
  }
  if (!found) return kStatusDamaged;
  const uint32_t count = base::GetLe32(table.data() + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + 16 + 32 * i;
    VhdxRegion r{base::GetLe64(e + 16), base::GetLe32(e + 24)};
    const bool required = base::GetLe32(e + 28) & 1;
    VhdxRegion* known = std::memcmp(e, kRegionBat, 16) == 0        ? &bat
                        : std::memcmp(e, kRegionMetadata, 16) == 0 ? &metadata
                                                                   : nullptr;
    if (!known) {
      if (required) return kStatusUnsupported;
      continue;
    }
    // A region lies past the first MiB, which holds the headers and region tables, and inside the
    // file; whole MiB also mean that the 64 KiB metadata table fits in its region.
    if (r.offset < kMiB || r.offset % kMiB || r.length == 0 || r.length % kMiB ||
        r.offset > fileSize || r.length > fileSize - r.offset) {
      return kStatusDamaged;
    }
    *known = r;
  }
  // A length of zero survives only when the region was not listed, because a listed one with that
  // length was refused above.
  return bat.length && metadata.length ? 0 : kStatusDamaged;
}

struct VhdxMetadata {
  uint64_t blockSize = 0;
  bool leaveAllocated = false;
  bool hasParent = false;
  uint64_t diskSize = 0;
  uint32_t logicalSector = 0;
  uint32_t physicalSector = 0;
};

uint32_t ParseVhdxMetadata(int fd, const VhdxRegion& region, VhdxMetadata& m) {
  std::vector<uint8_t> table(kVhdxTableSize);
  if (!ReadAt(fd, table.data(), table.size(), region.offset) ||
      std::memcmp(table.data(), "metadata", 8) != 0) {
    return kStatusDamaged;
  }
  const uint32_t count = base::GetLe16(table.data() + 10);
  if (count > kVhdxMaxEntries) return kStatusDamaged;
  bool haveParameters = false, haveSize = false, haveLogical = false, havePhysical = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + 32 + 32 * i;
    const uint64_t offset = base::GetLe32(e + 16), length = base::GetLe32(e + 20);
    const uint32_t flags = base::GetLe32(e + 24);
    const bool isUser = flags & 1, required = flags & 4;
    // Item offsets count from the region's start and lie behind the 64 KiB table. An item of
    // length zero skips the range test; if its value is needed, `read` refuses it.
    if (length &&
        (offset < kVhdxTableSize || offset > region.length || length > region.length - offset)) {
      return kStatusDamaged;
    }
    auto read = [&](void* out, uint64_t size) {
      return length >= size && ReadAt(fd, out, static_cast<size_t>(size), region.offset + offset);
    };
    uint8_t v[8] = {};
    if (isUser) {
      if (required) return kStatusUnsupported;
    } else if (std::memcmp(e, kItemFileParameters, 16) == 0) {
      if (!read(v, 8)) return kStatusDamaged;
      m.blockSize = base::GetLe32(v);
      m.leaveAllocated = base::GetLe32(v + 4) & 1;
      m.hasParent = base::GetLe32(v + 4) & 2;
      haveParameters = true;
    } else if (std::memcmp(e, kItemDiskSize, 16) == 0) {
      if (!read(v, 8)) return kStatusDamaged;
      m.diskSize = base::GetLe64(v);
      haveSize = true;
    } else if (std::memcmp(e, kItemLogicalSector, 16) == 0) {
      if (!read(v, 4)) return kStatusDamaged;
      m.logicalSector = base::GetLe32(v);
      haveLogical = true;
    } else if (std::memcmp(e, kItemPhysicalSector, 16) == 0) {
      if (!read(v, 4)) return kStatusDamaged;
      m.physicalSector = base::GetLe32(v);
      havePhysical = true;
    } else if (std::memcmp(e, kItemParentLocator, 16) == 0) {
      m.hasParent = true;
    } else if (std::memcmp(e, kItemDiskId, 16) != 0 && required) {
      return kStatusUnsupported;
    }
  }
  if (!haveParameters || !haveSize || !haveLogical || !havePhysical) return kStatusDamaged;
  return 0;
}

uint32_t ParseVhdx(int fd, uint64_t fileSize, uint64_t& diskSize, bool& fixed,
                   std::unique_ptr<WritableDiskMap>& map) {
  uint8_t header[kVhdxHeaderSize];
  uint64_t otherSequence = 0;
  VhdxRegion batRegion, metadataRegion;
  if (uint32_t st =
          ParseVhdxRegions(fd, fileSize, header, otherSequence, batRegion, metadataRegion)) {
    return st;
  }
  VhdxMetadata m;
  if (uint32_t st = ParseVhdxMetadata(fd, metadataRegion, m)) return st;
  if (m.hasParent) return kStatusDifferencing;
  if (!IsPowerOfTwo(m.blockSize) || m.blockSize < kMiB || m.blockSize > 256 * kMiB ||
      (m.logicalSector != 512 && m.logicalSector != 4096) ||
      (m.physicalSector != 512 && m.physicalSector != 4096)) {
    return kStatusUnsupported;
  }
  // 4096 passes the test above so that it gets a status of its own instead of the general
  // unsupported one.
  if (m.logicalSector == 4096) return kStatusLargeSectors;
  if (m.diskSize == 0 || m.diskSize % m.logicalSector) return kStatusDamaged;
  if (m.diskSize > kMaxVhdxDiskSize) return kStatusUnsupported;

  const VhdxGeometry g(m.diskSize, m.blockSize, m.logicalSector);
  if (g.batEntries * 8 > batRegion.length) return kStatusDamaged;
  BlockTable bat(batRegion.offset, g.batEntries, false);
  for (uint64_t i = 0; i < g.batEntries; ++i) {
    uint64_t entry = 0;
    if (!bat.Get(fd, i, entry)) return kStatusDamaged;
    const uint64_t state = entry & 7;
    // With ratio 2048, entries 2048, 4097 and so on are bitmaps.
    if ((i + 1) % (g.chunkRatio + 1) == 0) {
      // A sector bitmap: only differencing disks have them.
      if (state != 0) return kStatusDamaged;
      continue;
    }
    if (state == kPayloadNotPresent || state == kPayloadUndefined || state == kPayloadZero ||
        state == kPayloadUnmapped) {
      continue;
    }
    if (state != kPayloadFullyPresent) return kStatusDamaged;
    // The inverse of BatIndex: with ratio 2048, entry 2049 gives 2049 - 2049 / 2049 = 2048.
    const uint64_t block = i - i / (g.chunkRatio + 1);
    const uint64_t start = (entry >> 20) * kMiB;
    const uint64_t needed = std::min(g.blockSize, g.diskSize - block * g.blockSize);
    if (start < kMiB || start > fileSize || needed > fileSize - start) return kStatusDamaged;
  }
  diskSize = m.diskSize;
  fixed = m.leaveAllocated;
  map = std::make_unique<VhdxMap>(g, bat, fileSize, header, otherSequence);
  return 0;
}

using ParseFn = uint32_t (*)(int, uint64_t, uint64_t&, bool&, std::unique_ptr<WritableDiskMap>&);

// Lays out a parsed virtual disk: its one data partition is the content.
uint32_t LayOutVirtualDisk(int fd, uint64_t fileSize, ParseFn parse, ImageLayout& layout,
                           std::unique_ptr<WritableDiskMap>* keep = nullptr) {
  std::unique_ptr<WritableDiskMap> map;
  uint64_t diskSize = 0;
  bool fixed = false;
  if (uint32_t st = parse(fd, fileSize, diskSize, fixed, map)) return st;
  const DataPartition part = FindDataPartition(
      [&](void* buffer, size_t size, uint64_t offset) {
        return offset <= diskSize && size <= diskSize - offset &&
               map->Read(fd, buffer, size, offset);
      },
      diskSize);
  // Set before the partition's status is looked at, so a disk without a usable partition still
  // reports its size and kind.
  layout.diskSize = diskSize;
  layout.fullyAllocated = fixed;
  if (part.status) return part.status;
  layout.diskOffset = part.offset;
  layout.contentSize = part.size;
  // The content can be served from the file where it lies in one run.
  int runs = 0;
  uint64_t covered = 0, first = 0;
  map->ForEachRun(fd, part.offset, part.size, [&](uint64_t, uint64_t length, uint64_t fileOffset) {
    if (runs++ == 0) first = fileOffset;
    covered += length;
  });
  // One run may still be too short when a block is missing at either end, so both tests are
  // needed. A 4 MiB partition with one 2 MiB block present gives runs 1 but covered 2 MiB.
  layout.contiguous = runs == 1 && covered == part.size;
  layout.contentOffset = layout.contiguous ? first : 0;
  if (keep) {
    *keep = std::move(map);
  } else {
    layout.disk = std::shared_ptr<const DiskMap>(std::move(map));
  }
  return 0;
}

class VirtualDiskReader : public ImageReader {
 public:
  VirtualDiskReader(ImageFormat format, ParseFn parse) : format_(format), parse_(parse) {}

  uint32_t Open(int fd, uint64_t fileSize, ImageLayout& layout) const override {
    layout.format = format_;
    layout.contentOffset = 0;
    layout.contiguous = false;
    return LayOutVirtualDisk(fd, fileSize, parse_, layout);
  }

  uint64_t CopyContent(int fd, const ImageLayout& layout, int dst,
                       uint64_t dstOffset) const override {
    uint64_t written = 0;
    // Gaps make no run and are not written, so the destination must already read as zeros there.
    // Open must have succeeded first, since layout.disk comes from it.
    layout.disk->ForEachRun(fd, layout.diskOffset, layout.contentSize,
                            [&](uint64_t at, uint64_t length, uint64_t fileOffset) {
                              written += SparseCopy(fd, fileOffset, dst,
                                                    dstOffset + (at - layout.diskOffset), length);
                            });
    return written;
  }

 private:
  ImageFormat format_;
  ParseFn parse_;
};

class VhdFileReader : public VirtualDiskReader {
 public:
  VhdFileReader() : VirtualDiskReader(kFormatVhd, ParseVhd) {}
  // Looks only for the cookie, at the end and then at the start; a file that has it but no valid
  // checksum in either place is claimed here and reported as damaged by ParseVhd.
  bool Matches(int fd, uint64_t fileSize) const override {
    char cookie[8];
    return fileSize >= 512 &&
           ((ReadAt(fd, cookie, 8, fileSize - 512) && std::memcmp(cookie, "conectix", 8) == 0) ||
            (ReadAt(fd, cookie, 8, 0) && std::memcmp(cookie, "conectix", 8) == 0));
  }
};

class VhdxFileReader : public VirtualDiskReader {
 public:
  VhdxFileReader() : VirtualDiskReader(kFormatVhdx, ParseVhdx) {}
  bool Matches(int fd, uint64_t fileSize) const override {
    char signature[8];
    return fileSize >= 8 && ReadAt(fd, signature, 8, 0) &&
           std::memcmp(signature, "vhdxfile", 8) == 0;
  }
};

// ---- Writing new VHDX files

// The header section, log, metadata region and region tables of a new VHDX.
constexpr uint64_t kNewLogAt = 1 * kMiB;
constexpr uint64_t kNewLogLength = 1 * kMiB;
constexpr uint64_t kNewMetadataAt = 2 * kMiB;
constexpr uint64_t kNewMetadataLength = 1 * kMiB;
constexpr uint64_t kNewBatAt = 3 * kMiB;

void WriteVhdxStructures(int fd, const VhdxGeometry& g, uint64_t batLength, bool dynamic) {
  std::vector<uint8_t> buf(kVhdxTableSize, 0);
  std::memcpy(buf.data(), "vhdxfile", 8);
  const char16_t creator[] = u"Zeplo";
  for (size_t i = 0; creator[i]; ++i)
    base::PutLe16(buf.data() + 8 + 2 * i, static_cast<uint16_t>(creator[i]));
  WriteAt(fd, buf.data(), buf.size(), 0, "cannot write the VHDX identifier");

  // Fields that are not set stay zero, which matters for the log GUID at 48: zero tells
  // ParseVhdxRegions that no log is waiting to be replayed.
  uint8_t header[kVhdxHeaderSize] = {};
  std::memcpy(header, "head", 4);
  RandomGuid(header + 16);        // FileWriteGuid
  RandomGuid(header + 32);        // DataWriteGuid
  base::PutLe16(header + 64, 0);  // log version
  base::PutLe16(header + 66, 1);  // version
  base::PutLe32(header + 68, static_cast<uint32_t>(kNewLogLength));
  base::PutLe64(header + 72, kNewLogAt);
  // Numbers 1 and 2 make the second header the current one.
  for (int i = 0; i < 2; ++i) {
    base::PutLe64(header + 8, static_cast<uint64_t>(i + 1));
    SealVhdxStructure(header, sizeof header);
    WriteAt(fd, header, sizeof header, kVhdxHeaderAt[i], "cannot write a VHDX header");
  }

  std::fill(buf.begin(), buf.end(), 0);
  std::memcpy(buf.data(), "regi", 4);
  base::PutLe32(buf.data() + 8, 2);
  auto region = [&](int i, const uint8_t* guid, uint64_t offset, uint64_t length) {
    uint8_t* e = buf.data() + 16 + 32 * i;
    std::memcpy(e, guid, 16);
    base::PutLe64(e + 16, offset);
    // A 64 TiB disk needs 33570815 entries of 8 bytes, rounded up to 257 MiB, so the length fits
    // in 32 bits.
    base::PutLe32(e + 24, static_cast<uint32_t>(length));
    base::PutLe32(e + 28, 1);  // required
  };
  region(0, kRegionBat, kNewBatAt, batLength);
  region(1, kRegionMetadata, kNewMetadataAt, kNewMetadataLength);
  SealVhdxStructure(buf.data(), buf.size());
  for (uint64_t at : kVhdxRegionTableAt) {
    WriteAt(fd, buf.data(), buf.size(), at, "cannot write a VHDX region table");
  }

  // Metadata: the table, then the items from 64 KiB on.
  std::vector<uint8_t> meta(kVhdxTableSize + 4096, 0);
  std::memcpy(meta.data(), "metadata", 8);
  // Must equal the number of item calls below.
  base::PutLe16(meta.data() + 10, 5);
  // Items are packed one behind the other: with lengths 8, 8, 16, 4 and 4 they start at 65536,
  // 65544, 65552, 65568 and 65572.
  uint32_t itemAt = kVhdxTableSize;
  auto item = [&](int i, const uint8_t* guid, const uint8_t* value, uint32_t length,
                  bool virtualDisk) {
    uint8_t* e = meta.data() + 32 + 32 * i;
    std::memcpy(e, guid, 16);
    base::PutLe32(e + 16, itemAt);
    base::PutLe32(e + 20, length);
    base::PutLe32(e + 24, (virtualDisk ? 2u : 0u) | 4u);  // required
    std::memcpy(meta.data() + itemAt, value, length);
    itemAt += length;
  };
  uint8_t v[16] = {};
  base::PutLe32(v, static_cast<uint32_t>(g.blockSize));
  base::PutLe32(v + 4, dynamic ? 0 : 1);  // fixed: leave blocks allocated
  item(0, kItemFileParameters, v, 8, false);
  base::PutLe64(v, g.diskSize);
  item(1, kItemDiskSize, v, 8, true);
  RandomGuid(v);
  item(2, kItemDiskId, v, 16, true);
  // Only the first 4 bytes change and only 4 are copied, so the rest of the disk identifier does
  // not get into the items; both sector sizes share the value.
  base::PutLe32(v, 512);
  item(3, kItemLogicalSector, v, 4, true);
  item(4, kItemPhysicalSector, v, 4, true);
  WriteAt(fd, meta.data(), meta.size(), kNewMetadataAt, "cannot write the VHDX metadata");
}

bool AllZero(const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Copies the pieces' bytes of disk range [at, at + length) to the file at
// `fileOffset`, which reads as zeros; returns the bytes of data written.
uint64_t CopyPieces(const std::vector<DiskPiece>& pieces, uint64_t at, uint64_t length, int fd,
                    uint64_t fileOffset) {
  uint64_t written = 0;
  for (const DiskPiece& p : pieces) {
    // Takes the overlap of piece and range. For the range 2 to 4 MiB and a piece from 3 to 7 MiB
    // it is 3 to 4 MiB, written 1 MiB behind fileOffset from the piece's first byte.
    const uint64_t from = std::max(at, p.offset);
    const uint64_t to = std::min(at + length, p.offset + p.length);
    if (from >= to) continue;
    const uint64_t dst = fileOffset + (from - at);
    if (p.bytes) {
      const uint8_t* bytes = p.bytes + (from - p.offset);
      // Zeros are skipped because the place already reads as zeros; with one non-zero byte the
      // overlap is written and counted in full.
      if (!AllZero(bytes, to - from)) {
        WriteAt(fd, bytes, static_cast<size_t>(to - from), dst, "cannot write the VHDX");
        written += to - from;
      }
    } else {
      written += SparseCopy(p.fd, p.fileOffset + (from - p.offset), fd, dst, to - from);
    }
  }
  return written;
}

// What CopyPieces of that range writes, in bytes.
uint64_t BytesToCopy(const std::vector<DiskPiece>& pieces, uint64_t at, uint64_t length) {
  // Uses the same overlap and the same zero test as CopyPieces, so that the count matches.
  uint64_t bytes = 0;
  for (const DiskPiece& p : pieces) {
    const uint64_t from = std::max(at, p.offset);
    const uint64_t to = std::min(at + length, p.offset + p.length);
    if (from >= to) continue;
    if (p.bytes) {
      if (!AllZero(p.bytes + (from - p.offset), to - from)) bytes += to - from;
    } else {
      bytes += SparseCopyBytes(p.fd, p.fileOffset + (from - p.offset), to - from);
    }
  }
  return bytes;
}

}  // namespace

// Built on first use, kept for the life of the program and shared; a reader has no state that
// changes after construction.
const ImageReader& VhdReader() {
  static const VhdFileReader reader;
  return reader;
}

const ImageReader& VhdxReader() {
  static const VhdxFileReader reader;
  return reader;
}

uint64_t WriteVhdx(const ImageTarget& target, uint64_t diskSize,
                   const std::vector<DiskPiece>& pieces, bool dynamic, bool noReplace) {
  if (diskSize == 0 || diskSize % kSector) Fail(87, "a disk is whole sectors");
  if (diskSize > kMaxVhdxDiskSize) Fail(223, "a VHDX holds at most 64 TiB");
  const VhdxGeometry g(diskSize, kVhdxBlockSize, kSector);
  // Regions are whole MiB: the 5122 entries of a 10 GiB disk take 40976 bytes and get 1 MiB, so
  // data starts at 4 MiB.
  const uint64_t batLength = RoundUp(g.batEntries * 8, kMiB);
  uint64_t written = 0;
  WriteThroughTemporary(target, 0, noReplace, [&](int fd) {
    WriteVhdxStructures(fd, g, batLength, dynamic);
    // What it moves beyond its structures: each block's data, and the
    // block table's entry of each block it keeps.
    if (StepCountsItsTotal()) {
      uint64_t bytes = 0;
      for (uint64_t block = 0; block < g.dataBlocks; ++block) {
        const uint64_t at = block * g.blockSize;
        const uint64_t copied = BytesToCopy(pieces, at, std::min(g.blockSize, diskSize - at));
        // Mirrors the loop below: a fixed disk keeps a place for each block, a dynamic one only
        // where data arrived; 8 is the table entry.
        if (!dynamic || copied != 0) bytes += copied + 8;
      }
      NoteStepExpects(bytes);
    }
    BlockTable bat(kNewBatAt, g.batEntries, false);
    uint64_t next = kNewBatAt + batLength;
    for (uint64_t block = 0; block < g.dataBlocks; ++block) {
      const uint64_t at = block * g.blockSize;
      const uint64_t n = std::min(g.blockSize, diskSize - at);
      // The block is copied to the next free place; a dynamic disk keeps
      // that place only when data arrived (nothing written leaves it zero).
      const uint64_t copied = CopyPieces(pieces, at, n, fd, next);
      written += copied;
      // `next` stays put, so the following block takes this place; the entry left at zero means
      // not present.
      if (dynamic && copied == 0) continue;
      bat.Set(fd, g.BatIndex(block), kPayloadFullyPresent | (next / kMiB) << 20);
      next += g.blockSize;
    }
    // Sparse copies and fixed blocks of zeros can leave the file shorter than the places given
    // out; this takes it to its full length, block table region included.
    if (::ftruncate(fd, static_cast<off_t>(next)) != 0) FailErrno("cannot size", target.path);
  });
  return written;
}

// Works on a copy of the whole image, so the descriptor of the original is only read from. The
// result counts the partition bytes that Overwrite wrote, without the patches and the file's own
// records.
uint64_t RewritePartition(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size,
                          const std::vector<SectorPatch>& patches) {
  const std::string& path = target.path;
  uint64_t written = 0;
  Fd original = OpenTarget(target, O_RDONLY);
  struct stat st;
  if (::fstat(original.get(), &st) != 0) FailErrno("cannot inspect", path);
  uint64_t patchBytes = 0;
  for (const SectorPatch& p : patches) patchBytes += p.bytes.size();
  WriteThroughTemporary(target, 0, false, [&](int fd) {
    // What it moves in all, by its own count: the copy of the old image
    // (each byte read, and written again, none where the copy is a clone),
    // then the whole partition where the folder cannot punch holes (its
    // zeros are written) or its data where it can, the records and the
    // patches. Until the copy is made it says twice the image and the whole
    // partition, as much as that may come to.
    NoteStepExpects(2 * static_cast<uint64_t>(st.st_size) + size + patchBytes);
    CopyWholeFile(original.get(), fd);
    if (::fchmod(fd, st.st_mode & 07777) != 0) FailErrno("cannot set the mode of", path);
    struct stat copy;
    if (::fstat(fd, &copy) != 0) FailErrno("cannot inspect", path);
    ImageLayout layout;
    std::unique_ptr<WritableDiskMap> map;
    char signature[8] = {};
    ReadAt(fd, signature, sizeof signature, 0);
    const ParseFn parse = std::memcmp(signature, "vhdxfile", 8) == 0 ? ParseVhdx : ParseVhd;
    const uint32_t status =
        LayOutVirtualDisk(fd, static_cast<uint64_t>(copy.st_size), parse, layout, &map);
    if (status) Fail(1392, path + " is not a usable virtual hard disk any more");
    // Overwrite replaces exactly `size` bytes, so a partition of another size would be left partly
    // old or be overrun.
    if (layout.contentSize != size) Fail(1392, "the partition of " + path + " changed its size");
    if (StepCountsItsTotal()) {
      NoteStepExpects(map->BytesToOverwrite(fd, layout.diskOffset, size, src, srcOffset,
                                            PunchesHoles(fd)) +
                      patchBytes);
    }
    written = map->Overwrite(fd, layout.diskOffset, size, src, srcOffset);
    // Patches go on after the partition's data, which would otherwise cover them. p.at counts from
    // the start of the partition.
    for (const SectorPatch& p : patches) {
      const uint64_t start = layout.diskOffset + p.at;
      map->ForEachRun(fd, start, p.bytes.size(), [&](uint64_t at, uint64_t length, uint64_t place) {
        // `at - start` is the place in the patch, as a patch that crosses a block border can come
        // as several runs.
        WriteAt(fd, p.bytes.data() + (at - start), static_cast<size_t>(length), place,
                "cannot write the VHDX");
      });
    }
    // Comes after all other writes: a dynamic VHD that grew has no end footer until now.
    map->Finish(fd);
  });
  return written;
}

}  // namespace engine
