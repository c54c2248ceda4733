// File systems inside volumes: checking a format word, laying out a new
// volume or disk (the Debian mkfs tools when installed, else a minimal boot
// sector that names the file system), the partition table of hard-disk
// emulation, and recognising the file system of existing content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

constexpr uint64_t kPartitionStart = 1 << 20;  // the one partition of an emulated disk
constexpr uint32_t kSectorSize = 512;

// "FAT", "FAT32", "NTFS", "exFAT" for codes 1-4; "" otherwise.
const char* FileSystemName(uint32_t fs);

// Allocation unit of a format word in bytes; 0 = the file system's default.
uint64_t AllocationUnit(uint32_t formatWord);

// Throws EngineError 87 when the format word, compression or size do not fit
// together (unknown file system, allocation unit out of the file system's
// range, size beyond the file system's limit, compression without NTFS).
void CheckFormat(uint32_t formatWord, uint32_t compress, uint64_t size, bool hdd);

// The label as the file system keeps it: cut to its length limit (FAT 11
// bytes, exFAT 11 UTF-16 units, NTFS 32), never inside a UTF-8 sequence; ""
// without a file system.
std::string FitLabel(uint32_t fs, const std::string& label);

// Throws EngineError 87 when the file system cannot keep the label: control
// characters anywhere; on FAT anything beyond printable ASCII and the
// characters *?.,;:/\|+=<>[]" that its directory entries refuse.
void CheckLabel(uint32_t fs, const std::string& label);

// The classic partition type of a volume of file system `fs`.
uint8_t MbrPartitionType(uint32_t fs);

// Formats [offset, offset + size) of `file` with the format word's file
// system (nothing for none); `hiddenSectors` is the place of the volume on
// its disk, in sectors. The range must read as zeros.
void FormatVolume(const std::string& file, uint64_t offset, uint64_t size, uint32_t formatWord,
                  uint32_t compress, const std::string& label, uint64_t hiddenSectors,
                  const std::string& scratchDir);

// Writes the content of a new volume (or, with hdd, a new disk: partition
// table and the file system in its partition) into `size` bytes of `file`
// from `offset`. The range must read as zeros. `scratchDir` takes temporary
// files when a tool cannot work at the offset.
void LayOutContent(const std::string& file, uint64_t offset, uint64_t size, bool hdd,
                   uint32_t formatWord, uint32_t compress, const std::string& label,
                   const std::string& scratchDir);

// Grows the NTFS file system in the volume file `device` (a file of the
// service's own, by name: the volume or a scratch copy of it, already
// extended) to `newSize`. Throws 50 when the file system cannot be grown.
void GrowFileSystem(const std::string& device, uint64_t newSize, uint32_t fs);

// A whole sector of a volume as it is to read: `bytes` at `at` from the
// volume's start.
struct SectorPatch {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

// Reads `length` bytes at `at` of a volume; false on a short read.
using ReadFn = std::function<bool(void* buffer, size_t length, uint64_t at)>;

// The sectors that clear the marks a driver keeps set while it has a file
// system mounted (FAT's clean-shutdown bit and dirty flag, exFAT's
// VolumeDirty), as its unmount would, in the volume of `size` bytes that
// `read` reads (or in the first partition of a disk there): a copy of a
// mounted volume then checks clean. Empty when nothing is marked.
std::vector<SectorPatch> CleanShutdownPatches(const ReadFn& read, uint64_t size);

// Writes those sectors into the volume at `offset` of `fd`.
void MarkFileSystemClean(int fd, uint64_t offset, uint64_t size);
// What MarkFileSystemClean reads and writes, in bytes, in a volume that
// holds what `src` holds at `srcOffset` (its copy); only `src` is read.
uint64_t BytesToMarkClean(int src, uint64_t srcOffset, uint64_t size);

// What a file system's checker found.
struct FileSystemCheck {
  std::string tool;  // "" when no checker is installed for the file system
  int exitCode = -1;
  std::string output;
  bool repaired = false;  // what it wrote counts (it could work at all)
};

// The checker that repairs file system `fs` (fsck.fat -a, fsck.exfat -p,
// ntfsfix), without the volume's name; empty when none is installed.
std::vector<std::string> CheckerCommand(uint32_t fs);

// Runs the checker `command` on the volume file `device` (a file of the
// service's own, by name: the volume or a scratch copy of it).
FileSystemCheck RunChecker(std::vector<std::string> command, const std::string& device,
                           uint32_t fs);

struct DetectedFs {
  uint32_t fs = 0;
  std::string label;
};

// Recognises the file system of content at `offset` of the open file (for a
// disk, the one in its first partition).
DetectedFs DetectFileSystem(int fd, uint64_t offset, uint64_t size, bool hdd);
// Recognises the file system of a volume by its first sector (512 bytes).
DetectedFs DetectFileSystemInBootSector(const uint8_t* sector);

// The bytes the file system whose first sector is at `offset` of the open
// file says it spans; 0 when none is recognised there.
uint64_t FileSystemSpan(int fd, uint64_t offset);

// True when the 512 bytes at `offset` hold a classic partition table with at
// most one active and at least one used entry.
bool HoldsPartitionTable(int fd, uint64_t offset);

}  // namespace engine
