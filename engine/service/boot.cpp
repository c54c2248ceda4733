#include "engine/service/boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "engine/engine.h"
#include "engine/errors.h"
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

int SaveAtShutdown() {
  // Every worker's wait, these saves' and those under way, ends by then.
  const int last = Service().shutdownSeconds;
  StopWorkersWithin(last > 0 ? std::chrono::seconds(last)
                             : std::chrono::minutes(kStopTimeoutMinutes - 5));
  std::vector<uint64_t> handles;
  {
    Transaction t(false);
    for (const Volume& v : t.state().volumes) {
      if (v.memory && !v.image.empty() && (v.properties & ZEPLO_PROPERTY_SAVE_TO_IMAGE)) {
        handles.push_back(v.handle);
      }
    }
  }
  // All at once, each on a thread of its own and within its own bound: a
  // disk whose folder does not answer holds up no other disk's save.
  std::atomic<int> failed{0};
  std::vector<std::thread> saves;
  const auto save = [&failed](uint64_t handle) {
    try {
      SaveBoundImage(handle, 3);
    } catch (const std::exception& e) {
      ++failed;
      LogFailure("the save of volume " + std::to_string(handle) +
                 " at shutdown failed: " + e.what());
    }
  };
  for (uint64_t handle : handles) {
    try {
      saves.emplace_back(save, handle);
    } catch (const std::system_error&) {
      save(handle);
    }
  }
  for (std::thread& t : saves) t.join();
  return failed.load();
}

}  // namespace engine::service
