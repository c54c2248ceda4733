/*
 * Gathers the engine's worker jobs into one table and hands it, with the socket, to RunWorkerJob,
 * whose result becomes the exit status.
 */
#include "engine/workers/file_worker.h"

#include <vector>

#include "engine/workers/abandoned_saves.h"
#include "engine/workers/image_range_worker.h"
#include "engine/workers/load_worker.h"
#include "engine/workers/mount_worker.h"
#include "engine/workers/new_images.h"
#include "engine/workers/save_worker.h"
#include "engine/workers/worker.h"

namespace engine {

int RunFileWorker(int socket) {
  // A new kind of job must be added here to be among those offered.
  static const std::vector<const WorkerJob*> jobs = {
      &kSaveJob,       &kNewImageJob, &kMountJob,  &kMountCallJob,       &kServedReadJob,
      &kImageRangeJob, &kLoadJob,     &kIntakeJob, &kRemoveTemporaryJob,
  };
  return RunWorkerJob(socket, true, jobs);
}

}  // namespace engine
