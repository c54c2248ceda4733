// The exported functions of libzeplo.so, but for the boot-time list
// (boot_list.cpp): each checks its arguments, takes the engine lock through a
// transaction and leaves the work to the volume operations.
#include "engine/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/c_handle.h"
#include "base/utf.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/images.h"
#include "engine/mounts.h"
#include "engine/notifier.h"
#include "engine/statistics.h"
#include "engine/sys_util.h"
#include "engine/volume_operations.h"
#include "system/process.h"

namespace engine {

namespace {

thread_local uint32_t tLastError = 0;

std::mutex gBlocksMutex;
std::unordered_map<const void*, std::unique_ptr<Block>> gBlocks;
// Entry pointer -> (block, index) for the entries of live blocks.
std::unordered_map<const void*, std::pair<Block*, size_t>> gEntries;

}  // namespace

void* HandOut(std::unique_ptr<Block> block, void* key) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  const std::vector<const void*> entries = block->Entries();
  for (size_t i = 0; i < entries.size(); ++i) gEntries[entries[i]] = {block.get(), i};
  gBlocks[key] = std::move(block);
  return key;
}

std::unique_lock<std::mutex> LockHandedOut() {
  return std::unique_lock<std::mutex>(gBlocksMutex);
}

Block* FindEntry(const void* entry, size_t* index) {
  auto it = gEntries.find(entry);
  if (it == gEntries.end()) return nullptr;
  if (index) *index = it->second.second;
  return it->second.first;
}

// ---- Conversions at the boundary.

std::string PathArg(const char16_t* path) {
  if (path == nullptr || *path == 0) Fail(87, "a path is required");
  const auto utf8 = base::Utf16ToUtf8(std::u16string_view(path));
  if (!utf8) Fail(87, "the path is not valid UTF-16");
  return sys::AbsolutePath(*utf8);
}

std::u16string ToUtf16(const std::string& utf8) {
  return base::Utf8ToUtf16Lossy(utf8);
}

char16_t LetterArg(char16_t c) {
  const char16_t u = base::ToAsciiUpper(c);
  if (!base::IsAsciiUpper(u)) Fail(87, "a drive letter must be A-Z");
  return u;
}

void RequireManage(const State& s) {
  if (!IsAdministrator(s) && s.allowStandardUsers == 0) {
    Fail(5, "only administrators may manage volumes");
  }
}

void RequireAdmin(const State& s) {
  if (!IsAdministrator(s)) Fail(5, "only administrators may do this");
}

Volume& VolumeArg(State& s, uint64_t handle) {
  Volume* v = s.FindVolume(handle);
  if (!v) Fail(6, "no volume has handle " + std::to_string(handle));
  return *v;
}

std::string Utf8Arg(const char16_t* text) {
  const auto utf8 = base::Utf16ToUtf8(std::u16string_view(text));
  if (!utf8) Fail(87, "text is not valid UTF-16");
  return *utf8;
}

void SetLastError(uint32_t code) {
  tLastError = code;
}
uint32_t LastError() {
  return tLastError;
}

bool IsAdministrator(const State& state) {
  if (state.adminOverride >= 0) return state.adminOverride != 0;
  return ::geteuid() == 0;
}

void CheckInjectedFault(const char* function) {
  {
    // Most calls find no fault: a shared look lets readers run side by side.
    Transaction look(false);
    bool injected = false;
    for (const Fault& f : look.state().faults) injected = injected || f.function == function;
    if (!injected && !look.NeedsExclusive()) return;
  }
  Transaction t;
  State& s = t.state();
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->function != function) continue;
    const uint32_t code = it->code;
    if (it->remaining == 1) {
      s.faults.erase(it);
    } else if (it->remaining > 1) {
      --it->remaining;
    }
    t.MarkDirty();
    t.Commit();
    Fail(code, std::string("injected failure of ") + function);
  }
  t.Commit();  // a fresh root is written once
}

std::string LetterFolder(char16_t letter) {
  return DrivesDir() + "/" + std::string(1, static_cast<char>(letter));
}

