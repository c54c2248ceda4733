#include "engine/statistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/mounts.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "system/atomic_file.h"
#include "system/file_lock.h"
#include "system/folders.h"
#include "system/registry.h"
#include "system/registry_hive.h"

namespace engine {

namespace {

constexpr char kHeader[] = "ZEPLO-STATISTICS 1";
constexpr int kStatisticsLockSeconds = 30;

struct Driver {
  uint64_t handle = 0;
  int pid = 0;
  uint64_t read = 0;  // the driver's counters when last looked at
  uint64_t write = 0;
};

// The five published figures, in the order of kVolatileNames.
constexpr const char* kVolatileNames[] = {"DiskRead", "DiskWrite", "MemoryRead", "MemoryWrite",
                                          "AllocatedMemory"};

struct Figures {
  std::string bootId;
  uint64_t current[5] = {};    // since the engine started (AllocatedMemory: now)
  uint64_t published[5] = {};  // what the registry was last told
  bool everPublished = false;
  // Not yet added to the lifetime values.
  uint64_t lifetimeRead = 0, lifetimeWrite = 0;
  uint64_t maxReadSpeed = 0, maxWriteSpeed = 0;
  // RAM-disk bytes since the last update, for the transfer rates.
  uint64_t windowRead = 0, windowWrite = 0;
  std::vector<Driver> drivers;
};

std::string Serialize(const Figures& f) {
  std::ostringstream out;
  out << kHeader << "\nboot " << f.bootId << "\ncurrent";
  for (uint64_t v : f.current) out << ' ' << v;
  out << "\npublished " << (f.everPublished ? 1 : 0);
  for (uint64_t v : f.published) out << ' ' << v;
  out << "\npending " << f.lifetimeRead << ' ' << f.lifetimeWrite << ' ' << f.maxReadSpeed << ' '
      << f.maxWriteSpeed << ' ' << f.windowRead << ' ' << f.windowWrite << '\n';
  for (const Driver& d : f.drivers) {
    out << "driver " << d.handle << ' ' << d.pid << ' ' << d.read << ' ' << d.write << '\n';
  }
  return out.str();
}

// A damaged file starts the figures afresh.
Figures Parse(const std::string& text) {
  Figures f;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return f;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "boot") {
      fields >> f.bootId;
    } else if (tag == "current") {
      for (uint64_t& v : f.current) fields >> v;
    } else if (tag == "published") {
      int ever = 0;
      fields >> ever;
      f.everPublished = ever != 0;
      for (uint64_t& v : f.published) fields >> v;
    } else if (tag == "pending") {
      fields >> f.lifetimeRead >> f.lifetimeWrite >> f.maxReadSpeed >> f.maxWriteSpeed >>
          f.windowRead >> f.windowWrite;
    } else if (tag == "driver") {
      Driver d;
      if (fields >> d.handle >> d.pid >> d.read >> d.write) f.drivers.push_back(d);
    }
    if (fields.fail()) return Figures{};
  }
  return f;
}

// Holds the lock of the figures of one engine root and the figures.
class FiguresFile {
 public:
  explicit FiguresFile(const std::string& root) : path_(root + "/statistics") {
    // Figures wait for nobody long: an update that cannot lock is skipped.
    lock_ = std::make_unique<sys::TFileLock>(path_ + ".lock", true, kStatisticsLockSeconds);
    if (!lock_->Locked()) {
      LogFailure("the statistics lock " + path_ +
                 ".lock was not free: " + std::strerror(lock_->Error()));
      return;
    }
    if (const std::optional<std::string> text = sys::ReadWholeFile(path_)) figures_ = Parse(*text);
    const std::string boot = CurrentBootId();
    if (figures_.bootId != boot) {
      // A new boot is a new start of the engine: its figures begin at zero;
      // lifetime additions not yet published are kept.
      Figures fresh;
      fresh.bootId = boot;
      fresh.lifetimeRead = figures_.lifetimeRead;
      fresh.lifetimeWrite = figures_.lifetimeWrite;
      fresh.maxReadSpeed = figures_.maxReadSpeed;
      fresh.maxWriteSpeed = figures_.maxWriteSpeed;
      figures_ = fresh;
    }
    original_ = Serialize(figures_);
  }

