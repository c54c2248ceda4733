// The configured disks as a JSON file: written by Export Disks, read back by
// Import Disks (on this computer or another one).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/linux/volumes.h"

namespace gui {

// Writes every disk of `volumes` to `fileName` (compact JSON, replaced).
void ExportDisks(const core::TUserVolumeList& volumes, const std::string& fileName);

// Reads the disks of `fileName` into new objects appended to `list`. The
// whole file is refused (an exception, `list` keeping what was appended) when
// it is not a disk list of this system, a member is missing or of the wrong
// type, a file system is unknown, or an entry could not be stored as given:
// an empty or non-letter drive letter, a letter another entry uses, a size of
// 0 or one too large in bytes, a folder name with characters no file name
// may hold or one that leaves the disk.
void ImportDisks(const std::string& fileName,
                 std::vector<std::unique_ptr<core::TUserVolume>>& list);

}  // namespace gui
