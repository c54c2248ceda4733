#include "engine/stray_mounts.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/state_recovery.h"
#include "engine/workers/mount_worker.h"

namespace engine {

namespace {

struct DepartedDisk {
  DriverProcess driver;
  std::string device;
  struct stat backing;
  uint64_t bytes;
};

std::mutex gDepartedMutex;
std::vector<DepartedDisk> gDeparted;  // under gDepartedMutex

// True while the departed disk still holds its RAM file.
bool StillHeld(const DepartedDisk& d) {
  std::string device;
  return DriverRuns(d.driver) || (!d.device.empty() && SourceReadsFile(d.device, d.backing, device));
}

bool IsDepartedDriver(const DriverProcess& driver) {
  const std::lock_guard<std::mutex> lock(gDepartedMutex);
  for (const DepartedDisk& d : gDeparted) {
    if (d.driver.pid == driver.pid && d.driver.start == driver.start) return true;
  }
  return false;
}

std::string RealDrivesDir() {
  char resolved[PATH_MAX];
  const std::string drives = DrivesDir();
  return ::realpath(drives.c_str(), resolved) ? std::string(resolved) : drives;
}

// True when `dir` is a letter's folder directly in `drives`.
bool IsLetterFolder(const std::string& dir, const std::string& drives) {
  return dir.size() == drives.size() + 2 && dir.compare(0, drives.size(), drives) == 0 &&
         dir[drives.size()] == '/' && base::IsAsciiUpper(dir.back());
}

// A mount on `dir` that no record knows (served by `driver`, when a FUSE
// driver serves it).
struct Stray {
  std::string dir;
  MountIdentity mount;  // the mount seen on `dir`
  DriverProcess driver;
  uint64_t handle = 0;  // the volume whose lock covers it (0: none)
  std::string owner;    // its image's owner, for the detach's worker
};

bool NamesDriver(const State& s, const DriverProcess& driver) {
  for (const Volume& v : s.volumes) {
    if (v.fuseMounted && v.fusePid == driver.pid && v.fuseStart == driver.start) return true;
  }
  return false;
}

bool RecordsMountOn(const State& s, const std::string& dir) {
  for (const Volume& v : s.volumes) {
    if (v.fuseMounted && v.mountDir == dir) return true;
  }
  return false;
}

// The volume whose file (or a loop device of it) the driver's `source` is;
// nullptr when none.
const Volume* VolumeRead(const State& s, const std::string& source) {
  if (source.empty() || source[0] != '/') return nullptr;
  for (const Volume& v : s.volumes) {
    struct stat backing {};
    if (v.memory) {
      if (::stat(v.file.c_str(), &backing) != 0) continue;
    } else {
      if (v.fileInode == 0) continue;
      backing.st_dev = static_cast<dev_t>(v.fileDevice);
      backing.st_ino = static_cast<ino_t>(v.fileInode);
    }
    std::string device;
    // A served image's path is a user's: only a loop device names it here.
    if ((v.memory || source.rfind("/dev/", 0) == 0) && SourceReadsFile(source, backing, device))
      return &v;
  }
  return nullptr;
}

// What the look at the mount table, the drivers running and the records
// finds that no record knows.
std::vector<Stray> FindStrays(const State& s,
                              const std::vector<std::pair<std::string, MountIdentity>>& points,
                              const std::vector<DriverSeen>& drivers) {
  std::vector<Stray> found;
  const auto volumeOn = [&s](Stray& stray) {
    for (const Volume& v : s.volumes) {
      if (v.mountDir != stray.dir) continue;
      stray.handle = v.handle;
      stray.owner = v.imageOwner;
    }
  };
  for (const auto& [point, mount] : points) {
    if (RecordsMountOn(s, point) || ServesUnnamedRamFile(s, point)) continue;
    Stray stray;
    stray.dir = point;
    stray.mount = mount;
    for (const DriverSeen& d : drivers) {
      if (d.dir == point && !IsDepartedDriver(d.process)) stray.driver = d.process;
    }
    volumeOn(stray);
    found.push_back(stray);
  }
  // A mount in the engine's own folders that reads a volume: a resize's or
  // a check's, whose work holds the volume's lock. (A driver whose folder
  // is not mounted is let be: it may be writing its last data after its
  // unmount, or have been detached while in use; one that mounts later is
  // found then.)
  const std::string root = RootDir() + "/";
  for (const DriverSeen& d : drivers) {
    if (d.dir.rfind(root, 0) != 0 || NamesDriver(s, d.process) || RecordsMountOn(s, d.dir))
      continue;
    const Volume* v = VolumeRead(s, d.source);
    const std::optional<MountIdentity> mount = MountOn(d.dir);
    if (!v || !mount) continue;
    Stray stray;
    stray.dir = d.dir;
    stray.mount = *mount;
    stray.driver = d.process;
    stray.handle = v->handle;
    stray.owner = v->imageOwner;
    found.push_back(stray);
  }
  return found;
}

// Removes the empty letter folders that no volume has: what a service
// killed in a destroy (after the disk left the state) or in a link or load
// (before its mount) left, which would stand for a disk that is not there.
// Under the engine lock, which a link holds from making its folder to
// recording it; rmdir keeps a folder that holds anything or a mount.
void RemoveLeftLetterFolders(const std::string& drives) {
  std::vector<std::string> folders;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(drives, error)) {
    const std::string dir = entry.path().string();
    std::error_code kind;
    if (IsLetterFolder(dir, drives) && entry.is_directory(kind) && !entry.is_symlink(kind)) {
      folders.push_back(dir);
    }
  }
  if (folders.empty()) return;
  Transaction look(false);
  for (const std::string& dir : folders) {
    const char16_t letter = static_cast<char16_t>(dir.back());
    const bool kept =
        std::any_of(look.state().volumes.begin(), look.state().volumes.end(),
                    [&](const Volume& v) { return v.letter == letter || v.mountDir == dir; });
    if (!kept && !IsMountPoint(dir) && ::rmdir(dir.c_str()) == 0) {
      LogFailure("the empty folder " + dir + ", whose letter no disk has, was removed");
    }
  }
}

}  // namespace

