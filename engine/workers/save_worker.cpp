#include "engine/workers/save_worker.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/formats.h"
#include "engine/image_readers.h"
#include "engine/include/zeplo.h"
#include "engine/partitions.h"
#include "engine/sys_util.h"
#include "engine/virtual_disks.h"
#include "engine/workers/abandoned_saves.h"
#include "engine/workers/load_worker.h"

namespace engine {

namespace {

// The sectors that make the copy of a mounted volume in src read as its
// unmount would leave it.
std::vector<SectorPatch> CleanCopyPatches(int src, uint64_t srcOffset, uint64_t size) {
  return CleanShutdownPatches(
      [&](void* buffer, size_t length, uint64_t at) {
        return ReadAt(src, buffer, length, srcOffset + at);
      },
      size);
}

// Writes a new VHDX whose one partition holds `size` bytes of src.
uint64_t WriteNewVhdx(const ImageTarget& target, int src, uint64_t srcOffset, uint64_t size,
                      uint32_t formatWord, bool dynamic) {
  const DiskPlan plan = PlanDiskForVolume(size, MbrPartitionType(formatWord));
  if (plan.diskSize > kMaxVhdxDiskSize) Fail(223, "a VHDX holds at most 64 TiB");
  const std::vector<SectorPatch> clean = CleanCopyPatches(src, srcOffset, size);
  std::vector<DiskPiece> pieces(3);
  pieces[0].length = plan.head.size();
  pieces[0].bytes = plan.head.data();
  pieces[1].offset = plan.partitionOffset;
  pieces[1].length = size;
  pieces[1].fd = src;
  pieces[1].fileOffset = srcOffset;
  pieces[2].offset = plan.diskSize - plan.tail.size();
  pieces[2].length = plan.tail.size();
  pieces[2].bytes = plan.tail.data();
  // Later pieces are written over earlier ones.
  for (const SectorPatch& p : clean) {
    DiskPiece& piece = pieces.emplace_back();
    piece.offset = plan.partitionOffset + p.at;
    piece.length = p.bytes.size();
    piece.bytes = p.bytes.data();
  }
  return WriteVhdx(target, plan.diskSize, pieces, dynamic, false);
}

// Saves to the bound VHD or VHDX: its partition is rewritten in place (in a
// copy that replaces the file); a VHDX whose partition no longer fits the
// volume (the volume grew) is written anew in its own kind.
uint64_t SaveToVirtualDisk(const ImageTarget& target, const OpenedImage& oi, int src,
                           uint64_t srcOffset, const Volume& v) {
  if (oi.status == 0 && oi.layout.contentSize == v.size) {
    return RewritePartition(target, src, srcOffset, v.size,
                            CleanCopyPatches(src, srcOffset, v.size));
  }
  if (oi.status == 0 && oi.layout.format == kFormatVhdx) {
    return WriteNewVhdx(target, src, srcOffset, v.size, v.formatWord, !oi.layout.fullyAllocated);
  }
  Fail(1392, target.path + " no longer holds a partition for this volume");
}

// A save's worker, and whether it writes the disk's bound image.
struct SaveUnderWay {
  Worker::Control control;
  bool bound = false;
};

// The workers of saves that have not ended, by disk, and the disks whose
// saves are ended (EndingSaves), with why.
struct SavesUnderWay {
  std::mutex mutex;
  std::multimap<uint64_t, SaveUnderWay> workers;
  std::multimap<uint64_t, std::string> ending;

  // Under the mutex: forgets the workers that have gone.
  void ForgetGone() {
    for (auto it = workers.begin(); it != workers.end();) {
      it = it->second.control.Gone() ? workers.erase(it) : std::next(it);
    }
  }
};

SavesUnderWay& Saves() {
  static SavesUnderWay saves;
  return saves;
}

void NoteSaveWorker(uint64_t handle, const Worker::Control& control, bool bound) {
  SavesUnderWay& saves = Saves();
  std::lock_guard<std::mutex> lock(saves.mutex);
  saves.ForgetGone();
  saves.workers.emplace(handle, SaveUnderWay{control, bound});
  if (const auto it = saves.ending.find(handle); it != saves.ending.end()) {
    control.Cut(it->second);
  }
}

// "1.5 MiB", for the log.
std::string MebibytesText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::vector<std::string> SaveJobFields(const wire::FileArg* folder, const std::string& image) {
  if (!folder) return {"bound", image, "", "", ""};
  std::vector<std::string> fields = ClientFileFields(*folder);
  fields.insert(fields.begin(), "client");
  return fields;
}

}  // namespace

std::vector<std::string> MarkerFields(const ImageTarget& target) {
  // The folder as the kernel names it (not the text, which may lead
  // elsewhere by then).
  char folder[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(target.dir.get())).c_str(),
                                    folder, sizeof folder - 1);
  struct stat dir;
  if (length <= 0 || ::fstat(target.dir.get(), &dir) != 0) {
    FailErrno("cannot inspect the folder of", target.path);
  }
  return {target.path, std::string(folder, static_cast<size_t>(length)), target.tempName,
          NumberField(dir.st_dev), NumberField(dir.st_ino)};
}

