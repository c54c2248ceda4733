// The volume operations behind the service's requests: memory volumes,
// images served from their file, saves, growth and removal.
#include "engine/volume_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "base/ascii.h"
#include "engine/context.h"
#include "engine/copy_back.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/formats.h"
#include "engine/images.h"
#include "engine/include/zeplo_volume_maker.h"
#include "engine/mounts.h"
#include "engine/partitions.h"
#include "engine/statistics.h"
#include "engine/stray_mounts.h"
#include "engine/user_file_steps.h"
#include "engine/virtual_disks.h"
#include "engine/workers/image_range_worker.h"
#include "engine/workers/load_worker.h"
#include "engine/workers/mount_worker.h"
#include "engine/workers/save_worker.h"

namespace engine {

namespace {

constexpr int32_t kNtUnsuccessful = static_cast<int32_t>(0xC0000001u);

// A served image's mount, and the calls into it, made by workers (below).
bool ServedByWorkers(const Volume& v);
std::optional<Volume> ServedAwaitingMount(uint64_t handle);
bool MountServedWithoutLock(const Volume& seen, bool held);
void MountServedAfterChange(uint64_t handle);

// Bytes of the RAM files that loads fill and no volume of the state counts
// yet. A load whose image's file system stops answering is abandoned, but
// its step keeps its RAM file (unnamed by then) until it ends.
std::atomic<uint64_t> gFillingRamFiles{0};

// The RAM file of a load while it fills: counted from the check of the
// memory it takes until the volume counts itself or the step that fills it
// ends, whichever comes first.
class FillingRamFile {
 public:
  explicit FillingRamFile(uint64_t bytes) : bytes_(bytes) { gFillingRamFiles += bytes; }
  ~FillingRamFile() { Release(); }
  FillingRamFile(const FillingRamFile&) = delete;
  FillingRamFile& operator=(const FillingRamFile&) = delete;
  void Release() {
    if (const uint64_t bytes = bytes_.exchange(0)) gFillingRamFiles -= bytes;
  }

