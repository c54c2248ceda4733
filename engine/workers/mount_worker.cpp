#include "engine/workers/mount_worker.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/include/zeplo.h"
#include "engine/workers/load_worker.h"

namespace engine {

namespace {

constexpr size_t kMountFields = kServedImageFields + 7;
constexpr size_t kMountCallFields = 10;

using Clock = std::chrono::steady_clock;

// Asks a worker for `op` on the mount `m` (`seconds` and `force` as the op
// takes them), waiting while the driver shows activity, at most `bound` of
// stillness; the worker's result, or nothing when it was given up on.
std::optional<std::vector<std::string>> CallServedMount(const ServedMount& m, const std::string& op,
                                                        int seconds, bool force,
                                                        Clock::duration bound,
                                                        std::shared_ptr<const void> kept = {}) {
  Worker worker(kMountCallJob, StoredIdentity(m.owner), "the mount of " + m.disk,
                {op, m.dir, m.device, NumberField(static_cast<uint64_t>(m.driver.pid)),
                 NumberField(m.driver.start), NumberField(static_cast<uint64_t>(seconds)),
                 force ? "1" : "0", m.disk, NumberField(m.seen.id), NumberField(m.seen.device)});
  if (kept) worker.KeepUntilEnded(std::move(kept));
  WorkerMessage message;
  const Worker::Wait wait = worker.Next(message, bound);
  if (wait == Worker::Wait::Ended) return std::move(message.fields);
  if (wait == Worker::Wait::Message) worker.FailWait(wait);
  return std::nullopt;
}

int ResultOf(const std::vector<std::string>& fields) {
  return fields.empty() ? EIO : static_cast<int>(FieldNumber(fields[0]));
}

// Runs `call` on a thread of its own and waits for it, telling the service
// while the driver or its loop device shows activity. A FUSE driver still
// for `endAfter` seconds is ended as one that died (the log names the disk
// `what`, and the wait, `during`), which ends whatever waited on it; nothing
// when the call still waits kEndDriverSeconds after that (its thread is
// left to the file system).
std::optional<int> WatchedCall(std::function<int()> call, const DriverProcess& driver,
                               const std::string& device, int endAfter, const std::string& what,
                               const std::string& during) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int result = 0;
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, call = std::move(call)] {
    const int result = call();
    const std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->result = result;
    outcome->done = true;
    outcome->ended.notify_all();
  }).detach();
  uint64_t seen = DriverActivity(driver, device);
  Clock::time_point stillSince = Clock::now();
  std::optional<Clock::time_point> driverEnded;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(outcome->mutex);
      if (outcome->ended.wait_for(lock, std::chrono::milliseconds(250),
                                  [&] { return outcome->done; }))
        return outcome->result;
    }
    const Clock::time_point now = Clock::now();
    if (const uint64_t activity = DriverActivity(driver, device); activity != seen) {
      seen = activity;
      stillSince = now;
      try {
        ReportAlive();
      } catch (const EngineError&) {
        // Given up on: the driver is still watched, for whoever else waits.
      }
    }
    if (!driverEnded && driver.pid > 0 && now - stillSince >= std::chrono::seconds(endAfter)) {
      LogInService("the driver of " + what + " has not answered for " + std::to_string(endAfter) +
                   " s " + during + ": it is ended as a driver that died");
      EndDriver(driver);
      driverEnded = now;
    }
    if (driverEnded && now - *driverEnded >= std::chrono::seconds(kEndDriverSeconds))
      return std::nullopt;
  }
}

// The mount and driver that a mount worker which ended without a word
// (killed after it mounted, say), or was given up on, may have left on
// `dir`: nobody would record them, so they go now. The caller holds the
// volume's lock and its record says it is not mounted, so whatever serves
// `dir` is the worker's. A driver that mounts only later is found by the
// timer's look for mounts that no volume records.
void EndMountOfLostWorker(const Volume& v, const std::string& dir) {
  NoteUnconfirmedDriverStart();
  ServedMount left;
  left.dir = dir;
  left.driver = FuseDriverServing(dir);
  left.owner = v.imageOwner;
  left.disk = dir;
  if (!left.driver.pid && !IsMountPoint(dir)) return;
  LogFailure("the worker that mounted " + v.file + " on " + dir +
             " ended without recording the mount: it is detached");
  DetachServedMount(left);
}

}  // namespace

