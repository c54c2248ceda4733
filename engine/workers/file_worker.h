// The worker process: the service started again as a worker
// (`zeplod --file-worker`, worker.h), which runs one job of any kind the
// engine's workers do.
#pragma once

namespace engine {

// Runs the one job that comes on `socket` and answers with its result,
// with the rights of the job's user for good (a job that keeps root's
// keeps them). Returns the exit status.
int RunFileWorker(int socket);

}  // namespace engine
