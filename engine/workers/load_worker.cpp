/*
 * Reads images in worker processes and carries the findings back to the service as lists of text
 * fields. A load is a dialogue: the worker opens the image, sends "found" and waits, and CopyInto
 * answers "go" with the RAM file to be filled. Reads of a served image are one question and one
 * answer, with a new worker for each. Both sides agree on fields by position alone, so a list and
 * its reader have to change together.
 */
#include "engine/workers/load_worker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/image_readers.h"
#include "engine/include/zeplo.h"
#include "engine/partitions.h"
#include "engine/sys_util.h"
#include "engine/user_file_steps.h"
#include "engine/virtual_disks.h"

namespace engine {

namespace {

// The four flags follow the client file's own fields in the order RunLoadJob reads them, from
// kClientFileFields on.
std::vector<std::string> LoadJobFields(const wire::FileArg& image, const ImageLook& look) {
  std::vector<std::string> fields = ClientFileFields(image);
  fields.insert(fields.end(), {NumberField(look.forWriting), NumberField(look.detect),
                               NumberField(look.hdd), NumberField(look.openPath)});
  return fields;
}

// What the service learns of the image: its layout but the disk's map, and
// the file's device and inode.
std::vector<std::string> FoundFields(const OpenedImage& oi, const struct stat& st,
                                     const DetectedFs& fs) {
  const ImageLayout& l = oi.layout;
  return {NumberField(oi.status),
          NumberField(l.format),
          NumberField(l.contentOffset),
          NumberField(l.contentSize),
          NumberField(l.contiguous),
          NumberField(l.ownFormat),
          NumberField(l.headerKnown),
          NumberField(l.hardDisk),
          NumberField(l.formatWord),
          l.label,
          NumberField(l.diskSize),
          NumberField(l.diskOffset),
          NumberField(l.fullyAllocated),
          l.problem,
          NumberField(st.st_dev),
          NumberField(st.st_ino),
          NumberField(fs.fs),
          fs.label};
}

// Has to equal the number of values FoundFields returns, since ReadFoundFields indexes f[0] to
// f[17] without a check of its own. The constructor of ImageLoadWorker compares the count first.
constexpr size_t kFoundFields = 18;

void ReadFoundFields(const std::vector<std::string>& f, OpenedImage& oi, struct stat& st,
                     DetectedFs& fs) {
  ImageLayout& l = oi.layout;
  oi.status = static_cast<uint32_t>(FieldNumber(f[0]));
  l.format = static_cast<uint32_t>(FieldNumber(f[1]));
  l.contentOffset = FieldNumber(f[2]);
  l.contentSize = FieldNumber(f[3]);
  l.contiguous = f[4] == "1";
  l.ownFormat = f[5] == "1";
  l.headerKnown = f[6] == "1";
  l.hardDisk = f[7] == "1";
  l.formatWord = static_cast<uint32_t>(FieldNumber(f[8]));
  l.label = f[9];
  l.diskSize = FieldNumber(f[10]);
  l.diskOffset = FieldNumber(f[11]);
  l.fullyAllocated = f[12] == "1";
  l.problem = f[13];
  st.st_dev = static_cast<dev_t>(FieldNumber(f[14]));
  st.st_ino = static_cast<ino_t>(FieldNumber(f[15]));
  fs.fs = static_cast<uint32_t>(FieldNumber(f[16]));
  fs.label = f[17];
}

}  // namespace

// Takes the cheapest source first: a known header already holds the format word and label, so
// nothing is read from the file.
DetectedFs FileSystemOfImage(int fd, const ImageLayout& layout, bool hdd) {
  if (layout.headerKnown) return DetectedFs{layout.formatWord, layout.label};
  DetectedFs d;
  // With a disk map, the boot sector's place in the file is not simply an offset, so it is read
  // through the map at diskOffset. A failed read leaves the result at its defaults.
  if (layout.disk) {
    uint8_t sector[kSectorSize];
    if (layout.disk->Read(fd, sector, sizeof sector, layout.diskOffset)) {
      d = DetectFileSystemInBootSector(sector);
    }
  } else {
    d = DetectFileSystem(fd, layout.contentOffset, layout.contentSize, hdd);
  }
  return d;
}

// what_ is declared before worker_ in the class, so it is already filled when worker_ is built
// from it.
ImageLoadWorker::ImageLoadWorker(wire::FileArg& image, ImageLook look, const Identity* as)
    : what_(image.path),
      worker_(kLoadJob, as ? *as : CallerIdentity(), what_, LoadJobFields(image, look),
              ClientFileDescriptors(&image)) {
  // The client's descriptor only names the file (O_PATH): its close asks
  // nothing of the file's file system.
  image.fd = Fd();
  WorkerMessage found;
  const Worker::Wait wait = worker_.Next(found);
  // A message of the wrong kind or length is treated as a failed wait, so no field is read from
  // it.
  if (wait != Worker::Wait::Message || found.kind != "found" ||
      found.fields.size() != kFoundFields) {
    worker_.FailWait(wait);
  }
  ReadFoundFields(found.fields, oi, st, fs);
}

// Can work once per object, after the constructor: the worker waits for a single "go" and ends
// when its copy is done.
uint64_t ImageLoadWorker::CopyInto(int ram, std::shared_ptr<const void> keep) {
  worker_.Send("go", {}, {ram});
  WorkerMessage result;
  const Worker::Wait wait = worker_.Next(result);
  // The worker's normal end brings one field, the count of bytes copied.
  if (wait == Worker::Wait::Ended && result.fields.size() == 1)
    return FieldNumber(result.fields[0]);
  // The worker may still write into the RAM file: what counts it stays.
  worker_.KeepUntilEnded(std::move(keep));
  worker_.FailWait(wait);
}

std::vector<std::string> RunLoadJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != kClientFileFields + 4) {
    Fail(87, "an image was to be read without its file");
  }
  wire::FileArg image = ClientFileOfJob(job, 0);
  const bool forWriting = job.fields[kClientFileFields] == "1";
  const bool detect = job.fields[kClientFileFields + 1] == "1";
  const bool hdd = job.fields[kClientFileFields + 2] == "1";
  const bool openPath = job.fields[kClientFileFields + 3] == "1";
  // openPath counts only together with the state kOpened; otherwise the client's descriptor is
  // used.
  const Fd fd = openPath && image.state == wire::FileArg::kOpened
                    ? OpenStoredImage(image.path, as, forWriting ? O_RDWR : O_RDONLY)
                    : TakeClientFile(image, forWriting);
  NoteDeviceReached(fd.get());
  TestPausePoint("read-image");
  const OpenedImage oi = OpenImage(fd.get());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) FailErrno("cannot inspect", image.path);
  DetectedFs fs;
  // An image whose opening gave a status other than 0 is still reported, but no file system is
  // looked for in it.
  if (detect && oi.status == 0) fs = FileSystemOfImage(fd.get(), oi.layout, hdd);
  // Blocks until the service replies. The copy starts only on "go" with exactly one descriptor,
  // the RAM file, and with a reader for the image.
  const WorkerMessage go = AskService("found", FoundFields(oi, st, fs));
  if (go.kind != "go" || go.fds.size() != 1 || !oi.reader) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the load of " + image.path + " was not begun");
  }
  return {NumberField(oi.reader->CopyContent(fd.get(), oi.layout, go.fds[0].get(), 0))};
}

