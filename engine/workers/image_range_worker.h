// The work on a range of an image served from its file for a tool that
// works on a scratch copy of it (a resize, a check): the range copied out
// into the scratch, the image grown or cut back, the scratch copied back
// over the range. The image lies in its owner's folders, which may not
// answer: each piece is made by a worker (worker.h) that opens the
// image again by its place, with the scratch (a file of the service's own)
// handed over as a descriptor. The service reads, writes,
// truncates and syncs no byte of the image itself; the tool, the scratch
// and the record of the copy stay the service's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/copy_back.h"
#include "engine/fd.h"
#include "engine/state.h"
#include "engine/workers/worker.h"

namespace engine {

// The served image of volume `v`, reached by a worker with the rights of
// the image's owner, within the bound. A worker that was given up on (or failed midway) may still
// write the image: until it has gone no other piece of work on that volume's
// image starts, and ImageWorkersEnded says so.
class ServedImageRange : public VolumeFile {
 public:
  explicit ServedImageRange(const Volume& v);
  void CopyOut(uint64_t offset, uint64_t length, int scratch) override;
  void CopyOver(const CopyBack& record, int scratch) override;
  void SetEnd(uint64_t end, bool grow, uint64_t headerSize) override;

 private:
  void Run(std::vector<std::string> fields, int scratch = -1);

  uint64_t handle_;
  Identity owner_;
  std::string file_;
  std::vector<std::string> image_;
};

// True once no worker on the image of volume `handle` that was given up on
// may still write it; waits for that up to `within`.
bool ImageWorkersEnded(uint64_t handle, std::chrono::steady_clock::duration within = {});

// The worker's side.
std::vector<std::string> RunImageRangeJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kImageRangeJob;

}  // namespace engine
