// Drive letters on this machine: the logical-drive mask, the volume
// information and free space of "X:\", and the mapping of "X:\path" to the
// folder of the letter, all answered from the engine's drive table. A system
// letter (C by default) is the root folder "/"; an engine volume's letter is
// its folder under the engine's drives folder.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Bit n set when letter 'A' + n is in use (bit 0 = 'A'); 0 when the engine
// cannot be asked.
uint32_t GetLogicalDrives();

// The letter of a drive path: "X:" alone or followed by '\' or '/' (either
// case); 0 for any other path.
char DriveLetterOf(const std::string& path);

// "X:\a\b" becomes the letter's folder followed by "/a/b" (backslashes
// after the drive become '/'); a path without a drive letter is returned
// unchanged.
std::string MapDrivePath(const std::string& path);
// As above, but false when `path` names a drive the engine did not tell
// about (it refused, or did not answer: its error code says which);
// `mapped` is then the path unchanged.
bool MapDrivePath(const std::string& path, std::string& mapped);

// Volume label and file-system name ("NTFS", "FAT32", "exFAT", "FAT"; the
// type of the root file system for a system letter) of the drive of
// `rootPath` ("X:\"). False for a free letter, an unformatted volume or a
// path without a drive letter; the outputs are then untouched.
bool GetVolumeInformation(const std::string& rootPath, std::string& volumeName,
                          std::string& fileSystemName);
// The same from the same one question to the engine, and in `awaitsMount`
// whether the volume's file system belongs on its letter but is not mounted
// there: its mount failed (a driver that died and could not be started
// again), and the engine tries it again.
bool GetVolumeInformation(const std::string& rootPath, std::string& volumeName,
                          std::string& fileSystemName, bool& awaitsMount);

// Free bytes available to the caller and total bytes of the volume that
// holds `path` (a drive path or a path of this machine). An engine volume
// whose file system is mounted answers from that file system, one that is not
// from its size less the memory it holds. False (outputs untouched) when the
// volume cannot be asked.
bool GetDiskFreeSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes);

}  // namespace platform
