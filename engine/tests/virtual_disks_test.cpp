// Virtual hard disks: partition tables, the VHDX writer, loading, serving,
// saving and growing VHD and VHDX images, the image statuses of crafted
// files, and qemu-img as the independent reader and writer of both formats.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/checksums.h"
#include "engine/formats.h"
#include "engine/image_readers.h"
#include "engine/images.h"
#include "engine/include/zeplo.h"
#include "engine/partitions.h"
#include "engine/sys_util.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"
#include "engine/virtual_disks.h"

namespace {

using namespace zeplotest;

// Checks disk images from two sides. Partition search and disk planning run without files, on a
// map of sectors read through a callback. The rest drives the engine with real files in the test's
// folder: a memory volume gets known patterns straight in its backing file, is saved, and the
// result is probed, loaded or mounted again and compared by bytes. The engine's own plans start
// the partition 1 MiB into the disk, so volume offset x is compared with disk offset 1 MiB + x.
// Checks that need qemu-img, the NTFS tools or the fixtures are left out where these are not
// there.
constexpr uint64_t kTiB = 1ull << 40;

// ---- Partition tables, on a disk kept in memory

// A disk of any size whose sectors are zero until written.
struct SparseDisk {
  uint64_t size = 0;
  // A sector without an entry reads as zeros in Find. An entry must hold 512 bytes, which Write
  // sees to; indexing the map directly is right only for a sector already written, since a new
  // entry starts as an empty vector.
  std::map<uint64_t, std::vector<uint8_t>> sectors;  // by sector number

  // Goes byte by byte, so a write may start inside a sector and cross into the next: 4 bytes at
  // offset 510 fill the end of sector 0 and the start of sector 1. The offset is not held against
  // size.
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      auto& s = sectors[(offset + i) / 512];
      if (s.empty()) s.assign(512, 0);
      s[(offset + i) % 512] = bytes[i];
    }
  }
  // Hands the search a reader over the map, so disks of many TiB cost only their written sectors.
  // The lookup uses find rather than indexing, which keeps the method const and adds no entries
  // for sectors merely read.
  engine::DataPartition Find() const {
    return engine::FindDataPartition(
        [this](void* buffer, size_t n, uint64_t offset) {
          // A read past the end fails as a whole, as it would on a disk of this size, instead of
          // giving zeros for sectors that do not exist.
          if (offset + n > size) return false;
          auto* out = static_cast<uint8_t*>(buffer);
          for (size_t i = 0; i < n; ++i) {
            auto it = sectors.find((offset + i) / 512);
            out[i] = it == sectors.end() ? 0 : it->second[(offset + i) % 512];
          }
          return true;
        },
        size);
  }
};

// The planned disk on a sparse disk.
SparseDisk DiskOf(const engine::DiskPlan& plan) {
  SparseDisk d;
  d.size = plan.diskSize;
  d.Write(0, plan.head);
  // The tail is the copy of the table at the disk's end and belongs flush with the last byte. A
  // plan with an MBR has none.
  if (!plan.tail.empty()) d.Write(plan.diskSize - plan.tail.size(), plan.tail);
  return d;
}

// One 16-byte slot of a partition table, with the type at 4, the first sector at 8 and the sector
// count at 12, both little-endian. The cylinder fields stay zero, so a reader has to go by the
// sector numbers.
std::vector<uint8_t> MbrEntry(uint8_t type, uint32_t first, uint32_t count) {
  std::vector<uint8_t> e(16, 0);
  e[4] = type;
  base::PutLe32(e.data() + 8, first);
  base::PutLe32(e.data() + 12, count);
  return e;
}

// Adds a GPT entry at `index` to the primary table and seals it again.
void AddGptEntry(SparseDisk& d, int index, const uint8_t* type, uint64_t first, uint64_t last) {
  // The table is 128 entries of 128 bytes, 16 KiB or 32 sectors, from sector 2 to 33. It is
  // gathered whole because its checksum covers all of it, unused entries included. The backup at
  // the disk's end is not touched and still describes the disk as planned.
  std::vector<uint8_t> entries(128 * 128);
  for (size_t i = 0; i < entries.size(); ++i) {
    auto it = d.sectors.find(2 + i / 512);
    entries[i] = it == d.sectors.end() ? 0 : it->second[i % 512];
  }
  uint8_t* e = entries.data() + 128 * index;
  std::memcpy(e, type, 16);
  e[16] = 1;  // unique id
  // Both ends are sector numbers and the last one is included: 2048 to 4095 is 2048 sectors, 1
  // MiB.
  base::PutLe64(e + 32, first);
  base::PutLe64(e + 40, last);
  d.Write(2 * 512, entries);
  std::vector<uint8_t> header(92);
  for (size_t i = 0; i < header.size(); ++i) header[i] = d.sectors[1][i];
  // The order matters: the header holds the checksum of the entries at 88, so that goes in first.
  // The header's own checksum at 16 is then taken over its 92 bytes with that field zero.
  base::PutLe32(header.data() + 88, engine::Crc32(entries.data(), entries.size()));
  base::PutLe32(header.data() + 16, 0);
  base::PutLe32(header.data() + 16, engine::Crc32(header.data(), header.size()));
  d.Write(512, header);
}