int SyncServedMount(const ServedMount& m) {
  const DriverBounds bounds = StuckDriverBounds();
  // Its descriptor of the folder keeps an unmount busy meanwhile: the
  // unmount waits for it as for a flush of the service's own.
  const auto done = CallServedMount(m, "sync", bounds.deadSeconds, false,
                                    std::chrono::seconds(bounds.stallSeconds), MarkOwnUse(m.dir));
  return done ? ResultOf(*done) : ETIMEDOUT;
}

uint32_t UnmountServedMount(const ServedMount& m, bool force, int stillSeconds) {
  const Clock::duration bound =
      std::chrono::seconds(stillSeconds + kEndDriverSeconds) + UserFileSystemBound();
  const uint64_t usesEnded = OwnUsesEnded();
  for (int attempt = 0;; ++attempt) {
    const auto done = CallServedMount(m, "unmount", stillSeconds, force, bound);
    if (!done) {
      LogFailure("the unmount of " + m.disk + " waits on its image's folder: it is given up");
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           "the unmount of " + m.disk + " waits on its image's folder, which does not answer");
    }
    const auto code = static_cast<uint32_t>(ResultOf(*done));
    // Busy only with a flush of the service's own: worth another try once
    // that has gone.
    if (code != 32 || force || attempt > 0 || !WaitForOwnUseEnd(m.dir, usesEnded)) return code;
  }
}

bool DetachServedMount(const ServedMount& m) {
  try {
    const auto done = CallServedMount(m, "detach", 0, true, UserFileSystemBound());
    if (!done) LogFailure("the detach of the mount on " + m.dir + " waits on its image's folder");
    return done && (done->empty() || (*done)[0] == "1");
  } catch (const EngineError& e) {
    LogFailure("the mount on " + m.dir + " was not detached: " + e.what());
    return false;
  }
}

bool ClearDeadServedMount(const ServedMount& m) {
  // Its driver is gone: only the loop device is watched.
  ServedMount dead = m;
  dead.driver = DriverProcess();
  return CallServedMount(dead, "clear-dead", 0, false, UserFileSystemBound()).has_value();
}

std::vector<std::string> RunMountCallJob(WorkerMessage& job, const Identity&) {
  if (job.fields.size() != kMountCallFields) Fail(87, "a call into a mount without its mount");
  const std::vector<std::string>& f = job.fields;
  const std::string& op = f[0];
  const std::string dir = f[1];
  const std::string device = f[2];
  const DriverProcess driver{static_cast<int>(FieldNumber(f[3])), FieldNumber(f[4])};
  const int seconds = static_cast<int>(FieldNumber(f[5]));
  const bool force = f[6] == "1";
  const std::string& disk = f[7];
  const MountIdentity seen{FieldNumber(f[8]), FieldNumber(f[9])};
  if (op == "sync") {
    const std::optional<int> synced =
        WatchedCall([dir, device] { return SyncFileSystem(dir, device); }, driver, device, seconds,
                    disk, "while it was flushed");
    return {NumberField(static_cast<uint64_t>(synced.value_or(ETIMEDOUT)))};
  }
  if (op == "unmount") {
    const std::optional<int> code =
        WatchedCall([dir, force] { return static_cast<int>(UnmountFileSystem(dir, force)); },
                    driver, device, seconds, disk, "while its file system was unmounted");
    if (code == 0 && !force) EndDriverAfterUnmount(driver, dir, device, disk);
    if (code) return {NumberField(static_cast<uint64_t>(*code))};
    LogInService("the unmount of " + disk +
                 " still waits after its driver was ended: it is detached");
    DetachMount(dir);
    return {"0"};
  }
  if (op == "detach") {
    if (seen.id == 0) {
      DetachMount(dir);
      EndDriver(driver);
      return {"1"};
    }
    // Only the mount seen, checked right before it goes; and its driver
    // only once that mount went (one whose mount had gone may be writing
    // its last data).
    if (!DetachMountSeen(dir, seen)) return {"0"};
    EndDriverSeen(driver);
    return {"1"};
  }
  if (op == "clear-dead") {
    // What the driver passed to its loop device reaches the file first.
    WatchedCall([dir, device] { return SyncFileSystem(dir, device); }, driver, device, seconds,
                disk, "");
    DetachMount(dir);
    return {};
  }
  Fail(87, "a call into a mount that is not known: " + op);
}

