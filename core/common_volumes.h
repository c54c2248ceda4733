// The platform-neutral base of the disk model: file-system kinds, their names
// and the size limits every size check uses, the cleaning of volume labels,
// the content size of an image file, and the abstract classes from which
// configured disks and open volumes derive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"

namespace core {

// The ordinals are the engine's file-system codes in the format word.
enum TFileSystem : uint8_t { fsRAW, fsFAT, fsFAT32, fsNTFS, fsExFAT };

// Indexed by TFileSystem; also the names the system reports for a mounted
// volume's file system.
inline constexpr std::array<std::string_view, 5> FileSystemNames = {"", "FAT", "FAT32", "NTFS",
                                                                    "exFAT"};

inline constexpr int64_t SizeMB = int64_t{1} << 20;
inline constexpr int64_t SizeGB = int64_t{1} << 30;
// The smallest and largest disk or image, whatever its file system.
inline constexpr int64_t MinVolumeSize = 64 * SizeMB;
inline constexpr int64_t MaxVolumeSize = int64_t{1} << 48;
// The largest volume of each file system.
inline constexpr int64_t MaxFatSize = 2 * SizeGB;
inline constexpr int64_t MaxFat32Size = 32 * SizeGB;
inline constexpr int64_t MaxNtfsSize = int64_t{1} << 48;
inline constexpr int64_t MaxExFatSize = int64_t{1} << 48;

// The program's own image format: a 4096-byte header area, of which the
// first 128 bytes are read, then the volume or disk content.
inline constexpr uint32_t OwnImageMagic = 0x1D475F3E;
inline constexpr size_t OwnImageHeaderSize = 128;
inline constexpr size_t OwnImageContentSizeOffset = 88;
inline constexpr int64_t OwnImageHeaderAreaSize = 4096;

// The label the engine gets: characters a volume label cannot hold become
// '_', and the text is cut to what the file system keeps (11 bytes for the
// FAT family, 32 for NTFS, nothing for a raw volume). The cut never splits a
// UTF-8 character.
std::string SanitizeVolumeLabel(TFileSystem fileSystem, std::string_view lab);

// The kind whose name equals `name` ignoring ASCII case; "" gives fsRAW.
// False (fileSystem untouched) when no name matches.
bool FileSystemFromName(std::string_view name, TFileSystem& fileSystem);

// The size of the volume or disk an image file holds: the engine's probe for
// a virtual hard disk, the own header's size field, else the file's size less
// the header area. 0 when the size is not known.
int64_t GetImageContentSize(const std::string& fileName);

// Something that can be unmounted.
class TDismountable {
 public:
  virtual ~TDismountable() = default;

  virtual void Unmount(bool force) = 0;
  // The letter followed by ":\".
  virtual std::string GetRootPath() = 0;
  virtual std::string GetMountPath() = 0;
  virtual bool GetMounted() = 0;
};

// How the main window's unmount asks a configured disk to save itself first.
class ISaveableVolume {
 public:
  virtual void Save() = 0;
  virtual bool CanSave() = 0;

 protected:
  ~ISaveableVolume() = default;
};

// One configured RAM disk, platform-neutral.
class TCommonUserVolume : public TDismountable, public ISaveableVolume {
 public:
  int64_t Size = 0;
  bool Mounted = false;
  // Mount the disk at start-up.
  bool Mountable = false;
  bool SaveToImage = false;
  // Empty: the disk has no image.
  std::string ImageFile;
  TFileSystem FileSystem = fsRAW;
  // Folder names created on the disk after mounting.
  std::vector<std::string> Folders;
  // Minutes between automatic saves, when AutoFlush is on.
  int32_t FlushInterval = 0;
  bool AutoFlush = false;
  // Local time of the last completed save to the image; -1.0 while a save
  // runs. Kept by the main window.
  platform::TDateTime LastSaved = 0.0;
  bool Dynamic = false;
  bool Trim = false;
  bool Compression = false;
  // Allocation unit in bytes; 0 = the file system's default.
  int32_t ClusterSize = 0;
  std::string VolumeLabel;
  bool FlushOnSleep = false;
  int32_t NumaNode = 0;
  bool NumaSpecified = false;

  bool GetMounted() override { return Mounted; }
  // The file-system name the system reports for the mounted volume; empty
  // when it cannot be read.
  virtual std::string GetFileSystemName() = 0;
  // Whether `value` starts with the disk's letter (ASCII case ignored).
  virtual bool IsLetter(std::string_view value) = 0;
  virtual void Refresh() = 0;
  virtual void Mount() = 0;
  virtual void Resize(int64_t newSize) = 0;
  virtual void SaveImage() = 0;
  virtual void SaveImageAs(const std::string& path) = 0;
  // The letter followed by ":".
  virtual std::string GetDriveName() = 0;

  // ISaveableVolume
  void Save() override { SaveImage(); }
  bool CanSave() override { return SaveToImage && !ImageFile.empty(); }

  // For a disk with an image, the file system its mounted volume reports
  // when that is one of the five; otherwise the configured one.
  TFileSystem GetEffectiveFileSystem();
  // For a disk with an image, the image's content size when known;
  // otherwise the configured size.
  int64_t GetEffectiveSize();
};

}  // namespace core