int EndStrayMounts() {
  if (!MountingEnabled()) return 0;
  // One look at a time: the timer's and a settle's.
  static std::mutex looks;
  const std::lock_guard<std::mutex> one(looks);
  const std::string drives = RealDrivesDir();
  RemoveLeftLetterFolders(drives);
  std::vector<std::pair<std::string, MountIdentity>> points;
  for (const std::string& point : MountPointsIn(drives)) {
    if (!IsLetterFolder(point, drives)) continue;
    if (const std::optional<MountIdentity> mount = MountOn(point))
      points.emplace_back(point, *mount);
  }
  std::vector<DriverSeen> drivers;
  for (const DriverSeen& d : FuseDriversRunning()) {
    if (IsLetterFolder(d.dir, drives) || d.dir.rfind(RootDir() + "/", 0) == 0)
      drivers.push_back(d);
  }
  if (points.empty() && drivers.empty()) return 0;
  std::vector<Stray> strays;
  {
    Transaction look(false);
    strays = FindStrays(look.state(), points, drivers);
  }
  if (strays.empty()) return 0;
  // A mount or a driver that another call is making or changing is its
  // own: the volume's lock tells.
  std::map<uint64_t, std::optional<VolumeLock>> locks;
  std::erase_if(strays, [&locks](const Stray& stray) {
    if (stray.handle == 0) return false;
    auto [at, fresh] = locks.try_emplace(stray.handle);
    if (fresh) at->second = VolumeLock::TryTake(RootDir(), stray.handle);
    return !at->second;
  });
  const auto recheck = [&strays] {
    // A service's own RAM disks are mounted under the engine lock: one
    // that was under way is recorded once the lock is free. A mount seen
    // that has gone (a destroy or unmount took it) is no stray, nor is
    // whatever took its place: a folder that a volume has taken meanwhile
    // (a load, mount or link) is that volume's. (A mount's id and device
    // are given again at once to the next mount.)
    Transaction check;
    std::erase_if(strays, [&check](const Stray& stray) {
      const State& s = check.state();
      const std::optional<MountIdentity> now = MountOn(stray.dir);
      const bool taken = stray.handle == 0 &&
                         std::any_of(s.volumes.begin(), s.volumes.end(),
                                     [&stray](const Volume& v) { return v.mountDir == stray.dir; });
      return taken || RecordsMountOn(s, stray.dir) ||
             (stray.driver.pid > 0 && NamesDriver(s, stray.driver)) || !now ||
             now->id != stray.mount.id || now->device != stray.mount.device;
    });
  };
  recheck();
  TestPausePoint("stray-mount");
  // Again right before the detaches, which the worker makes only while the
  // mount on the folder is still the one seen.
  recheck();
  // The worker detaches the mount seen alone, and ends the driver seen
  // alone: a mount that a load, mount or link put on the folder meanwhile
  // is not the one seen, and stays with its driver.
  std::erase_if(strays, [](const Stray& stray) {
    ServedMount mount;
    mount.dir = stray.dir;
    mount.seen = stray.mount;
    mount.driver = stray.driver;
    mount.owner = stray.owner;
    mount.disk = stray.dir;
    if (!DetachServedMount(mount)) return true;
    LogFailure("a mount on " + stray.dir + " that no volume records" +
               (stray.driver.pid > 0 ? " (driver process " + std::to_string(stray.driver.pid) + ")"
                                     : std::string()) +
               " was detached, and its driver ended");
    return false;
  });
  // A letter's folder stays while a volume has the letter.
  {
    Transaction look(false);
    for (const Stray& stray : strays) {
      if (!IsLetterFolder(stray.dir, drives)) continue;
      bool kept = false;
      for (const Volume& v : look.state().volumes) kept = kept || v.mountDir == stray.dir;
      if (!kept) ::rmdir(stray.dir.c_str());
    }
  }
  return static_cast<int>(strays.size());
}