bool LetterFolderTaken(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno != ENOENT;
  if (!S_ISDIR(st.st_mode)) return true;
  const std::string real = RealFolder(folder);
  if (IsMountPoint(real)) return true;
  const base::CHandle<DIR, &::closedir> dir(::opendir(real.c_str()));
  if (!dir) return true;
  while (const dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return true;
  }
  return false;
}

std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

}  // namespace engine

using namespace engine;

extern "C" {

ZeploBool ZeploInitialize(ZeploNotifyProc notify) {
  return Guard("ZeploInitialize", [&] {
    Transaction t;
    if (!t.state().installed) Fail(1060, "the engine is not installed");
    t.Commit();
    Notifier::Instance().Start(notify, t.root(), t.state().eventSeq);
  });
}

ZeploBool ZeploFree(void* pointerAddress) {
  if (!pointerAddress) {
    SetLastError(87);
    return 0;
  }
  void*& p = *static_cast<void**>(pointerAddress);
  if (!p) return 1;
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    auto it = gBlocks.find(p);
    if (it == gBlocks.end()) {
      SetLastError(87);
      return 0;
    }
    block = std::move(it->second);
    gBlocks.erase(it);
    for (const void* entry : block->Entries()) gEntries.erase(entry);
  }
  p = nullptr;
  return 1;
}

uint32_t ZeploGetErrorCode(void) {
  return LastError();
}

char16_t ZeploLetterToUpper(char16_t c) {
  return base::ToAsciiUpper(c);
}

ZeploBool ZeploIsLetterUsed(char16_t letter) {
  ZeploBool used = 0;
  Guard("ZeploIsLetterUsed", [&] {
    const char16_t l = base::ToAsciiUpper(letter);
    Transaction t(false);
    State& s = t.state();
    used = s.IsSystemLetter(l) || s.FindByLetter(l) != nullptr ||
           (base::IsAsciiUpper(l) && s.limits.fuse && MountingEnabled() &&
            LetterFolderTaken(LetterFolder(l)));
    t.Commit();
  });
  return used;
}

ZeploBool ZeploIsMemoryVolume(char16_t letter) {
  ZeploBool memory = 0;
  Guard("ZeploIsMemoryVolume", [&] {
    Transaction t(false);
    const Volume* v = t.state().FindByLetter(base::ToAsciiUpper(letter));
    memory = v && v->memory;
    t.Commit();
  });
  return memory;
}

ZeploBool ZeploFindVolumeByLetter(char16_t letter, uint64_t* handle) {
  return Guard("ZeploFindVolumeByLetter", [&] {
    if (!handle) Fail(87, "no place for the handle");
    const char16_t l = LetterArg(letter);
    Transaction t(false);
    const Volume* v = t.state().FindByLetter(l);
    t.Commit();
    if (!v) Fail(2, "no volume on that letter");
    *handle = v->handle;
  });
}

ZeploBool ZeploGetVolumes(uint32_t* count, uint64_t** handles) {
  return Guard("ZeploGetVolumes", [&] {
    if (!count || !handles) Fail(87, "no place for the volumes");
    Transaction t(false);
    t.Commit();
    auto array = std::make_unique<HandleArray>();
    for (const auto& v : t.state().volumes) array->handles.push_back(v.handle);
    *count = static_cast<uint32_t>(array->handles.size());
    if (array->handles.empty()) {
      *handles = nullptr;
      return;
    }
    void* key = array->handles.data();
    *handles = static_cast<uint64_t*>(HandOut(std::move(array), key));
  });
}

ZeploBool ZeploQueryVolumeInformation(uint64_t handle, VolumeInfo* info) {
  return Guard("ZeploQueryVolumeInformation", [&] {
    if (!info) Fail(87, "no volume information record");
    Transaction t(false);
    t.Commit();
    FillVolumeInfo(VolumeArg(t.state(), handle), info);
  });
}

ZeploBool ZeploGetImageFilePath(uint64_t handle, char16_t** path) {
  return Guard("ZeploGetImageFilePath", [&] {
    if (!path) Fail(87, "no place for the path");
    Transaction t(false);
    t.Commit();
    const Volume& v = VolumeArg(t.state(), handle);
    if (v.image.empty()) {
      *path = nullptr;
      return;
    }
    auto text = std::make_unique<Utf16String>();
    text->text = ToUtf16(v.image);
    void* key = text->text.data();
    *path = static_cast<char16_t*>(HandOut(std::move(text), key));
  });
}

