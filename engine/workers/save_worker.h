// The half of a save that works in the image's folder: reaching the folder,
// looking at the file there, writing the new image beside it and putting it
// in its place. A RAM disk's save makes it in a worker (worker.h);
// what the service decides meanwhile (under the engine lock) it decides from
// what the worker reports.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/images.h"
#include "engine/mounts.h"
#include "engine/pending_save.h"
#include "engine/protocol.h"
#include "engine/state.h"
#include "engine/workers/worker.h"

namespace engine {

// What a save wrote.
struct Written {
  uint64_t bytes = 0;
  bool file = false;  // a new file, whose stat follows
  struct stat st = {};
};

// Writes `v.size` bytes of the volume `v` from src (from srcOffset) to the
// target in the format `kind` asks for (or, with toBoundImage, the bound
// image's own format); returns the bytes of data written. It works in the
// target's folder throughout.
uint64_t WriteVolumeContent(const Volume& v, int src, uint64_t srcOffset, const ImageTarget& target,
                            bool toBoundImage, uint32_t kind);

// In a worker: what the service records in the marker of a new file written
// through `target`'s temporary file (the target's path, its folder as the
// kernel names it, the temporary file's name and the folder's device and
// inode), so that a later service removes the file if the writer ends
// first.
std::vector<std::string> MarkerFields(const ImageTarget& target);
// In the service: the marker of such a file, from MarkerFields' fields
// starting at `at`, with `owner` the user the worker writes as.
std::shared_ptr<PendingSave> PendingSaveOf(const std::string& root, uint64_t handle,
                                           const Identity& owner,
                                           const std::vector<std::string>& fields, size_t at);

// The save of a RAM disk, made by a worker.
class SaveWorker {
 public:
  // Reaches the target in a worker: the bound image `image` with the rights
  // of `owner`, or the file named in the folder a client handed over
  // (`folder`) with the caller's, `owner`. It is looked at as the save
  // needs it (`exists`, `st`, `path`); a file that is not regular is
  // refused. The marker of the save (in `root`) is written once the folder
  // is known.
  SaveWorker(const wire::FileArg* folder, const std::string& image, const Identity& owner,
             const std::string& root, uint64_t handle);

  bool exists = false;
  struct stat st = {};
  std::string path;

  // Writes the volume `v` from `from` (its RAM file, the service's own; a
  // served image the worker opens again itself, with the rights of its
  // owner where it has root's, else its own; `from` then has a scratch file
  // for the content of a virtual hard disk gathered from its blocks) and
  // puts it in place; a served image saved to itself is only synced. A
  // driver that ends meanwhile (`driver`, when it has one) may have left a
  // torn copy: the image is then kept. A write abandoned once it claimed
  // the image's place may still land: `mayLand` then has the file it may
  // put there.
  Written Write(const Volume& v, const std::vector<int>& from, bool toBoundImage, uint32_t kind,
                const DriverProcess& driver, std::optional<struct stat>& mayLand);

 private:
  std::string what_;
  Worker::Clock::time_point begun_ = Worker::Clock::now();
  Worker worker_;
  std::shared_ptr<PendingSave> pending_;
};

// While it lives, every save of disk `handle` under way, and each that
// begins, is ended (a destroy of the disk ends its saves rather than wait
// for them): it fails saying `why`, its temporary file goes, and the image
// stays as it was.
class EndingSaves {
 public:
  EndingSaves(uint64_t handle, std::string why);
  ~EndingSaves();
  EndingSaves(const EndingSaves&) = delete;
  EndingSaves& operator=(const EndingSaves&) = delete;

 private:
  uint64_t handle_;
};

// True while a save of disk `handle` to its bound image that was given up on
// still waits in the image's folder (its worker has not ended).
bool SaveStillWaits(uint64_t handle);

// How far the newest save of disk `handle` to its bound image has got:
// the bytes it has written (read or written in the image's folder) so far,
// and what it said they will be when it ends. A save at the service's stop
// says so, by its own count, as it learns it (a VHD or VHDX it rewrites
// counts the copy of the old image it makes and the zeros it writes where
// the folder cannot punch holes); 0 while it said nothing, as every field
// is while none runs.
struct SaveProgress {
  uint64_t written = 0;
  uint64_t inAll = 0;
};
SaveProgress BoundSaveProgress(uint64_t handle);

// The worker's side of a save: the job's fields and descriptors as
// SaveWorker sends them, done with the rights of `as`. Its result's fields.
std::vector<std::string> RunSaveJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kSaveJob;

}  // namespace engine
