#include "platform/drives.h"

#include <mntent.h>
#include <sys/statvfs.h>

#include "base/ascii.h"
#include "engine/include/zeplo_drives.h"

namespace platform {

namespace {

bool QueryDrive(char letter, ZeploDriveInfo& info) {
  return letter != 0 && ZeploDrivesQuery(static_cast<char16_t>(letter), &info) != 0;
}

bool StatSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return false;
  freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return true;
}

// The type of the file system mounted on "/" (the last entry wins, as later
// mounts cover earlier ones).
std::string RootFileSystemType() {
  std::string type;
  FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (!table) return type;
  struct mntent entry;
  char buf[4096];
  while (::getmntent_r(table, &entry, buf, sizeof buf)) {
    if (std::string(entry.mnt_dir) == "/") type = entry.mnt_type;
  }
  ::endmntent(table);
  return type;
}

}  // namespace

uint32_t GetLogicalDrives() {
  return ZeploDrivesGetMask();
}

char DriveLetterOf(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  const char c = base::ToAsciiUpper(path[0]);
  if (!base::IsAsciiUpper(c)) return 0;
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return 0;
  return c;
}

std::string MapDrivePath(const std::string& path) {
  std::string mapped;
  MapDrivePath(path, mapped);
  return mapped;
}

bool MapDrivePath(const std::string& path, std::string& mapped) {
  mapped = path;
  const char letter = DriveLetterOf(path);
  if (letter == 0) return true;
  ZeploDriveInfo info;
  if (!QueryDrive(letter, info)) return false;
  const std::string folder = info.Folder;
  std::string rest = path.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  const size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) {
    mapped = folder;
    return true;
  }
  rest.erase(0, start);
  mapped = folder == "/" ? "/" + rest : folder + "/" + rest;
  return true;
}

bool GetVolumeInformation(const std::string& rootPath, std::string& volumeName,
                          std::string& fileSystemName) {
  bool awaitsMount = false;
  return GetVolumeInformation(rootPath, volumeName, fileSystemName, awaitsMount);
}

bool GetVolumeInformation(const std::string& rootPath, std::string& volumeName,
                          std::string& fileSystemName, bool& awaitsMount) {
  awaitsMount = false;
  ZeploDriveInfo info;
  if (!QueryDrive(DriveLetterOf(rootPath), info)) return false;
  if (info.Kind == ZEPLO_DRIVE_SYSTEM) {
    const std::string type = RootFileSystemType();
    if (type.empty()) return false;
    volumeName.clear();
    fileSystemName = type;
    return true;
  }
  // A free letter has no volume; an unformatted one is not readable.
  if (info.Kind != ZEPLO_DRIVE_VOLUME || info.FileSystem[0] == '\0') return false;
  volumeName = info.Label;
  fileSystemName = info.FileSystem;
  awaitsMount = info.AwaitsMount != 0;
  return true;
}

bool GetDiskFreeSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) {
  const char letter = DriveLetterOf(path);
  if (letter == 0) return StatSpace(path, freeBytes, totalBytes);
  ZeploDriveInfo info;
  if (!QueryDrive(letter, info) || info.Kind == ZEPLO_DRIVE_NONE) return false;
  if (info.Mounted) {
    uint64_t statFree = 0, statTotal = 0;
    if (!StatSpace(info.Folder, statFree, statTotal)) return false;
    // Some FUSE drivers (fusefat) answer with zeros: the file system's own
    // counts tell then.
    if (statTotal != 0 ||
        ZeploDrivesQuerySpace(static_cast<char16_t>(letter), &statTotal, &statFree)) {
      freeBytes = statFree;
      totalBytes = statTotal;
      return true;
    }
  }
  totalBytes = info.Size;
  freeBytes = info.Size - std::min(info.Size, info.AllocatedBytes);
  return true;
}

}  // namespace platform