  bool locked() const { return lock_->Locked(); }
  Figures& figures() { return figures_; }

  void Save() {
    const std::string text = Serialize(figures_);
    if (text != original_ && !sys::WriteFileAtomically(path_, text, 0644)) {
      FailErrno("cannot replace", path_);
    }
  }

 private:
  std::string path_;
  std::unique_ptr<sys::TFileLock> lock_;
  Figures figures_;
  std::string original_;
};

void AddMemory(Figures& f, uint64_t read, uint64_t write) {
  f.current[2] += read;
  f.current[3] += write;
  f.lifetimeRead += read;
  f.lifetimeWrite += write;
  f.windowRead += read;
  f.windowWrite += write;
}

// The driver's bytes read and written (rchar, wchar); false when its
// counters cannot be read.
bool DriverCounters(int pid, uint64_t& read, uint64_t& write) {
  const std::optional<std::string> file =
      sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/io");
  if (!file) return false;
  const std::string& text = *file;
  const size_t r = text.find("rchar:"), w = text.find("wchar:");
  if (r == std::string::npos || w == std::string::npos) return false;
  read = std::strtoull(text.c_str() + r + 6, nullptr, 10);
  write = std::strtoull(text.c_str() + w + 6, nullptr, 10);
  return true;
}

uint64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

sys::TRegValue Qword(uint64_t v) {
  sys::TRegValue value;
  value.Type = sys::REG_QWORD;
  value.Number = v;
  return value;
}

sys::hive::TKey* KeyAt(sys::hive::TKey& root, const char* path) {
  sys::hive::TKey* key = &root;
  const auto names = sys::hive::SplitKeyPath(path);
  for (const std::string& name : *names) key = key->FindOrAdd(name);
  return key;
}

uint64_t ValueOf(const sys::hive::TKey* key, const char* name) {
  const sys::TRegValue* v = key->FindValue(name);
  return v && v->Type == sys::REG_QWORD ? v->Number : 0;
}

// The machine hive, when its folder is there to be written to.
std::string WritableHive() {
  // A private engine's figures are its own: they go to the hive its starter
  // named, never to the machine's.
  if (Service().mode == ServiceMode::Private && !std::getenv("QUORLYN_SYSTEM_CONFIG_DIR"))
    return {};
  const std::string file = sys::GetHiveFileName(sys::HKEY_LOCAL_MACHINE);
  const std::string folder = ParentOf(file);
  // The machine's service keeps the machine's figures, its folder included.
  if (Service().mode == ServiceMode::Machine) sys::ForceDirectories(folder, 0755);
  if (::access(folder.c_str(), W_OK) != 0) return {};
  return file;
}

bool Publish(Figures& f) {
  const std::string file = WritableHive();
  if (file.empty()) return false;
  const bool ok = sys::hive::Update(file, sys::HKEY_LOCAL_MACHINE, [&](sys::hive::TKey& root) {
    bool changed = false;
    sys::hive::TKey* figures = KeyAt(root, kVolatileStatisticsKey);
    for (size_t i = 0; i < 5; ++i)
      changed |= figures->SetValue(kVolatileNames[i], Qword(f.current[i]));
    sys::hive::TKey* lifetime = KeyAt(root, kLifetimeStatisticsKey);
    const uint64_t read = ValueOf(lifetime, "MemoryRead") + f.lifetimeRead;
    const uint64_t write = ValueOf(lifetime, "MemoryWrite") + f.lifetimeWrite;
    const uint64_t maxRead = std::max(ValueOf(lifetime, "MaxReadSpeed"), f.maxReadSpeed);
    const uint64_t maxWrite = std::max(ValueOf(lifetime, "MaxWriteSpeed"), f.maxWriteSpeed);
    changed |= lifetime->SetValue("MemoryRead", Qword(read));
    changed |= lifetime->SetValue("MemoryWrite", Qword(write));
    changed |= lifetime->SetValue("MaxReadSpeed", Qword(maxRead));
    changed |= lifetime->SetValue("MaxWriteSpeed", Qword(maxWrite));
    return changed ? sys::hive::TChange::Modified : sys::hive::TChange::None;
  });
  if (!ok) return false;
  std::copy(std::begin(f.current), std::end(f.current), std::begin(f.published));
  f.everPublished = true;
  f.lifetimeRead = f.lifetimeWrite = f.maxReadSpeed = f.maxWriteSpeed = 0;
  return true;
}

