// New image files that a client asks for (create-image): the content is
// laid out in the service's RAM folder, then written into the client's
// folder by a worker (worker.h) with the client's rights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/protocol.h"
#include "engine/workers/worker.h"

namespace engine {

// A new fixed VHDX of `size` bytes whose one partition at 1 MiB holds a
// freshly formatted volume, in the folder the client handed over.
void CreateVhdxImage(wire::FileArg& folder, uint64_t size, uint32_t formatWord,
                     const std::string& label);
// A new image of the engine's own format (a volume, or a disk with one
// partition), likewise.
void CreateOwnFormatImage(wire::FileArg& folder, bool hdd, uint64_t size, uint32_t formatWord,
                          const std::string& label);

// The worker's side of those: reaches the folder the job names with the
// rights of `as` and, once the service says go, writes the new image there
// from the content that comes with it. Its result's fields.
std::vector<std::string> RunNewImageJob(WorkerMessage& job, const Identity& as);
extern const WorkerJob kNewImageJob;

}  // namespace engine
