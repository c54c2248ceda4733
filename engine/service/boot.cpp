#include "engine/service/boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/fd.h"
#include "engine/file_system_step.h"
#include "engine/file_worker.h"
#include "engine/images.h"
#include "engine/service/unit.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "engine/volume_operations.h"
#include "system/process.h"

namespace engine::service {

namespace {

// Makes the entry's folders inside the disk on the letter's folder, as the
// entry's owner, one folder at a time from a descriptor of the disk and
// never through a link (a disk's content may be another user's, who could
// otherwise point root's folders anywhere): no "." or ".." steps, and a
// folder that cannot be made is skipped (as the programs do).
void MakeEntryFolders(const AutoVolume& a, const Identity& owner) {
  MakeDirs(DrivesDir(), 0755);
  const Fd drives(::open(DrivesDir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!drives.valid()) return;
  const std::string letter = LetterText(a.letter);
  // Without a mounted file system (a test setting) the folder stands in.
  ::mkdirat(drives.get(), letter.c_str(), 0755);
  const Fd disk(
      ::openat(drives.get(), letter.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!disk.valid()) return;
  AsUser as(owner);
  for (const auto& f : a.folders) {
    std::vector<std::string> steps;
    std::string name = f;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    bool inside = true;
    for (size_t start = 0; start <= name.size();) {
      size_t slash = name.find('/', start);
      if (slash == std::string::npos) slash = name.size();
      const std::string step = name.substr(start, slash - start);
      inside = inside && step != "." && step != "..";
      if (!step.empty()) steps.push_back(step);
      start = slash + 1;
    }
    if (!inside || steps.empty()) continue;
    Fd at(::fcntl(disk.get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& step : steps) {
      if (::mkdirat(at.get(), step.c_str(), 0755) != 0 && errno != EEXIST) break;
      at = Fd(::openat(at.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!at.valid()) break;
    }
  }
}

// Mounts one entry; "" when it worked, else the line that says why not.
std::string MountEntry(const AutoVolume& a) {
  const std::string letter = LetterText(a.letter);
  const bool hdd = (a.flags & ZEPLO_AUTO_HDD_BIT) != 0;
  uint32_t flags = ZEPLO_VOLUME_MEMORY | (a.flags & (ZEPLO_VOLUME_FLAG4 | ZEPLO_VOLUME_NUMA |
                                                     ZEPLO_VOLUME_DYNAMIC | ZEPLO_VOLUME_TRIM));
  if (hdd) flags |= ZEPLO_VOLUME_HDD | (a.hasImage ? 0 : ZEPLO_VOLUME_HDD_NO_IMAGE);
  MountResult r{};
  char text[160];
  try {
    const Identity owner = StoredIdentity(a.owner);
    if (a.hasImage) {
      // The image lies in its owner's folders, which may not answer: a
      // worker opens it as its owner.
      wire::FileArg image;
      image.path = a.image;
      image.state = a.image.empty() ? wire::FileArg::kFailed : wire::FileArg::kOpened;
      image.error = a.image.empty() ? EINVAL : 0;
      CreateMemoryVolume(0, image, owner, flags, a.numaNode, 0, 0, "", &r, true);
    } else {
      wire::FileArg none;
      const uint32_t compress = (a.flags & ZEPLO_AUTO_COMPRESSION) ? 1 : 0;
      CreateMemoryVolume(a.size, none, owner, flags, a.numaNode, a.formatWord, compress, a.label,
                         &r);
    }
  } catch (const EngineError& e) {
    std::snprintf(text, sizeof text, "%s: mount failed (error %u)", letter.c_str(), e.code());
    LogFailure(std::string(text) + ": " + e.what());
    return text;
  }
  if (r.NtStatus != 0 || r.ImageStatus != 0) {
    if (r.Handle) UnmountVolume(r.Handle, true);
    std::snprintf(text, sizeof text, "%s: mount failed (NT status %08X, image status %u)",
                  letter.c_str(), static_cast<uint32_t>(r.NtStatus), r.ImageStatus);
    LogFailure(text);
    return text;
  }
  try {
    LinkVolume(r.Handle, 1, a.letter);
  } catch (const EngineError& e) {
    std::snprintf(text, sizeof text, "%s: link failed (error %u)", letter.c_str(), e.code());
    LogFailure(std::string(text) + ": " + e.what());
    UnmountVolume(r.Handle, true);
    return text;
  }
  try {
    Transaction t;
    if (Volume* v = t.state().FindVolume(r.Handle)) {
      v->properties = a.options & ZEPLO_OPTION_SAVE_TO_IMAGE ? 1 : 0;
      if (a.hasImage && a.saveInterval) {
        v->flushSeconds = a.saveInterval;
        v->flushMode = 3;
      }
      t.Changed();
    }
    t.Commit();
  } catch (const EngineError& e) {
    LogFailure(letter + ": its save settings were not kept: " + e.what());
  }
  if ((a.formatWord & ZEPLO_FORMAT_FS_MASK) != 0) {
    try {
      MakeEntryFolders(a, StoredIdentity(a.owner));
    } catch (const EngineError& e) {
      LogFailure(letter + ": its folders were not made: " + e.what());
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> MountBootList(bool& allOk) {
  std::vector<AutoVolume> entries;
  {
    Transaction t(false);
    entries = t.state().autoVolumes;
  }
  std::vector<std::string> lines;
  allOk = true;
  for (const auto& a : entries) {
    const std::string letter = LetterText(a.letter);
    if (a.flags & ZEPLO_AUTO_NOT_MOUNTED) {
      lines.push_back(letter + ": not mounted at start-up");
      continue;
    }
    const std::string failure = MountEntry(a);
    allOk = allOk && failure.empty();
    lines.push_back(failure.empty() ? letter + ": mounted" : failure);
  }
  return lines;
}

namespace {

std::mutex gBootMutex;
std::condition_variable gBootDone;
bool gBootMounted = false;

void MountOnce() {
  {
    Transaction t;
    State& s = t.state();
    const std::string boot = CurrentBootId();
    if (!s.installed || boot.empty() || s.bootMounted == boot) {
      t.Commit();
      return;
    }
    // Marked first: a list that fails half-way is not mounted twice.
    s.bootMounted = boot;
    t.MarkDirty();
    t.Commit();
  }
  bool allOk = true;
  MountBootList(allOk);
}

}  // namespace

void MountBootListOncePerBoot() {
  try {
    MountOnce();
  } catch (...) {
    std::lock_guard<std::mutex> lock(gBootMutex);
    gBootMounted = true;
    gBootDone.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> lock(gBootMutex);
  gBootMounted = true;
  gBootDone.notify_all();
}

bool WaitForBootMount(int seconds) {
  std::unique_lock<std::mutex> lock(gBootMutex);
  return gBootDone.wait_for(lock, std::chrono::seconds(seconds), [] { return gBootMounted; });
}

bool SystemIsStopping() {
  const std::string systemctl = FindTool("systemctl");
  if (systemctl.empty()) return false;
  const sys::TToolResult r = sys::RunTool({systemctl, "is-system-running"});
  return r.Started && r.Output.rfind("stopping", 0) == 0;
}

std::string LetterText(char16_t letter) {
  return letter ? std::string(1, static_cast<char>(letter)) : std::string();
}

namespace {

// A disk to save at shutdown, and the data it has to write.
struct ShutdownSave {
  uint64_t handle = 0;
  uint64_t data = 0;
};

// The file system its image lies in, as its volume recorded it at its load
// or last save; its folder when none was recorded (an image not yet
// written).
std::string FileSystemOfImage(const Volume& v) {
  if (v.imageDevice != 0) return "device " + std::to_string(v.imageDevice);
  return "folder " + v.image.substr(0, v.image.find_last_of('/'));
}

// What the save of `v` writes: its RAM file's data, without the zeros a
// save skips; its whole size when the file cannot be looked at.
uint64_t DataToSave(const Volume& v) {
  const Fd file(::open(v.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  return file.valid() ? DataBytes(file.get(), v.offset, v.size) : v.size;
}

// The saves at shutdown, one queue for each file system, the least data
// first: saves sharing a folder's speed would each take it at a fraction,
// and the largest would finish last all the same.
std::vector<std::vector<ShutdownSave>> ShutdownSavesByFileSystem() {
  std::vector<std::pair<std::string, Volume>> disks;
  {
    Transaction t(false);
    for (const Volume& v : t.state().volumes) {
      if (v.memory && !v.image.empty() && (v.properties & ZEPLO_PROPERTY_SAVE_TO_IMAGE)) {
        disks.emplace_back(FileSystemOfImage(v), v);
      }
    }
  }
  std::map<std::string, std::vector<ShutdownSave>> queues;
  for (const auto& [fileSystem, v] : disks) {
    queues[fileSystem].push_back({v.handle, DataToSave(v)});
  }
  std::vector<std::vector<ShutdownSave>> ordered;
  for (auto& [fileSystem, queue] : queues) {
    std::stable_sort(queue.begin(), queue.end(),
                     [](const ShutdownSave& a, const ShutdownSave& b) { return a.data < b.data; });
    ordered.push_back(std::move(queue));
  }
  return ordered;
}

}  // namespace

int SaveAtShutdown() {
  // Every worker's wait, these saves' and those under way, ends by then.
  // No save is ended for its pace before: one that moves at the floor's
  // rate runs until it finishes or this bound comes.
  const int last = Service().shutdownSeconds;
  StopWorkersWithin(last > 0 ? std::chrono::seconds(last)
                             : std::chrono::minutes(kStopTimeoutMinutes - 5));
  // The file systems at once, each on a thread of its own and each save
  // within its own bound: a folder that does not answer holds up no other
  // file system's saves. The saves into one file system one after another,
  // each with the folder's whole speed.
  std::atomic<int> failed{0};
  const auto save = [&failed](uint64_t handle) {
    try {
      SaveBoundImage(handle, 3);
    } catch (const std::exception& e) {
      ++failed;
      LogFailure("the save of volume " + std::to_string(handle) +
                 " at shutdown failed: " + e.what());
    }
  };
  const auto saveAll = [&save](const std::vector<ShutdownSave>& queue) {
    for (const ShutdownSave& s : queue) save(s.handle);
  };
  const std::vector<std::vector<ShutdownSave>> queues = ShutdownSavesByFileSystem();
  std::vector<std::thread> saves;
  for (const std::vector<ShutdownSave>& queue : queues) {
    try {
      saves.emplace_back(saveAll, std::cref(queue));
    } catch (const std::system_error&) {
      saveAll(queue);
    }
  }
  for (std::thread& t : saves) t.join();
  return failed.load();
}

}  // namespace engine::service
