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
#include "engine/file_worker.h"
#include "engine/mounts.h"
#include "engine/state.h"

namespace engine {

// Mounts the file system of the served volume `v` on `dir` (for `owner`
// where the file system keeps no owner per file). The image is reached
// within the user's file systems' bound, the driver's mount within its own;
// a worker given up on undoes the mount it makes later. Throws as
// MountFileSystem does, or EngineError ZEPLO_ERROR_SEM_TIMEOUT when the
// image's folder does not answer.
MountedFileSystem MountServedImage(const Volume& v, const std::string& dir,
                                   const DiskOwner& owner);

// The worker's side.
std::vector<std::string> RunMountJob(WorkerMessage& job, const Identity& as);

}  // namespace engine