std::shared_ptr<PendingSave> PendingSaveOf(const std::string& root, uint64_t handle,
                                           const Identity& owner,
                                           const std::vector<std::string>& fields, size_t at) {
  return std::make_shared<PendingSave>(root, handle, owner, fields[at + 1], fields[at + 2],
                                       FieldNumber(fields[at + 3]), FieldNumber(fields[at + 4]));
}

uint64_t WriteVolumeContent(const Volume& v, int src, uint64_t srcOffset, const ImageTarget& target,
                            bool toBoundImage, uint32_t kind) {
  // A file system larger than the volume (a resize that was never
  // recorded) would be cut short: the image would not load.
  if (const uint64_t span = v.hdd() ? 0 : FileSystemSpan(src, srcOffset); span > v.size) {
    Fail(1392, "the file system of volume " + std::to_string(v.handle) + " spans " +
                   std::to_string(span) + " bytes, more than its size of " +
                   std::to_string(v.size) + ": it is not saved");
  }
  if (kind == ZEPLO_SAVE_VHDX) {
    return WriteNewVhdx(target, src, srcOffset, v.size, v.formatWord, !v.memory || v.dynamic());
  }
  struct stat existing;
  if (toBoundImage && StatTarget(target, existing, true)) {
    // The bound image keeps its own format: a raw image stays raw, a virtual
    // hard disk keeps its disk around the partition.
    Fd old = OpenTarget(target, O_RDONLY);
    const OpenedImage oi = OpenImage(old.get());
    if (oi.layout.format != kFormatPlain) {
      return SaveToVirtualDisk(target, oi, src, srcOffset, v);
    }
    if (oi.reader && !oi.layout.ownFormat) {
      // The image as it was loaded or last saved, or the file a save
      // reported failed put in its place later.
      struct stat now;
      const auto is = [&now](uint64_t device, uint64_t inode) {
        return inode != 0 && now.st_dev == device && now.st_ino == inode;
      };
      if (::fstat(old.get(), &now) != 0 ||
          (!is(v.imageDevice, v.imageInode) && !is(v.landingDevice, v.landingInode))) {
        Fail(1392, target.path + " is no longer the image that was loaded: it is not overwritten");
      }
      return WriteRawImage(target, src, srcOffset, v.size);
    }
  } else if (toBoundImage && v.imageFormat == kFormatVhdx) {
    return WriteNewVhdx(target, src, srcOffset, v.size, v.formatWord, v.dynamic());
  } else if (toBoundImage && v.imageFormat == kFormatVhd) {
    Fail(2, "the bound VHD " + target.path + " is gone");
  }
  return WriteOwnImage(target, src, srcOffset, v.size, v.hdd(), v.formatWord, v.label, false);
}

EndingSaves::EndingSaves(uint64_t handle, std::string why) : handle_(handle) {
  SavesUnderWay& saves = Saves();
  std::lock_guard<std::mutex> lock(saves.mutex);
  saves.ForgetGone();
  const auto [from, to] = saves.workers.equal_range(handle);
  for (auto it = from; it != to; ++it) it->second.control.Cut(why);
  saves.ending.emplace(handle, std::move(why));
}

EndingSaves::~EndingSaves() {
  SavesUnderWay& saves = Saves();
  std::lock_guard<std::mutex> lock(saves.mutex);
  saves.ending.erase(saves.ending.find(handle_));
}

bool SaveStillWaits(uint64_t handle) {
  SavesUnderWay& saves = Saves();
  std::lock_guard<std::mutex> lock(saves.mutex);
  saves.ForgetGone();
  const auto [from, to] = saves.workers.equal_range(handle);
  return std::any_of(from, to,
                     [](const auto& w) { return w.second.bound && w.second.control.StillWaits(); });
}

SaveProgress BoundSaveProgress(uint64_t handle) {
  SavesUnderWay& saves = Saves();
  std::lock_guard<std::mutex> lock(saves.mutex);
  saves.ForgetGone();
  const auto [from, to] = saves.workers.equal_range(handle);
  // Those of one disk are kept in the order they began.
  for (auto it = std::make_reverse_iterator(to); it != std::make_reverse_iterator(from); ++it) {
    if (it->second.bound) {
      return {it->second.control.BytesWritten(), it->second.control.BytesInAll()};
    }
  }
  return {};
}