const WorkerJob kLoadJob = {"load", RunLoadJob};

// The order is what OpenServedImage relies on: path, device, inode, owner.
std::vector<std::string> ServedImageFields(const Volume& v) {
  return {v.file, NumberField(v.fileDevice), NumberField(v.fileInode),
          StoredIdentity(v.imageOwner).ToText()};
}

// With `at` 3, as in RunServedReadJob, the path is field 3, the device 4, the inode 5 and the
// owner 6, so at least 7 fields are needed.
Fd OpenServedImage(const std::vector<std::string>& fields, size_t at, const Identity& as,
                   int flags) {
  if (fields.size() < at + kServedImageFields) {
    Fail(87, "an image was to be opened without its place");
  }
  const RecordedFile mounted{FieldNumber(fields[at + 1]), FieldNumber(fields[at + 2])};
  const std::optional<Identity> owner = Identity::FromText(fields[at + 3]);
  // A worker still running as root opens the file as the recorded owner; one without root, or with
  // an owner text that cannot be read, uses `as`. The recorded device and inode go along to
  // identify the mounted file.
  Fd fd = OpenStoredImage(fields[at], ::geteuid() == 0 && owner ? *owner : as, flags, &mounted);
  NoteDeviceReached(fd.get());
  return fd;
}

DataPartition DataPartitionInFile(int fd, uint64_t start, uint64_t length) {
  return FindDataPartition(
      [&](void* buffer, size_t bytes, uint64_t at) {
        // Positions are relative to the disk, so `start` is added only after the bounds check. For
        // a length of 1048576, 512 bytes at 1048064 end exactly at the limit and are read; at
        // 1048065 they are refused.
        return at + bytes <= length && ReadAt(fd, buffer, bytes, start + at);
      },
      length);
}