constexpr uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr uint8_t kMicrosoftReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                            0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// Status 14 stands for a disk that does not offer exactly one data partition (none, two, or no
// signature), and 16 for a table that contradicts itself or the disk. Offset and size are expected
// to be 0 whenever the status is not.
TEST(PartitionTables, ClassicTablesGiveTheirOneDataPartition) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;  // offset, bytes
    uint32_t status;
    uint64_t offset;
    uint64_t size;
  };
  const uint64_t disk = 64 * kMiB;
  // Builds the table sector: slots of 16 bytes from 446, then the signature in the last two bytes.
  // There is room for four, as 446 + 4 * 16 = 510. Extended records have the same layout, so the
  // chained cases use it too.
  auto mbr = [](std::vector<std::vector<uint8_t>> entries) {
    std::vector<uint8_t> s(512, 0);
    for (size_t i = 0; i < entries.size(); ++i)
      std::copy(entries[i].begin(), entries[i].end(), s.begin() + 446 + 16 * i);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
  };
  // The disk has 131072 sectors, so a count of 200000 runs past it. A logical partition counts
  // from its own extended record: the record at 2048 and a start of 63 give sector 2111. The link
  // to the next record counts from the start of the extended partition, so a link of 0 leads back
  // to the record at 2048 and makes the loop.
  const std::vector<Case> cases = {
      {"one primary", {{0, mbr({MbrEntry(0x07, 2048, 4096)})}}, 0, kMiB, 2 * kMiB},
      {"two primaries",
       {{0, mbr({MbrEntry(0x07, 2048, 4096), MbrEntry(0x0C, 8192, 4096)})}},
       14,
       0,
       0},
      {"no signature", {}, 14, 0, 0},
      {"empty table", {{0, mbr({})}}, 14, 0, 0},
      {"beyond the disk", {{0, mbr({MbrEntry(0x07, 2048, 200000)})}}, 16, 0, 0},
      {"one logical in an extended partition",
       {{0, mbr({MbrEntry(0x0F, 2048, 20000)})}, {2048 * 512, mbr({MbrEntry(0x07, 63, 4000)})}},
       0,
       (2048 + 63) * 512,
       4000 * 512},
      {"two logicals",
       {{0, mbr({MbrEntry(0x05, 2048, 20000)})},
        {2048 * 512, mbr({MbrEntry(0x07, 63, 4000), MbrEntry(0x05, 8000, 5000)})},
        {(2048 + 8000) * 512, mbr({MbrEntry(0x07, 63, 4000)})}},
       14,
       0,
       0},
      {"a chain of extended records that loops",
       {{0, mbr({MbrEntry(0x05, 2048, 20000)})},
        {2048 * 512, mbr({MbrEntry(0x07, 63, 4000), MbrEntry(0x05, 0, 5000)})}},
       16,
       0,
       0},
  };
  for (const Case& c : cases) {
    SparseDisk d;
    d.size = disk;
    for (const auto& [offset, bytes] : c.writes) d.Write(offset, bytes);
    const engine::DataPartition p = d.Find();
    EXPECT_EQ(p.status, c.status) << c.what;
    EXPECT_EQ(p.offset, c.offset) << c.what;
    EXPECT_EQ(p.size, c.size) << c.what;
  }
}

TEST(PartitionTables, PlannedDisksUseMbrUpToItsLimitAndGptBeyond) {
  for (uint64_t volume : {64 * kMiB, 2 * kTiB, 3 * kTiB, 64 * kTiB - 2 * kMiB}) {
    const engine::DiskPlan plan = engine::PlanDiskForVolume(volume, 0x07);
    // An MBR counts sectors in 32 bits. 2 TiB is 4294967296 sectors, one more than fits, so that
    // size already needs a GPT.
    const bool gpt = volume / 512 > 0xFFFFFFFFu;
    EXPECT_EQ(plan.tail.empty(), !gpt) << volume;
    // 1 MiB lies before the partition. A GPT adds 33 sectors behind it, 32 of entries and one
    // header, 16896 bytes. The largest volume here is 2 MiB short of 64 TiB so that the whole disk
    // stays below 64 TiB.
    EXPECT_EQ(plan.diskSize, kMiB + volume + (gpt ? 33 * 512 : 0)) << volume;
    const engine::DataPartition p = DiskOf(plan).Find();
    EXPECT_EQ(p.status, 0u) << volume;
    EXPECT_EQ(p.offset, kMiB) << volume;
    EXPECT_EQ(p.size, volume) << volume;
  }
  for (uint64_t disk : {64 * kMiB, 3 * kTiB}) {
    const engine::DiskPlan plan = engine::PlanDiskOfSize(disk, 0x07);
    EXPECT_EQ(plan.diskSize, disk);
    const engine::DataPartition p = DiskOf(plan).Find();
    EXPECT_EQ(p.status, 0u) << disk;
    // Here the disk's size is given and the partition takes what is left: up to the last byte with
    // an MBR, up to the 33 sectors of the backup table with a GPT.
    EXPECT_EQ(p.offset + p.size, disk - (plan.tail.empty() ? 0 : 33 * 512)) << disk;
  }
}

// Each case starts from a new copy of one planned 3 TiB disk, big enough to have both a primary
// and a backup GPT, and changes only what it is about.
TEST(PartitionTables, GuidTablesSkipReservedPartitionsAndFallBackToTheBackup) {
  const engine::DiskPlan plan = engine::PlanDiskOfSize(3 * kTiB, 0x07);
  const uint64_t sectors = plan.diskSize / 512;

  SparseDisk reserved = DiskOf(plan);
  // A Microsoft reserved partition before the data partition, as Windows
  // makes them: still one data partition.
  AddGptEntry(reserved, 1, kMicrosoftReserved, 34, 2047);
  EXPECT_EQ(reserved.Find().status, 0u);

  SparseDisk two = DiskOf(plan);
  // Entry 0 is replaced as well, because the planned partition would overlap the second one. The
  // two now lie side by side, so the count of data partitions is what is left to object to.
  AddGptEntry(two, 0, kBasicData, 2048, 4095);
  AddGptEntry(two, 1, kBasicData, 4096, 8191);
  EXPECT_EQ(two.Find().status, 14u);

  SparseDisk primaryDamaged = DiskOf(plan);
  // The tables' entries are intact and the flipped byte is in the header alone, so the checksum
  // gives it away and the search has to turn to the last sector.
  primaryDamaged.sectors[1][20] ^= 1;  // inside the header checksum
  const engine::DataPartition fromBackup = primaryDamaged.Find();
  EXPECT_EQ(fromBackup.status, 0u);
  EXPECT_EQ(fromBackup.offset, kMiB);

  SparseDisk bothDamaged = primaryDamaged;
  // The copy carries the damaged primary along. The backup header is the last sector of the disk,
  // so with both headers failing there is nothing left to read the table from.
  bothDamaged.sectors[sectors - 1][20] ^= 1;
  EXPECT_EQ(bothDamaged.Find().status, 16u);

  SparseDisk entriesDamaged = DiskOf(plan);
  entriesDamaged.sectors[2][40] ^= 1;  // the entries no longer match their checksum
  // The backup's entries start 33 sectors from the end, just before its header. Both headers stay
  // sound here, so a reader that checked only the headers would accept the changed entries.
  entriesDamaged.sectors[sectors - 33][40] ^= 1;
  EXPECT_EQ(entriesDamaged.Find().status, 16u);
}

