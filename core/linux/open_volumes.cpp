#include "core/linux/open_volumes.h"

#include "base/utf.h"
#include "core/linux/virtual_volume.h"
#include "platform/drives.h"

namespace core {

// ---------------------------------------------------------------------------
// TOpenVolume

TOpenVolume::TOpenVolume(uint64_t handle) {
  if (!ZeploQueryVolumeInformation(handle, &Info)) {
    throw EVolumeError::CreateRead("Querying volume information failed");
  }
}

void TOpenVolume::Unmount(bool force) {
  if (!ZeploUnmount(GetHandle(), force ? 1 : 0)) {
    throw EVolumeError::Create("Unmounting volume failed");
  }
}

std::string TOpenVolume::GetRootPath() {
  return std::string(1, GetLetter()) + ":\\";
}

std::string TOpenVolume::GetMountPath() {
  return GetRootPath();
}

char TOpenVolume::GetLetter() const {
  return static_cast<char>(Info.Letter);
}

uint64_t TOpenVolume::GetHandle() const {
  return Info.Handle;
}

bool TOpenVolume::IsMemoryBacked() const {
  return (Info.Flags & ZEPLO_VOLINFO_MEMORY) != 0;
}

std::string TOpenVolume::GetImageFileName() const {
  char16_t* path = nullptr;
  if (!ZeploGetImageFilePath(GetHandle(), &path) || path == nullptr) return {};
  std::string result = base::Utf16ToUtf8Lossy(path);
  ZeploFree(&path);
  return result;
}

std::string TOpenVolume::GetFileSystemName() {
  std::string volumeName, fileSystemName;
  if (!platform::GetVolumeInformation(GetRootPath(), volumeName, fileSystemName)) return {};
  return fileSystemName;
}

// ---------------------------------------------------------------------------
// TOpenVolumeList

TOpenVolumeList::TOpenVolumeList(uint8_t filter) : Filter(filter) {
  Enumerate();
}

void TOpenVolumeList::Refresh() {
  items_.clear();
  Enumerate();
}

bool TOpenVolumeList::Admits(const TOpenVolume& volume) const {
  switch (Filter) {
    case 1:
      return volume.IsMemoryBacked();
    case 2:
      return !volume.IsMemoryBacked();
    default:
      return true;
  }
}

void TOpenVolumeList::Enumerate() {
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  if (!ZeploGetVolumes(&count, &handles)) {
    throw EVolumeError::CreateRead("Enumerating open volumes failed");
  }
  struct THandles {
    uint64_t*& Array;
    ~THandles() { ZeploFree(&Array); }
  } release{handles};
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<TOpenVolume> volume;
    try {
      volume = std::make_unique<TOpenVolume>(handles[i]);
    } catch (const EVolumeError& error) {
      // Closed by another process since the engine listed it.
      if (error.ErrorCode == ZEPLO_ERROR_INVALID_HANDLE) continue;
      throw;
    }
    if (Admits(*volume)) items_.push_back(std::move(volume));
  }
}

}  // namespace core
