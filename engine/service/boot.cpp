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
#include <memory>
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
#include "engine/images.h"
#include "engine/service/unit.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "engine/volume_operations.h"
#include "engine/workers/save_worker.h"
#include "engine/workers/worker.h"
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

using Clock = std::chrono::steady_clock;

// A disk to save at shutdown, and what the engine knows of the data it
// has to write.
struct ShutdownSave {
  Volume volume;
  std::string disk;  // "R:", for the log
  uint64_t data = 0;
};

// The file system its image lies in, as its volume recorded it at its load
// or last save; its folder when none was recorded (an image not yet
// written).
std::string FileSystemOfImage(const Volume& v) {
  if (v.imageDevice != 0) return "device " + std::to_string(v.imageDevice);
  return "folder " + v.image.substr(0, v.image.find_last_of('/'));
}

// The saves at shutdown, one queue for each file system, the least data
// first: saves sharing a folder's speed would each take it at a fraction,
// and the largest would finish last all the same. The data is taken as what
// the RAM file holds in memory (a dynamic disk's written pages, another's
// whole size): a stat, never a read of the disk, which for many large
// disks would cost as much as their saves.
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
    const std::string disk =
        v.letter ? LetterText(v.letter) + ":" : "volume " + std::to_string(v.handle);
    queues[fileSystem].push_back({v, disk, std::min(AllocatedBytesOf(v.file), v.size)});
  }
  std::vector<std::vector<ShutdownSave>> ordered;
  for (auto& [fileSystem, queue] : queues) {
    std::stable_sort(queue.begin(), queue.end(),
                     [](const ShutdownSave& a, const ShutdownSave& b) { return a.data < b.data; });
    ordered.push_back(std::move(queue));
  }
  return ordered;
}

// "the save of S:", "the saves of S: and T:".
std::string SavesText(const std::vector<std::string>& disks) {
  std::string text = disks.size() == 1 ? "the save of " : "the saves of ";
  for (size_t i = 0; i < disks.size(); ++i) {
    if (i > 0) text += i + 1 == disks.size() ? " and " : ", ";
    text += disks[i];
  }
  return text;
}

// Runs one file system's queue. A file system's saves at shutdown run one
// at a time, smallest first, while the running save will finish within the
// last bound at the pace measured over a stall bound; a save that will not
// no longer holds the queue, and the next starts beside it. No save is
// ended for its pace before the last bound. So a folder that serves each
// save at full speed serves them one after another, each with its whole
// speed; a folder that is slow for all saves as many as fit one after
// another, never a fraction of each; and a save that is slow for itself
// alone (its own file held, or a large one) holds up the next one a stall
// bound at most. What has not begun by `lastBy` is not begun, and the log
// says what it waited behind.
class ShutdownQueue {
 public:
  ShutdownQueue(const std::vector<ShutdownSave>& queue, Clock::time_point lastBy,
                std::atomic<int>& failed)
      : queue_(queue),
        begun_(Clock::now()),
        lastBy_(lastBy),
        failed_(failed),
        saves_(queue.size()) {}