// ---- The engine with virtual hard disks

class VirtualDisks : public ImageEngineTest {
 protected:
  ProbeInfo Probe(const std::string& path) {
    // Zeroed first, so a failed call leaves fields that compare as zero. The check is an EXPECT
    // because gtest's ASSERT returns without a value and cannot stand in a function that returns
    // one.
    ProbeInfo info{};
    EXPECT_TRUE(ZeploProbeImage(U16(path).c_str(), &info)) << path;
    return info;
  }

  VolumeInfo Info(uint64_t handle) {
    VolumeInfo info{};
    EXPECT_TRUE(ZeploQueryVolumeInformation(handle, &info));
    return info;
  }

  // A memory volume of `size` bytes with a pattern at a few places; its
  // handle.
  uint64_t PatternedVolume(uint64_t size, uint32_t format, uint32_t flags) {
    MountResult r{};
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(size, nullptr, flags, 0, format, 0, "DATA", &r))
        << ZeploGetErrorCode();
    // The patterns bypass the engine and go into the volume's backing file. With the partition 1
    // MiB into the disk, volume offset 9 MiB - 512 is disk offset 10 MiB - 512, so that pattern
    // crosses a 2 MiB boundary; the last one ends with the volume. Each seed is the low 32 bits of
    // the offset, which a test can use to make the same bytes again.
    for (uint64_t at : {8 * kMiB, 9 * kMiB - 512, size - 4096}) {
      WriteBytes(RamFile(r.Handle), at, Pattern(4096, static_cast<uint32_t>(at)));
    }
    return r.Handle;
  }
};

TEST_F(VirtualDisks, WrittenVhdxReadsBackBlockForBlock) {
  // A disk whose data sits in three blocks; the rest is holes.
  const std::string source = Path("source.raw");
  // The extra sector makes the size no multiple of a block: the last block starts at 40 MiB and
  // holds only 512 bytes of disk, all of them data.
  const uint64_t disk = 40 * kMiB + 512;
  WriteBytes(source, 0, OnePartitionMbr(0x07, static_cast<uint32_t>((disk - kMiB) / 512)));
  WriteBytes(source, 5 * kMiB + 100, Pattern(3000, 1));
  WriteBytes(source, disk - 512, Pattern(512, 2));
  ASSERT_EQ(::truncate(source.c_str(), static_cast<off_t>(disk)), 0);
  engine::Fd src(::open(source.c_str(), O_RDONLY));

  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "fixed");
    const std::string path = Path(dynamic ? "dynamic.vhdx" : "fixed.vhdx");
    engine::DiskPiece piece;
    piece.length = disk;
    piece.fd = src.get();
    // Opens a new target for each write. The second write goes to the same path and has to fail,
    // whether in opening the target or in writing to it.
    const auto target = [&] { return engine::ImageTarget::Open(path, engine::ProcessIdentity()); };
    engine::WriteVhdx(target(), disk, {piece}, dynamic, true);
    EXPECT_THROW(engine::WriteVhdx(target(), disk, {piece}, dynamic, true), std::exception)
        << "an existing file is kept";

    engine::Fd img(::open(path.c_str(), O_RDONLY));
    const engine::OpenedImage oi = engine::OpenImage(img.get());
    ASSERT_EQ(oi.status, 0u);
    EXPECT_EQ(oi.layout.format, engine::kFormatVhdx);
    EXPECT_EQ(oi.layout.diskSize, disk);
    EXPECT_EQ(oi.layout.diskOffset, kMiB);
    // The content is the partition, not the disk, so the 1 MiB before it is left out here and in
    // the copy below.
    EXPECT_EQ(oi.layout.contentSize, disk - kMiB);
    EXPECT_EQ(oi.layout.fullyAllocated, !dynamic);
    EXPECT_EQ(oi.layout.contiguous, !dynamic) << "a fixed disk can be served in place";

    const std::string copy = Path("copy.raw");
    ::unlink(copy.c_str());
    engine::Fd out(::open(copy.c_str(), O_RDWR | O_CREAT, 0644));
    // The file gets its full length as one hole first, so whatever the reader passes over reads as
    // zeros and the comparison still covers the range to its end.
    ASSERT_EQ(::ftruncate(out.get(), static_cast<off_t>(disk - kMiB)), 0);
    oi.reader->CopyContent(img.get(), oi.layout, out.get(), 0);
    EXPECT_TRUE(SameBytes(copy, 0, source, kMiB, disk - kMiB));
    // Only the blocks with data take room in a dynamic disk: the table's
    // block and two payload blocks beyond 4 MiB of structures.
    if (dynamic) {
      // The data falls into the 2 MiB blocks that start at 0, 4 and 40 MiB, so the file is 4 + 3 *
      // 2 = 10 MiB for a disk of a little over 40.
      EXPECT_EQ(FileSize(path), 4 * kMiB + 3 * 2 * kMiB);
    }

    if (!QemuImg().empty()) {
      std::string report;
      EXPECT_EQ(RunQemuImg({"check", path}, &report), 0) << report;
      EXPECT_EQ(QemuVirtualSize(path), disk);
      const std::string raw = Path("qemu.raw");
      // This compares the disk from its first byte, so it also covers the partition table, which
      // the copy above does not contain.
      ASSERT_EQ(RunQemuImg({"convert", "-f", "vhdx", "-O", "raw", path, raw}), 0);
      EXPECT_TRUE(SameBytes(raw, 0, source, 0, disk)) << "qemu-img reads what was written";
    }
  }
}

