// New content that a tool made in a scratch copy of a range of a volume's
// file (a grown or a repaired file system), and its way back over that
// range. A service killed at any moment leaves either the old content
// whole or a record that has the copy made again: the scratch is synced
// and the copy recorded, in the service's own folder, before the first
// byte of the volume's file changes, and the record goes only once the
// copy is synced (for a resize, once the state has taken the new size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/fd.h"
#include "engine/formats.h"

namespace engine {

// The record of a copy under way, in `<root>/copy-back-<handle>`.
struct CopyBack {
  uint64_t handle = 0;
  std::string kind;         // "resize" or "check"
  uint64_t resizingTo = 0;  // a resize's: the size the state records it grows to
  std::string scratch;      // the new content; "" when nothing is copied
  uint64_t offset = 0;      // the range of the volume's file it goes to
  uint64_t length = 0;
};

// The volume's file a copy reads and writes: a file of the service's own,
// reached here, or an image served from its file, which lies in its owner's
// folders and is reached by a worker (ServedImageRange).
class VolumeFile {
 public:
  virtual ~VolumeFile() = default;
  // Copies [offset, offset + length) of the file into `scratch` from its
  // start.
  virtual void CopyOut(uint64_t offset, uint64_t length, int scratch) = 0;
  // Puts `scratch` over the record's range, in order, and syncs the file.
  virtual void CopyOver(const CopyBack& record, int scratch) = 0;
  // Brings the file's end to `end`: grown when it is shorter (`grow`), else
  // cut when it is longer; with `headerSize`, the image's own header then
  // tells that size of its volume.
  virtual void SetEnd(uint64_t end, bool grow, uint64_t headerSize) = 0;
};

// A file of the service's own, by its descriptor (lent, or owned).
class OwnVolumeFile : public VolumeFile {
 public:
  explicit OwnVolumeFile(int fd) : fd_(fd) {}
  explicit OwnVolumeFile(Fd fd) : owned_(std::move(fd)), fd_(owned_.get()) {}
  void CopyOut(uint64_t offset, uint64_t length, int scratch) override;
  void CopyOver(const CopyBack& record, int scratch) override;
  void SetEnd(uint64_t end, bool grow, uint64_t headerSize) override;

 private:
  Fd owned_;
  int fd_;
};

// What VolumeFile's calls do, on the file `fd` itself: by the service on
// a file of its own, by a worker on a served image. The copy goes in two
// halves around the pause point "copy-back" of the tests, which stop the
// service with the volume's file half written.
void CopyScratchOver(int scratch, int fd, uint64_t offset, uint64_t length);
void SetVolumeFileEnd(int fd, uint64_t end, bool grow, uint64_t headerSize);

// The scratch copy of [offset, offset + length) of `target` in `dir` (a
// folder of the service's own), for a tool to work on by name; removed at
// the end of its scope unless Land handed it to a record.
class ScratchCopy {
 public:
  ScratchCopy(VolumeFile& target, uint64_t offset, uint64_t length, const std::string& dir,
              const char* what);
  ~ScratchCopy();
  ScratchCopy(const ScratchCopy&) = delete;
  ScratchCopy& operator=(const ScratchCopy&) = delete;

  const std::string& path() const { return path_; }

  // Puts the scratch's content over the range of the target, as `record`
  // (handle, kind, resizingTo) says, safely: the scratch is synced and
  // named after the volume, the copy recorded in `root`, the range
  // overwritten in order and synced. The record is the caller's to drop
  // (DropCopyBack) once what it decided is recorded.
  CopyBack Land(const std::string& root, CopyBack record);

 private:
  VolumeFile& target_;
  uint64_t offset_;
  uint64_t length_;
  std::string path_;
};

// Records, durably, a copy that puts no scratch back (a volume whose growth
// is only its file's): its resize then counts as done.
void RecordCopyBack(const std::string& root, const CopyBack& record);

// The record of the volume's copy under way; none when there is none (or it
// cannot be read: it is then left as it is).
std::optional<CopyBack> ReadCopyBack(const std::string& root, uint64_t handle);

// Makes the copy the record names (again) over `target` and syncs it: the
// same content whatever part of it a killed service had written.
void RedoCopyBack(const CopyBack& record, VolumeFile& target);

// Removes the record, then its scratch (a record that cannot be removed is
// logged and left for the next clean-up, which drops what the state has
// decided).
void DropCopyBack(const std::string& root, const CopyBack& record);

// Removes the scratch files in `dir` that writers which ended left before
// they recorded them; true when one whose writer still works is left.
bool RemoveUnrecordedScratches(const std::string& root, const std::string& dir);

// The handles of the volumes with a copy recorded in `root`.
std::vector<uint64_t> HandlesWithCopyBacks(const std::string& root);

// Grows the NTFS file system (`fs`) of volume `handle`, whose file `target`
// was extended to hold `newSize` bytes from `offset`: in place on `path`
// where it is given (a file of the service's own) and the volume starts
// the file, else on a scratch copy in `scratchDir` that is landed through a
// resize record in `root`; an unformatted volume gets the record alone.
// True when a record was written: from then on the resize counts as done
// (its record is the caller's to drop once the state has the new size).
bool GrowVolumeFileSystem(uint64_t handle, VolumeFile& target, const std::string& path,
                          uint64_t offset, uint64_t newSize, uint32_t fs,
                          const std::string& scratchDir, const std::string& root);

// Checks and repairs the file system `fs` in [offset, offset + size) of
// the open volume file `target` with its checker: on `path` itself where
// it is given and the volume starts the file, else on a scratch copy in
// `scratchDir` that is landed through a check record of volume `handle` in
// `root`, dropped once the volume's file is synced.
FileSystemCheck CheckVolumeFileSystem(uint64_t handle, VolumeFile& target, const std::string& path,
                                      uint64_t offset, uint64_t size, uint32_t fs,
                                      const std::string& scratchDir, const std::string& root);

}  // namespace engine
