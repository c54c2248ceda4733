/*
 * Lays out file systems in new volumes and emulated disks, recognises the ones already there, and
 * grows, checks or marks them clean. LayOutContent writes a partition table first when a disk is
 * wanted, then hands the volume's range to FormatVolume, which runs an installed tool, on a
 * scratch file if need be, or falls back to a bare boot sector. A format word carries the file
 * system code in its low 16 bits and the allocation unit above them; some functions mask it,
 * others need the bare code. Detection reads one boot sector, and the clean-up functions build on
 * it to work out sector patches before anything is written.
 */
#include "engine/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/byte_order.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/partitions.h"
#include "engine/sys_util.h"
#include "system/process.h"

namespace engine {

namespace {

constexpr uint64_t kMaxFatSize = 2ull << 30;
constexpr uint64_t kMaxFat32Size = 32ull << 30;
constexpr uint64_t kMaxVolumeSize = 1ull << 48;
// An MBR entry counts sectors in 32 bits, and 2048 sectors (1 MiB) lie ahead of the partition, so
// the disk may exceed the largest partition by that much.
constexpr uint64_t kMaxMbrDiskSize = (0xFFFFFFFFull + 2048) * kSectorSize;

// Builds a dot-prefixed name in `dir` with a random suffix. The name alone does not guarantee
// uniqueness; FormatVolume opens it with O_EXCL, so a clash fails instead of reusing a file.
std::string TempName(const std::string& dir, const char* what) {
  std::random_device rd;
  char name[96];
  std::snprintf(name, sizeof name, "/.%s-%s-%08x.tmp", what, WriterTag().c_str(), rd());
  return dir + name;
}

// Removes a scratch file when the scope ends.
struct ScratchFile {
  // Empty means there is nothing to remove, which is the case when the volume is formatted in
  // place.
  std::string path;
  ~ScratchFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Builds the argument list for the formatting tool, with the target last. An empty list means no
// tool is installed or the code is unknown, and FormatVolume then writes the minimal boot sector.
// Options are added only for values that are set, so a zero unit leaves the cluster size to the
// tool.
std::vector<std::string> MkfsCommand(uint32_t fs, uint64_t unit, uint32_t compress,
                                     const std::string& label, uint64_t hiddenSectors,
                                     const std::string& target) {
  std::vector<std::string> argv;
  if (fs == 1 || fs == 2) {
    const std::string tool = FindTool("mkfs.fat");
    if (tool.empty()) return {};
    argv = {tool, "-F", fs == 1 ? "16" : "32", "-S", "512", "-I"};
    // mkfs.fat takes sectors per cluster, not bytes: a unit of 4096 becomes 8. The other two tools
    // below take the unit in bytes.
    if (unit) argv.insert(argv.end(), {"-s", std::to_string(unit / 512)});
    if (hiddenSectors) argv.insert(argv.end(), {"-h", std::to_string(hiddenSectors)});
    if (!label.empty()) argv.insert(argv.end(), {"-n", label});
  } else if (fs == 3) {
    const std::string tool = FindTool("mkntfs");
    if (tool.empty()) return {};
    argv = {tool, "-Q", "-F", "-q", "-s", "512"};
    if (unit) argv.insert(argv.end(), {"-c", std::to_string(unit)});
    if (compress) argv.push_back("-C");
    if (hiddenSectors) argv.insert(argv.end(), {"-p", std::to_string(hiddenSectors)});
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  } else if (fs == 4) {
    const std::string tool = FindTool("mkfs.exfat");
    if (tool.empty()) return {};
    argv = {tool};
    if (unit) argv.insert(argv.end(), {"-c", std::to_string(unit)});
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
  } else {
    return {};
  }
  argv.push_back(target);
  return argv;
}

// The boot sector written when no formatting tool is installed: enough for
// the file system to be recognised by its name.
void WriteMinimalBootSector(int fd, uint64_t offset, uint64_t size, uint32_t fs, uint64_t unit,
                            const std::string& label, uint64_t hiddenSectors) {
  uint8_t s[kSectorSize] = {};
  const uint64_t sectors = size / kSectorSize;
  // Sectors per cluster must fit one byte. A unit of 4096 gives 8, as does no unit at all; the cap
  // at 128 matters because 256 would turn into 0 in the cast.
  const uint8_t spc = static_cast<uint8_t>(unit ? std::min<uint64_t>(unit / 512, 128) : 8);
  // The label field is a fixed 11 bytes padded with spaces. "NO NAME" stands for an empty label,
  // and DetectFileSystemInBootSector turns it back into one.
  auto putLabel = [&](size_t at) {
    std::string l = label.empty() ? "NO NAME" : label;
    l.resize(11, ' ');
    std::memcpy(s + at, l.data(), 11);
  };
  if (fs == 3) {
    std::memcpy(s, "\xEB\x52\x90NTFS    ", 11);
    base::PutLe16(s + 11, kSectorSize);
    s[13] = spc;
    s[21] = 0xF8;
    base::PutLe32(s + 28, static_cast<uint32_t>(hiddenSectors));
    // NTFS leaves the last sector, which holds the copy of the boot sector, out of its count: a 1
    // MiB volume has 2048 sectors and records 2047. The shifts store the 64-bit value
    // little-endian.
    for (int i = 0; i < 8; ++i) s[40 + i] = static_cast<uint8_t>((sectors - 1) >> (8 * i));
  } else if (fs == 4) {
    // The literal is split because a hex escape takes in every hex digit that follows: the E of
    // EXFAT would otherwise become part of \x90.
    std::memcpy(s,
                "\xEB\x76\x90"
                "EXFAT   ",
                11);
    for (int i = 0; i < 8; ++i) s[64 + i] = static_cast<uint8_t>(hiddenSectors >> (8 * i));
    for (int i = 0; i < 8; ++i) s[72 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    s[108] = 9;  // bytes per sector shift
  } else {
    std::memcpy(s, fs == 2 ? "\xEB\x58\x90MSWIN4.1" : "\xEB\x3C\x90MSWIN4.1", 11);
    base::PutLe16(s + 11, kSectorSize);
    s[13] = spc;
    s[21] = 0xF8;
    base::PutLe32(s + 28, static_cast<uint32_t>(hiddenSectors));
    base::PutLe32(s + 32, static_cast<uint32_t>(std::min<uint64_t>(sectors, 0xFFFFFFFF)));
    if (fs == 2) {
      // The value 0x29 announces that the label and type text fields after it are present;
      // detection reads the label only when it finds this byte.
      s[66] = 0x29;
      putLabel(71);
      std::memcpy(s + 82, "FAT32   ", 8);
    } else {
      s[38] = 0x29;
      putLabel(43);
      std::memcpy(s + 54, "FAT16   ", 8);
    }
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  WriteAt(fd, s, sizeof s, offset, "cannot write the boot sector");
}

}  // namespace

// The label is checked before the file is opened, so a refused label leaves the target untouched.
// Tools format a whole file, not a range inside one, so anything but a range covering the entire
// file goes through a scratch file of the volume's size that is copied to `offset` afterwards.
void FormatVolume(const std::string& file, uint64_t offset, uint64_t size, uint32_t formatWord,
                  uint32_t compress, const std::string& label, uint64_t hiddenSectors,
                  const std::string& scratchDir) {
  const uint32_t fs = formatWord & 0xFFFF;
  if (fs == 0) return;
  CheckLabel(fs, label);
  const uint64_t unit = AllocationUnit(formatWord);
  Fd target = OpenOrFail(file, O_RDWR);

  std::string device = file;
  ScratchFile scratch;
  struct stat st;
  if (::fstat(target.get(), &st) != 0) FailErrno("cannot inspect", file);
  const bool inPlace = offset == 0 && static_cast<uint64_t>(st.st_size) == size;
  if (!inPlace) {
    scratch.path = TempName(scratchDir, "format");
    Fd tmp = OpenOrFail(scratch.path, O_RDWR | O_CREAT | O_EXCL, 0600);
    // Extending the empty file gives the tool a zero-filled volume of the right size without
    // writing those zeros out.
    if (::ftruncate(tmp.get(), static_cast<off_t>(size)) != 0)
      FailErrno("cannot size", scratch.path);
    device = scratch.path;
  }

  const auto argv = MkfsCommand(fs, unit, compress, label, hiddenSectors, device);
  if (argv.empty()) {
    // The fallback can write at any offset, so it goes straight to the target; a scratch file made
    // above stays unused and is removed on return.
    WriteMinimalBootSector(target.get(), offset, size, fs, unit, label, hiddenSectors);
    return;
  }
  if (fs == 3) {
    // Which cluster sizes mkntfs takes depends on the volume's size (its
    // journal must fit whole clusters); its dry run tells a refused
    // parameter from a failed write.
    std::vector<std::string> dryRun = argv;
    // The option goes right after the tool's name, ahead of the target, which must stay last. If
    // the dry run cannot start at all, the real run below is left to report that.
    dryRun.insert(dryRun.begin() + 1, "-n");
    const sys::TToolResult check = sys::RunTool(dryRun);
    if (check.Started && check.ExitCode != 0) {
      LogFailure("mkntfs refused the parameters: " + check.Output);
      Fail(87, "NTFS cannot be laid out with these parameters");
    }
  }
  const sys::TToolResult r = sys::RunTool(argv);
  if (!r.Started || r.ExitCode != 0) {
    LogFailure("formatting failed (" + argv[0] + "): " + r.Output);
    Fail(r.Started ? 1117 : Win32FromStartError(r.StartError, 1117),
         "formatting failed (" + argv[0] + "): " + r.Output);
  }
  if (!inPlace) {
    Fd formatted = OpenOrFail(scratch.path, O_RDONLY);
    SparseCopy(formatted.get(), 0, target.get(), offset, size);
  }
}

// Masks its argument, so a whole format word works as well as a bare code.
uint8_t MbrPartitionType(uint32_t fs) {
  switch (fs & 0xFFFF) {
    case 1:
      return 0x0E;  // FAT16, LBA
    case 2:
      return 0x0C;  // FAT32, LBA
    default:
      return 0x07;  // NTFS, exFAT, or not yet formatted
  }
}

// Needs the bare code: a format word that also carries an allocation unit matches no case and
// yields "".
const char* FileSystemName(uint32_t fs) {
  switch (fs) {
    case 1:
      return "FAT";
    case 2:
      return "FAT32";
    case 3:
      return "NTFS";
    case 4:
      return "exFAT";
    default:
      return "";
  }
}

// The unit is stored as a power of two in bits 16 to 20. For 0x000C0003 the shift is 12, giving
// 4096 bytes on file system 3; a shift of 0 means the default.
uint64_t AllocationUnit(uint32_t formatWord) {
  const uint32_t shift = (formatWord >> 16) & 0x1F;
  return shift ? (1ull << shift) : 0;
}

void CheckFormat(uint32_t formatWord, uint32_t compress, uint64_t size, bool hdd) {
  const uint32_t fs = formatWord & 0xFFFF;
  if (fs > 4) Fail(87, "unknown file system " + std::to_string(fs));
  // AllocationUnit keeps only five bits, so without this check a shift of 0x20 would pass as 0 and
  // silently mean the default unit.
  if ((formatWord >> 16) > 0x1F) Fail(87, "allocation unit out of range");
  const uint64_t unit = AllocationUnit(formatWord);
  uint64_t maxUnit = 0;
  switch (fs) {
    case 1:
    case 2:
      maxUnit = 64 << 10;
      break;
    case 3:
      maxUnit = 2 << 20;
      break;
    case 4:
      maxUnit = 32 << 20;
      break;
    default:
      maxUnit = 0;
      break;
  }
  // Units are powers of two by construction, so only the range needs checking: shift 8 (256 bytes)
  // is refused and shift 9 (512) passes. Without a file system the maximum is 0, which refuses any
  // explicit unit.
  if (unit && (unit < 512 || unit > maxUnit)) {
    LogFailure("a cluster of " + std::to_string(unit) + " bytes does not fit " +
               FileSystemName(fs));
    Fail(87, "allocation unit does not fit the file system");
  }
  if (compress && fs != 3) Fail(87, "compression needs NTFS");
  // A unit of 0 passes here, since the cluster size is then left to the tool.
  if (compress && unit > 4096) Fail(87, "NTFS compression needs clusters of at most 4096 bytes");
  if (size == 0 || size % kSectorSize != 0 || size > kMaxVolumeSize) {
    Fail(87, "size must be a positive multiple of 512 bytes up to 256 TiB");
  }
  // The file system's limit applies to the disk less its first 1 MiB, so a FAT disk of 2 GiB plus
  // 1 MiB still passes. The min keeps the unsigned subtraction from wrapping on a disk smaller
  // than that, which the next check refuses.
  const uint64_t fsSize = hdd ? size - std::min(size, kPartitionStart) : size;
  if (hdd && (size <= 2 * kPartitionStart || size > kMaxMbrDiskSize)) {
    Fail(87, "an emulated disk holds between 2 MiB and 2 TiB");
  }
  if ((fs == 1 && fsSize > kMaxFatSize) || (fs == 2 && fsSize > kMaxFat32Size)) {
    Fail(87, "the volume is too large for the file system");
  }
}

// Copies the label one UTF-8 sequence at a time and stops at the first that does not fit, even if
// a shorter one follows. Ten ASCII letters and a two-byte character on FAT would take 12 bytes, so
// only the ten letters stay.
std::string FitLabel(uint32_t fs, const std::string& label) {
  size_t limitBytes = 0, limitUnits = 0;
  switch (fs & 0xFFFF) {
    case 1:
    case 2:
      limitBytes = 11;
      break;
    case 3:
      limitUnits = 32;
      break;
    case 4:
      limitUnits = 11;
      break;
    default:
      return {};
  }
  std::string out;
  size_t units = 0;
  for (size_t i = 0; i < label.size();) {
    const auto b = static_cast<uint8_t>(label[i]);
    // The lead byte gives the sequence length. A stray continuation byte counts as a single byte,
    // so the loop moves on even through malformed text.
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the label must not carry the index past it.
    const size_t n = std::min(len, label.size() - i);
    // Four-byte sequences encode characters that need a surrogate pair in UTF-16, hence two units.
    // On exFAT such a character after ten letters would make 12 units and is dropped.
    const size_t u = len == 4 ? 2 : 1;
    if (limitBytes && out.size() + n > limitBytes) break;
    if (limitUnits && units + u > limitUnits) break;
    out.append(label, i, n);
    units += u;
    i += n;
  }
  return out;
}

// Checks characters only, not length, which is FitLabel's part. Control characters are tested
// first, which also keeps a zero byte away from strchr, where it would match the terminator of the
// list.
void CheckLabel(uint32_t fs, const std::string& label) {
  fs &= 0xFFFF;
  for (const char c : label) {
    const auto b = static_cast<uint8_t>(c);
    std::string refused;
    if (b < 0x20 || b == 0x7F) {
      refused = "control characters";
    } else if ((fs == 1 || fs == 2) && (b > 0x7F || std::strchr("*?.,;:/\\|+=<>[]\"", c))) {
      refused = "this character";
    }
    if (!refused.empty()) {
      const std::string what =
          std::string("a ") + FileSystemName(fs) + " label cannot hold " + refused;
      LogFailure(what + ": \"" + label + "\"");
      Fail(87, what);
    }
  }
}

void LayOutContent(const std::string& file, uint64_t offset, uint64_t size, bool hdd,
                   uint32_t formatWord, uint32_t compress, const std::string& label,
                   const std::string& scratchDir) {
  const uint32_t fs = formatWord & 0xFFFF;
  if (!hdd) {
    FormatVolume(file, offset, size, formatWord, compress, label, 0, scratchDir);
    return;
  }
  // Without a file system the disk still gets its partition table, with type 0x07, and
  // FormatVolume then returns at once.
  const DiskPlan plan = PlanDiskOfSize(size, MbrPartitionType(fs));
  {
    Fd fd = OpenOrFail(file, O_RDWR);
    WriteAt(fd.get(), plan.head.data(), plan.head.size(), offset,
            "cannot write the partition table");
  }
  // The partition's start is passed on in sectors, as boot sectors record it: a start of 1 MiB
  // becomes 2048.
  FormatVolume(file, offset + plan.partitionOffset, plan.partitionSize, formatWord, compress, label,
               plan.partitionOffset / kSectorSize, scratchDir);
}

// Takes the bare file system code, not a format word. A volume without a file system has nothing
// to grow and succeeds silently.
void GrowFileSystem(const std::string& device, uint64_t newSize, uint32_t fs) {
  if (fs == 0) return;
  if (fs != 3) Fail(50, std::string(FileSystemName(fs)) + " volumes cannot be grown");
  const std::string tool = FindTool("ntfsresize");
  if (tool.empty()) Fail(50, "ntfsresize is not installed");
  const sys::TToolResult r =
      sys::RunTool({tool, "-f", "-f", "-P", "-s", std::to_string(newSize), device});
  // Giving -f twice keeps ntfsresize from asking for confirmation even when the volume is marked
  // for a consistency check; -P turns off the progress bar.
  if (!r.Started || r.ExitCode != 0) {
    LogFailure("growing NTFS failed: " + r.Output);
    Fail(r.Started ? 1117 : Win32FromStartError(r.StartError, 1117),
         "growing NTFS failed: " + r.Output);
  }
}

namespace {

// The sectors of a volume that are being changed, each read once.
class SectorEdit {
 public:
  SectorEdit(const ReadFn& read, uint64_t size) : read_(read), size_(size) {}
  // The sector holding byte `at`; nullptr when it lies outside or cannot be read.
  uint8_t* At(uint64_t at) {
    // Rounds down to the sector's start: byte 1030 lies in the sector at 1024, and the pointer
    // returned is 6 bytes into it.
    const uint64_t start = at - at % kSectorSize;
    if (start + kSectorSize > size_) return nullptr;
    auto it = sectors_.find(start);
    if (it == sectors_.end()) {
      std::vector<uint8_t> bytes(kSectorSize);
      if (!read_(bytes.data(), bytes.size(), start)) return nullptr;
      it = sectors_.emplace(start, std::move(bytes)).first;
      // Keeps a second copy as read, against which Changed compares.
      unchanged_.emplace(start, it->second);
    }
    return it->second.data() + (at - start);
  }
  std::vector<SectorPatch> Changed() const {
    std::vector<SectorPatch> patches;
    for (const auto& [at, bytes] : sectors_) {
      // A sector whose marks were already clean comes out identical and yields no patch. Patches
      // come in ascending order of position, as the map is sorted.
      if (bytes != unchanged_.at(at)) patches.push_back({at, bytes});
    }
    return patches;
  }

 private:
  // Held by reference, so the function passed in must outlive this object.
  const ReadFn& read_;
  uint64_t size_;
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
  std::map<uint64_t, std::vector<uint8_t>> unchanged_;
};

// Microsoft FAT specification, section 4.2: bit 27 (FAT32) or 15 (FAT16) of
// FAT[1] is set when the volume was unmounted cleanly; section 3.2: bit 0 of
// the boot sector's BS_Reserved1 is the dirty flag other drivers keep.
void MarkFatClean(SectorEdit& edit) {
  uint8_t* boot = edit.At(0);
  if (!boot) return;
  const uint32_t bytesPerSector = base::GetLe16(boot + 11);
  const uint32_t reserved = base::GetLe16(boot + 14);
  const uint32_t fats = boot[16];
  // A zero 16-bit FAT size means FAT32, which keeps its size in the 32-bit field at byte 36.
  const bool fat32 = base::GetLe16(boot + 22) == 0;
  const uint64_t fatBytes =
      uint64_t{fat32 ? base::GetLe32(boot + 36) : base::GetLe16(boot + 22)} * bytesPerSector;
  // Eight bytes is the least that holds FAT[1] on FAT32, where it occupies bytes 4 to 7. The
  // bounds also keep a damaged boot sector from driving the loop below.
  if (bytesPerSector < 512 || reserved == 0 || fats == 0 || fats > 4 || fatBytes < 8) return;
  boot[fat32 ? 0x41 : 0x25] &= 0xFE;
  for (uint32_t i = 0; i < fats; ++i) {
    // FAT[1] is found in each copy of the table. With 32 reserved sectors of 512 bytes and FAT32
    // tables of 1 MiB, the entries are at 16388 and 1064964.
    uint8_t* entry = edit.At(uint64_t{reserved} * bytesPerSector + i * fatBytes + (fat32 ? 4 : 2));
    if (!entry) return;
    if (fat32) {
      // Only bit 27 is added: 0x07FFFFFF becomes 0x0FFFFFFF.
      base::PutLe32(entry, base::GetLe32(entry) | 0x08000000u);
    } else if ((base::GetLe16(entry) & 0x7FFF) == 0x7FFF) {
      // FAT12 keeps no such bit: its FAT[1] is all ones but for the media.
      base::PutLe16(entry, static_cast<uint16_t>(base::GetLe16(entry) | 0x8000u));
    }
  }
}

// Works on a plain volume or, when the first sector names no file system, on the first partition
// of a disk. `inDisk` limits that descent to one level, so a partition whose own first sector
// looks like a table is not followed. NTFS is recognised but gets no edits, so its result is
// empty.
std::vector<SectorPatch> CleanShutdownPatches(const ReadFn& read, uint64_t size, bool inDisk) {
  SectorEdit edit(read, size);
  uint8_t* boot = edit.At(0);
  if (!boot || boot[510] != 0x55 || boot[511] != 0xAA) return {};
  const DetectedFs found = DetectFileSystemInBootSector(boot);
  if (found.fs == 1 || found.fs == 2) {
    MarkFatClean(edit);
  } else if (found.fs == 4) {
    // exFAT specification, section 3.1.13: VolumeFlags bit 1 is VolumeDirty
    // (the boot checksum leaves VolumeFlags out).
    base::PutLe16(boot + 106, static_cast<uint16_t>(base::GetLe16(boot + 106) & ~2u));
  } else if (found.fs == 0 && !inDisk) {
    // A disk: the volume in its first partition.
    const uint64_t first = uint64_t{base::GetLe32(boot + 446 + 8)} * kSectorSize;
    const uint64_t count = uint64_t{base::GetLe32(boot + 446 + 12)} * kSectorSize;
    // Both values are 32-bit counts times 512, so their sum cannot overflow 64 bits.
    if (first == 0 || first + count > size) return {};
    const ReadFn inPartition = [&](void* buffer, size_t length, uint64_t at) {
      return read(buffer, length, first + at);
    };
    std::vector<SectorPatch> patches = CleanShutdownPatches(inPartition, count, true);
    // The inner call counts from the partition's start. With a partition at 1 MiB, its boot sector
    // patch moves from 0 to 1048576.
    for (SectorPatch& p : patches) p.at += first;
    return patches;
  }
  return edit.Changed();
}

}  // namespace

std::vector<SectorPatch> CleanShutdownPatches(const ReadFn& read, uint64_t size) {
  return CleanShutdownPatches(read, size, false);
}

void MarkFileSystemClean(int fd, uint64_t offset, uint64_t size) {
  const ReadFn read = [&](void* buffer, size_t length, uint64_t at) {
    return ReadAt(fd, buffer, length, offset + at);
  };
  // All patches are worked out before the first write, so reading never sees a half-updated
  // volume.
  for (const SectorPatch& p : CleanShutdownPatches(read, size)) {
    WriteAt(fd, p.bytes.data(), p.bytes.size(), offset + p.at, "cannot mark the file system clean");
  }
}

// Does the same reads as MarkFileSystemClean but only adds up what would be written. A FAT16
// volume with two tables and every mark set reads three sectors and patches three, giving 3072
// bytes.
uint64_t BytesToMarkClean(int src, uint64_t srcOffset, uint64_t size) {
  uint64_t bytes = 0;
  const ReadFn read = [&](void* buffer, size_t length, uint64_t at) {
    bytes += length;
    return ReadAt(src, buffer, length, srcOffset + at);
  };
  for (const SectorPatch& p : CleanShutdownPatches(read, size)) bytes += p.bytes.size();
  return bytes;
}

std::vector<std::string> CheckerCommand(uint32_t fs) {
  std::vector<std::string> argv;
  if (fs == 1 || fs == 2) {
    argv = {FindTool("fsck.fat"), "-a", "-w"};
  } else if (fs == 4) {
    argv = {FindTool("fsck.exfat"), "-p"};
  } else if (fs == 3) {
    argv = {FindTool("ntfsfix")};
  }
  // An empty first element means the tool was not found; callers then get an empty list rather
  // than a command without a program.
  if (argv.empty() || argv[0].empty()) return {};
  return argv;
}

// `command` must not be empty, as its first element is read at once; an empty result of
// CheckerCommand has to be handled before calling.
FileSystemCheck RunChecker(std::vector<std::string> command, const std::string& device,
                           uint32_t fs) {
  FileSystemCheck check;
  // Keeps the part after the last slash. Without a slash, npos + 1 wraps to 0 and the whole name
  // stays.
  check.tool = command[0].substr(command[0].find_last_of('/') + 1);
  command.push_back(device);
  const sys::TToolResult r = sys::RunTool(command);
  check.exitCode = r.Started ? r.ExitCode : -1;
  check.output = r.Output;
  // What it repaired counts unless it could not work at all (fsck.exfat: 8
  // and up; fsck.fat: 2). Its exit code says nothing of the files' data, so
  // it is only logged.
  check.repaired = r.Started && r.ExitCode >= 0 && (fs == 4 ? r.ExitCode < 8 : r.ExitCode != 2);
  return check;
}

DetectedFs DetectFileSystem(int fd, uint64_t offset, uint64_t size, bool hdd) {
  uint64_t at = offset;
  if (hdd) {
    uint8_t mbr[kSectorSize];
    if (!ReadAt(fd, mbr, sizeof mbr, offset) || mbr[510] != 0x55 || mbr[511] != 0xAA) return {};
    // Bytes 8 to 11 of the first table entry, which begins at 446, hold the partition's first
    // sector.
    const uint64_t first = static_cast<uint64_t>(base::GetLe32(mbr + 446 + 8)) * kSectorSize;
    if (first == 0 || first >= size) return {};
    at = offset + first;
  }
  uint8_t s[kSectorSize];
  if (!ReadAt(fd, s, sizeof s, at)) return {};
  return DetectFileSystemInBootSector(s);
}

uint64_t FileSystemSpan(int fd, uint64_t offset) {
  uint8_t s[kSectorSize];
  if (!ReadAt(fd, s, sizeof s, offset)) return 0;
  const uint64_t bytesPerSector = base::GetLe16(s + 11);
  switch (DetectFileSystemInBootSector(s).fs) {
    case 1:
    case 2: {
      // FAT uses the 16-bit count when it is set and the 32-bit one otherwise;
      // WriteMinimalBootSector fills in only the latter.
      const uint64_t sectors =
          base::GetLe16(s + 19) ? base::GetLe16(s + 19) : base::GetLe32(s + 32);
      return sectors * bytesPerSector;
    }
    case 3:
      // The count leaves out the copy of the boot sector after the volume.
      return base::GetLe64(s + 40) * bytesPerSector;
    case 4:
      // exFAT stores the sector size as a shift: 2048 sectors with a shift of 9 span 1 MiB. The
      // bound rejects shifts too large to be meaningful, since shifting by 64 or more is
      // undefined.
      return s[108] < 32 ? base::GetLe64(s + 72) << s[108] : 0;
    default:
      return 0;
  }
}

// Goes by the name texts alone and does not look at the 0x55 0xAA signature; callers that need it
// test it themselves. A label is returned only for FAT, since NTFS and exFAT do not keep theirs in
// the boot sector.
DetectedFs DetectFileSystemInBootSector(const uint8_t* s) {
  DetectedFs out;
  auto trimmed = [&](size_t from, size_t len) {
    std::string t(reinterpret_cast<const char*>(s + from), len);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t == "NO NAME" ? std::string() : t;
  };
  if (std::memcmp(s + 3, "NTFS    ", 8) == 0) {
    out.fs = 3;
  } else if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) {
    out.fs = 4;
  } else if (std::memcmp(s + 82, "FAT32   ", 8) == 0) {
    out.fs = 2;
    if (s[66] == 0x29) out.label = trimmed(71, 11);
  } else if (std::memcmp(s + 54, "FAT1", 4) == 0 || std::memcmp(s + 54, "FAT     ", 8) == 0) {
    // FAT12 and FAT16 share code 1, which is why MarkFatClean has to tell them apart by the entry
    // itself.
    out.fs = 1;
    if (s[38] == 0x29) out.label = trimmed(43, 11);
  }
  return out;
}

// Boot sectors of file systems end in the same signature, so the four entries must also make sense
// as a table: a status of 0 or 0x80, and start and count consistent with the type.
bool HoldsPartitionTable(int fd, uint64_t offset) {
  uint8_t s[kSectorSize];
  if (!ReadAt(fd, s, sizeof s, offset)) return false;
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  int active = 0;
  bool used = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = s + 446 + 16 * i;
    const uint8_t status = e[0], type = e[4];
    const uint32_t first = base::GetLe32(e + 8), count = base::GetLe32(e + 12);
    if (status != 0 && status != 0x80) return false;
    if (status == 0x80) ++active;
    if (type != 0) {
      // A used entry needs a length and a start other than sector 0, which holds the table itself;
      // type 0xEE, the protective entry of a GPT disk, is let off the start check.
      if ((first == 0 && type != 0xEE) || count == 0) return false;
      used = true;
    } else if (first != 0 || count != 0) {
      return false;
    }
  }
  // A table whose entries are all empty is not accepted, so a sector with nothing but the
  // signature gives false.
  return active <= 1 && used;
}

}  // namespace engine