TEST_F(VirtualDisks, VolumesSavedAsVhdxLoadBackByteForByte) {
  for (uint32_t flags : {0x8u, 0x808u}) {
    // The volume's own flags decide which kind of VHDX the save makes; the call that saves is the
    // same for both. The file sizes at the end show the difference.
    const bool dynamic = flags & ZEPLO_VOLUME_DYNAMIC;
    SCOPED_TRACE(dynamic ? "dynamic" : "fixed");
    const uint64_t h = PatternedVolume(64 * kMiB, 2, flags);
    const std::string path = Path(dynamic ? "dynamic.vhdx" : "fixed.vhdx");
    ASSERT_TRUE(ZeploSaveImageEx(h, 5, U16(path).c_str())) << ZeploGetErrorCode();
    char16_t* bound = nullptr;
    ASSERT_TRUE(ZeploGetImageFilePath(h, &bound));
    EXPECT_EQ(bound, nullptr) << "saving elsewhere binds nothing";

    const ProbeInfo probe = Probe(path);
    EXPECT_EQ(Packed(probe.Recognised), 2u);
    EXPECT_EQ(Packed(probe.ImageStatus), 0u);
    EXPECT_EQ(Packed(probe.ContentSize), 64 * kMiB);
    if (!QemuImg().empty()) {
      std::string report;
      EXPECT_EQ(RunQemuImg({"check", path}, &report), 0) << report;
      // The saved disk is 1 MiB larger than the volume, since the partition table and the gap
      // behind it come first.
      EXPECT_EQ(QemuVirtualSize(path), kMiB + 64 * kMiB);
    }

    const MountResult r = Load(path);
    ASSERT_EQ(Packed(r.ImageStatus), 0u);
    EXPECT_TRUE(SameBytes(RamFile(Packed(r.Handle)), 0, RamFile(h), 0, 64 * kMiB));
    const VolumeInfo info = Info(Packed(r.Handle));
    EXPECT_EQ(Packed(info.Size), 64 * kMiB);
    EXPECT_EQ(Packed(info.FormatWord) & 0xFFFF, 2u) << "FAT32 found in the partition";
    // A loaded volume is bound to the file it came from, unlike the one that was just saved
    // elsewhere. The path comes back as memory the caller gives back with ZeploFree.
    ASSERT_TRUE(ZeploGetImageFilePath(Packed(r.Handle), &bound));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(std::u16string(bound), U16(path));
    ZeploFree(&bound);
  }
  // A dynamic disk takes only the blocks that hold data.
  EXPECT_LT(FileSize(Path("dynamic.vhdx")), 32 * kMiB);
  EXPECT_GT(FileSize(Path("fixed.vhdx")), 64 * kMiB);
}

TEST_F(VirtualDisks, VolumesBeyondAnMbrGetAGuidPartitionTable) {
  // 3 TiB, unformatted, dynamic: only the pattern takes room anywhere.
  const uint64_t size = 3 * kTiB;
  const uint64_t h = PatternedVolume(size, 0, 0x808);
  const std::string path = Path("large.vhdx");
  ASSERT_TRUE(ZeploSaveImageEx(h, 5, U16(path).c_str())) << ZeploGetErrorCode();
  // 3 TiB is 6442450944 sectors, beyond 32 bits, so the disk gets a GPT with its 33 backup sectors
  // at the end.
  const uint64_t disk = kMiB + size + 33 * 512;
  if (!QemuImg().empty()) {
    std::string report;
    EXPECT_EQ(RunQemuImg({"check", path}, &report), 0) << report;
    EXPECT_EQ(QemuVirtualSize(path), disk);
  }
  const ProbeInfo probe = Probe(path);
  EXPECT_EQ(Packed(probe.Recognised), 2u);
  EXPECT_EQ(Packed(probe.ContentSize), size);
  const MountResult r = Load(path, 0x808);
  ASSERT_EQ(Packed(r.ImageStatus), 0u);
  // Only two of the patterns are compared, one near the start and one in the volume's last 4 KiB,
  // which shows that offsets beyond 32 bits survive the save and the load.
  for (uint64_t at : {8 * kMiB, size - 4096}) {
    EXPECT_EQ(ReadBytes(RamFile(Packed(r.Handle)), at, 4096),
              Pattern(4096, static_cast<uint32_t>(at)));
  }
}