 private:
  std::atomic<uint64_t> bytes_;
};

// Set by a served image's resize that failed once its copy back was
// recorded (its worker killed, say), until no such resize is left.
std::atomic<bool> gServedResizesLeft{false};

uint64_t MemoryInUse(const State& s) {
  uint64_t total = gFillingRamFiles.load() + DepartedDiskMemory();
  for (const auto& v : s.volumes) {
    if (v.memory) total += v.size;
  }
  return total;
}

// Empty when `more` bytes of memory volumes fit, else why not.
std::string MemoryShortage(const State& s, uint64_t more, bool dynamic) {
  if (s.limits.memoryCap && MemoryInUse(s) + more > s.limits.memoryCap) {
    return "the memory cap of the engine is reached";
  }
  if (!dynamic) {
    const uint64_t avail = AvailableMemory();
    if (avail && more > avail) return "not enough memory for a fully allocated volume";
  }
  return {};
}

void CheckMemory(const State& s, uint64_t more, bool dynamic) {
  const std::string shortage = MemoryShortage(s, more, dynamic);
  if (!shortage.empty()) Fail(8, shortage);
}

uint64_t FreeBytesIn(const std::string& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return UINT64_MAX;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string Mebibytes(uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// A dynamic volume takes memory from its RAM folder as it is written: when
// the folder cannot hold them all at full size, a write beyond its free
// space fails. Not refused (the disks rarely fill), but told in the log.
void WarnOfOvercommit(const State& s, uint64_t more, const std::string& ramDir) {
  uint64_t needed = more;
  for (const auto& v : s.volumes) {
    if (!v.memory || !v.dynamic()) continue;
    const uint64_t held = AllocatedBytesOf(v.file);
    if (v.size > held) needed += v.size - held;
  }
  const uint64_t free = FreeBytesIn(ramDir);
  if (needed <= free) return;
  LogFailure("the dynamic RAM disks may need " + Mebibytes(needed) + " more but the RAM folder " +
             ramDir + " has " + Mebibytes(free) +
             " free: writes beyond that fail (\"No space left on device\")");
}

void CheckVolumeCount(const State& s) {
  if (s.volumes.size() >= s.limits.maxVolumes) Fail(112, "too many volumes");
}

// Deletes a file unless released: the RAM file of a volume that failed.
struct FileGuard {
  std::string path;
  ~FileGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The device and inode of the file that holds a volume's content.
bool BackingOf(const Volume& v, dev_t& device, ino_t& inode) {
  if (!v.memory) {
    device = static_cast<dev_t>(v.fileDevice);
    inode = static_cast<ino_t>(v.fileInode);
    return v.fileInode != 0;
  }
  struct stat st;
  if (::stat(v.file.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// A volume serving the file `st` (its fstat) directly holds it: nobody else
// may load it. Only the engine's own record tells: a lock on the file is
// anyone's who can read it.
bool ImageHeldElsewhere(const State& s, const struct stat& st) {
  for (const auto& v : s.volumes) {
    if (!v.memory && v.fileDevice == st.st_dev && v.fileInode == st.st_ino) return true;
  }
  return false;
}

// The process a new volume is recorded to, until it gets a letter.
void RecordCreator(Volume& v) {
  const Caller* caller = CurrentCaller();
  if (!caller || caller->pid <= 0) return;
  v.creatorPid = caller->pid;
  v.creatorStart = caller->pidStart;
}

// Descriptors kept per volume handle. A user holds a shared reference, so
// that another thread dropping the entry meanwhile leaves it open.
class HandleDescriptors {
 public:
  void Keep(uint64_t handle, Fd fd) { Keep(handle, std::make_shared<Fd>(std::move(fd))); }
  void Keep(uint64_t handle, std::shared_ptr<Fd> fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_[handle] = std::move(fd);
  }
  std::shared_ptr<Fd> Find(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fds_.find(handle);
    return it == fds_.end() ? nullptr : it->second;
  }
  void Drop(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.erase(handle);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Fd>> fds_;
};

// A descriptor of each mounted volume's loop device, opened at its mount:
// a write the device could not pass on to the file is reported once to
// each descriptor open before it, so this one hears of it even when the
// driver's own fsync (or anybody else's) was told first. Dropped before the
// unmount, for the device detaches itself only once nobody has it open.
class WatchedDevices : public HandleDescriptors {
 public:
  static WatchedDevices& Instance() {
    static WatchedDevices devices;
    return devices;
  }
  void Watch(uint64_t handle, const std::string& device) {
    Fd fd(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid()) {
      Keep(handle, std::move(fd));
    } else {
      Drop(handle);
    }
  }
  // 0, or the errno of a write dropped since the last check.
  int Check(uint64_t handle) {
    const std::shared_ptr<Fd> fd = Find(handle);
    if (!fd) return 0;
    return ::fsync(fd->get()) == 0 ? 0 : errno;
  }
};

std::string DiskName(const Volume& v) {
  return v.letter ? std::string(1, static_cast<char>(v.letter)) + ":" : v.file;
}

// A checker mends a file system's records, not the data of the files that
// lost their writes: the disk is never saved as whole again.
std::string LostWritesMessage(const Volume& v) {
  return "writes to " + DiskName(v) +
         " were lost when its RAM folder was full: its files may be damaged, and it is not "
         "saved over any image again (its files stay readable through its letter until it is "
         "destroyed)";
}

// A served volume's mount, as its workers take it.
ServedMount ServedMountOf(const Volume& v) {
  return {v.mountDir, v.device, {v.fusePid, v.fuseStart}, v.imageOwner, DiskName(v), {}};
}

}  // namespace

void FlushVolume(const Volume& v) {
  if (v.lostWrites) Fail(kLostWritesCode, LostWritesMessage(v));
  if (!v.fuseMounted) return;
  const std::string dir = v.mountDir;
  const std::string device = v.device;
  // The descriptor itself: the flush may outlast this call.
  const std::shared_ptr<Fd> watched = WatchedDevices::Instance().Find(v.handle);
  const DriverProcess driver{v.fusePid, v.fuseStart};
  const int err = ServedByWorkers(v)
                      ? SyncServedMount(ServedMountOf(v))
                      : CallIntoFileSystem(driver, device, DiskName(v), [dir, device, watched] {
                          const int synced = SyncFileSystem(dir, device);
                          if (synced || !watched) return synced;
                          return ::fsync(watched->get()) == 0 ? 0 : errno;
                        });
  if (err == 0) return;
  if (IsDriverFailure(err)) {
    const std::string why =
        "the flush of " + DiskName(v) + " failed: " +
        (err == ETIMEDOUT ? "its driver answered nothing for " +
                                std::to_string(StuckDriverBounds().stallSeconds) + " s"
                          : "its file system was not reached (" + std::string(std::strerror(err)) +
                                (DriverRuns(driver) ? ")" : "; its driver was ended)"));
    Fail(1117, why);
  }
  LogFailure("writes to " + DiskName(v) + " were lost (" + std::strerror(err) + ")");
  Fail(kLostWritesCode, LostWritesMessage(v));
}

void RecordLostWrites(uint64_t handle) {
  Transaction t;
  Volume* v = t.state().FindVolume(handle);
  if (!v || v->lostWrites) return;
  v->lostWrites = true;
  LogFailure(LostWritesMessage(*v));
  t.MarkDirty();
  t.Commit();
}

void NoteFullRamFolder() {
  static std::atomic<bool> full{false};
  std::string dir, disks;
  // The dynamic RAM disks whose writes the folder may not hold, and what
  // they may still take.
  std::vector<uint64_t> exposed;
  uint64_t mayTake = 0;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      if (!v.memory || !v.dynamic() || !v.fuseMounted) continue;
      disks += (disks.empty() ? "" : ", ") + DiskName(v);
      exposed.push_back(v.handle);
      const uint64_t held = AllocatedBytesOf(v.file);
      if (v.size > held) mayTake += v.size - held;
    }
  }
  if (disks.empty()) return;
  try {
    dir = RamFolder();
  } catch (const EngineError&) {
    return;
  }
  const uint64_t freeBytes = FreeBytesIn(dir);
  // Less than a page or two is full: a write of a whole block fails.
  const bool nowFull = freeBytes < (64u << 10);
  if (nowFull && !full.exchange(true)) {
    LogFailure("the RAM folder " + dir + " is full: writes to the dynamic RAM disks " + disks +
               " fail (\"No space left on device\")");
  } else if (!nowFull) {
    full = false;
  }
  // A loop device tells of a write it dropped once only, and only to
  // descriptors open at the time: heard now, the loss is kept in the state,
  // where a later service (or a save after a remount) still finds it.
  if (freeBytes >= mayTake) return;
  for (const uint64_t handle : exposed) {
    const int err = WatchedDevices::Instance().Check(handle);
    if (err && !IsDriverFailure(err)) RecordLostWrites(handle);
  }
}

Fd OpenVolumeFile(const Volume& v, int flags) {
  if (!v.memory) Fail(ZEPLO_ERROR_IO_DEVICE, "a served image is opened only by its workers");
  // The RAM file is the service's own: a link in its place is never followed.
  return OpenImageFile(v.file, flags);
}

namespace {

// The volume's file for a copy to and from a scratch, and its size: a RAM
// file of the service's own is reached here; a served image, in its
// owner's folders, by workers that open it again.
std::unique_ptr<VolumeFile> VolumeFileOf(const Volume& v) {
  if (v.memory) return std::make_unique<OwnVolumeFile>(OpenVolumeFile(v, O_RDWR));
  return std::make_unique<ServedImageRange>(v);
}

}  // namespace

void ForgetWatchedDevices() {
  WatchedDevices::Instance().Clear();
}

namespace {

void TakeFileSystemFromImage(Volume& v, int fd, const ImageLayout& layout) {
  const DetectedFs d = FileSystemOfImage(fd, layout, v.hdd());
  v.formatWord = d.fs;
  v.label = d.label;
}

// The image status of an opened image for a volume with or without
// hard-disk emulation: a virtual hard disk already is a disk, so it cannot
// be presented as one around its partition.
uint32_t MountStatus(const OpenedImage& oi, bool hdd) {
  if (hdd && oi.layout.format != kFormatPlain && oi.layout.diskSize != 0) return 19;
  return oi.status;
}

// Tells the log which check refused an image: its status alone is one of a
// few words.
void LogRefusedImage(const std::string& path, const OpenedImage& oi, uint32_t status) {
  LogFailure(path + " is refused (image status " + std::to_string(status) + ")" +
             (oi.layout.problem.empty() ? std::string() : ": " + oi.layout.problem));
}

}  // namespace

namespace {

// The record of a volume whose file system is no longer mounted; returns
// the driver that served it.
DriverProcess ForgetMount(Volume& v) {
  const DriverProcess driver{v.fusePid, v.fuseStart};
  WatchedDevices::Instance().Drop(v.handle);
  v.fuseMounted = false;
  v.fusePid = 0;
  v.fuseStart = 0;
  v.device.clear();
  return driver;
}

// Volumes on which this service works without the engine lock, a count
// per volume.
class VolumesUnderWay {
 public:
  // Whose file system is being unmounted: their mount is going, not lost,
  // and is not mounted again meanwhile.
  static VolumesUnderWay& Unmounts() {
    static VolumesUnderWay unmounts;
    return unmounts;
  }
  // Whose file grows: the resize recorded in the state runs, and was not
  // left by a service that died.
  static VolumesUnderWay& Resizes() {
    static VolumesUnderWay resizes;
    return resizes;
  }
  // Whose save waits on the disk's own driver (its flush): a forced
  // destroy ends a driver that keeps it waiting. A save that waits on its
  // image's folder is abandoned at its own bound instead, and the driver,
  // which has nothing to do with it, is left alone.
  static VolumesUnderWay& Flushes() {
    static VolumesUnderWay flushes;
    return flushes;
  }
  void Add(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handles_[handle];
  }
  void Remove(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--handles_[handle] <= 0) handles_.erase(handle);
  }
  bool Holds(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(handle) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, int> handles_;
};

// While alive, `handle` is in `set`.
class UnderWayScope {
 public:
  UnderWayScope(VolumesUnderWay& set, uint64_t handle) : set_(set), handle_(handle) {
    set_.Add(handle);
  }
  ~UnderWayScope() { set_.Remove(handle_); }
  UnderWayScope(const UnderWayScope&) = delete;
  UnderWayScope& operator=(const UnderWayScope&) = delete;

 private:
  VolumesUnderWay& set_;
  uint64_t handle_;
};

}  // namespace

namespace {

bool LetterBusy(const State& s, char16_t letter) {
  return letter && s.busyLetters.find(static_cast<char>(letter)) != std::string::npos;
}

}  // namespace

void RemoveVolume(Transaction& t, uint64_t handle, bool force, std::optional<VolumeLock> held,
                  const UnmountDone* unmounted) {
  State& s = t.state();
  Volume& v = VolumeArg(s, handle);
  if (!force && LetterBusy(s, v.letter)) Fail(32, "the volume is in use");
  // A forced unmount detaches a file system in use; its driver then ends
  // only when the last file on it is closed.
  DriverProcess driver;
  bool stillInUse = false;
  const std::string device = v.device;
  if (unmounted) {
    driver = ForgetMount(v);
    stillInUse = unmounted->stillInUse;
  } else if (v.fuseMounted) {
    // An unmount waits on the driver: UnmountVolume makes it without the
    // engine lock.
    Fail(32, "the file system on " + v.mountDir + " is still mounted");
  }
  TestPausePoint("destroy");
  const bool memory = v.memory;
  const uint64_t size = v.size;
  const std::string file = v.file;
  const std::string mountDir = v.mountDir;
  struct stat backing;
  std::memset(&backing, 0, sizeof backing);
  BackingOf(v, backing.st_dev, backing.st_ino);
  if (v.letter) {
    const std::string busy(1, static_cast<char>(v.letter));
    const size_t at = s.busyLetters.find(busy);
    if (at != std::string::npos) s.busyLetters.erase(at, 1);
  }
  for (auto it = s.volumes.begin(); it != s.volumes.end(); ++it) {
    if (it->handle == handle) {
      s.volumes.erase(it);
      break;
    }
  }
  s.AddEvent(ZEPLO_NOTIFY_VOLUME_REMOVED, handle);
  // The volume leaves the state before its file goes: a service killed in
  // between leaves a RAM file that the state discards and the next one
  // removes, never a volume without its data.
  if (memory) s.discards.push_back({file});
  t.Changed();
  t.Commit();
  TestPausePoint("destroyed");
  {
    // Waits for a save of this volume that runs on another thread.
    if (!held) held.emplace(t.root(), handle);
    if (memory) ::unlink(file.c_str());
    held.reset();
  }
  VolumeLock::Remove(t.root(), handle);
  if (!mountDir.empty()) ::rmdir(mountDir.c_str());
  // The driver writes its last data (an image served from its file is whole
  // only then) and lets its loop device go: others need not wait for that.
  t.Release();
  if (stillInUse && memory) return CountDepartedDisk(driver, device, backing, size);
  if (!WaitForDriver(driver, kDriverWaitSeconds)) {
    LogFailure("the driver of " + file + " is still writing after " +
               std::to_string(kDriverWaitSeconds) + " s");
    return;
  }
  ReleaseLoopDevice(device, backing);
}

namespace {

// The file system a volume had mounted when its unmount began.
struct MountSeen {
  std::string dir;
  DriverProcess driver;
  std::string device;
  std::string disk;   // for the log
  std::string owner;  // the image's, as stored
  bool served;        // a served image's, unmounted by a worker

  explicit MountSeen(const Volume& v)
      : dir(v.mountDir),
        driver{v.fusePid, v.fuseStart},
        device(v.device),
        disk(DiskName(v)),
        owner(v.imageOwner),
        served(ServedByWorkers(v)) {}
};

// Unmounts without the engine lock what `mount` names: a driver that shows
// no progress meanwhile is ended as one that died (after kStuckDriverSeconds
// when forced, else after the stuck driver's bound), and a forced one
// detaches a file system still in use. Throws 32 when a file system in use
// is not forced.
UnmountDone UnmountWithoutLock(const MountSeen& mount, bool force) {
  const int still = force ? kStuckDriverSeconds : StuckDriverBounds().deadSeconds;
  UnmountDone result;
  const auto unmount = [&](bool forced) {
    return mount.served
               ? UnmountServedMount(
                     {mount.dir, mount.device, mount.driver, mount.owner, mount.disk, {}}, forced,
                     still)
               : UnmountWatched(mount.dir, forced, mount.driver, mount.device, still, mount.disk);
  };
  uint32_t code = unmount(false);
  if (code == 32 && force) {
    code = unmount(true);
    result.stillInUse = true;
  }
  if (code) Fail(code, "the file system on " + mount.dir + " is in use");
  return result;
}

// Waits without the engine lock for the volume's lock, which a save of it
// holds, until kVolumeLockSeconds have passed since `start`; then 1460,
// naming what held it.
void WaitForVolumeLock(const std::string& root, uint64_t handle,
                       std::chrono::steady_clock::time_point start) {
  const int waited = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count());
  if (waited < kVolumeLockSeconds &&
      VolumeLock::WaitUntilFree(root, handle, kVolumeLockSeconds - waited))
    return;
  const std::string holders = VolumeLock::Holders(root, handle);
  const std::string why = "the lock of volume " + std::to_string(handle) + " was not free within " +
                          std::to_string(kVolumeLockSeconds) + " s" +
                          (holders.empty() ? std::string() : ": it was held by " + holders);
  LogFailure(why);
  Fail(1460, why);
}

// The unmount that a link or a resize makes before it changes the volume.
// It waits on the volume's driver, and the driver on its last data, so both
// run without the engine lock; the mount, gone meanwhile, is not taken for
// a lost one (and mounted again) by the transactions of others.
class UnmountBeforeChange {
 public:
  explicit UnmountBeforeChange(uint64_t handle) : handle_(handle) {}

  // Under the engine lock: true when the volume's file system is not
  // mounted (its record then forgets the mount this object unmounted), so
  // the change may go on; false when Run() is due first.
  bool Done(Volume& v) {
    if (!v.fuseMounted) return true;
    if (unmounted_ && unmounted_->dir == v.mountDir && unmounted_->driver.pid == v.fusePid &&
        unmounted_->driver.start == v.fuseStart && !IsMountPoint(v.mountDir)) {
      ForgetMount(v);
      return true;
    }
    seen_.emplace(v);
    return false;
  }

  // Without the engine lock: unmounts what Done() found mounted and gives
  // its driver time to write its last data. Throws 32 when it is in use.
  void Run() {
    TestPausePoint("unmount");
    if (!underWay_) underWay_.emplace(VolumesUnderWay::Unmounts(), handle_);
    UnmountWithoutLock(*seen_, false);
    driverEnded_ = WaitForDriver(seen_->driver, kDriverWaitSeconds);
    unmounted_ = seen_;
  }

  // False when the unmounted file system's driver had not ended in time.
  bool DriverEnded() const { return driverEnded_; }

 private:
  uint64_t handle_;
  std::optional<MountSeen> seen_;
  std::optional<MountSeen> unmounted_;
  bool driverEnded_ = true;
  std::optional<UnderWayScope> underWay_;
};

// Runs `change` under the engine lock with the volume's lock taken into `held` (the caller
// may keep it for work that follows), so that no save of the volume runs meanwhile: a save
// that holds it is waited for without the engine lock (kVolumeLockSeconds at most, then
// 1460). When `change` returns false, `unmount` is run without the engine lock and `change`
// is called again.
void ChangeHeldVolume(uint64_t handle, std::optional<VolumeLock>& held,
                      UnmountBeforeChange& unmount,
                      const std::function<bool(Transaction&, Volume&)>& change) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::string root;
    {
      Transaction t;
      RequireManage(t.state());
      Volume& v = VolumeArg(t.state(), handle);
      if (!held) held = VolumeLock::TryTake(t.root(), handle);
      if (held && change(t, v)) return;
      root = t.root();
    }
    if (held) {
      unmount.Run();
      continue;
    }
    WaitForVolumeLock(root, handle, start);
  }
}

}  // namespace

bool UnmountUnderWay(uint64_t handle) {
  return VolumesUnderWay::Unmounts().Holds(handle);
}

void UnmountVolume(uint64_t handle, bool force,
                   const std::function<bool(const State&, const Volume*)>& stillToGo) {
  const auto start = std::chrono::steady_clock::now();
  bool driverEnded = false;
  std::optional<UnmountDone> unmounted;
  // From the unmount until the volume is removed: its mount, gone, is not
  // taken for one lost (and mounted again) by the transactions meanwhile.
  std::optional<UnderWayScope> underWay;
  std::optional<EndingSaves> endingSaves;
  for (;;) {
    DriverProcess driver;
    std::string root;
    std::optional<VolumeLock> held;
    std::optional<MountSeen> mount;
    {
      Transaction t;
      State& s = t.state();
      if (stillToGo && !stillToGo(s, s.FindVolume(handle))) return;
      const Volume& v = VolumeArg(s, handle);
      // What is refused is refused before any wait.
      if (!force && LetterBusy(s, v.letter)) Fail(32, "the volume is in use");
      held = VolumeLock::TryTake(t.root(), handle);
      if (held && (!v.fuseMounted || (unmounted && !IsMountPoint(v.mountDir)))) {
        RemoveVolume(t, handle, force, std::move(held), v.fuseMounted ? &*unmounted : nullptr);
        return;
      }
      driver = DriverProcess{v.fusePid, v.fuseStart};
      mount.emplace(v);
      root = t.root();
    }
    if (held) {
      // The unmount waits on the driver: it runs without the engine lock, and the volume
      // is removed under it once its file system is gone (unless another call mounted it
      // anew meanwhile, which is unmounted in turn).
      TestPausePoint("unmount");
      if (!underWay) underWay.emplace(VolumesUnderWay::Unmounts(), handle);
      unmounted = UnmountWithoutLock(*mount, force);
      continue;
    }
    // A save of the volume runs: it is ended (the image stays as it was) and waited for
    // without the engine lock, so that every other call goes on meanwhile.
    if (!endingSaves) endingSaves.emplace(handle, "its disk is destroyed");
    if (force && !driverEnded && DriverRuns(driver)) {
      // Forced: a driver that lets the save hang is ended, which aborts its
      // connection, and the save fails at once.
      if (VolumeLock::WaitUntilFree(root, handle, kStuckDriverSeconds)) continue;
      if (!VolumesUnderWay::Flushes().Holds(handle)) {
        WaitForVolumeLock(root, handle, start);
        continue;
      }
      LogFailure("the driver of volume " + std::to_string(handle) + " has not answered for " +
                 std::to_string(kStuckDriverSeconds) +
                 " s: it is ended, and the save or resize of the volume that waited on it is "
                 "abandoned (a save's image is kept as it was)");
      EndDriver(driver);
      driverEnded = true;
      continue;
    }
    WaitForVolumeLock(root, handle, start);
  }
}

void WaitForEndingDrivers() {
  std::vector<DriverProcess> ending;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      const DriverProcess driver{v.fusePid, v.fuseStart};
      if (v.fuseMounted && DriverEnding(driver)) ending.push_back(driver);
    }
  }
  for (const DriverProcess& driver : ending) {
    WaitForDriver(driver, StuckDriverBounds().stallSeconds);
  }
}

int RemoveOrphanedVolumes() {
  std::vector<uint64_t> orphans;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      if (v.letter == 0 && ProcessEnded(v.creatorPid, v.creatorStart)) orphans.push_back(v.handle);
    }
  }
  int removed = 0;
  for (uint64_t handle : orphans) {
    try {
      bool went = false;
      UnmountVolume(handle, true, [&](const State&, const Volume* v) {
        if (!v || v->letter != 0 || !ProcessEnded(v->creatorPid, v->creatorStart)) return false;
        LogFailure("volume " + std::to_string(handle) + " has no letter and process " +
                   std::to_string(v->creatorPid) + " that made it has ended: it is removed");
        went = true;
        return true;
      });
      removed += went ? 1 : 0;
    } catch (const EngineError& e) {
      LogFailure("the volume of an ended process could not be removed: " + std::string(e.what()));
    }
  }
  return removed;
}