bool StrayMountsLookDue() {
  static std::atomic<bool> looked{false};
  return !looked.exchange(true) || UnconfirmedDriverStartRecent();
}

void CountDepartedDisk(const DriverProcess& driver, const std::string& device,
                       const struct stat& backing, uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(gDepartedMutex);
  gDeparted.push_back({driver, device, backing, bytes});
}

uint64_t DepartedDiskMemory() {
  const std::lock_guard<std::mutex> lock(gDepartedMutex);
  std::erase_if(gDeparted, [](const DepartedDisk& d) { return !StillHeld(d); });
  uint64_t bytes = 0;
  for (const DepartedDisk& d : gDeparted) bytes += d.bytes;
  return bytes;
}

void RemoveUntrackedMounts(const State& s, const std::string& drivesDir) {
  const bool service = Service().mode != ServiceMode::None;
  for (const std::string& point : MountPointsIn(drivesDir)) {
    const std::string name = point.substr(point.find_last_of('/') + 1);
    if (name.size() != 1 || !base::IsAsciiUpper(name[0])) continue;
    bool tracked = false, folderKept = false, ownFile = false;
    for (const Volume& v : s.volumes) {
      tracked = tracked || (v.fuseMounted && v.mountDir == point);
      folderKept = folderKept || v.mountDir == point;
      struct stat st;
      MountedFileSystem found;
      ownFile = ownFile || (v.memory && ::stat(v.file.c_str(), &st) == 0 &&
                            MountReadsFile(point, st, found));
    }
    if (tracked) continue;
    // The mount of a disk whose record was lost stays for its adoption.
    if (ServesUnnamedRamFile(s, point)) continue;
    // A service killed between mounting and recording the volume left it;
    // the folder stays where a volume still has the letter (a resize killed
    // after mounting the disk again: the next service mounts it anew). A
    // service detaches here only what reads its own RAM files; a served
    // image's detach passes on what its driver holds to the image's folder,
    // which may not answer, so EndStrayMounts has a worker make it without
    // the engine lock.
    if (service && !ownFile) continue;
    if (service) {
      ServedMount untracked;
      untracked.dir = point;
      untracked.disk = point;
      untracked.driver = FuseDriverServing(point);
      DetachServedMount(untracked);
    } else {
      DetachMount(point);
    }
    if (!folderKept) ::rmdir(point.c_str());
  }
}

}  // namespace engine
