// The mount of an image served from its file, made by a worker: the image
// lies in its owner's folders, which may not answer, and whatever reads it
// (the open, the partition table, the kernel's or a FUSE driver's first
// reads through the loop device) may be kept there for as long as its file
// system likes. The worker keeps root's rights, which the kernel asks of
// whoever attaches a loop device or mounts, and opens the image with its
// owner's; the service holds no descriptor of the image, and none of its
// threads waits in the image's file system.
#pragma once

#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/mounts.h"
#include "engine/state.h"
#include "engine/workers/worker.h"

namespace engine {

// Mounts the file system of the served volume `v` on `dir` (for `owner`
// where the file system keeps no owner per file). The image is reached
// within the user's file systems' bound, the driver's mount within its own;
// a worker given up on undoes the mount it makes later. Throws as
// MountFileSystem does, or EngineError ZEPLO_ERROR_SEM_TIMEOUT when the
// image's folder does not answer.
MountedFileSystem MountServedImage(const Volume& v, const std::string& dir, const DiskOwner& owner);

// The worker's side.
std::vector<std::string> RunMountJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kMountJob;

// A served image's file system as mounted on its letter. What it writes
// reaches the image through its loop device, in the image's folder: its
// flush and its unmount wait there for as long as the folder likes, so
// each is made by a worker that keeps root's rights (counted against the
// image's owner), watched by its driver's activity.
struct ServedMount {
  std::string dir;
  std::string device;
  DriverProcess driver;
  std::string owner;  // the image's owner, as stored
  std::string disk;   // for the log: "M:"
  MountIdentity seen;  // for a detach: only this mount (id 0: whatever is there)
};

// Flushes the file system, as SyncFileSystem does: 0, or the errno of what
// failed; ETIMEDOUT when neither the driver nor its loop device showed any
// activity for the stall bound (the worker then ends a FUSE driver still
// for the dead bound, as one that died). Throws when no worker may start.
int SyncServedMount(const ServedMount& m);

// Unmounts the file system, as UnmountWatched does: 0, or 32 when it is in
// use. Throws ZEPLO_ERROR_SEM_TIMEOUT when the unmount still waits on the
// folder after its driver was ended (or a kernel's driver showed no
// activity for `stillSeconds` and then the stall bound).
uint32_t UnmountServedMount(const ServedMount& m, bool force, int stillSeconds);

// Detaches the mount and ends its driver without waiting for its users: a
// mount that nobody records. A worker that does not answer within the
// stall bound is left to it. With `m.seen`, right before it detaches, the
// worker checks that the mount on the folder is still that one, and ends
// the driver only while it is the process seen and a driver the engine
// started; false when the mount seen had gone (nothing is done then), or
// the worker did not answer.
bool DetachServedMount(const ServedMount& m);

// Passes on what the dead driver of the mount left in its loop device, and
// detaches the mount; false when the folder did not take it within the
// stall bound (the mount is then left as it is).
bool ClearDeadServedMount(const ServedMount& m);

// The worker's side of the four.
std::vector<std::string> RunMountCallJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kMountCallJob;

}  // namespace engine