namespace {

struct Snapshot {
  Volume volume;
  std::string root;
};

// Removes a scratch file when the scope ends.
struct ScratchGuard {
  std::string path;
  ~ScratchGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Nor is a file that a volume serves or keeps its data in (except the saved
// volume's own served image, which a save only syncs): checked under the
// lock against the file the save found (`exists`, its stat `st`).
void RefuseFileOfAVolume(const State& s, const Volume& saved, bool exists, const struct stat& st,
                         const std::string& path) {
  if (!exists) return;
  for (const auto& u : s.volumes) {
    if (u.handle == saved.handle && !u.memory) continue;
    dev_t device;
    ino_t inode;
    if (BackingOf(u, device, inode) && device == st.st_dev && inode == st.st_ino) {
      Fail(32, path + " is in use by a volume");
    }
  }
}

// True when the target is the file the served volume `v` serves.
}  // namespace

void SaveWithEvents(uint64_t handle, wire::FileArg* explicitTarget, uint32_t mode, uint32_t kind) {
  // The image's folder is reached and looked at before the engine lock is
  // taken, with a bound: a user's file system that does not answer holds up
  // this save alone. What was found is checked again under the lock. The
  // save is made by a worker: the service touches no file of the user's.
  std::string image, imageOwner;
  {
    const StateSnapshot state = ReadState();
    RequireManage(*state);
    if (const Volume* v = state->FindVolume(handle)) {
      image = v->image;
      imageOwner = v->imageOwner;
    }
  }
  const std::string root = RootDir();
  std::shared_ptr<wire::FileArg> folder;
  if (explicitTarget) folder = std::make_shared<wire::FileArg>(std::move(*explicitTarget));
  const Identity caller = CallerIdentity();
  std::unique_ptr<SaveWorker> worker;
  bool exists = false;
  struct stat foundStat = {};
  std::string foundPath;
  if (folder || !image.empty()) {
    // Whoever asks, the bound image is written with the rights of the user
    // who named it.
    worker = std::make_unique<SaveWorker>(
        folder.get(), image, folder ? caller : StoredIdentity(imageOwner), root, handle);
    exists = worker->exists;
    foundStat = worker->st;
    foundPath = worker->path;
  }
  Snapshot snap;
  DriverProcess driver;
  {
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    Volume& v = VolumeArg(s, handle);
    // An emulated disk already has its partition table: a VHDX cannot wrap it.
    if (kind == ZEPLO_SAVE_VHDX && v.hdd())
      Fail(50, "an emulated hard disk cannot be saved as a VHDX");
    if (!folder && v.image.empty()) Fail(2, "no image is bound to the volume");
    if (!worker || (!folder && (v.image != image || v.imageOwner != imageOwner))) {
      Fail(1392,
           "the image bound to volume " + std::to_string(handle) + " changed while its save began");
    }
    RefuseFileOfAVolume(s, v, exists, foundStat, foundPath);
    // A driver that ended while the disk was copied (a forced destroy ends
    // one that keeps the save waiting) may have left its file system half
    // written in the copy: the save is abandoned and the image kept.
    if (v.fuseMounted && v.fusePid > 0) driver = DriverProcess{v.fusePid, v.fuseStart};
    snap.volume = v;
    snap.root = t.root();
    s.AddEvent(ZEPLO_NOTIFY_SAVE_STARTED, handle);
    t.MarkDirty();
    t.Commit();
  }
  uint32_t failure = 0;
  std::string what;
  // The file the save wrote, the bound image from now on; or the one it
  // may yet put in the image's place when it was given up in its last step.
  Written written;
  std::optional<struct stat> mayLand;
  try {
    {
      VolumeLock lock(snap.root, handle);
      TestPausePoint("sync");
      {
        const UnderWayScope flushing(VolumesUnderWay::Flushes(), handle);
        FlushVolume(snap.volume);
      }
      // The worker reads the volume through these descriptors: a RAM file
      // of the service's own; a served image it opens again itself (with a
      // scratch file of the service's for the content of a virtual hard
      // disk gathered from its blocks).
      std::vector<int> from;
      Fd ram;
      ScratchGuard scratch;
      Fd gathered;
      if (snap.volume.memory) {
        ram = OpenVolumeFile(snap.volume, O_RDONLY);
        from.push_back(ram.get());
      } else {
        if (snap.volume.contentMapped) {
          scratch.path = RamFolder() + "/.save-" + WriterTag() + "-" + std::to_string(handle) +
                         "-" + std::to_string(std::random_device{}()) + ".tmp";
          gathered = OpenOrFail(scratch.path, O_RDWR | O_CREAT | O_EXCL, 0600);
          if (::ftruncate(gathered.get(), static_cast<off_t>(snap.volume.size)) != 0) {
            FailErrno("cannot size", scratch.path);
          }
          from.push_back(gathered.get());
        }
      }
      written = worker->Write(snap.volume, from, folder == nullptr, kind, driver, mayLand);
    }
    Transfers moved;
    moved.diskWrite = written.bytes;
    (snap.volume.memory ? moved.memoryRead : moved.diskRead) = written.bytes;
    AddTransfers(snap.root, moved);
  } catch (const EngineError& e) {
    failure = e.code();
    what = e.what();
  }
  {
    Transaction t;
    State& s = t.state();
    s.AddEvent(ZEPLO_NOTIFY_SAVE_FINISHED, handle);
    // Kept with the volume, so that no later save (nor a later service)
    // takes the damaged disk for a whole one.
    if (Volume* v = s.FindVolume(handle); v && failure == kLostWritesCode) v->lostWrites = true;
    if (Volume* v = s.FindVolume(handle); v && !failure && !folder) {
      v->lastSaved = static_cast<int64_t>(std::time(nullptr));
      v->flushMode = v->flushMode ? v->flushMode : mode;
      if (written.file) {
        v->imageDevice = written.st.st_dev;
        v->imageInode = written.st.st_ino;
        v->landingDevice = 0;
        v->landingInode = 0;
      }
    }
    if (Volume* v = s.FindVolume(handle); v && failure && !folder && mayLand && v->memory) {
      v->landingDevice = mayLand->st_dev;
      v->landingInode = mayLand->st_ino;
    }
    t.MarkDirty();
    t.Commit();
  }
  if (failure) Fail(failure, what);
}

void SaveBoundImage(uint64_t handle, uint32_t mode) {
  SaveWithEvents(handle, nullptr, mode, ZEPLO_SAVE_OWN);
}

namespace {

// Adds a volume made outside the lock: what may have changed meanwhile (the
// number of volumes, the memory cap) is checked again.
void CommitNewVolume(const Volume& v, bool dynamic, FillingRamFile* filled = nullptr) {
  Transaction t;
  State& s = t.state();
  CheckVolumeCount(s);
  // From here on the volume counts its RAM file itself.
  if (filled) filled->Release();
  CheckMemory(s, v.size, dynamic);
  s.volumes.push_back(v);
  t.Changed();
  t.Commit();
}

}  // namespace

OpenedImage ProbeClientImage(wire::FileArg& image) {
  return ImageLoadWorker(image).oi;
}

void CreateMemoryVolume(uint64_t size, wire::FileArg& image, const Identity& imageOwner,
                        uint32_t flags, uint32_t numaNode, uint32_t formatWord, uint32_t compress,
                        const std::string& label, MountResult* result, bool imageByPath) {
  *result = MountResult{};
  const bool hdd = (flags & ZEPLO_VOLUME_HDD_BIT) != 0;
  const bool dynamic = (flags & ZEPLO_VOLUME_DYNAMIC) != 0;
  const bool withImage = image.state != wire::FileArg::kNone;
  Volume v;
  v.memory = true;
  v.createFlags = flags;
  v.numaNode = (flags & ZEPLO_VOLUME_NUMA) ? numaNode : 0;
  RecordCreator(v);
  const std::string ramDir = RamFolder();
  const std::string imagePath = image.path;
  std::optional<ImageLoadWorker> loader;
  OpenedImage oi;
  struct stat imageStat = {};
  std::string root;
  std::shared_ptr<FillingRamFile> filling;
  // The client's file is read before the lock is taken: a file that is slow
  // to answer (a stopped FUSE driver behind it) holds up this call alone.
  if (withImage) {
    // Who may not manage disks hears so first, as from the lock.
    const auto state = ReadState();
    RequireManage(*state);
    loader.emplace(image, ImageLook{false, false, false, imageByPath}, &imageOwner);
    oi = loader->oi;
    imageStat = loader->st;
  }
  {
    // Under the lock: the checks and a handle of its own. The copy or the
    // format then runs without it, so that other commands are not held up.
    Transaction t;
    State& s = t.state();
    RequireManage(s);
    if ((flags & ZEPLO_VOLUME_NUMA) && numaNode > s.limits.highestNumaNode) {
      Fail(87, "no NUMA node " + std::to_string(numaNode));
    }
    CheckVolumeCount(s);
    if (withImage) {
      if (ImageHeldElsewhere(s, imageStat)) {
        result->NtStatus = ZEPLO_NT_SHARING_VIOLATION;
        return;
      }
      uint32_t status = MountStatus(oi, hdd);
      // A virtual hard disk whose partition does not fit in memory says so.
      if (status == 0 && oi.layout.format != kFormatPlain &&
          !MemoryShortage(s, oi.layout.contentSize, dynamic).empty()) {
        status = 18;
      }
      if (status) {
        LogRefusedImage(imagePath, oi, status);
        result->NtStatus = kNtUnsuccessful;
        result->ImageStatus = status;
        return;
      }
      v.size = oi.layout.contentSize;
    } else {
      CheckFormat(formatWord, compress, size, hdd);
      v.size = size;
    }
    CheckMemory(s, v.size, dynamic);
    if (withImage) filling = std::make_shared<FillingRamFile>(v.size);
    if (dynamic) WarnOfOvercommit(s, v.size, ramDir);
    v.handle = s.nextHandle++;
    // Given up until the volume is recorded: a service killed meanwhile
    // leaves a file that the next one may remove.
    v.file = VolumeFilePath(ramDir, v.handle);
    s.discards.push_back({v.file});
    t.MarkDirty();
    t.Commit();
    root = t.root();
  }
  FileGuard guard;
  if (withImage) {
    auto ram = std::make_shared<Fd>(OpenOrFail(v.file, O_RDWR | O_CREAT | O_EXCL, 0600));
    // Armed only now: a file that was there before is not this call's.
    guard.path = v.file;
    if (::ftruncate(ram->get(), static_cast<off_t>(v.size)) != 0) FailErrno("cannot size", v.file);
    if (!dynamic) Preallocate(ram->get(), 0, v.size);
    const uint64_t copied = loader->CopyInto(ram->get(), filling);
    ImageLayout inRam = oi.layout;
    inRam.contentOffset = 0;
    inRam.disk.reset();
    TakeFileSystemFromImage(v, ram->get(), inRam);
    TestPausePoint("load");
    v.imageDevice = imageStat.st_dev;
    v.imageInode = imageStat.st_ino;
    v.image = imagePath;
    v.imageOwner = imageOwner.ToText();
    v.imageFormat = oi.layout.format;
    Transfers moved;
    moved.diskRead = moved.memoryWrite = copied;
    AddTransfers(root, moved);
    CommitNewVolume(v, dynamic, filling.get());
  } else {
    v.formatWord = formatWord;
    v.compress = compress;
    v.label = FitLabel(formatWord & ZEPLO_FORMAT_FS_MASK, label);
    {
      Fd ram = OpenOrFail(v.file, O_RDWR | O_CREAT | O_EXCL, 0600);
      guard.path = v.file;
      if (::ftruncate(ram.get(), static_cast<off_t>(size)) != 0) FailErrno("cannot size", v.file);
      if (!dynamic) Preallocate(ram.get(), 0, size);
    }
    LayOutContent(v.file, 0, size, hdd, formatWord, compress, v.label, ramDir);
    TestPausePoint("create");
    CommitNewVolume(v, dynamic);
  }
  guard.path.clear();
  result->Handle = v.handle;
}

void MountImageFile(wire::FileArg& image, uint32_t flags, MountResult* result) {
  *result = MountResult{};
  // Read before the lock, as a load's image is.
  {
    const auto state = ReadState();
    RequireManage(*state);
  }
  const std::string path = image.path;
  // The worker opens the image with the client's rights, for writing too,
  // and looks; the service keeps no descriptor of it: whatever works on the
  // image later (its mount's worker too) opens it again by its place.
  ImageLoadWorker found(image, ImageLook{true, true, (flags & ZEPLO_VOLUME_HDD_BIT) != 0});
  const OpenedImage& oi = found.oi;
  const struct stat& st = found.st;
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  CheckVolumeCount(s);
  if (ImageHeldElsewhere(s, st)) {
    result->NtStatus = ZEPLO_NT_SHARING_VIOLATION;
    return;
  }
  const uint32_t status = MountStatus(oi, (flags & ZEPLO_VOLUME_HDD_BIT) != 0);
  if (status) {
    LogRefusedImage(path, oi, status);
    result->NtStatus = kNtUnsuccessful;
    result->ImageStatus = status;
    return;
  }
  // Content that is not in one run (a dynamic virtual hard disk) is reached
  // through its disk's blocks.
  if (!oi.layout.contiguous && oi.layout.format == kFormatPlain) {
    Fail(50, "this image cannot be served from its file");
  }
  Volume v;
  v.memory = false;
  v.createFlags = flags & ~ZEPLO_VOLUME_MEMORY;
  v.size = oi.layout.contentSize;
  v.file = path;
  v.fileDevice = st.st_dev;
  v.fileInode = st.st_ino;
  v.offset = oi.layout.contentOffset;
  v.contentMapped = !oi.layout.contiguous;
  v.image = path;
  v.imageOwner = CallerIdentity().ToText();
  v.imageFormat = oi.layout.format;
  RecordCreator(v);
  v.formatWord = found.fs.fs;
  v.label = found.fs.label;
  v.handle = s.nextHandle++;
  s.volumes.push_back(v);
  t.Changed();
  t.Commit();
  result->Handle = v.handle;
}

namespace {

// Moves the volume to letter `l` (the volume's lock held); false when its
// file system must be unmounted from its old letter first.
bool LinkHeldVolume(Transaction& t, Volume& v, uint32_t mode, char16_t l,
                    UnmountBeforeChange& unmount) {
  State& s = t.state();
  if (v.letter == l) {
    t.Commit();
    return true;
  }
  if (s.IsSystemLetter(l) || s.FindByLetter(l)) Fail(183, "the letter is in use");
  const bool mounting = s.limits.fuse && MountingEnabled();
  const std::string folder = LetterFolder(l);
  if (mounting && LetterFolderTaken(folder)) Fail(183, folder + " is in use");
  // The old letter's folder goes only once the new letter is recorded: a
  // service killed before that leaves the disk on its old letter, which the
  // next one mounts again there.
  std::string oldFolder;
  if (v.letter) {
    if (!unmount.Done(v)) return false;
    oldFolder = v.mountDir;
  }
  v.letter = l;
  v.linkMode = mode;
  v.mountDir.clear();
  v.diskOwner = CallerIdentity().ToText();
  // A volume with a letter is the machine's: no process owns it any more.
  v.creatorPid = 0;
  v.creatorStart = 0;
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
  if (!oldFolder.empty()) ::rmdir(oldFolder.c_str());
  return true;
}

}  // namespace

void LinkVolume(uint64_t handle, uint32_t mode, char16_t l) {
  UnmountBeforeChange unmount(handle);
  std::optional<VolumeLock> held;
  Volume before;
  ChangeHeldVolume(handle, held, unmount, [&](Transaction& t, Volume& v) {
    before = v;
    return LinkHeldVolume(t, v, mode, l, unmount);
  });
  const std::optional<Volume> linked = ServedAwaitingMount(handle);
  if (!linked) return;
  // A served image is mounted once its letter is recorded, without the
  // engine lock; a mount that fails gives the volume back the letter it had
  // (its old one's mount, gone, is made again as a lost one's).
  try {
    MountServedWithoutLock(*linked, true);
  } catch (...) {
    Transaction t;
    Volume* v = t.state().FindVolume(handle);
    if (v && !v->fuseMounted && v->letter == linked->letter && v->mountDir == linked->mountDir) {
      v->letter = before.letter;
      v->linkMode = before.linkMode;
      v->mountDir = before.mountDir;
      v->diskOwner = before.diskOwner;
      v->creatorPid = before.creatorPid;
      v->creatorStart = before.creatorStart;
      t.Changed();
      t.Commit();
      ::rmdir(linked->mountDir.c_str());
    }
    throw;
  }
}

namespace {

// Readies the volume to grow (its lock held): its file system unmounted and
// the resize recorded. False when the unmount is due first.
bool PrepareGrowth(Transaction& t, Volume& v, uint64_t newSize, UnmountBeforeChange& unmount) {
  State& s = t.state();
  if (v.resizingTo) Fail(21, "the interrupted resize of " + DiskName(v) + " is not finished yet");
  if (newSize <= v.size) Fail(87, "a volume only grows");
  if (newSize % kSectorSize != 0 || newSize > (1ull << 48)) Fail(87, "size out of range");
  // A VHD keeps its size; a VHDX grows with the volume up to its limit (the
  // next save writes the larger disk), but not while served from its file.
  if (v.imageFormat == kFormatVhd) Fail(50, "a volume bound to a VHD cannot grow");
  if (v.imageFormat == kFormatVhdx) {
    if (PlanDiskForVolume(newSize, 0).diskSize > kMaxVhdxDiskSize) {
      Fail(223, "a VHDX cannot hold a disk of this size");
    }
    if (!v.memory) Fail(50, "a VHDX served from its file cannot grow in place");
  }
  if (v.hdd()) Fail(50, "an emulated disk cannot be grown");
  const uint32_t fs = v.formatWord & ZEPLO_FORMAT_FS_MASK;
  if (fs != 0 && fs != 3) Fail(50, std::string(FileSystemName(fs)) + " volumes cannot be grown");
  if (fs == 3 && FindTool("ntfsresize").empty()) Fail(50, "ntfsresize is not installed");
  if (v.memory) CheckMemory(s, newSize - v.size, v.dynamic());
  if (v.memory && v.dynamic()) WarnOfOvercommit(s, newSize - v.size, RamFolder());
  if (!unmount.Done(v)) return false;
  // The file grows only once the driver has written its last data; the
  // unmount and the resize are recorded before it does, so that a service
  // killed meanwhile leaves a state the next one can finish or undo.
  const bool driverEnded = unmount.DriverEnded();
  if (driverEnded) v.resizingTo = newSize;
  t.Changed();
  t.Commit();
  if (!driverEnded) {
    RemountAfterChange(s, v);
    t.Changed();
    t.Commit();
    Fail(32, "the driver of " + v.file + " does not end");
  }
  return true;
}

// Grows the file of volume `v` (as its record stood when the resize was
// recorded) and its file system to `newSize`; on failure the file gets its
// old size back unless the new content was `recorded` (a served image's
// copy back: the finish of interrupted resizes completes it).
void GrowVolumeFile(const Volume& v, uint64_t newSize, bool& recorded) {
  const uint32_t fs = v.formatWord & ZEPLO_FORMAT_FS_MASK;
  const std::unique_ptr<VolumeFile> file = VolumeFileOf(v);
  try {
    file->SetEnd(v.offset + newSize, true, 0);
    if (v.memory && !v.dynamic()) {
      Preallocate(OpenVolumeFile(v, O_RDWR).get(), v.size, newSize - v.size);
    }
    // Tools get only the service's own files by name: a served image is
    // grown in a scratch copy in the state's folder, which outlives the
    // machine's crash as the image does.
    const std::string root = RootDir();
    recorded = GrowVolumeFileSystem(v.handle, *file, v.memory ? v.file : std::string(), v.offset,
                                    newSize, fs, v.memory ? RamFolder() : root, root);
    if (!v.memory && v.offset == ZEPLO_IMAGE_HEADER_SIZE) {
      file->SetEnd(v.offset + newSize, true, newSize);
    }
    TestPausePoint("resize");
  } catch (...) {
    // A copy recorded before its worker died is finished later, as one a
    // killed service left.
    if (!recorded && !v.memory) recorded = ReadCopyBack(RootDir(), v.handle).has_value();
    // A served image's worker given up on may still grow it: it is not
    // raced.
    if (!recorded && !ImageWorkersEnded(v.handle)) {
      LogFailure("the file of " + DiskName(v) +
                 " may keep the size it was grown to: its folder "
                 "does not answer");
    } else if (!recorded) {
      try {
        file->SetEnd(v.offset + v.size, false, 0);
      } catch (const std::exception& e) {
        LogFailure("the file of " + DiskName(v) + " keeps the size it was grown to: " + e.what());
      }
    }
    throw;
  }
}

// Removes the record of the volume's copy back once the state has what it
// decided.
void DropRecordedCopy(uint64_t handle) {
  const std::string root = RootDir();
  if (const std::optional<CopyBack> record = ReadCopyBack(root, handle))
    DropCopyBack(root, *record);
}

}  // namespace

void Resize(uint64_t handle, uint64_t newSize, uint64_t* resultingSize) {
  // The file grows without the engine lock, the volume's lock still held: a
  // served image lies in its owner's folders, which may not answer, and a
  // large file takes its time. This service's transactions meanwhile know
  // the recorded resize for one under way.
  const UnderWayScope growing(VolumesUnderWay::Resizes(), handle);
  UnmountBeforeChange unmount(handle);
  std::optional<VolumeLock> held;
  Volume recorded;
  ChangeHeldVolume(handle, held, unmount, [&](Transaction& t, Volume& v) {
    if (!PrepareGrowth(t, v, newSize, unmount)) return false;
    recorded = v;
    return true;
  });
  std::exception_ptr failed;
  bool copyRecorded = false;
  try {
    GrowVolumeFile(recorded, newSize, copyRecorded);
  } catch (...) {
    failed = std::current_exception();
  }
  Transaction t;
  Volume& v = VolumeArg(t.state(), handle);
  if (failed && copyRecorded) {
    // The new content is recorded but not all in place: the volume stays
    // unmounted, its resize recorded, until the finish of interrupted
    // resizes has copied it again (a served image's: the timer's next pass).
    if (!v.memory) gServedResizesLeft = true;
    t.Changed();
    t.Commit();
    std::rethrow_exception(failed);
  }
  if (!failed) v.size = newSize;
  v.resizingTo = 0;
  RemountAfterChange(t.state(), v);
  if (failed) {
    t.Changed();
    t.Commit();
    t.Release();
    MountServedAfterChange(handle);
    std::rethrow_exception(failed);
  }
  TestPausePoint("resized");
  t.Changed();
  t.Commit();
  t.Release();
  if (copyRecorded) DropRecordedCopy(handle);
  MountServedAfterChange(handle);
  *resultingSize = newSize;
}

namespace {

// The processes other than this one that have `path` open: a tool that a
// killed service started goes on working on the file after its end, and a
// killed service whose write waits on a file system that does not answer
// lives on until that write is done.
std::vector<DriverProcess> OtherUsersOf(const std::string& path) {
  std::vector<DriverProcess> users;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
      if (pid <= 0 || pid == ::getpid()) continue;
      const std::string fds = std::string("/proc/") + e->d_name + "/fd";
      if (DIR* dir = ::opendir(fds.c_str())) {
        bool uses = false;
        while (const dirent* f = ::readdir(dir)) {
          char target[PATH_MAX];
          const ssize_t n = ::readlinkat(::dirfd(dir), f->d_name, target, sizeof target - 1);
          uses = uses || (n > 0 && std::string(target, static_cast<size_t>(n)) == path);
        }
        ::closedir(dir);
        if (uses) users.push_back({pid, ProcessStartTime(pid)});
      }
    }
    ::closedir(proc);
  }
  return users;
}

// Waits, at most `seconds` for each, for the processes other than this one
// that have `path` open.
void WaitForOtherUsers(const std::string& path, int seconds) {
  for (const DriverProcess& user : OtherUsersOf(path)) {
    LogFailure("process " + std::to_string(user.pid) + " still works on " + path +
               "; the interrupted resize waits for it");
    WaitForDriver(user, seconds);
  }
}

// Whether an interrupted resize of a RAM disk is the file's: grown (the
// file system spans more than the old size, or an unformatted volume's file
// reaches the new one) it is completed, else undone. `fileEnd` is the
// file's size. Its tool grows the RAM file in place and goes on after the
// service's death until it is done (WaitForOtherUsers); a served image's
// resize is decided by its record instead.
bool ResizeWentThrough(const Volume& v, int fd, uint64_t fileEnd) {
  const bool unformatted = (v.formatWord & ZEPLO_FORMAT_FS_MASK) == 0;
  return unformatted ? fileEnd >= v.offset + v.resizingTo : FileSystemSpan(fd, v.offset) > v.size;
}

// Brings the volume's file to the size of what was decided: grown, with
// an image's own header telling the new size, or cut back.
void CompleteOrUndoResize(const Volume& v, VolumeFile& file, bool grown) {
  const bool header = grown && !v.memory && v.offset == ZEPLO_IMAGE_HEADER_SIZE;
  file.SetEnd(v.offset + (grown ? v.resizingTo : v.size), grown, header ? v.resizingTo : 0);
}

void LogFinishedResize(const Volume& v, bool grown) {
  LogFailure("the resize of volume " + std::to_string(v.handle) + " to " +
             std::to_string(v.resizingTo) + " bytes was interrupted; it was " +
             (grown ? "completed" : "undone"));
}

// Finishes a resize of a RAM disk that a killed service left.
void FinishInterruptedResize(Volume& v) {
  WaitForOtherUsers(v.file, kDriverWaitSeconds);
  Fd fd = OpenVolumeFile(v, O_RDWR);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) FailErrno("cannot inspect", v.file);
  const bool grown = ResizeWentThrough(v, fd.get(), static_cast<uint64_t>(st.st_size));
  OwnVolumeFile file(fd.get());
  CompleteOrUndoResize(v, file, grown);
  if (grown) v.size = v.resizingTo;
  LogFinishedResize(v, grown);
  v.resizingTo = 0;
}

