// The temporary files that saves and new images whose writer ended left
// beside their image: each is removed by a worker with the rights of the
// user whose folder it is in, within the user's file systems' bound, and a
// folder that does not answer keeps its marker for a later pass.
#pragma once

#include <string>
#include <vector>

#include "engine/pending_save.h"
#include "engine/workers/worker.h"

namespace engine {

// The writer of `pending` ended without a word (killed): its temporary file
// is removed now; a folder that does not answer keeps the marker for the
// next service.
void RemoveTemporaryOfEndedWriter(PendingSave& pending);

// Removes the temporary files that saves and new images whose writer ended
// left beside their image (each writer's marker in `root` says where), each
// folder reached by a worker as its user within UserFileSystemBound: one
// that does not answer keeps its marker for a later pass, with a line in
// the log. Returns how many markers are left (their writer still at work,
// or their folder not answering). It waits on users' file systems: never
// under the engine lock, and in a service only once it serves.
int RemoveFilesOfAbandonedSaves(const std::string& root);

// The worker's part of that: removes the temporary file the job names, in
// the folder it names while that is still the folder the save wrote in.
std::vector<std::string> RunRemoveTemporaryJob(const WorkerMessage& job);
extern const WorkerJob kRemoveTemporaryJob;

}  // namespace engine
