// The platform-neutral base of the disk model: file-system kinds, their names
// and the size limits every size check uses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace core