// A resize that a killed service left: one this service does not run.
bool LeftByEndedService(const Volume& v) {
  return v.resizingTo && !VolumesUnderWay::Resizes().Holds(v.handle);
}

// Whether a transaction finishes the interrupted resize it finds. A RAM
// file is the service's own; a served image lies in its owner's folders,
// which may not answer, so a service finishes its resize once it serves,
// without the engine lock (FinishInterruptedImageResizes). Without a
// service the engine's caller does it at once.
bool FinishedInTransaction(const Volume& v) {
  return v.memory || Service().mode == ServiceMode::None;
}

}  // namespace

bool AnyInterruptedResize(const State& s) {
  for (const Volume& v : s.volumes) {
    if (LeftByEndedService(v) && FinishedInTransaction(v)) return true;
  }
  return false;
}

bool FinishInterruptedResizes(State& s) {
  bool changed = false;
  for (Volume& v : s.volumes) {
    if (!LeftByEndedService(v) || !FinishedInTransaction(v)) continue;
    try {
      FinishInterruptedResize(v);
    } catch (const EngineError& e) {
      LogFailure("the interrupted resize of volume " + std::to_string(v.handle) +
                 " was not finished: " + e.what());
      v.resizingTo = 0;
    }
    RemountAfterChange(s, v);
    changed = true;
  }
  return changed;
}