SaveWorker::SaveWorker(const wire::FileArg* folder, const std::string& image, const Identity& owner,
                       const std::string& root, uint64_t handle)
    : what_("the folder of " + (folder ? folder->path : image)),
      worker_(kSaveJob, owner, what_, SaveJobFields(folder, image), ClientFileDescriptors(folder)) {
  NoteSaveWorker(handle, worker_.Controlled(), folder == nullptr);
  WorkerMessage found;
  const Worker::Wait wait = worker_.Next(found);
  if (wait != Worker::Wait::Message || found.kind != "found" || found.fields.size() != 8) {
    worker_.FailWait(wait);
  }
  const std::vector<std::string>& f = found.fields;
  exists = f[0] == "1";
  st.st_dev = static_cast<dev_t>(FieldNumber(f[1]));
  st.st_ino = static_cast<ino_t>(FieldNumber(f[2]));
  path = f[3];
  pending_ = PendingSaveOf(root, handle, owner, f, 3);
}

Written SaveWorker::Write(const Volume& v, const std::vector<int>& from, bool toBoundImage,
                          uint32_t kind, const DriverProcess& driver,
                          std::optional<struct stat>& mayLand) {
  State record;
  record.volumes.push_back(v);
  // At the service's stop, what the RAM disk holds in memory (a stat: the
  // disk is not read for a log line), for the log should the last bound
  // end it. Its pace ends none: a save that moves runs until it finishes or
  // the last bound comes.
  const uint64_t data = v.memory && !from.empty() && WorkersStopping()
                            ? std::min(AllocatedBytesOf(from[0]), v.size)
                            : 0;
  if (!v.memory) worker_.NameFileSystem(v.fileDevice, "the folder of " + v.file);
  WorkerMessage result;
  Worker::Wait wait;
  try {
    // At the service's stop a save tells what it will write in all: the
    // saves at shutdown are judged by what they have left.
    worker_.Send("go",
                 {SerializeState(record), toBoundImage ? "1" : "0", NumberField(kind),
                  NumberField(driver.pid), NumberField(driver.start),
                  WorkersStopping() ? "1" : "0"},
                 from);
    wait = worker_.Next(result);
  } catch (const EngineError&) {
    // A worker killed (by the OOM killer, say) removes nothing it wrote.
    if (worker_.Ended() && !worker_.Answered() && pending_) RemoveTemporaryOfEndedWriter(*pending_);
    throw;
  }
  if (wait == Worker::Wait::Ended && result.fields.size() == 4) {
    Written written;
    written.bytes = FieldNumber(result.fields[0]);
    written.file = result.fields[1] == "1";
    written.st.st_dev = static_cast<dev_t>(FieldNumber(result.fields[2]));
    written.st.st_ino = static_cast<ino_t>(FieldNumber(result.fields[3]));
    return written;
  }
  if (wait == Worker::Wait::Message || wait == Worker::Wait::Ended) worker_.FailWait(wait);
  // The temporary file is the worker's to remove once its file system lets
  // it; until it has gone, the marker tells a later service where it is.
  worker_.KeepUntilEnded(std::move(pending_));
  const bool stopped = worker_.Abandon();
  if (uint64_t device = 0, inode = 0; !stopped && worker_.LandingFile(device, inode)) {
    struct stat landing = {};
    landing.st_dev = static_cast<dev_t>(device);
    landing.st_ino = static_cast<ino_t>(inode);
    mayLand = landing;
  }
  // The last bound's end names the pace the save had: a folder that took
  // it slowly, rather than one that did not answer.
  std::string pace;
  if (wait == Worker::Wait::Stopping) {
    const double seconds = std::chrono::duration<double>(Worker::Clock::now() - begun_).count();
    char text[64];
    std::snprintf(text, sizeof text, " in %.0f s, %.0f KiB a second", seconds,
                  seconds > 0 ? static_cast<double>(worker_.BytesWritten()) / 1024 / seconds : 0.0);
    pace = text;
  }
  const std::string why =
      "the save of " + (v.letter ? std::string(1, static_cast<char>(v.letter)) + ":" : v.file) +
      " was abandoned: " + worker_.WhyAbandoned(wait) + " (" +
      MebibytesText(worker_.BytesWritten()) + " written" + pace +
      (data ? ", of its " + MebibytesText(data) + " in memory" : std::string()) + "; " +
      (stopped ? "the image was not replaced)"
               : "its last step was under way and may still replace the image)");
  LogFailure(why);
  // One ended by its disk's destroy says so: its disk was there when it
  // began, and no folder failed it.
  Fail(wait == Worker::Wait::Cut ? ZEPLO_ERROR_OPERATION_ABORTED : ZEPLO_ERROR_SEM_TIMEOUT, why);
}