namespace {

// Callers pass three fields, the operation, start and length; the image's fields go behind them,
// which is why the job opens the image from field 3.
std::vector<std::string> ReadServed(const Volume& v, std::vector<std::string> fields) {
  const std::vector<std::string> image = ServedImageFields(v);
  fields.insert(fields.end(), image.begin(), image.end());
  Worker worker(kServedReadJob, StoredIdentity(v.imageOwner), "the image " + v.file, fields);
  WorkerMessage result;
  const Worker::Wait wait = worker.Next(result);
  // Both operations answer with three fields, so the callers may index f[0] to f[2].
  if (wait != Worker::Wait::Ended || result.fields.size() != 3) worker.FailWait(wait);
  return result.fields;
}

}  // namespace

DataPartition ServedDataPartition(const Volume& v) {
  const std::vector<std::string> f =
      ReadServed(v, {"partition", NumberField(v.offset), NumberField(v.size)});
  return {static_cast<uint32_t>(FieldNumber(f[0])), FieldNumber(f[1]), FieldNumber(f[2])};
}

bool ServedFileSystemSpace(const Volume& v, uint64_t offset, uint64_t size,
                           FileSystemSpace& space) {
  const std::vector<std::string> f =
      ReadServed(v, {"space", NumberField(offset), NumberField(size)});
  // Both numbers are filled in even when the result is false; only the first field says whether a
  // file system was found.
  space.total = FieldNumber(f[1]);
  space.free = FieldNumber(f[2]);
  return f[0] == "1";
}

std::vector<std::string> RunServedReadJob(WorkerMessage& job, const Identity& as) {
  if (job.fields.size() != 3 + kServedImageFields) Fail(87, "a read without its image");
  const Fd fd = OpenServedImage(job.fields, 3, as, O_RDONLY);
  const uint64_t start = FieldNumber(job.fields[1]);
  const uint64_t length = FieldNumber(job.fields[2]);
  // Anything other than "partition" is taken as a question about space.
  if (job.fields[0] == "partition") {
    const DataPartition p = DataPartitionInFile(fd.get(), start, length);
    return {NumberField(p.status), NumberField(p.offset), NumberField(p.size)};
  }
  FileSystemSpace space;
  const bool found = ReadFileSystemSpace(fd.get(), start, length, space);
  return {found ? "1" : "0", NumberField(space.total), NumberField(space.free)};
}

const WorkerJob kServedReadJob = {"served-read", RunServedReadJob};

}  // namespace engine