// The time of this process's last update, for the transfer rates.
std::mutex gRateMutex;
uint64_t gLastUpdateMs = 0;

}  // namespace

void AddTransfers(const std::string& root, const Transfers& t) {
  try {
    FiguresFile file(root);
    if (!file.locked()) return;
    Figures& f = file.figures();
    f.current[0] += t.diskRead;
    f.current[1] += t.diskWrite;
    AddMemory(f, t.memoryRead, t.memoryWrite);
    file.Save();
  } catch (...) {
  }
}

void UpdateStatistics(const std::string& root) {
  try {
    State state;
    if (!PeekState(root, state)) return;  // no engine here (any more)
    FiguresFile file(root);
    if (!file.locked()) return;
    Figures& f = file.figures();

    std::vector<Driver> drivers;
    uint64_t allocated = 0;
    for (const Volume& v : state.volumes) {
      if (v.memory) allocated += AllocatedBytesOf(v.file);
      Driver now{v.handle, v.fusePid, 0, 0};
      // A recorded process id counts only while that driver runs (process
      // ids are reused).
      if (!v.fuseMounted || !DriverRuns({v.fusePid, v.fuseStart}) ||
          !DriverCounters(v.fusePid, now.read, now.write)) {
        continue;
      }
      // A driver seen for the first time counts from its start.
      Driver before{v.handle, v.fusePid, 0, 0};
      for (const Driver& d : f.drivers) {
        if (d.handle == v.handle && d.pid == v.fusePid) before = d;
      }
      const uint64_t read = now.read >= before.read ? now.read - before.read : now.read;
      const uint64_t write = now.write >= before.write ? now.write - before.write : now.write;
      if (v.memory) {
        AddMemory(f, read, write);
      } else {
        f.current[0] += read;
        f.current[1] += write;
      }
      drivers.push_back(now);
    }
    f.drivers = drivers;
    f.current[4] = allocated;

    // Rates over the time since this process's last update (at least a
    // second: two processes update in turn).
    {
      std::lock_guard<std::mutex> lock(gRateMutex);
      const uint64_t now = NowMs();
      const uint64_t elapsed = std::max<uint64_t>(gLastUpdateMs ? now - gLastUpdateMs : 1000, 1000);
      gLastUpdateMs = now;
      f.maxReadSpeed = std::max(f.maxReadSpeed, f.windowRead * 1000 / elapsed);
      f.maxWriteSpeed = std::max(f.maxWriteSpeed, f.windowWrite * 1000 / elapsed);
      f.windowRead = f.windowWrite = 0;
    }

    const bool changed =
        !f.everPublished ||
        !std::equal(std::begin(f.current), std::end(f.current), std::begin(f.published)) ||
        f.lifetimeRead || f.lifetimeWrite || f.maxReadSpeed || f.maxWriteSpeed;
    // An engine that never moved a byte has nothing to tell.
    const bool anything =
        f.everPublished || f.lifetimeRead || f.lifetimeWrite ||
        std::any_of(std::begin(f.current), std::end(f.current), [](uint64_t v) { return v != 0; });
    if (changed && anything) Publish(f);
    file.Save();
  } catch (...) {
  }
}

bool CreateStatisticsKeys() {
  try {
    const std::string file = WritableHive();
    if (file.empty()) return false;
    return sys::hive::Update(file, sys::HKEY_LOCAL_MACHINE, [](sys::hive::TKey& root) {
      const bool missing = !root.FindPath(*sys::hive::SplitKeyPath(kVolatileStatisticsKey)) ||
                           !root.FindPath(*sys::hive::SplitKeyPath(kLifetimeStatisticsKey));
      KeyAt(root, kVolatileStatisticsKey);
      KeyAt(root, kLifetimeStatisticsKey);
      return missing ? sys::hive::TChange::Modified : sys::hive::TChange::None;
    });
  } catch (...) {
    return false;
  }
}

}  // namespace engine
