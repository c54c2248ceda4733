// A client's image read by a worker (worker.h) for a load or a probe:
// the service hands the worker the descriptor that names the client's file
// (O_PATH), the worker opens it with the client's rights, and the service gets
// back what the image holds, then (for a load) the worker copies its
// content into the RAM file the service hands it. The service reads no
// byte of the client's file itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "engine/fs_space.h"
#include "engine/images.h"
#include "engine/partitions.h"
#include "engine/protocol.h"
#include "engine/state.h"
#include "engine/workers/worker.h"

namespace engine {

// File system (its format word) and label of the content of an image.
DetectedFs FileSystemOfImage(int fd, const ImageLayout& layout, bool hdd);

// What a worker checks of a client's image and finds in it: the client must
// be allowed to write it too (an image served from its file, which the
// workers that serve it open again by its place); the file system inside is detected,
// for a volume with hard-disk emulation or not.
// With `openPath`, the image is not a client's descriptor but the path it
// names, opened by the worker as a stored image of the worker's user (the
// images of the boot-time list).
struct ImageLook {
  bool forWriting = false;
  bool detect = false;
  bool hdd = false;
  bool openPath = false;
};

class ImageLoadWorker {
 public:
  // Hands the client's image (an O_PATH descriptor, closed here at once)
  // to a worker with the rights of `as` (the caller's when null), which
  // opens it again, and waits (within the bound) for its look at the file.
  explicit ImageLoadWorker(wire::FileArg& image, ImageLook look = {}, const Identity* as = nullptr);

  // What the image holds; no reader (the worker has it) and no disk map.
  OpenedImage oi;
  struct stat st = {};
  DetectedFs fs;  // when detected

  // Copies the content into `ram` (whose range reads as zeros) in the
  // worker, watched for progress; returns the bytes of data copied. An
  // abandoned copy keeps `keep` until its worker has gone.
  uint64_t CopyInto(int ram, std::shared_ptr<const void> keep);

 private:
  std::string what_;
  Worker worker_;
};

// An image served from its file is never open in the service: each worker
// that works on it opens it again by the fields that name it (its path, the
// device and inode it was mounted as, and its owner); only the file that
// was mounted will do, looked at before it is opened.
constexpr size_t kServedImageFields = 4;
std::vector<std::string> ServedImageFields(const Volume& v);
// In a worker: that image, from the job's fields from `at`, opened with its
// owner's rights (a worker that took on `as` for good has those alone).
Fd OpenServedImage(const std::vector<std::string>& fields, size_t at, const Identity& as,
                   int flags);

// The data partition of the emulated disk at `start` (`length` bytes) in `fd`.
DataPartition DataPartitionInFile(int fd, uint64_t start, uint64_t length);

// Reads of an image served from its file, made by a worker within the
// bound: the data partition of its emulated disk (in the disk at
// v.offset), and the space of the file system at `offset`; false when it
// holds no FAT or exFAT file system.
DataPartition ServedDataPartition(const Volume& v);
bool ServedFileSystemSpace(const Volume& v, uint64_t offset, uint64_t size, FileSystemSpace& space);

// The worker's side of those reads.
std::vector<std::string> RunServedReadJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kServedReadJob;

// The worker's side: looks at the client's image the job hands over and,
// once the service says go, copies its content into the RAM file that
// comes with it. Its result's fields.
std::vector<std::string> RunLoadJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kLoadJob;

}  // namespace engine