namespace {

// Finishes the interrupted resize of the served image `recorded` (as the
// state had it), without the engine lock, by workers on its owner's file
// system within their bound; false when it is left for a later pass.
bool FinishInterruptedImageResize(const std::string& root, const Volume& recorded, bool wait) {
  const uint64_t handle = recorded.handle;
  // Nothing else works on the volume meanwhile: a resize, link, save or
  // destroy of it waits, and one at work now is let be (or, with `wait`,
  // waited for).
  std::optional<VolumeLock> held;
  if (wait) {
    held.emplace(root, handle);
  } else {
    held = VolumeLock::TryTake(root, handle);
  }
  if (!held) return false;
  // Another pass may have finished it before the lock was free: what was
  // decided then is never decided again on the old record.
  {
    Transaction look(false);
    const Volume* now = look.state().FindVolume(handle);
    if (!now || now->resizingTo != recorded.resizingTo || now->size != recorded.size ||
        now->file != recorded.file) {
      return true;
    }
  }
  const UnderWayScope finishing(VolumesUnderWay::Resizes(), handle);
  // A worker of this service given up on may still write the image: no
  // pass decides until it has gone (waited for within the bound).
  const auto bound = UserFileSystemBound();
  if (!ImageWorkersEnded(handle, bound)) {
    LogFailure("the folder of " + recorded.file +
               " still does not answer: the interrupted resize of volume " +
               std::to_string(handle) + " is finished by a later pass");
    return false;
  }
  // A write of the service that recorded the resize may still land while
  // that service (or a worker of its) lives on, its last write waiting on
  // the user's file system: until it ends, the image is left as it is and
  // the disk unmounted.
  // A pass asked for (zeploctl settle) gives each the stall bound to end.
  if (wait) {
    for (const DriverProcess& user : OtherUsersOf(recorded.file)) {
      WaitForDriver(user, StuckDriverBounds().stallSeconds);
    }
  }
  const std::vector<DriverProcess> writers = OtherUsersOf(recorded.file);
  if (!writers.empty()) {
    LogFailure("process " + std::to_string(writers.front().pid) + " still works on " +
               recorded.file + ": the interrupted resize of volume " + std::to_string(handle) +
               " is finished once it has ended, and the disk stays unmounted until then");
    return false;
  }
  // The resize went through once its new content was recorded: what the
  // record names is copied again (it may have been cut short), else the
  // image holds its old content whole and is cut back to its old size.
  std::optional<CopyBack> copy = ReadCopyBack(root, handle);
  if (copy && (copy->kind != "resize" || copy->resizingTo != recorded.resizingTo)) copy.reset();
  const bool grown = copy.has_value();
  try {
    // Its workers open the image again: only the file that was mounted will do.
    ServedImageRange image(recorded);
    if (copy) RedoCopyBack(*copy, image);
    CompleteOrUndoResize(recorded, image, grown);
  } catch (const EngineError& e) {
    // The image is not reached, or is no longer the one that was mounted:
    // the disk stays listed, unmounted, and a later pass tries again.
    LogFailure(
        ImageWorkersEnded(handle)
            ? "the interrupted resize of volume " + std::to_string(handle) +
                  " was not finished: " + e.what() + "; it is tried again later"
            : "the folder of " + recorded.file + " did not answer within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                  " s: the interrupted resize of volume " + std::to_string(handle) +
                  " is finished by a later pass, and the disk stays unmounted until then");
    return false;
  }
  Transaction t;
  State& s = t.state();
  Volume* v = s.FindVolume(handle);
  // What was decided holds only for the record it was decided on.
  if (!v || v->resizingTo != recorded.resizingTo || v->size != recorded.size ||
      v->file != recorded.file || v->fileDevice != recorded.fileDevice ||
      v->fileInode != recorded.fileInode) {
    return true;
  }
  if (grown) v->size = v->resizingTo;
  LogFinishedResize(*v, grown);
  v->resizingTo = 0;
  RemountAfterChange(s, *v);
  t.Changed();
  t.Commit();
  t.Release();
  if (copy) DropCopyBack(root, *copy);
  MountServedAfterChange(handle);
  return true;
}

}  // namespace

