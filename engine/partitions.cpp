#include "engine/partitions.h"

#include <cstring>
#include <random>

#include "base/byte_order.h"
#include "engine/checksums.h"

namespace engine {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstPartitionLba = 2048;  // 1 MiB
constexpr uint64_t kGptEntryCount = 128;
constexpr uint64_t kGptEntrySize = 128;
constexpr uint64_t kGptEntrySectors = kGptEntryCount * kGptEntrySize / kSector;  // 32
constexpr uint64_t kMaxGptEntryBytes = 1 << 20;
constexpr int kMaxLogicalPartitions = 256;

// GUIDs in their on-disk byte order.
constexpr uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr uint8_t kMicrosoftReservedType[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

bool IsExtended(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

struct Found {
  int count = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  bool damaged = false;

  void Add(uint64_t firstLba, uint64_t sectors, uint64_t diskSectors) {
    if (firstLba == 0 || firstLba > diskSectors || sectors > diskSectors - firstLba) {
      damaged = true;
      return;
    }
    ++count;
    offset = firstLba * kSector;
    size = sectors * kSector;
  }
};

DataPartition Result(const Found& f) {
  DataPartition out;
  if (f.damaged) {
    out.status = 16;
  } else if (f.count != 1) {
    out.status = 14;
  } else {
    out.offset = f.offset;
    out.size = f.size;
  }
  return out;
}

// The logical partitions in the chain of extended boot records that starts
// at `extendedLba`; every link must lead further into the disk.
void ScanExtended(const DiskReader& read, uint64_t extendedLba, uint64_t diskSectors, Found& f) {
  uint64_t ebrLba = extendedLba;
  for (int i = 0; i < kMaxLogicalPartitions; ++i) {
    uint8_t ebr[kSector];
    if (ebrLba >= diskSectors || !read(ebr, kSector, ebrLba * kSector) || ebr[510] != 0x55 ||
        ebr[511] != 0xAA) {
      f.damaged = true;
      return;
    }
    const uint8_t* logical = ebr + 446;
    if (logical[4] != 0 && base::GetLe32(logical + 12) != 0) {
      f.Add(ebrLba + base::GetLe32(logical + 8), base::GetLe32(logical + 12), diskSectors);
    }
    const uint8_t* link = ebr + 446 + 16;
    if (!IsExtended(link[4]) || base::GetLe32(link + 12) == 0) return;
    const uint64_t next = extendedLba + base::GetLe32(link + 8);
    if (next <= ebrLba) {
      f.damaged = true;
      return;
    }
    ebrLba = next;
  }
  f.damaged = true;
}

// Reads and checks the GPT header at `lba` and its entry array.
bool ReadGpt(const DiskReader& read, uint64_t lba, uint64_t diskSectors,
             std::vector<uint8_t>& entries, uint64_t& entrySize) {
  uint8_t h[kSector];
  if (!read(h, kSector, lba * kSector) || std::memcmp(h, "EFI PART", 8) != 0) return false;
  const uint32_t headerSize = base::GetLe32(h + 12);
  if (headerSize < 92 || headerSize > kSector) return false;
  const uint32_t stored = base::GetLe32(h + 16);
  base::PutLe32(h + 16, 0);
  if (Crc32(h, headerSize) != stored || base::GetLe64(h + 24) != lba) return false;
  const uint64_t entriesLba = base::GetLe64(h + 72);
  const uint64_t count = base::GetLe32(h + 80);
  entrySize = base::GetLe32(h + 84);
  if (entrySize < 128 || entrySize % 8 != 0 || count == 0 ||
      count * entrySize > kMaxGptEntryBytes || entriesLba >= diskSectors) {
    return false;
  }
  entries.resize(count * entrySize);
  if (!read(entries.data(), entries.size(), entriesLba * kSector)) return false;
  return Crc32(entries.data(), entries.size()) == base::GetLe32(h + 88);
}

DataPartition ScanGpt(const DiskReader& read, uint64_t diskSectors) {
  std::vector<uint8_t> entries;
  uint64_t entrySize = 0;
  if (!ReadGpt(read, 1, diskSectors, entries, entrySize) &&
      !ReadGpt(read, diskSectors - 1, diskSectors, entries, entrySize)) {
    return DataPartition{16, 0, 0};
  }
  Found f;
  for (size_t at = 0; at + entrySize <= entries.size(); at += entrySize) {
    const uint8_t* e = entries.data() + at;
    if (IsZero(e, 16) || std::memcmp(e, kMicrosoftReservedType, 16) == 0) continue;
    const uint64_t first = base::GetLe64(e + 32), last = base::GetLe64(e + 40);
    if (last < first) {
      f.damaged = true;
      break;
    }
    f.Add(first, last - first + 1, diskSectors);
  }
  return Result(f);
}

void PutMbrEntry(uint8_t* e, uint8_t type, uint32_t firstLba, uint32_t sectors) {
  // CHS fields saturated: addressing is by LBA.
  e[0] = 0x00;
  e[1] = 0xFE;
  e[2] = 0xFF;
  e[3] = 0xFF;
  e[4] = type;
  e[5] = 0xFE;
  e[6] = 0xFF;
  e[7] = 0xFF;
  base::PutLe32(e + 8, firstLba);
  base::PutLe32(e + 12, sectors);
}

void PutGptHeader(uint8_t* h, uint64_t myLba, uint64_t alternateLba, uint64_t diskSectors,
                  const uint8_t* diskGuid, uint64_t entriesLba, uint32_t entriesCrc) {
  std::memcpy(h, "EFI PART", 8);
  base::PutLe32(h + 8, 0x00010000);
  base::PutLe32(h + 12, 92);
  base::PutLe64(h + 24, myLba);
  base::PutLe64(h + 32, alternateLba);
  base::PutLe64(h + 40, 2 + kGptEntrySectors);                // first usable LBA
  base::PutLe64(h + 48, diskSectors - 2 - kGptEntrySectors);  // last usable LBA
  std::memcpy(h + 56, diskGuid, 16);
  base::PutLe64(h + 72, entriesLba);
  base::PutLe32(h + 80, kGptEntryCount);
  base::PutLe32(h + 84, kGptEntrySize);
  base::PutLe32(h + 88, entriesCrc);
  base::PutLe32(h + 16, Crc32(h, 92));
}

DiskPlan Plan(uint64_t diskSize, uint64_t partitionSize, bool gpt, uint8_t mbrType) {
  DiskPlan p;
  p.diskSize = diskSize;
  p.partitionOffset = kFirstPartitionLba * kSector;
  p.partitionSize = partitionSize;
  const uint64_t diskSectors = diskSize / kSector;
  const uint64_t partitionSectors = partitionSize / kSector;
  std::random_device rd;
  if (!gpt) {
    p.head.assign(kSector, 0);
    base::PutLe32(p.head.data() + 440, rd());  // disk signature
    PutMbrEntry(p.head.data() + 446, mbrType, kFirstPartitionLba,
                static_cast<uint32_t>(partitionSectors));
    p.head[510] = 0x55;
    p.head[511] = 0xAA;
    return p;
  }
  p.head.assign((2 + kGptEntrySectors) * kSector, 0);
  uint8_t* mbr = p.head.data();
  PutMbrEntry(mbr + 446, 0xEE, 1,
              static_cast<uint32_t>(std::min<uint64_t>(diskSectors - 1, 0xFFFFFFFFu)));
  mbr[446 + 1] = 0x00;  // a protective entry starts at CHS 0/0/2
  mbr[446 + 2] = 0x02;
  mbr[446 + 3] = 0x00;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;

  uint8_t* entries = p.head.data() + 2 * kSector;
  std::memcpy(entries, kBasicDataType, 16);
  RandomGuid(entries + 16);
  base::PutLe64(entries + 32, kFirstPartitionLba);
  base::PutLe64(entries + 40, kFirstPartitionLba + partitionSectors - 1);
  const char16_t name[] = u"Basic data partition";
  for (size_t i = 0; name[i]; ++i)
    base::PutLe16(entries + 56 + 2 * i, static_cast<uint16_t>(name[i]));
  const uint32_t entriesCrc = Crc32(entries, kGptEntryCount * kGptEntrySize);
  uint8_t diskGuid[16];
  RandomGuid(diskGuid);
  PutGptHeader(p.head.data() + kSector, 1, diskSectors - 1, diskSectors, diskGuid, 2, entriesCrc);

  p.tail.assign((kGptEntrySectors + 1) * kSector, 0);
  std::memcpy(p.tail.data(), entries, kGptEntryCount * kGptEntrySize);
  PutGptHeader(p.tail.data() + kGptEntrySectors * kSector, diskSectors - 1, 1, diskSectors,
               diskGuid, diskSectors - 1 - kGptEntrySectors, entriesCrc);
  return p;
}

}  // namespace

DataPartition FindDataPartition(const DiskReader& read, uint64_t diskSize) {
  const uint64_t diskSectors = diskSize / kSector;
  uint8_t mbr[kSector];
  if (diskSectors < 2 || !read(mbr, kSector, 0)) return DataPartition{16, 0, 0};
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return DataPartition{14, 0, 0};
  for (int i = 0; i < 4; ++i) {
    if (mbr[446 + 16 * i + 4] == 0xEE) return ScanGpt(read, diskSectors);
  }
  Found f;
  for (int i = 0; i < 4 && !f.damaged; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    const uint32_t first = base::GetLe32(e + 8), sectors = base::GetLe32(e + 12);
    if (e[4] == 0 || sectors == 0) continue;
    if (IsExtended(e[4])) {
      ScanExtended(read, first, diskSectors, f);
    } else {
      f.Add(first, sectors, diskSectors);
    }
  }
  return Result(f);
}

DiskPlan PlanDiskForVolume(uint64_t volumeSize, uint8_t mbrType) {
  const bool gpt = volumeSize / kSector > 0xFFFFFFFFu;
  const uint64_t tail = gpt ? (kGptEntrySectors + 1) * kSector : 0;
  return Plan(kFirstPartitionLba * kSector + volumeSize + tail, volumeSize, gpt, mbrType);
}

DiskPlan PlanDiskOfSize(uint64_t diskSize, uint8_t mbrType) {
  const uint64_t free = diskSize / kSector - kFirstPartitionLba;
  if (free <= 0xFFFFFFFFu) return Plan(diskSize, free * kSector, false, mbrType);
  return Plan(diskSize, (free - kGptEntrySectors - 1) * kSector, true, mbrType);
}

void RandomGuid(uint8_t* out16) {
  std::random_device rd;
  for (int i = 0; i < 16; i += 4) base::PutLe32(out16 + i, rd());
  out16[7] = static_cast<uint8_t>((out16[7] & 0x0F) | 0x40);  // version 4 (in Data3)
  out16[8] = static_cast<uint8_t>((out16[8] & 0x3F) | 0x80);  // variant 1
}

}  // namespace engine
