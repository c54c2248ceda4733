// The volumes the engine has open right now, whoever opened them: RAM disks
// and images served directly from their files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common_volumes.h"
#include "core/linux/volumes.h"
#include "engine/include/zeplo.h"

namespace core {

// One open volume with the engine's record of it.
class TOpenVolume : public TDismountable, public IVolumeHandle {
 public:
  // Queries the engine; raises EVolumeError when it cannot.
  explicit TOpenVolume(uint64_t handle);

  VolumeInfo Info{};

  void Unmount(bool force) override;
  std::string GetRootPath() override;
  std::string GetMountPath() override;
  bool GetMounted() override { return true; }
  uint64_t GetVolumeHandle() override { return GetHandle(); }

  char GetLetter() const;
  uint64_t GetHandle() const;
  // A RAM disk rather than an image served from its file.
  bool IsMemoryBacked() const;
  // The bound image's path; empty when there is none.
  std::string GetImageFileName() const;
  // The file-system name the system reports for the root; empty on failure.
  std::string GetFileSystemName();
};

class TOpenVolumeList {
 public:
  // Enumerates at once; raises EVolumeError when the engine cannot list its
  // volumes. A volume closed while the list is made is left out.
  explicit TOpenVolumeList(uint8_t filter);

  // 0 all open volumes, 1 RAM disks only, 2 images served from their files
  // only.
  uint8_t Filter;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TOpenVolume* GetItem(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }
  // Empties the list and enumerates again with the same filter.
  void Refresh();

 private:
  void Enumerate();
  bool Admits(const TOpenVolume& volume) const;

  std::vector<std::unique_ptr<TOpenVolume>> items_;
};

}  // namespace core