void FinishServedResizesLeft() {
  if (!gServedResizesLeft.exchange(false)) return;
  FinishInterruptedImageResizes();
  Transaction look(false);
  for (const Volume& v : look.state().volumes) {
    if (v.resizingTo && !FinishedInTransaction(v)) gServedResizesLeft = true;
  }
}

int FinishInterruptedImageResizes(bool wait) {
  std::vector<Volume> left;
  std::string root;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      // Another thread's finish under way is waited for too.
      const bool interrupted = wait ? v.resizingTo != 0 : LeftByEndedService(v);
      if (interrupted && !FinishedInTransaction(v)) left.push_back(v);
    }
    root = look.root();
  }
  int still = 0;
  for (const Volume& v : left) {
    try {
      if (!FinishInterruptedImageResize(root, v, wait)) ++still;
    } catch (const EngineError& e) {
      LogFailure("the interrupted resize of volume " + std::to_string(v.handle) +
                 " was not finished: " + e.what());
      ++still;
    }
  }
  return still;
}

void FillVolumeInfo(const Volume& v, VolumeInfo* info) {
  *info = VolumeInfo{};
  info->Handle = v.handle;
  uint32_t flags = 0;
  if (v.createFlags & ZEPLO_VOLUME_FLAG4) flags |= ZEPLO_VOLINFO_FLAG4;
  if (v.compress) flags |= ZEPLO_VOLINFO_COMPRESSION;
  if (v.hdd()) flags |= ZEPLO_VOLINFO_HDD;
  if (v.createFlags & ZEPLO_VOLUME_NUMA) flags |= ZEPLO_VOLINFO_NUMA;
  if (v.memory) flags |= ZEPLO_VOLINFO_MEMORY;
  if (v.memory && v.dynamic()) flags |= ZEPLO_VOLINFO_DYNAMIC;
  if (v.memory && (v.createFlags & ZEPLO_VOLUME_TRIM)) flags |= ZEPLO_VOLINFO_TRIM;
  // A process's own volume is told by the process and its start (a pid
  // taken again later is another process), both as the kernel names them.
  const Caller* caller = CurrentCaller();
  if (v.letter == 0 && v.creatorPid > 0 && v.creatorStart != 0 && caller &&
      caller->pid == v.creatorPid && caller->pidStart == v.creatorStart) {
    flags |= ZEPLO_VOLINFO_CALLERS_OWN;
  }
  info->Flags = flags;
  info->Size = v.size;
  info->Letter = v.letter;
  info->FormatWord = v.formatWord;
  info->NumaNode = v.numaNode;
  info->Properties = v.properties;
  info->FlushSeconds = v.flushSeconds;
  info->GcFreedPages = v.gcFreedPages;
  info->GcPasses = v.gcPasses;
  if (v.memory) {
    info->AllocatedBytes = AllocatedBytesOf(v.file);
    info->AllocatedPages = (info->AllocatedBytes + 4095) / 4096;
  }
}