TEST_F(VirtualDisks, QemuImagesLoadByteForByteAndKeepTheirFormatWhenSaved) {
  if (QemuImg().empty()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  const std::string raw = Path("disk.raw");
  const uint64_t size = 64 * kMiB;
  MakeRawDisk(raw, size, dir(), "fat32", true);
  struct Case {
    const char* format;
    const char* subformat;
    const char* name;
    uint32_t recognised;
  };
  // qemu-img calls the VHD format vpc. The last field is what probing must report, 1 for VHD and 2
  // for VHDX, both before the save and after it.
  for (const Case& c :
       {Case{"vpc", "fixed", "fixed.vhd", 1}, Case{"vpc", "dynamic", "dynamic.vhd", 1},
        Case{"vhdx", "fixed", "fixed.vhdx", 2}, Case{"vhdx", "dynamic", "dynamic.vhdx", 2}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    ASSERT_EQ(RunQemuImg({"convert", "-f", "raw", "-O", c.format, "-o",
                          std::string("subformat=") + c.subformat, raw, path}),
              0);
    const ProbeInfo probe = Probe(path);
    EXPECT_EQ(Packed(probe.Recognised), c.recognised);
    EXPECT_EQ(Packed(probe.ImageStatus), 0u);
    EXPECT_EQ(Packed(probe.ContentSize), size - kMiB);

    const MountResult r = Load(path);
    ASSERT_EQ(Packed(r.ImageStatus), 0u);
    const std::string ram = RamFile(Packed(r.Handle));
    EXPECT_TRUE(SameBytes(ram, 0, raw, kMiB, size - kMiB)) << "the partition, byte for byte";
    if (!engine::FindTool("mkfs.fat").empty()) {
      EXPECT_EQ(Packed(Info(Packed(r.Handle)).FormatWord) & 0xFFFF, 2u);
    }

    // Changes in blocks that hold data and in blocks that do not yet: the
    // saved file stays in its format, and qemu-img reads the changes back.
    const std::string expected = Path("expected.raw");
    {
      engine::Fd from(::open(raw.c_str(), O_RDONLY));
      engine::Fd to(::open(expected.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
      ASSERT_EQ(::ftruncate(to.get(), static_cast<off_t>(size)), 0);
      engine::SparseCopy(from.get(), 0, to.get(), 0, size);
    }
    // Volume offsets, each 1 MiB further on in the disk: 19 MiB lands on disk offset 20 MiB, the
    // edge of a block. 6000 bytes is no whole number of sectors, so the ends of the changes fall
    // inside a sector.
    for (uint64_t at : {20 * kMiB - kMiB, 45 * kMiB, 50 * kMiB + 4096}) {
      const auto bytes = Pattern(6000, static_cast<uint32_t>(at) + 7);
      WriteBytes(ram, at, bytes);
      WriteBytes(expected, kMiB + at, bytes);
    }
    ASSERT_TRUE(ZeploSaveImage(Packed(r.Handle), 1)) << ZeploGetErrorCode();
    EXPECT_EQ(Packed(Probe(path).Recognised), c.recognised);
    // qemu-img can check a VHDX but has no check for a VHD; for that format the conversion below
    // is the proof.
    if (std::string(c.format) == "vhdx") {
      std::string report;
      EXPECT_EQ(RunQemuImg({"check", path}, &report), 0) << report;
    }
    const std::string back = Path("back.raw");
    ::unlink(back.c_str());
    ASSERT_EQ(RunQemuImg({"convert", "-f", c.format, "-O", "raw", path, back}), 0);
    EXPECT_TRUE(SameBytes(back, 0, expected, 0, size));
    // Releases the volume before the next format is loaded, so the volumes do not pile up in
    // memory.
    ASSERT_TRUE(ZeploUnmount(Packed(r.Handle), 1));
  }
}

// The image is a file the engine did not just write, and its volume stays loaded throughout: first
// its path gets a good save, then another disk is put there behind the engine's back and the save
// has to be refused.
TEST_F(VirtualDisks, SaveReplacesTheBoundImageThroughACopy) {
  if (!std::strlen(ZEPLO_IMAGE_FIXTURES)) GTEST_SKIP() << "no fixtures (Python missing)";
  const std::string path = Path("usable.vhdx");
  std::filesystem::copy_file(std::string(ZEPLO_IMAGE_FIXTURES) + "/00-usable.vhdx", path);
  const MountResult r = Load(path);
  ASSERT_EQ(Packed(r.ImageStatus), 0u);
  const std::string ram = RamFile(Packed(r.Handle));
  const std::vector<uint8_t> before = ReadBytes(path, 0, static_cast<size_t>(FileSize(path)));

  // Opened before the save, this descriptor keeps reaching the old file after another has taken
  // its name. Reading the path again would show only the new one, and could not tell a replacement
  // from a write in place.
  engine::Fd old(::open(path.c_str(), O_RDONLY));
  WriteBytes(ram, 30 * kMiB, Pattern(4096, 30));
  ASSERT_TRUE(ZeploSaveImage(Packed(r.Handle), 1)) << ZeploGetErrorCode();
  // The file that was there is untouched: the new one replaced it whole.
  std::vector<uint8_t> oldBytes(before.size());
  ASSERT_TRUE(engine::ReadAt(old.get(), oldBytes.data(), oldBytes.size(), 0));
  EXPECT_EQ(oldBytes, before);
  // Loading the path again gives a second volume with its own backing file, so the comparison is
  // between what was saved and what the first volume still holds.
  const MountResult again = Load(path);
  ASSERT_EQ(Packed(again.ImageStatus), 0u);
  EXPECT_TRUE(
      SameBytes(RamFile(Packed(again.Handle)), 0, ram, 0, Packed(Info(Packed(r.Handle)).Size)));

  // A bound image that no longer holds a partition of the volume's size is
  // left as it is, and so is one that is damaged.
  std::filesystem::copy_file(std::string(ZEPLO_IMAGE_FIXTURES) + "/14-two-partitions.vhdx", path,
                             std::filesystem::copy_options::overwrite_existing);
  // Read back after the copy, since the refused save is held against these bytes and not against
  // the ones from before.
  const std::vector<uint8_t> other = ReadBytes(path, 0, static_cast<size_t>(FileSize(path)));
  EXPECT_FALSE(ZeploSaveImage(Packed(r.Handle), 1));
  EXPECT_EQ(ZeploGetErrorCode(), 1392u);
  EXPECT_EQ(ReadBytes(path, 0, other.size()), other);
  size_t files = 0;
  // Only regular files directly in the test's folder count, so its subfolders do not matter. The
  // one file is the image; a copy left behind by the refused or the earlier save would make it
  // two.
  for (const auto& e : std::filesystem::directory_iterator(dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

// Three refusals for three reasons: the format cannot grow, the size is too large for the format,
// and the image is mounted from its file instead of loaded into memory. The same fixture serves
// for the last two, so the difference there lies in how it was opened.
TEST_F(VirtualDisks, GrowingFollowsTheFormatsLimits) {
  if (!std::strlen(ZEPLO_IMAGE_FIXTURES)) GTEST_SKIP() << "no fixtures (Python missing)";
  const std::string fixtures = ZEPLO_IMAGE_FIXTURES;
  uint64_t resulting = 0;

  const MountResult vhd = Load(fixtures + "/00-usable.vhd");
  ASSERT_EQ(Packed(vhd.ImageStatus), 0u);
  EXPECT_FALSE(ZeploResizeVolume(Packed(vhd.Handle), 128 * kMiB, &resulting));
  EXPECT_EQ(ZeploGetErrorCode(), 50u) << "a VHD keeps its size";

  const MountResult vhdx = Load(fixtures + "/00-usable.vhdx");
  ASSERT_EQ(Packed(vhdx.ImageStatus), 0u);
  EXPECT_FALSE(ZeploResizeVolume(Packed(vhdx.Handle), 65 * kTiB, &resulting));
  EXPECT_EQ(ZeploGetErrorCode(), 223u) << "beyond what a VHDX holds";

  MountResult served{};
  ASSERT_TRUE(ZeploMountImage(U16(fixtures + "/00-usable.vhdx").c_str(), 0, &served));
  ASSERT_EQ(Packed(served.ImageStatus), 0u);
  EXPECT_FALSE(ZeploResizeVolume(Packed(served.Handle), 128 * kMiB, &resulting));
  EXPECT_EQ(ZeploGetErrorCode(), 50u) << "not grown in place";
}

TEST_F(VirtualDisks, AGrownVolumeIsSavedAsALargerVhdx) {
  if (engine::FindTool("ntfsresize").empty() || engine::FindTool("mkntfs").empty()) {
    GTEST_SKIP() << "the NTFS tools are not installed";
  }
  const std::string path = Path("grow.vhdx");
  MountResult fresh{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 3, 0, "", &fresh));
  // Saving to a path does not bind the volume to it, so the file is loaded below to get a volume
  // whose plain save goes back to that path.
  ASSERT_TRUE(ZeploSaveImageEx(Packed(fresh.Handle), 5, U16(path).c_str()));
  const MountResult r = Load(path, 0x808);
  ASSERT_EQ(Packed(r.ImageStatus), 0u);
  uint64_t resulting = 0;
  ASSERT_TRUE(ZeploResizeVolume(Packed(r.Handle), 96 * kMiB, &resulting)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploSaveImage(Packed(r.Handle), 1)) << ZeploGetErrorCode();
  const ProbeInfo probe = Probe(path);
  EXPECT_EQ(Packed(probe.Recognised), 2u);
  EXPECT_EQ(Packed(probe.ContentSize), 96 * kMiB);
  if (!QemuImg().empty()) {
    std::string report;
    EXPECT_EQ(RunQemuImg({"check", path}, &report), 0) << report;
    EXPECT_EQ(QemuVirtualSize(path), kMiB + 96 * kMiB);
  }
  const MountResult back = Load(path);
  ASSERT_EQ(Packed(back.ImageStatus), 0u);
  // The comparison runs over the full 96 MiB, so it takes in the 32 MiB that were added as well as
  // the old part.
  EXPECT_TRUE(SameBytes(RamFile(Packed(back.Handle)), 0, RamFile(Packed(r.Handle)), 0, 96 * kMiB));
  EXPECT_EQ(Packed(Info(Packed(back.Handle)).FormatWord) & 0xFFFF, 3u);
}

TEST_F(VirtualDisks, ServedVirtualDisksAreReadThroughTheirBlocks) {
  // A new VHDX is fixed: its partition lies in one run of the file.
  const std::string fixed = Path("new.vhdx");
  // The size given here is that of the disk, not of the volume: 128 MiB leaves 127 for the
  // partition after the first MiB. Saving a volume works the other way round and makes the disk
  // larger.
  ASSERT_TRUE(ZeploCreateImage(U16(fixed).c_str(), 0, 3, 128 * kMiB, 2, "NEWDISK"))
      << ZeploGetErrorCode();
  // The path is taken by the image just made, so creating it again has to fail rather than replace
  // it.
  EXPECT_FALSE(ZeploCreateImage(U16(fixed).c_str(), 0, 3, 128 * kMiB, 2, ""));
  EXPECT_EQ(ZeploGetErrorCode(), 183u);
  if (!QemuImg().empty()) {
    std::string report;
    EXPECT_EQ(RunQemuImg({"check", fixed}, &report), 0) << report;
    EXPECT_EQ(QemuVirtualSize(fixed), 128 * kMiB);
  }
  EXPECT_EQ(Packed(Probe(fixed).ContentSize), 127 * kMiB);

  MountResult served{};
  ASSERT_TRUE(ZeploMountImage(U16(fixed).c_str(), 0, &served));
  ASSERT_EQ(Packed(served.ImageStatus), 0u);
  VolumeInfo info = Info(Packed(served.Handle));
  // The memory flag is clear because the volume works on the image file itself. That is also why
  // the save below has nothing left to do and succeeds.
  EXPECT_EQ(Packed(info.Flags) & ZEPLO_VOLINFO_MEMORY, 0u);
  EXPECT_EQ(Packed(info.Size), 127 * kMiB);
  EXPECT_EQ(Packed(info.FormatWord) & 0xFFFF, 2u);
  EXPECT_TRUE(ZeploSaveImage(Packed(served.Handle), 1)) << "served: saved already";
  ASSERT_TRUE(ZeploUnmount(Packed(served.Handle), 0));

  // A dynamic one is gathered block by block when it is saved elsewhere.
  const uint64_t h = PatternedVolume(64 * kMiB, 0, 0x808);
  const std::string dynamic = Path("dynamic.vhdx");
  ASSERT_TRUE(ZeploSaveImageEx(h, 5, U16(dynamic).c_str()));
  ASSERT_TRUE(ZeploMountImage(U16(dynamic).c_str(), 0, &served));
  ASSERT_EQ(Packed(served.ImageStatus), 0u);
  const std::string own = Path("copy.img");
  ASSERT_TRUE(ZeploSaveImageEx(Packed(served.Handle), 1, U16(own).c_str())) << ZeploGetErrorCode();
  // The saved image has a header before its content, so the volume's first byte is at
  // ZEPLO_IMAGE_HEADER_SIZE in the file.
  EXPECT_TRUE(SameBytes(own, ZEPLO_IMAGE_HEADER_SIZE, RamFile(h), 0, 64 * kMiB));
}

// Changes to one field of a sound file, with the structure's checksum made
// right again where the change is to reach the check behind it.
struct Damage {
  const char* what;
  uint64_t offset;
  std::vector<uint8_t> bytes;
  uint64_t sealAt;  // structure whose checksum is recomputed; ~0 none
  // For a VHD the size also tells the structures apart: 512 is the footer, anything else is taken
  // for the dynamic header, which has its checksum in another place.
  uint64_t sealSize;
  uint32_t status;
};

// No offset in a file can be this large, so it cannot be mistaken for a structure at 0.
constexpr uint64_t kNone = ~uint64_t{0};

std::vector<uint8_t> Le32(uint32_t v) {
  std::vector<uint8_t> b(4);
  base::PutLe32(b.data(), v);
  return b;
}

std::vector<uint8_t> Le64(uint64_t v) {
  std::vector<uint8_t> b(8);
  base::PutLe64(b.data(), v);
  return b;
}

// VHD structures are big-endian, those of a VHDX little-endian, so the damage tables below use
// different helpers.
std::vector<uint8_t> Be32(uint32_t v) {
  std::vector<uint8_t> b(4);
  base::PutBe32(b.data(), v);
  return b;
}

// Writes the damage first and reads the structure back afterwards, so the new checksum covers the
// changed bytes. Without a seal the old checksum stays and no longer matches, where the structure
// has one.
void ApplyDamage(const std::string& path, const Damage& d, bool vhd) {
  WriteBytes(path, d.offset, d.bytes);
  if (d.sealAt == kNone) return;
  std::vector<uint8_t> s = ReadBytes(path, d.sealAt, static_cast<size_t>(d.sealSize));
  // A failure here ends only this helper; the calling test goes on and still compares the status.
  ASSERT_EQ(s.size(), d.sealSize);
  if (vhd) {
    // The VHD checksum field sits at 64 in the footer, at 36 in the header.
    const size_t at = d.sealSize == 512 ? 64 : 36;
    uint32_t sum = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      // The checksum is the complement of the sum of all bytes but its own four: a sum of 0x1000
      // is stored as 0xFFFFEFFF.
      if (i < at || i >= at + 4) sum += s[i];
    }
    WriteBytes(path, d.sealAt + at, Be32(~sum));
  } else {
    // Headers and region tables both keep a CRC-32C at 4, taken over the whole structure with that
    // field zero, so one way of sealing does for 4 KiB and 64 KiB alike.
    base::PutLe32(s.data() + 4, 0);
    WriteBytes(path, d.sealAt + 4, Le32(engine::Crc32c(s.data(), s.size())));
  }
}

TEST_F(VirtualDisks, DamagedOrUnsupportedStructuresAreRefused) {
  // A dynamic VHDX of this engine: headers at 64 and 128 KiB (the second
  // one current), region tables
  // at 192 and 256 KiB, metadata at 2 MiB (items from 2 MiB + 64 KiB), the
  // block table at 3 MiB.
  const uint64_t h = PatternedVolume(64 * kMiB, 2, 0x808);
  const std::string sound = Path("sound.vhdx");
  ASSERT_TRUE(ZeploSaveImageEx(h, 5, U16(sound).c_str()));
  const uint64_t kHeader = 128 << 10, kRegions = 192 << 10, kItems = 2 * kMiB + (64 << 10);
  const uint64_t kBat = 3 * kMiB;
  // A region entry follows 16 bytes of table header and has its file offset after a 16-byte id,
  // hence + 16 + 16. A block table entry has its state in the low 3 bits and its place in the file
  // from bit 20 up: 7 | (5 << 20) is state 7 at 5 MiB. Metadata and block table rows are not
  // sealed. A resealed first region table counts as sound, so its contents are judged although the
  // second is intact.
  const std::vector<Damage> vhdx = {
      {"first region table damaged, second sound", kRegions + 20, {0xFF}, kNone, 0, 0},
      {"both region tables damaged", kRegions + 20, {0xFF}, kNone, 0, 16},
      {"block table beyond the file", kRegions + 16 + 16, Le64(1ull << 40), kRegions, 64 << 10, 16},
      {"an unknown region that is required", kRegions + 16, {0x01}, kRegions, 64 << 10, 17},
      {"header version 2", kHeader + 66, {2, 0}, kHeader, 4096, 17},
      {"block size not a power of two", kItems, Le32(3 << 20), kNone, 0, 17},
      {"disk size zero", kItems + 8, Le64(0), kNone, 0, 16},
      {"disk size beyond 64 TiB", kItems + 8, Le64(65ull << 40), kNone, 0, 17},
      {"a metadata item beyond its region", 2 * kMiB + 32 + 16, Le32(0x200000), kNone, 0, 16},
      {"a block beyond the file", kBat, Le64(6 | (1ull << 40) >> 20 << 20), kNone, 0, 16},
      {"a partly present block", kBat, Le64(7 | (5ull << 20)), kNone, 0, 16},
  };
  for (const Damage& d : vhdx) {
    SCOPED_TRACE(d.what);
    const std::string path = Path("damaged.vhdx");
    std::filesystem::copy_file(sound, path, std::filesystem::copy_options::overwrite_existing);
    // The two rows for damaged region tables are the same but for their names, and the name
    // decides whether the second table, 64 KiB further on, is hit too. Renaming the row would turn
    // it into the first case.
    if (std::string(d.what) == "both region tables damaged") {
      WriteBytes(path, kRegions + (64 << 10) + 20, {0xFF});
    }
    ApplyDamage(path, d, false);
    engine::Fd fd(::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(engine::OpenImage(fd.get()).status, d.status);
  }

  if (!std::strlen(ZEPLO_IMAGE_FIXTURES)) return;
  // A dynamic VHD: footer copy at 0, dynamic header at 512, table at 1536.
  const std::string vhdSound = std::string(ZEPLO_IMAGE_FIXTURES) + "/00-usable.vhd";
  // The footer is the last 512 bytes of the file. Rows that change a field in it seal it again,
  // since with a wrong checksum the copy at the start would be used and the change never looked
  // at.
  const uint64_t end = FileSize(vhdSound) - 512;
  const std::vector<Damage> vhd = {
      {"footer at the end damaged, copy at the start sound", end + 20, {0xFF}, kNone, 0, 0},
      {"dynamic header checksum", 512 + 40, {0xFF}, kNone, 0, 16},
      {"block size not a power of two", 512 + 32, Be32(3 << 20), 512, 1024, 17},
      {"fewer table entries than blocks", 512 + 28, Be32(1), 512, 1024, 16},
      {"a block beyond the file", 1536, Be32(0x00FFFFFF), kNone, 0, 16},
      {"disk type 5", end + 60, Be32(5), end, 512, 17},
      {"format version 2", end + 12, Be32(0x00020000), end, 512, 17},
      {"size not whole sectors", end + 48 + 7, {0x01}, end, 512, 16},
  };
  for (const Damage& d : vhd) {
    SCOPED_TRACE(d.what);
    const std::string path = Path("damaged.vhd");
    std::filesystem::copy_file(vhdSound, path, std::filesystem::copy_options::overwrite_existing);
    ApplyDamage(path, d, true);
    engine::Fd fd(::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(engine::OpenImage(fd.get()).status, d.status);
  }
}

// Random damage anywhere in the structures: a status or a usable disk, and
// reading a usable one stays inside the file.
TEST_F(VirtualDisks, RandomDamageNeverGoesBeyondAStatus) {
  // The result of each round is open: the damage may hit something vital or nothing that is read.
  // So a round checks only that the status is a known one, or that a usable disk can be copied
  // without an exception.
  const uint64_t h = PatternedVolume(64 * kMiB, 2, 0x808);
  const std::string sound = Path("sound.vhdx");
  ASSERT_TRUE(ZeploSaveImageEx(h, 5, U16(sound).c_str()));
  std::vector<std::string> sources = {sound};
  if (std::strlen(ZEPLO_IMAGE_FIXTURES)) {
    sources.push_back(std::string(ZEPLO_IMAGE_FIXTURES) + "/00-usable.vhd");
  }
  // A fixed seed makes a failing round come back on the next run with the same library.
  std::mt19937 gen(20240611);
  const std::string path = Path("fuzzed");
  const std::string out = Path("content.raw");
  for (const std::string& source : sources) {
    const uint64_t size = FileSize(source);
    // Where the structures are: the first 4 MiB and the last sector.
    std::uniform_int_distribution<uint64_t> place(0, std::min<uint64_t>(size, 4 * kMiB) - 1);
    for (int round = 0; round < 100; ++round) {
      std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
      // Between 1 and 8 bytes are overwritten, more in later rounds of each eight. A random byte
      // may equal the one it replaces, so a round can leave the file as it was.
      for (int flips = 0; flips < 1 + round % 8; ++flips) {
        // Every fifth round aims at the last 512 bytes, where a VHD has its footer. Random places
        // in the first 4 MiB would miss it in a larger file.
        const uint64_t at = round % 5 == 0 ? size - 512 + gen() % 512 : place(gen);
        WriteBytes(path, at, {static_cast<uint8_t>(gen())});
      }
      engine::Fd fd(::open(path.c_str(), O_RDONLY));
      const engine::OpenedImage oi = engine::OpenImage(fd.get());
      if (oi.status != 0) {
        EXPECT_TRUE(oi.status == 1 || (oi.status >= 12 && oi.status <= 17)) << oi.status;
        continue;
      }
      ::unlink(out.c_str());
      engine::Fd dst(::open(out.c_str(), O_RDWR | O_CREAT, 0644));
      ASSERT_EQ(::ftruncate(dst.get(), static_cast<off_t>(oi.layout.contentSize)), 0);
      EXPECT_NO_THROW(oi.reader->CopyContent(fd.get(), oi.layout, dst.get(), 0));
    }
  }
}

// The crafted files of gen_image_fixtures.py, each with the status its name
// starts with.
TEST_F(VirtualDisks, CraftedImagesGiveTheirImageStatus) {
  if (!std::strlen(ZEPLO_IMAGE_FIXTURES)) GTEST_SKIP() << "no fixtures (Python missing)";
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(ZEPLO_IMAGE_FIXTURES)) {
    const std::string name = e.path().filename().string();
    // Not an image, and its name does not start with a number, which std::stoul would answer with
    // an exception.
    if (name == "stamp") continue;
    ++seen;
    SCOPED_TRACE(name);
    // For example 14-two-partitions.vhdx gives 14, the status the rest of the loop derives its
    // expectations from.
    const uint32_t status = static_cast<uint32_t>(std::stoul(name.substr(0, 2)));
    const std::string path = e.path().string();
    // Without emulation the disk test's bait is just a disk without a table;
    // memory is a matter of loading, not of the file.
    const uint32_t loadStatus = status == 19 ? 14 : status;
    // A file named 18 probes as usable and fails only when loaded; one named 19 gives 14 both
    // times as long as emulation is not asked for.
    const uint32_t probeStatus = status == 18 ? 0 : loadStatus;
    const ProbeInfo probe = Probe(path);
    EXPECT_EQ(Packed(probe.ImageStatus), probeStatus);
    EXPECT_EQ(Packed(probe.Recognised) != 0, probeStatus == 0) << "only usable ones are recognised";

    MountResult r = Load(path);
    EXPECT_EQ(Packed(r.ImageStatus), loadStatus);
    EXPECT_EQ(Packed(r.NtStatus) != 0, loadStatus != 0);
    EXPECT_EQ(Packed(r.Handle) != 0, loadStatus == 0);
    if (Packed(r.Handle)) {
      ASSERT_TRUE(ZeploUnmount(Packed(r.Handle), 1));
    }

    // Hard-disk emulation asked for a disk whose structure is sound.
    const bool sound = status == 0 || status == 14 || status == 19 || status == 18;
    r = Load(path, 0x8 | ZEPLO_VOLUME_HDD);
    EXPECT_EQ(Packed(r.ImageStatus), sound ? 19u : status);
    // The call itself succeeds even though nothing is mounted; the refusal is in ImageStatus, so
    // both have to be looked at.
    ASSERT_TRUE(ZeploMountImage(U16(path).c_str(), ZEPLO_VOLUME_HDD, &r));
    EXPECT_EQ(Packed(r.ImageStatus), sound ? 19u : status);
  }
  // An empty fixtures folder would pass the loop without checking anything.
  EXPECT_GE(seen, 10u);
}

}  // namespace
