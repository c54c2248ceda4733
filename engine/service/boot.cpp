#include "engine/service/boot.h"

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/utf.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "engine/volume_operations.h"
#include "system/process.h"

namespace engine::service {

namespace {

// The image of a boot-time entry, opened with the rights of the user who
// added the entry.
wire::FileArg OpenEntryImage(const AutoVolume& a, const Identity& owner) {
  wire::FileArg image;
  image.path = a.image;
  {
    AsUser as(owner);
    image.fd = Fd(::open(a.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  }
  image.state = image.fd.valid() ? wire::FileArg::kOpened : wire::FileArg::kFailed;
  image.error = image.fd.valid() ? 0 : static_cast<uint32_t>(errno);
  if (a.image.empty()) {
    image.state = wire::FileArg::kFailed;
    image.error = EINVAL;
  }
  return image;
}

// Makes the entry's folders inside the letter's folder: no "." or ".."
// steps, and a folder that cannot be made is skipped (as the programs do).
void MakeEntryFolders(const AutoVolume& a) {
  const std::string folder = LetterFolder(a.letter);
  for (const auto& f : a.folders) {
    std::string name = f;
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    bool inside = !name.empty();
    for (size_t start = 0; inside && start <= name.size();) {
      const size_t slash = name.find('/', start);
      const std::string step =
          name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      inside = step != "." && step != "..";
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!inside) continue;
    try {
      MakeDirs(folder + "/" + name, 0755);
    } catch (const EngineError&) {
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
      wire::FileArg image = OpenEntryImage(a, owner);
      CreateMemoryVolume(0, image, owner, flags, a.numaNode, 0, 0, "", &r);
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
    if (r.Handle) {
      Transaction t;
      RemoveVolume(t, r.Handle, true);
    }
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
    Transaction t;
    RemoveVolume(t, r.Handle, true);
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
  if ((a.formatWord & ZEPLO_FORMAT_FS_MASK) != 0) MakeEntryFolders(a);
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
  std::vector<uint64_t> handles;
  {
    Transaction t(false);
    for (const Volume& v : t.state().volumes) {
      if (v.memory && !v.image.empty() && (v.properties & ZEPLO_PROPERTY_SAVE_TO_IMAGE)) {
        handles.push_back(v.handle);
      }
    }
  }
  int failed = 0;
  for (uint64_t handle : handles) {
    try {
      SaveBoundImage(handle, 3);
    } catch (const EngineError& e) {
      ++failed;
      LogFailure("the save of volume " + std::to_string(handle) +
                 " at shutdown failed: " + e.what());
    }
  }
  return failed;
}

}  // namespace engine::service