  void Run() {
    const Clock::duration bound = UserFileSystemBound();
    std::vector<std::thread> threads;
    size_t next = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (next < queue_.size()) {
      const Clock::time_point now = Clock::now();
      if (now >= lastBy_) break;
      // The saves running that have gone a bound since they were last
      // looked at are looked at again; one that will finish holds the queue
      // until it does, or until its pace says otherwise.
      bool held = false;
      Clock::time_point lookAgain = lastBy_;
      for (size_t i = 0; i < next; ++i) {
        Save& save = saves_[i];
        if (save.ended) continue;
        if (now >= save.lookedAt + bound) Look(i, now);
        held = held || save.holds;
        lookAgain = std::min(lookAgain, save.lookedAt + bound);
      }
      if (held) {
        changed_.wait_until(lock, lookAgain);
        continue;
      }
      Save& save = saves_[next];
      save.begun = true;
      save.start = save.lookedAt = Clock::now();
      for (size_t i = 0; i < next; ++i) {
        if (!saves_[i].ended) save.behind.push_back(queue_[i].disk);
      }
      const size_t index = next++;
      lock.unlock();
      try {
        threads.emplace_back([this, index] { SaveOne(index); });
      } catch (const std::system_error&) {
        // No thread for it: it runs here, and the queue waits for it.
        SaveOne(index);
      }
      lock.lock();
    }
    // What the last bound left unbegun keeps its image; the log says why.
    std::vector<std::string> running;
    for (size_t i = 0; i < next; ++i) {
      if (!saves_[i].ended) running.push_back(queue_[i].disk);
    }
    lock.unlock();
    const std::string behind = running.empty() ? "the saves before it" : SavesText(running);
    for (size_t i = next; i < queue_.size(); ++i) {
      ++failed_;
      LogFailure("the save of " + queue_[i].disk +
                 " at shutdown was not begun by the service's last bound: it waited behind " +
                 behind + " into the same file system (its image was not replaced)");
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  struct Save {
    bool begun = false;
    bool ended = false;
    Clock::time_point start;
    std::vector<std::string> behind;  // the saves before it still running as it began
    // Whether it holds the queue: from its start for a bound, and then
    // while what it has left, at the pace it had over the last bound, ends
    // by the last bound.
    bool holds = true;
    Clock::time_point lookedAt;
    uint64_t writtenThen = 0;
  };

  // Under the mutex: whether save `index` still holds the queue at `now`:
  // whether what it has left ends by the last bound at the pace it had
  // since it was last looked at. Invariant: what it has left is judged by
  // the save's own count, never by what its disk holds, and a save that has
  // not ended is never taken for finished. It is what the save said last it
  // will write in all (a VHD or VHDX it rewrites copies the old image and
  // may write every zero of the partition, many times its disk's data)
  // less what it wrote; a save that wrote that much or more fell short of
  // its estimate by what it overran, and is taken to have that much left
  // again (a byte at least). Until it said anything, what its disk holds in
  // memory stands in.
  void Look(size_t index, Clock::time_point now) {
    Save& save = saves_[index];
    const SaveProgress progress = BoundSaveProgress(queue_[index].volume.handle);
    const uint64_t written = progress.written;
    const double moved = written > save.writtenThen ? double(written - save.writtenThen) : 0.0;
    const double pace = moved / std::chrono::duration<double>(now - save.lookedAt).count();
    const uint64_t inAll = progress.inAll ? progress.inAll : queue_[index].data;
    const double left = inAll > written ? double(inAll - written) : double(written - inAll + 1);
    save.holds = left <= pace * std::chrono::duration<double>(lastBy_ - now).count();
    save.lookedAt = now;
    save.writtenThen = written;
  }

  void SaveOne(size_t index) {
    const ShutdownSave& s = queue_[index];
    try {
      SaveBoundImage(s.volume.handle, 3);
    } catch (const std::exception& e) {
      ++failed_;
      std::string waited;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const Save& save = saves_[index];
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(save.start - begun_).count();
        if (index == 0) {
          waited = "it was the first save into its file system";
        } else if (save.behind.empty()) {
          waited = "it began " + std::to_string(seconds) +
                   " s after the shutdown's saves, once those before it into its file system "
                   "had ended";
        } else {
          waited = "it began " + std::to_string(seconds) + " s after the shutdown's saves, while " +
                   SavesText(save.behind) + " into its file system went on";
        }
      }
      LogFailure("the save of " + s.disk + " at shutdown failed: " + e.what() + "; " + waited);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      saves_[index].ended = true;
    }
    changed_.notify_all();
  }

  const std::vector<ShutdownSave>& queue_;
  const Clock::time_point begun_;
  const Clock::time_point lastBy_;
  std::atomic<int>& failed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Save> saves_;
};

}  // namespace

int SaveAtShutdown() {
  // Every worker's wait, these saves' and those under way, ends by then.
  // No save is ended for its pace before: one that moves at the floor's
  // rate runs until it finishes or this bound comes.
  const int last = Service().shutdownSeconds;
  const Clock::duration lastBound = last > 0 ? Clock::duration(std::chrono::seconds(last))
                                             : std::chrono::minutes(kStopTimeoutMinutes - 5);
  const Clock::time_point lastBy = Clock::now() + lastBound;
  StopWorkersWithin(lastBound);
  // The file systems at once, each on a thread of its own: a folder that
  // does not answer holds up no other file system's saves.
  std::atomic<int> failed{0};
  const std::vector<std::vector<ShutdownSave>> queues = ShutdownSavesByFileSystem();
  std::vector<std::unique_ptr<ShutdownQueue>> runs;
  std::vector<std::thread> threads;
  for (const std::vector<ShutdownSave>& queue : queues) {
    ShutdownQueue& run = *runs.emplace_back(std::make_unique<ShutdownQueue>(queue, lastBy, failed));
    try {
      threads.emplace_back([&run] { run.Run(); });
    } catch (const std::system_error&) {
      run.Run();
    }
  }
  for (std::thread& t : threads) t.join();
  return failed.load();
}

}  // namespace engine::service