namespace {

void RefuseMappedContent(const Volume& v) {
  if (v.contentMapped) Fail(50, "a dynamic virtual hard disk cannot be mounted from its file");
}

}  // namespace

void FileSystemRange(const Volume& v, uint64_t& offset, uint64_t& size) {
  RefuseMappedContent(v);
  offset = v.offset;
  size = v.size;
  if (!v.hdd()) return;
  // A served image's partition table is read from its owner's file, which
  // may not answer: by a worker, within the bound.
  const DataPartition p =
      v.memory ? DataPartitionInFile(OpenVolumeFile(v, O_RDONLY).get(), v.offset, v.size)
               : ServedDataPartition(v);
  if (p.status) Fail(1005, "the emulated disk of " + v.file + " holds no partition to mount");
  offset = v.offset + p.offset;
  size = p.size;
}

namespace {

// Copies the repair of a check that was cut short (the service died, or a
// write failed) over the volume's file again, before anything reads it.
void FinishCheckCopyBack(const Volume& v) {
  const std::string root = RootDir();
  const std::optional<CopyBack> copy = ReadCopyBack(root, v.handle);
  if (!copy || copy->kind != "check") return;
  RedoCopyBack(*copy, *VolumeFileOf(v));
  DropCopyBack(root, *copy);
  LogFailure("the repair of " + DiskName(v) + " by its checker was cut short: it was copied again");
}

// A driver that died mid-write, or writes its file could not take, may have
// left its file system half written: it is checked, and repaired, before it
// is mounted again (`after` says why, for the log), so that its files can
// be read. Whatever the checker says, a disk that lost writes keeps its
// mark: the checker vouches for the records, not for the data.
void CheckBeforeMount(const Volume& v, const std::string& after) {
  const uint32_t fs = v.formatWord & ZEPLO_FORMAT_FS_MASK;
  try {
    FinishCheckCopyBack(v);
    uint64_t offset = 0, size = 0;
    FileSystemRange(v, offset, size);
    // Tools get only the service's own files by name; a served image's
    // scratch copy lies in the state's folder, which outlives the machine's
    // crash as the image does.
    const std::string root = RootDir();
    const FileSystemCheck c =
        CheckVolumeFileSystem(v.handle, *VolumeFileOf(v), v.memory ? v.file : std::string(), offset,
                              size, fs, v.memory ? RamFolder() : root, root);
    if (c.tool.empty()) {
      LogFailure("no checker for " + std::string(FileSystemName(fs)) +
                 " is installed: " + DiskName(v) + " is mounted again unchecked");
      return;
    }
    std::string output = c.output;
    if (output.size() > 4096) output.resize(4096);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    LogFailure(c.tool + " checked " + DiskName(v) + " " + after + ": exit " +
               std::to_string(c.exitCode) + (output.empty() ? "" : "\n" + output));
  } catch (const EngineError& e) {
    LogFailure(DiskName(v) + " could not be checked " + after + ": " + e.what());
  }
}

}  // namespace

namespace {

// What every mount needs first.
void ReadyForMount(const Volume& v) {
  // The file system may span more than the recorded size, or less than the file.
  if (v.resizingTo) Fail(21, "the interrupted resize of " + DiskName(v) + " is not finished yet");
  if (v.lostWrites) CheckBeforeMount(v, "after it lost writes");
  // A repair cut short (the service died, a write failed, or its folder
  // did not answer) is in place before the file system is mounted.
  FinishCheckCopyBack(v);
  RefuseMappedContent(v);
}

void RecordMount(Volume& v, const MountedFileSystem& mounted) {
  v.fusePid = mounted.driver.pid;
  v.fuseStart = mounted.driver.start;
  v.device = mounted.device;
  v.fuseMounted = true;
  // A served image's loop device is not kept open by a service: its last
  // close passes on what the device holds to the image's folder, and waits
  // there.
  if (!v.device.empty() && !ServedByWorkers(v))
    WatchedDevices::Instance().Watch(v.handle, v.device);
}

// A service's engine lock and threads are every user's: a served image, in
// its owner's folders, is mounted without the lock, and mounted, flushed,
// unmounted and detached by workers. An engine in a program's own process
// works on it under the lock, as on its own RAM disks.
bool ServedByWorkers(const Volume& v) {
  return !v.memory && Service().mode != ServiceMode::None;
}

}  // namespace

void MountOnLetter(const State& state, Volume& v) {
  if (!state.limits.fuse || !MountingEnabled() || v.letter == 0 || v.fuseMounted) return;
  if (v.mountDir.empty() || ServedByWorkers(v)) return;
  ReadyForMount(v);
  const Identity owner = StoredIdentity(v.diskOwner);
  // The letter's folder may be gone while the disk was not mounted (a link
  // cut by the service's death once removed it before the change was
  // recorded); only a mounted disk keeps one, so a failed mount takes away
  // the folder it made.
  const bool made = !FileExists(v.mountDir);
  if (made) MakeDirs(v.mountDir, 0755);
  MountedFileSystem mounted;
  try {
    const uint32_t fs = v.formatWord & ZEPLO_FORMAT_FS_MASK;
    if (v.memory) {
      uint64_t offset = 0, size = 0;
      FileSystemRange(v, offset, size);
      mounted = MountFileSystem(OpenVolumeFile(v, O_RDWR).get(), v.file, offset, size, fs,
                                v.mountDir, v.dynamic() && (v.createFlags & ZEPLO_VOLUME_TRIM),
                                {owner.uid, owner.gid}, true);
    } else {
      // The image lies in its owner's folders: a worker opens it, attaches
      // it and mounts it, within a bound.
      mounted = MountServedImage(v, v.mountDir, {owner.uid, owner.gid});
    }
  } catch (...) {
    if (made) ::rmdir(v.mountDir.c_str());
    throw;
  }
  RecordMount(v, mounted);
}

void RemountAfterChange(const State& state, Volume& v) {
  try {
    MountOnLetter(state, v);
  } catch (const EngineError& e) {
    LogFailure(std::string("the volume was not mounted again: ") + e.what());
  }
}

uint64_t TrimVolumes() {
  std::vector<Volume> trimmed;
  {
    Transaction t(false);
    for (const Volume& v : t.state().volumes) {
      if (v.memory && v.dynamic() && (v.createFlags & ZEPLO_VOLUME_TRIM) && v.fuseMounted) {
        trimmed.push_back(v);
      }
    }
  }
  // The file systems work without the engine lock; only the counters of the
  // volumes that gave memory back are recorded under it.
  std::vector<std::pair<uint64_t, uint64_t>> freedPages;
  uint64_t freed = 0;
  for (const Volume& v : trimmed) {
    const uint64_t before = AllocatedBytesOf(v.file);
    // A driver that stopped answering holds up neither the timer nor,
    // beyond its bound, anything else.
    const std::string dir = v.mountDir;
    if (CallIntoFileSystem({v.fusePid, v.fuseStart}, v.device, DiskName(v),
                           [dir] { return TrimFileSystem(dir) ? 0 : EIO; }) != 0)
      continue;
    const uint64_t after = AllocatedBytesOf(v.file);
    if (after >= before) continue;
    freed += before - after;
    freedPages.emplace_back(v.handle, (before - after) / 4096);
  }
  if (freedPages.empty()) return 0;
  Transaction t;
  for (const auto& [handle, pages] : freedPages) {
    if (Volume* v = t.state().FindVolume(handle)) {
      v->gcFreedPages += pages;
      ++v->gcPasses;
    }
  }
  t.MarkDirty();
  t.Commit();
  return freed;
}