const WorkerJob kMountCallJob = {"mount-call", RunMountCallJob, true};

MountedFileSystem MountServedImage(const Volume& v, const std::string& dir,
                                   const DiskOwner& owner) {
  std::vector<std::string> fields = ServedImageFields(v);
  fields.insert(fields.end(), {NumberField(v.offset), NumberField(v.size), v.hdd() ? "1" : "0",
                               NumberField(v.formatWord & ZEPLO_FORMAT_FS_MASK), dir,
                               NumberField(owner.uid), NumberField(owner.gid)});
  Worker worker(kMountJob, StoredIdentity(v.imageOwner), "the image " + v.file, fields);
  WorkerMessage message;
  Worker::Wait wait = worker.Next(message);
  if (wait != Worker::Wait::Message || message.kind != "reached") worker.FailWait(wait);
  try {
    // A driver that does not mount within its own bound is ended by the
    // worker, which then says so.
    wait = worker.Next(message, std::chrono::seconds(kMountWaitSeconds) + UserFileSystemBound());
    if (wait != Worker::Wait::Message || message.kind != "mounted" || message.fields.size() != 3) {
      worker.FailWait(wait);
    }
    worker.Send("keep", {});
  } catch (...) {
    // A worker that told its failure undid its mount itself.
    if (!worker.Answered()) EndMountOfLostWorker(v, dir);
    throw;
  }
  MountedFileSystem mounted;
  mounted.device = message.fields[0];
  mounted.driver = {static_cast<int>(FieldNumber(message.fields[1])),
                    FieldNumber(message.fields[2])};
  return mounted;
}

std::vector<std::string> RunMountJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != kMountFields) Fail(87, "a mount without its image");
  const std::vector<std::string>& f = job.fields;
  const Fd image = OpenServedImage(f, 0, as, O_RDWR);
  size_t at = kServedImageFields;
  uint64_t offset = FieldNumber(f[at++]);
  uint64_t size = FieldNumber(f[at++]);
  const bool hdd = f[at++] == "1";
  const auto fs = static_cast<uint32_t>(FieldNumber(f[at++]));
  const std::string dir = f[at++];
  DiskOwner owner;
  owner.uid = static_cast<uid_t>(FieldNumber(f[at++]));
  owner.gid = static_cast<gid_t>(FieldNumber(f[at++]));
  if (hdd) {
    const DataPartition p = DataPartitionInFile(image.get(), offset, size);
    if (p.status) Fail(1005, "the emulated disk of " + f[0] + " holds no partition to mount");
    offset += p.offset;
    size = p.size;
  }
  TellService("reached", {});
  RefuseFileOnLoopDevice(image.get(), f[0]);
  const MountedFileSystem mounted =
      MountFileSystem(image.get(), f[0], offset, size, fs, dir, false, owner);
  TestPausePoint("mounted");
  try {
    const WorkerMessage kept = AskService(
        "mounted", {mounted.device, NumberField(static_cast<uint64_t>(mounted.driver.pid)),
                    NumberField(mounted.driver.start)});
    if (kept.kind != "keep")
      Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the mount of " + f[0] + " was given up");
  } catch (...) {
    // Nobody records a mount the service gave up on: it goes.
    DetachMount(dir);
    EndDriver(mounted.driver);
    throw;
  }
  return {};
}

const WorkerJob kMountJob = {"mount", RunMountJob, true};

}  // namespace engine