ZeploBool ZeploCreateMemoryVolumeEx(uint64_t size, const char16_t* imagePath, uint32_t flags,
                                    uint32_t numaNode, uint32_t formatWord, uint32_t compress,
                                    const char* label, MountResult* result) {
  return Guard("ZeploCreateMemoryVolumeEx", [&] {
    CreateMemoryVolume(size, imagePath, flags, numaNode, formatWord, compress, label, result);
  });
}

ZeploBool ZeploMountImage(const char16_t* path, uint32_t flags, MountResult* result) {
  return Guard("ZeploMountImage", [&] { MountImageFile(path, flags, result); });
}

ZeploBool ZeploCreateLink(uint64_t handle, uint32_t mode, char16_t letter, uint32_t reserved) {
  return Guard("ZeploCreateLink", [&] {
    if (reserved != 0) Fail(87, "the fourth argument must be 0");
    const char16_t l = LetterArg(letter);
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    if (v.letter == l) {
      t.Commit();
      return;
    }
    if (s.IsSystemLetter(l) || s.FindByLetter(l)) Fail(183, "the letter is in use");
    const bool mounting = s.limits.fuse && MountingEnabled();
    const std::string folder = LetterFolder(l);
    if (mounting && LetterFolderTaken(folder)) Fail(183, folder + " is in use");
    if (v.letter) {
      WaitForDriver(UnmountFromLetter(v, false), kDriverWaitSeconds);
      if (!v.mountDir.empty()) ::rmdir(v.mountDir.c_str());
    }
    v.letter = l;
    v.linkMode = mode;
    v.mountDir.clear();
    // Only a file system that is mounted gets a folder, so that nothing is
    // ever written to a folder that merely stands where the disk should be;
    // with the driver switched off (a test setting) the folder stands in.
    const bool formatted = (v.formatWord & ZEPLO_FORMAT_FS_MASK) != 0;
    if (MountingEnabled() && (formatted || !s.limits.fuse)) {
      const bool made = !FileExists(folder);
      MakeDirs(folder, 0755);
      v.mountDir = RealFolder(folder);
      try {
        MountOnLetter(s, v);
      } catch (...) {
        if (made) ::rmdir(folder.c_str());
        throw;
      }
      TestPausePoint("mount");
    }
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploUnmount(uint64_t handle, uint8_t force) {
  return Guard("ZeploUnmount", [&] {
    Transaction t;
    RequireManage(t.state());
    RemoveVolume(t, handle, force != 0);
  });
}

ZeploBool ZeploUnmountEx(uint64_t handle, uint8_t force) {
  return Guard("ZeploUnmountEx", [&] {
    Transaction t;
    RequireManage(t.state());
    RemoveVolume(t, handle, force != 0);
  });
}

ZeploBool ZeploSaveImage(uint64_t handle, uint32_t mode) {
  return Guard("ZeploSaveImage", [&] { SaveWithEvents(handle, nullptr, mode, ZEPLO_SAVE_OWN); });
}

ZeploBool ZeploSaveImageEx(uint64_t handle, uint32_t kind, const char16_t* path) {
  return Guard("ZeploSaveImageEx", [&] {
    if (kind != ZEPLO_SAVE_OWN && kind != ZEPLO_SAVE_VHDX) {
      Fail(87, "unknown image kind " + std::to_string(kind));
    }
    const std::string target = PathArg(path);
    SaveWithEvents(handle, &target, 0, kind);
  });
}

ZeploBool ZeploResizeVolume(uint64_t handle, uint64_t newSize, uint64_t* resultingSize) {
  return Guard("ZeploResizeVolume", [&] { Resize(handle, newSize, resultingSize); });
}

ZeploBool ZeploSetProperties(uint64_t handle, uint32_t set, uint32_t clear) {
  return Guard("ZeploSetProperties", [&] {
    if ((set | clear) & ~ZEPLO_PROPERTY_SAVE_TO_IMAGE) Fail(87, "unknown property bits");
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    v.properties = (v.properties | set) & ~clear;
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploSetFlushState(uint64_t handle, uint32_t seconds, uint32_t mode) {
  return Guard("ZeploSetFlushState", [&] {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    if (v.image.empty()) Fail(87, "the volume has no image to save to");
    v.flushSeconds = seconds;
    v.flushMode = mode;
    t.Changed();
    t.Commit();
    Notifier::Instance().SetFlush(handle, seconds, mode);
  });
}

ZeploBool ZeploProbeImage(const char16_t* path, ProbeInfo* info) {
  return Guard("ZeploProbeImage", [&] {
    if (!info) Fail(87, "no probe record");
    const std::string p = PathArg(path);
    Fd fd = OpenImageFile(p, O_RDONLY);
    const OpenedImage oi = OpenImage(fd.get());
    *info = ProbeInfo{};
    // Recognised: a virtual hard disk the engine can load as a volume.
    info->Recognised = oi.status == 0 ? oi.layout.format : 0;
    info->ImageStatus = oi.status;
    info->ContentSize = oi.layout.contentSize;
  });
}

ZeploBool ZeploCreateImage(const char16_t* path, uint8_t option, uint32_t kind, uint64_t size,
                           uint32_t formatWord, const char* label) {
  (void)option;  // 1 from voldesk, 0 from voladm: no difference here
  return Guard("ZeploCreateImage", [&] {
    if (kind != ZEPLO_IMAGE_VOLUME && kind != ZEPLO_IMAGE_HARD_DISK && kind != ZEPLO_IMAGE_VHDX) {
      Fail(87, "unknown image kind " + std::to_string(kind));
    }
    const std::string p = PathArg(path);
    if (kind == ZEPLO_IMAGE_VHDX) {
      CreateVhdxImage(p, size, formatWord, label ? label : "");
      return;
    }
    const bool hdd = kind == ZEPLO_IMAGE_HARD_DISK;
    CheckFormat(formatWord, 0, size, hdd);
    if (FileExists(p)) Fail(183, p + " exists already");
    if (!FileExists(ParentOf(p))) Fail(3, "the folder of " + p + " does not exist");
    const std::string scratch = RamDir();
    MakeDirs(scratch, 0700);
    const std::string fitted = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label ? label : "");
    CreateOwnImage(p, size, hdd, formatWord, fitted, scratch);
  });
}

ZeploBool ZeploGetSettings(EngineSettings* settings) {
  return Guard("ZeploGetSettings", [&] {
    if (!settings) Fail(87, "no settings record");
    Transaction t(false);
    t.Commit();
    settings->AllowStandardUsers = t.state().allowStandardUsers;
  });
}

ZeploBool ZeploSetSettings(const EngineSettings* settings) {
  return Guard("ZeploSetSettings", [&] {
    if (!settings) Fail(87, "no settings record");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    s.allowStandardUsers = settings->AllowStandardUsers != 0 ? 1 : 0;
    t.Changed();
    t.Commit();
  });
}

ZeploBool ZeploInstallEngine(const char16_t* infPath, uint8_t flags, uint32_t* rebootNeeded) {
  (void)flags;
  return Guard("ZeploInstallEngine", [&] {
    const std::string p = PathArg(infPath);
    if (!base::EndsWithNoCase(p, ".inf")) Fail(87, "not a setup-information file: " + p);
    if (!FileExists(p)) Fail(2, p + " does not exist");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    s.installed = true;
    s.infPath = p;
    t.Changed();
    t.Commit();
    // The service's statistics keys; an engine that may not write the
    // machine hive keeps no statistics.
    CreateStatisticsKeys();
    if (rebootNeeded) *rebootNeeded = 0;
  });
}

ZeploBool ZeploUninstallEngine(const char16_t* infPath) {
  return Guard("ZeploUninstallEngine", [&] {
    const std::string p = PathArg(infPath);
    if (!base::EndsWithNoCase(p, ".inf")) Fail(87, "not a setup-information file: " + p);
    if (!FileExists(p)) Fail(2, p + " does not exist");
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    if (!s.volumes.empty()) Fail(32, "volumes are still mounted");
    s.installed = false;
    s.infPath = p;
    t.Changed();
    t.Commit();
  });
}

}  // extern "C"
