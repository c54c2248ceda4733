#include "core/common_volumes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/ascii.h"
#include "base/byte_order.h"
#include "core/linux/images.h"
#include "core/linux/virtual_volume.h"
#include "platform/os_util.h"

namespace core {

namespace {

bool IsLabelDelimiter(char c) {
  return std::strchr("\"+,./:;<=>?[\\]|", c) != nullptr && c != '\0';
}

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The content size recorded in an own-format header; 0 when the file cannot
// be read, is too short or is not in the own format.
int64_t OwnHeaderContentSize(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char header[OwnImageHeaderSize];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < sizeof header || base::GetLe32(header) != OwnImageMagic) return 0;
  return static_cast<int64_t>(base::GetLe64(header + OwnImageContentSizeOffset));
}

}  // namespace

std::string SanitizeVolumeLabel(TFileSystem fileSystem, std::string_view lab) {
  size_t limit;
  switch (fileSystem) {
    case fsFAT:
    case fsFAT32:
    case fsExFAT:
      limit = 11;
      break;
    case fsNTFS:
      limit = 32;
      break;
    default:
      return {};
  }
  std::string result(lab);
  for (char& c : result) {
    if (IsLabelDelimiter(c)) c = '_';
  }
  if (result.size() > limit) {
    // A multi-byte character that straddles the limit goes as a whole.
    size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && IsUtf8Continuation(result[cut]); ++back) --cut;
    if (IsUtf8Continuation(result[cut])) cut = limit;  // not UTF-8 at all: cut by bytes
    result.resize(cut);
  }
  return result;
}

bool FileSystemFromName(std::string_view name, TFileSystem& fileSystem) {
  for (size_t i = 0; i < FileSystemNames.size(); ++i) {
    const std::string_view candidate = FileSystemNames[i];
    if (base::SameTextAscii(candidate, name)) {
      fileSystem = static_cast<TFileSystem>(i);
      return true;
    }
  }
  return false;
}

int64_t GetImageContentSize(const std::string& fileName) {
  ProbeInfo info;
  if (ProbeImageFile(fileName, info)) return static_cast<int64_t>(info.ContentSize);
  // A virtual hard disk the engine cannot open has no size we could trust.
  if (IsVirtualDiskFileName(fileName) && info.ImageStatus == 7) return 0;

  int64_t result = OwnHeaderContentSize(fileName);
  if (result == 0) {
    platform::TDateTime created, modified;
    int64_t size = 0;
    if (platform::OSUtilInstance()->GetFileInfo(fileName, created, modified, size) &&
        size > OwnImageHeaderAreaSize) {
      result = size - OwnImageHeaderAreaSize;
    }
  }
  return result;
}

TFileSystem TCommonUserVolume::GetEffectiveFileSystem() {
  if (ImageFile.empty()) return FileSystem;
  TFileSystem reported;
  if (FileSystemFromName(GetFileSystemName(), reported)) return reported;
  return FileSystem;
}

int64_t TCommonUserVolume::GetEffectiveSize() {
  if (!ImageFile.empty()) {
    const int64_t contentSize = GetImageContentSize(ImageFile);
    if (contentSize != 0) return contentSize;
  }
  return Size;
}

}  // namespace core