std::vector<std::string> RunSaveJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != 5) Fail(87, "a save was asked for without its target");
  ImageTarget target;
  if (job.fields[0] == "client") {
    wire::FileArg folder = ClientFileOfJob(job, 1);
    target = ImageTarget::FromClient(folder, as);
  } else {
    target = ImageTarget::Open(job.fields[1], as);
  }
  NoteDeviceReached(target.dir.get());
  // A new name, or the regular file the target names (through symbolic
  // links of trust, whose target is replaced and the links kept). Devices,
  // FIFOs and folders are never replaced.
  struct stat st = {};
  bool exists = false;
  if (StatTarget(target, st, false)) {
    target = FollowLinksOfTrust(std::move(target), st);
    if (S_ISDIR(st.st_mode)) Fail(5, target.path + " is a folder");
    if (!S_ISREG(st.st_mode)) Fail(87, target.path + " is not a regular file");
    exists = true;
  } else if (errno != ENOENT) {
    FailErrno("cannot inspect", target.path);
  }
  std::vector<std::string> found = {exists ? "1" : "0", NumberField(st.st_dev),
                                    NumberField(st.st_ino)};
  const std::vector<std::string> marker = MarkerFields(target);
  found.insert(found.end(), marker.begin(), marker.end());
  WorkerMessage go = AskService("found", found);
  State record;
  if (go.kind != "go" || go.fields.size() != 6 || go.fds.size() > 1 ||
      !ParseState(go.fields[0], record) || record.volumes.size() != 1 ||
      go.fds.size() != (record.volumes.front().memory || record.volumes.front().contentMapped)) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the save of " + target.path + " was not begun");
  }
  const Volume& v = record.volumes.front();
  if (go.fields[5] == "1") TellProgressTotal();
  const DriverProcess driver{static_cast<pid_t>(FieldNumber(go.fields[3])),
                             FieldNumber(go.fields[4])};
  // A driver that ended while the disk was copied (a forced destroy ends
  // one that keeps the save waiting) may have left its file system half
  // written in the copy: the save is abandoned and the image kept.
  if (driver.pid > 0) {
    const std::string disk =
        v.letter ? std::string(1, static_cast<char>(v.letter)) + ":" : std::string("the disk");
    target.beforeReplace = [driver, disk] {
      if (!DriverRuns(driver)) {
        Fail(1117, "the save of " + disk + " was abandoned: its driver ended while it ran");
      }
    };
  }
  // The new file is told before it claims the image's place: a save
  // abandoned after that may still put it there, and the next save must
  // take it for the image.
  target.beforeLanding = [](const struct stat& st) { TellLandingFile(st.st_dev, st.st_ino); };
  Written written;
  // Its progress is what reaches the target: what it reads from the RAM
  // disk (or from the scratch file) is no progress of the folder's.
  const ServiceFileInWorker own(go.fds.empty() ? -1 : go.fds[0].get());
  // A served image is opened again here: the service holds none. It is
  // read in its own folder while the target's is written: the service
  // hears which of the two each step asks, and names the one that holds.
  const Fd served = v.memory ? Fd() : OpenServedImage(ServedImageFields(v), 0, as, O_RDONLY);
  std::optional<FollowFileSystems> following;
  if (!v.memory) following.emplace();
  int src = v.memory ? go.fds[0].get() : served.get();
  uint64_t srcOffset = v.offset;
  if (!v.memory) {
    NoteStepTouches(target.dir.get());
    struct stat now;
    if (StatTarget(target, now, true) && now.st_dev == v.fileDevice && now.st_ino == v.fileInode) {
      // An image served from its file is saved already; make it durable.
      if (::fsync(src) != 0) FailErrno("cannot sync", v.file);
      return {"0", "0", "0", "0"};
    }
    if (v.contentMapped) {
      // A virtual hard disk served from its file: its partition is gathered
      // from the disk's blocks first, into the service's scratch file.
      const OpenedImage oi = OpenImage(src);
      if (oi.status || oi.layout.contentSize != v.size) Fail(1392, v.file + " changed while served");
      oi.reader->CopyContent(src, oi.layout, go.fds[0].get(), 0);
      src = go.fds[0].get();
      srcOffset = 0;
    }
  }
  written.bytes = WriteVolumeContent(v, src, srcOffset, target, go.fields[1] == "1",
                                     static_cast<uint32_t>(FieldNumber(go.fields[2])));
  written.file = StatTarget(target, written.st, false);
  return {NumberField(written.bytes), written.file ? "1" : "0", NumberField(written.st.st_dev),
          NumberField(written.st.st_ino)};
}

const WorkerJob kSaveJob = {"save", RunSaveJob};

}  // namespace engine
