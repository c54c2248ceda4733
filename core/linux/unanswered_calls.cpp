#include "core/linux/unanswered_calls.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf.h"
#include "core/linux/virtual_volume.h"
#include "engine/include/zeplo.h"
#include "engine/include/zeplo_volume_maker.h"

namespace core {

namespace {

std::recursive_mutex gMaking;
std::mutex gRecordsMutex;
std::vector<TUnansweredMount> gRecords;

struct TUnansweredResize {
  char Letter = 0;
  uint64_t FromSize = 0;
  std::chrono::steady_clock::time_point Since;
};
std::vector<TUnansweredResize> gResizes;  // under gRecordsMutex

// The engine's handles, ascending; false when it did not tell.
bool ListHandles(std::vector<uint64_t>& handles) {
  uint64_t* list = nullptr;
  uint32_t count = 0;
  if (!ZeploGetVolumes(&count, &list)) return false;
  handles.assign(list, list + (list ? count : 0));
  ZeploFree(&list);
  std::sort(handles.begin(), handles.end());
  return true;
}

// The path as the engine records a bound image: absolute, its steps plain.
std::string EnginePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

// The engine's facts of a volume that no letter names, as a mount would
// have asked for it.
struct TLetterless {
  uint64_t Handle = 0;
  bool Memory = true;
  uint64_t Size = 0;
  std::string ImageFile;
};

bool Matches(const TUnansweredMount& mount, const TLetterless& volume) {
  if (volume.Handle < mount.FirstHandle || volume.Memory != mount.Memory) return false;
  if (mount.ImageFile.empty()) return volume.ImageFile.empty() && volume.Size == mount.Size;
  return !volume.ImageFile.empty() &&
         (volume.ImageFile == mount.ImageFile || volume.ImageFile == EnginePath(mount.ImageFile));
}

// The volumes without a letter at or above `floor` that this process made;
// false when the engine did not tell. A volume that went between the
// questions is no longer one. Another program's or another user's volume of
// the same kind and size, made meanwhile and not linked yet, is theirs:
// linking it here would tell them of a disk that is not there, and removing
// it would take it from them.
bool ReadLetterless(uint64_t floor, std::vector<TLetterless>& found) {
  std::vector<uint64_t> handles;
  if (!ListHandles(handles)) return false;
  for (uint64_t handle : handles) {
    if (handle < floor) continue;
    VolumeInfo info{};
    if (!ZeploQueryVolumeInformation(handle, &info)) {
      if (ZeploGetErrorCode() == ZEPLO_ERROR_FILE_NOT_FOUND) continue;
      return false;
    }
    if (info.Letter != 0 || (info.Flags & ZEPLO_VOLINFO_CALLERS_OWN) == 0) continue;
    TLetterless volume;
    volume.Handle = handle;
    volume.Memory = (info.Flags & ZEPLO_VOLINFO_MEMORY) != 0;
    volume.Size = info.Size;
    char16_t* image = nullptr;
    if (!ZeploGetImageFilePath(handle, &image)) {
      if (ZeploGetErrorCode() == ZEPLO_ERROR_FILE_NOT_FOUND) continue;
      return false;
    }
    if (image) volume.ImageFile = base::Utf16ToUtf8Lossy(image);
    ZeploFree(&image);
    found.push_back(std::move(volume));
  }
  return true;
}

uint64_t LowestFloor(const std::vector<TUnansweredMount>& records) {
  uint64_t floor = UINT64_MAX;
  for (const TUnansweredMount& r : records) floor = std::min(floor, r.FirstHandle);
  return floor;
}

std::vector<TUnansweredMount> TakeRecords() {
  std::lock_guard lock(gRecordsMutex);
  return std::move(gRecords);
}

void PutBack(std::vector<TUnansweredMount> records) {
  std::lock_guard lock(gRecordsMutex);
  gRecords.insert(gRecords.begin(), std::make_move_iterator(records.begin()),
                  std::make_move_iterator(records.end()));
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockVolumeMaking() {
  return std::unique_lock<std::recursive_mutex>(gMaking);
}

uint64_t NextVolumeHandleFloor(const char* what) {
  std::vector<uint64_t> handles;
  if (!ListHandles(handles)) throw EVolumeError::CreateRead(what);
  return handles.empty() ? 0 : handles.back() + 1;
}

void RecordUnansweredMount(TUnansweredMount mount) {
  std::lock_guard lock(gRecordsMutex);
  gRecords.push_back(std::move(mount));
}

bool UnansweredMountsPending() {
  std::lock_guard lock(gRecordsMutex);
  return !gRecords.empty();
}

void ForgetUnansweredMounts() {
  std::lock_guard lock(gRecordsMutex);
  gRecords.clear();
  gResizes.clear();
}

void RecordUnansweredResize(char letter, uint64_t fromSize) {
  std::lock_guard lock(gRecordsMutex);
  gResizes.push_back({letter, fromSize, std::chrono::steady_clock::now()});
}

bool UnansweredResizesPending() {
  std::lock_guard lock(gRecordsMutex);
  return !gResizes.empty();
}

bool SettleUnansweredResize(char letter, uint64_t handle,
                            const std::function<void(uint64_t size)>& store,
                            std::chrono::steady_clock::time_point now) {
  std::vector<TUnansweredResize> mine;
  {
    std::lock_guard lock(gRecordsMutex);
    auto split =
        std::stable_partition(gResizes.begin(), gResizes.end(),
                              [letter](const TUnansweredResize& r) { return r.Letter != letter; });
    mine.assign(split, gResizes.end());
    gResizes.erase(split, gResizes.end());
  }
  if (mine.empty()) return true;
  auto keep = [&mine] {
    std::lock_guard lock(gRecordsMutex);
    gResizes.insert(gResizes.end(), mine.begin(), mine.end());
  };
  VolumeInfo info{};
  if (handle == 0) return true;  // the disk is not mounted: nothing grew
  if (!ZeploQueryVolumeInformation(handle, &info)) {
    if (ZeploGetErrorCode() == ZEPLO_ERROR_FILE_NOT_FOUND) return true;
    keep();
    return false;
  }
  std::vector<TUnansweredResize> waiting;
  bool stored = false;
  for (const TUnansweredResize& r : mine) {
    if (!stored && info.Size != r.FromSize) {
      try {
        store(info.Size);
      } catch (const EVolumeError&) {
        keep();
        return false;
      }
      stored = true;
    } else if (now - r.Since < kUnansweredMountKept && !stored) {
      waiting.push_back(r);
    }
  }
  mine = std::move(waiting);
  keep();
  return true;
}

TLateVolume FindLateVolume(char letter, uint64_t& handle) {
  auto making = LockVolumeMaking();
  std::vector<TUnansweredMount> records = TakeRecords();
  std::vector<TUnansweredMount> others, mine;
  for (TUnansweredMount& r : records) (r.Letter == letter ? mine : others).push_back(std::move(r));
  PutBack(std::move(others));
  if (mine.empty()) return TLateVolume::None;
  std::vector<TLetterless> letterless;
  if (!ReadLetterless(LowestFloor(mine), letterless)) {
    PutBack(std::move(mine));
    return TLateVolume::NoAnswer;
  }
  // The oldest call's volume first; the others are still looked for.
  for (auto r = mine.begin(); r != mine.end(); ++r) {
    for (const TLetterless& volume : letterless) {
      if (!Matches(*r, volume)) continue;
      handle = volume.Handle;
      mine.erase(r);
      PutBack(std::move(mine));
      return TLateVolume::Found;
    }
  }
  PutBack(std::move(mine));
  return TLateVolume::None;
}

bool SettleUnansweredMounts(const std::function<bool(char letter, uint64_t handle)>& adopt,
                            std::chrono::steady_clock::time_point now) {
  auto making = LockVolumeMaking();
  std::vector<TUnansweredMount> records = TakeRecords();
  if (records.empty()) return true;
  std::vector<TLetterless> letterless;
  if (!ReadLetterless(LowestFloor(records), letterless)) {
    PutBack(std::move(records));
    return false;
  }
  std::vector<TUnansweredMount> waiting;
  for (TUnansweredMount& r : records) {
    auto volume = std::find_if(letterless.begin(), letterless.end(),
                               [&r](const TLetterless& v) { return Matches(r, v); });
    if (volume == letterless.end()) {
      if (now - r.Since < kUnansweredMountKept) waiting.push_back(std::move(r));
      continue;
    }
    const uint64_t handle = volume->Handle;
    letterless.erase(volume);
    bool linked = false;
    try {
      linked = adopt(r.Letter, handle);
    } catch (const EVolumeError&) {
      linked = false;
    }
    // What no letter names holds memory that no row shows: it goes. A
    // removal the engine does not answer is tried again at the next look.
    if (!linked && !ZeploUnmountEx(handle, 1) && ZeploGetErrorCode() != ZEPLO_ERROR_FILE_NOT_FOUND)
      waiting.push_back(std::move(r));
  }
  PutBack(std::move(waiting));
  return true;
}

}  // namespace core