namespace {

// True when the volume's record says its file system is mounted but it is
// not: its FUSE driver died (the folder answers "transport endpoint is not
// connected"), or the mount is missing from the mount table (a service
// killed between an unmount and recording it).
bool MountLost(const Volume& v) {
  if (!v.fuseMounted || v.mountDir.empty() || UnmountUnderWay(v.handle)) return false;
  return DriverIsDead(v.mountDir, {v.fusePid, v.fuseStart}) || !IsMountPoint(v.mountDir);
}

// When each volume whose mount failed is tried again: one second after the
// first failure, then twice as long after each further one up to a minute,
// so that a volume that keeps failing neither fills the log nor takes the
// engine lock every second. Forgotten by a service that ends: the next one
// tries at once.
class MountRetries {
 public:
  static MountRetries& Instance() {
    static MountRetries retries;
    return retries;
  }
  bool Due(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = next_.find(handle);
    return it == next_.end() || Clock::now() >= it->second.at;
  }
  // The wait before the next try.
  std::chrono::seconds Failed(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Retry& r = next_[handle];
    r.wait = r.wait.count() == 0 ? std::chrono::seconds(1)
                                 : std::min(r.wait * 2, std::chrono::seconds(kLongestWait));
    r.at = Clock::now() + r.wait;
    return r.wait;
  }
  void Mounted(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.erase(handle);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.clear();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLongestWait = 60;
  struct Retry {
    Clock::time_point at;
    std::chrono::seconds wait{0};
  };
  std::mutex mutex_;
  std::map<uint64_t, Retry> next_;
};

}  // namespace

bool AwaitsMount(const State& s, const Volume& v) {
  // A resize under way mounts its disk itself; one left by a service that
  // ended leaves it unmounted until it is finished.
  return s.limits.fuse && v.letter != 0 && !v.mountDir.empty() && !v.fuseMounted &&
         (v.resizingTo == 0 || !VolumesUnderWay::Resizes().Holds(v.handle)) &&
         (v.formatWord & ZEPLO_FORMAT_FS_MASK) != 0;
}

void RetryMountsNow() {
  MountRetries::Instance().Clear();
}

namespace {

// The lost mount of `v` as the log tells it; true when its driver died.
bool NoteLostMount(const Volume& v) {
  const bool driverDied = DriverIsDead(v.mountDir, {v.fusePid, v.fuseStart});
  // The volume's file is intact: only its mount went.
  LogFailure((driverDied ? "the driver of " + v.mountDir + " died"
                         : "the file system of " + v.mountDir + " is no longer mounted") +
             "; mounting it again");
  return driverDied;
}

// A disk whose driver died is checked before it is mounted again (one
// that lost writes is checked before every mount anyway).
void CheckAfterDriverDied(const Volume& v, bool driverDied) {
  if (driverDied && !v.lostWrites) CheckBeforeMount(v, "after its driver died");
}

// The record of `v` forgets its lost mount, the mount itself gone.
void ForgetLostMount(Volume& v) {
  v.fuseMounted = false;
  v.fusePid = 0;
  v.fuseStart = 0;
  WatchedDevices::Instance().Drop(v.handle);
  v.device.clear();
}

// A mount lost that the service's own threads clear: a served image's is
// cleared by a worker, without the engine lock.
bool RevivedUnderLock(const Volume& v) {
  return MountLost(v) && !ServedByWorkers(v);
}

}  // namespace

bool AnyDeadMount(const State& s) {
  for (const Volume& v : s.volumes) {
    if (RevivedUnderLock(v)) return true;
    if (AwaitsMount(s, v) && v.resizingTo == 0 && !ServedByWorkers(v) &&
        MountRetries::Instance().Due(v.handle))
      return true;
  }
  return false;
}

bool ReviveDeadMounts(State& s) {
  bool changed = false;
  for (Volume& v : s.volumes) {
    if (!RevivedUnderLock(v)) continue;
    const bool driverDied = NoteLostMount(v);
    // What the driver passed to its loop device reaches the file first.
    const std::string dir = v.mountDir;
    const std::string device = v.device;
    CallIntoFileSystem({v.fusePid, v.fuseStart}, device, DiskName(v),
                       [dir, device] { return SyncFileSystem(dir, device); });
    DetachMount(v.mountDir);
    ForgetLostMount(v);
    CheckAfterDriverDied(v, driverDied);
    changed = true;
  }
  // Mounted again below with every volume whose mount failed before (in
  // this service or an earlier one), each when its next try is due.
  if (!MountingEnabled()) return changed;
  MountRetries& retries = MountRetries::Instance();
  for (Volume& v : s.volumes) {
    // A disk whose interrupted resize is not finished yet is mounted by
    // that resize's finish.
    if (!AwaitsMount(s, v) || v.resizingTo != 0 || ServedByWorkers(v) || !retries.Due(v.handle))
      continue;
    try {
      MountOnLetter(s, v);
      retries.Mounted(v.handle);
      changed = true;
    } catch (const EngineError& e) {
      const std::chrono::seconds wait = retries.Failed(v.handle);
      LogFailure(DiskName(v) + " is not mounted: " + e.what() + "; it is tried again in " +
                 std::to_string(wait.count()) + " s");
    }
  }
  return changed;
}

namespace {

// Mounts the served image of the recorded volume `seen` on its letter
// without the engine lock, the volume's lock held (by the caller when
// `held`), and records the mount under the lock when the record is still
// the one it was made for (the mount is undone otherwise); false when it
// made none (another change of the volume holds its lock, or the record
// changed).
bool MountServedWithoutLock(const Volume& seen, bool held) {
  std::optional<VolumeLock> lock;
  if (!held) {
    lock = VolumeLock::TryTake(RootDir(), seen.handle);
    if (!lock) return false;
  }
  ReadyForMount(seen);
  const Identity owner = StoredIdentity(seen.diskOwner);
  const bool made = !FileExists(seen.mountDir);
  if (made) MakeDirs(seen.mountDir, 0755);
  MountedFileSystem mounted;
  try {
    mounted = MountServedImage(seen, seen.mountDir, {owner.uid, owner.gid});
  } catch (...) {
    if (made) ::rmdir(seen.mountDir.c_str());
    throw;
  }
  ServedMount undone = ServedMountOf(seen);
  undone.device = mounted.device;
  undone.driver = mounted.driver;
  bool recorded = false;
  try {
    Transaction t;
    Volume* v = t.state().FindVolume(seen.handle);
    if (v && !v->fuseMounted && v->letter == seen.letter && v->mountDir == seen.mountDir &&
        v->file == seen.file && v->fileDevice == seen.fileDevice &&
        v->fileInode == seen.fileInode && v->resizingTo == 0) {
      RecordMount(*v, mounted);
      t.Changed();
      t.Commit();
      recorded = true;
    }
  } catch (...) {
    DetachServedMount(undone);
    throw;
  }
  if (!recorded) DetachServedMount(undone);
  return recorded;
}

// A served image that a service mounts without the engine lock, on its
// letter, and whose mount is not made.
bool AwaitsServedMount(const State& s, const Volume& v) {
  return ServedByWorkers(v) && AwaitsMount(s, v) && v.resizingTo == 0;
}

// The record of volume `handle` when its served image awaits its mount.
std::optional<Volume> ServedAwaitingMount(uint64_t handle) {
  if (!MountingEnabled()) return std::nullopt;
  Transaction look(false);
  const Volume* v = look.state().FindVolume(handle);
  if (!v || !AwaitsServedMount(look.state(), *v)) return std::nullopt;
  return *v;
}

// The lost mount of the served volume `seen` is cleared without the engine
// lock, the volume's lock held: a worker passes on what the dead driver left
// in its loop device and detaches the mount, workers check the disk, and
// the record then forgets the mount (when it is still the one cleared), so
// that the image awaits its mount again. A folder that does not take it
// leaves the record as it is, for a later try: no mount is made over writes
// still on their way.
void ClearLostServedMount(const Volume& seen) {
  const std::optional<VolumeLock> lock = VolumeLock::TryTake(RootDir(), seen.handle);
  if (!lock) return;
  const bool driverDied = NoteLostMount(seen);
  bool cleared = false;
  try {
    cleared = ClearDeadServedMount(ServedMountOf(seen));
  } catch (const EngineError& e) {
    LogFailure("the lost mount of " + DiskName(seen) + " was not cleared: " + e.what());
  }
  if (!cleared) {
    MountRetries::Instance().Failed(seen.handle);
    return;
  }
  CheckAfterDriverDied(seen, driverDied);
  Transaction t;
  Volume* v = t.state().FindVolume(seen.handle);
  if (!v || !v->fuseMounted || v->mountDir != seen.mountDir || v->fusePid != seen.fusePid ||
      v->fuseStart != seen.fuseStart || v->device != seen.device)
    return;
  ForgetLostMount(*v);
  t.Changed();
  t.Commit();
}

// The served image of volume `handle` mounted again after a change the
// caller recorded, the volume's lock held: a failure is logged, and the
// image awaits its next try.
void MountServedAfterChange(uint64_t handle) {
  const std::optional<Volume> seen = ServedAwaitingMount(handle);
  if (!seen) return;
  try {
    MountServedWithoutLock(*seen, true);
    MountRetries::Instance().Mounted(handle);
  } catch (const EngineError& e) {
    MountRetries::Instance().Failed(handle);
    LogFailure(std::string("the volume was not mounted again: ") + e.what());
  }
}

}  // namespace

void MountAwaitingServedImages() {
  if (!MountingEnabled()) return;
  // One pass at a time: a caller that asks for one (zeploctl settle) finds
  // what the timer's pass under way mounted once it returns.
  static std::mutex passes;
  const std::lock_guard<std::mutex> pass(passes);
  MountRetries& retries = MountRetries::Instance();
  std::vector<Volume> lost;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      if (ServedByWorkers(v) && MountLost(v) && retries.Due(v.handle)) lost.push_back(v);
    }
  }
  for (const Volume& v : lost) ClearLostServedMount(v);
  std::vector<Volume> due;
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      if (AwaitsServedMount(look.state(), v) && retries.Due(v.handle)) due.push_back(v);
    }
  }
  for (const Volume& v : due) {
    try {
      if (MountServedWithoutLock(v, false)) retries.Mounted(v.handle);
    } catch (const EngineError& e) {
      const std::chrono::seconds wait = retries.Failed(v.handle);
      LogFailure(DiskName(v) + " is not mounted: " + e.what() + "; it is tried again in " +
                 std::to_string(wait.count()) + " s");
    }
  }
}

}  // namespace engine
