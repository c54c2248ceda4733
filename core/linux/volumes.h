// The configured RAM disks: TUserVolume is one disk as the engine keeps it in
// its boot-time list, with the memory volume that mounts it; TUserVolumeList
// is the list the main window shows, kept in step with the engine's list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common_volumes.h"
#include "core/linux/virtual_volume.h"
#include "engine/include/zeplo.h"

namespace core {

// How the main window's unmount finds the engine handle of what it unmounts.
class IVolumeHandle {
 public:
  virtual uint64_t GetVolumeHandle() = 0;

 protected:
  ~IVolumeHandle() = default;
};

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };

// A list that owns its disks. OnNotify hears of every item added or deleted,
// a deleted item while it still exists.
template <typename T>
class TCommonVolumeList {
 public:
  using TNotifyEvent = std::function<void(TCommonUserVolume* item, TListNotification action)>;

  virtual ~TCommonVolumeList() {
    // The owner's handler may be gone by now: items go quietly.
    OnNotify = nullptr;
    Clear();
  }

  TNotifyEvent OnNotify;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  T* GetItem(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }
  int32_t IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].get() == item) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Deletes and frees the item at `index`.
  void Delete(int32_t index) {
    std::unique_ptr<T> item = std::move(items_.at(static_cast<size_t>(index)));
    items_.erase(items_.begin() + index);
    Notify(item.get(), lnDeleted);
  }
  void Clear() {
    while (!items_.empty()) Delete(Count() - 1);
  }

  // Appends the item (the list owns it from now on); returns its index.
  virtual int32_t Add(std::unique_ptr<T> item) { return Append(std::move(item)); }
  // Deletes and frees the item; its former index, or -1 when not listed.
  virtual int32_t Remove(T* item) {
    const int32_t index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  // Stores a changed item; `oldLetter` is its letter before the change.
  virtual void Update(T* /*item*/, char /*oldLetter*/) {}
  virtual void DeleteAll() = 0;

 protected:
  int32_t Append(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    Notify(items_.back().get(), lnAdded);
    return Count() - 1;
  }
  virtual void Notify(T* item, TListNotification action) {
    if (OnNotify) OnNotify(item, action);
  }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// One configured RAM disk.
class TUserVolume : public TCommonUserVolume, public IVolumeHandle {
 public:
  TUserVolume();
  // A disk from one entry of the engine's boot-time list; not mounted until
  // Refresh finds it.
  static std::unique_ptr<TUserVolume> CreateFromAutoVolume(const AutoVolumeInfo& entry);

  bool HddEmulation = false;
  // The engine holds the disk (Mounted) but its file system is not mounted
  // on its letter: the mount failed, and the engine tries it again. Nothing
  // on the disk can be reached meanwhile.
  bool AwaitsMount = false;
  // Upper case when set through SetLetter.
  char Letter = 0;
  std::unique_ptr<TMemoryVolume> MemoryVolume;

  // TDismountable, TCommonUserVolume
  void Unmount(bool force) override;
  std::string GetRootPath() override;
  std::string GetMountPath() override;
  std::string GetFileSystemName() override;
  bool IsLetter(std::string_view value) override;
  void Refresh() override;
  void Mount() override;
  void Resize(int64_t newSize) override;
  void SaveImage() override;
  void SaveImageAs(const std::string& path) override;
  std::string GetDriveName() override;

  // IVolumeHandle
  uint64_t GetVolumeHandle() override;

  // Mounts the disk on the engine's letterless volume `handle`, which an
  // earlier mount of it made after its caller had stopped waiting.
  void AdoptLateMount(uint64_t handle);

  // Memory the engine holds for the mounted disk; 0 when not mounted.
  int64_t GetAllocatedBytes();
  // Stores `c` upper-cased (ASCII letters).
  void SetLetter(char c);
  // After the engine reported changed volumes.
  void Update();
  uint32_t GetFormatWord() const;
  // 1 with compression, else 0.
  uint32_t GetCompressFlag() const;

 private:
  // The engine volume's fields from the disk's.
  void PrepareMemoryVolume();
  // What follows the volume's link: its properties, folders and saves.
  void FinishDiskMount();
};

// Stores the disk in the engine's boot-time list under its letter.
void StoreAutoVolume(const TUserVolume& item);
// Deletes the engine's boot-time entry of `letter`.
void DeleteAutoVolume(char letter);

class TUserVolumeList : public TCommonVolumeList<TUserVolume> {
 public:
  // Stores the disk in the engine's boot-time list, then appends it; when
  // the engine refuses, the list is unchanged.
  int32_t Add(std::unique_ptr<TUserVolume> item) override;
  // Deletes the engine's entry of the disk's letter, then the item.
  int32_t Remove(TUserVolume* item) override;
  // Stores the item again; when its letter changed, the old letter's entry
  // goes once the new one is stored.
  void Update(TUserVolume* item, char oldLetter) override;
  // Empties the engine's boot-time list; the list itself is not touched.
  void DeleteAll() override;

  // Appends one disk per boot-time entry (the list is not cleared first).
  void LoadFromEngine();
  // One disk per boot-time entry, in the engine's order; false when the
  // engine did not tell the list (its error code tells why).
  static bool ReadEngineList(std::vector<std::unique_ptr<TUserVolume>>& disks);
  // Appends a disk that the engine's boot-time list holds already.
  int32_t AddStored(std::unique_ptr<TUserVolume> item) { return Append(std::move(item)); }
  // Deletes a disk whose boot-time entry is gone already.
  int32_t RemoveStored(TUserVolume* item) { return TCommonVolumeList::Remove(item); }
  // Replaces every disk by `disks`, which the engine's list holds.
  void Replace(std::vector<std::unique_ptr<TUserVolume>> disks);
  void RefreshAll();
  // Saves every mounted disk that saves to its image, and unmounts it
  // (forced), in list order.
  void SaveAndUnmountAll();
  int32_t GetMountedCount() const;
  bool IsMemoryVolumeLetter(char c) const;
};

}  // namespace core
