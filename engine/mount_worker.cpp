/*
 * Carries out one mount as an exchange between the service and a worker process. MountServedImage
 * flattens the volume, folder and owner into strings, which RunMountJob reads back by position, so
 * the two must change together. The worker reports "reached" once the image is open and its data
 * range known, then "mounted", and leaves the mount in place only if the answer is "keep".
 */
#include "engine/mount_worker.h"

#include <fcntl.h>

#include <chrono>
#include <cstdint>

#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/include/zeplo.h"
#include "engine/load_worker.h"

namespace engine {

namespace {

// The seven are offset, size, hard-disk flag, file system, folder, uid and gid, in that order.
constexpr size_t kMountFields = kServedImageFields + 7;

}  // namespace

MountedFileSystem MountServedImage(const Volume& v, const std::string& dir,
                                   const DiskOwner& owner) {
  std::vector<std::string> fields = ServedImageFields(v);
  fields.insert(fields.end(),
                {NumberField(v.offset), NumberField(v.size), v.hdd() ? "1" : "0",
                 NumberField(v.formatWord & ZEPLO_FORMAT_FS_MASK), dir, NumberField(owner.uid),
                 NumberField(owner.gid)});
  Worker worker("mount", StoredIdentity(v.imageOwner), "the image " + v.file, fields);
  WorkerMessage message;
  Worker::Wait wait = worker.Next(message);
  if (wait != Worker::Wait::Message || message.kind != "reached") worker.FailWait(wait);
  // A driver that does not mount within its own bound is ended by the
  // worker, which then says so.
  wait = worker.Next(message, std::chrono::seconds(kMountWaitSeconds) + UserFileSystemBound());
  // The count is checked because all three fields are read by index below: device, driver pid,
  // driver start.
  if (wait != Worker::Wait::Message || message.kind != "mounted" || message.fields.size() != 3) {
    worker.FailWait(wait);
  }
  worker.Send("keep", {});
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
    // The partition's offset counts from the disk's start: a disk at 512 with a partition at
    // 1048576 is mounted from 1049088, for the partition's size alone.
    const DataPartition p = DataPartitionInFile(image.get(), offset, size);
    if (p.status) Fail(1005, "the emulated disk of " + f[0] + " holds no partition to mount");
    offset += p.offset;
    size = p.size;
  }
  // Sent before mounting, so the service's wait for the image ends here and its separate wait for
  // the driver begins.
  TellService("reached", {});
  const MountedFileSystem mounted =
      MountFileSystem(image.get(), f[0], offset, size, fs, dir, false, owner);
  try {
    const WorkerMessage kept =
        AskService("mounted", {mounted.device, NumberField(static_cast<uint64_t>(mounted.driver.pid)),
                               NumberField(mounted.driver.start)});
    if (kept.kind != "keep") Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the mount of " + f[0] + " was given up");
  } catch (...) {
    // Nobody records a mount the service gave up on: it goes.
    DetachMount(dir);
    // A kernel mount has driver pid 0, for which this does nothing.
    EndDriver(mounted.driver);
    throw;
  }
  return {};
}

}  // namespace engine
