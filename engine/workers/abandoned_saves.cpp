/*
 * Clears up the temporary files of saves whose writer has ended, going by marker files that say
 * where each one lies. The service's side reads a marker and starts a worker with the rights of
 * the user it names; the worker's job checks the folder and does the unlink. A marker goes only
 * after its worker ended normally, as it is what a later pass finds the temporary file by.
 */
#include "engine/workers/abandoned_saves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/sys_util.h"
#include "system/atomic_file.h"

namespace engine {

namespace {

// Removes the marker's temporary file in a worker with the rights of the
// user whose folder it is in; false when the folder did not answer within
// the bound (or no worker could be started there yet).
bool RemoveTemporaryOfMarker(const SaveMarker& m) {
  // Ended is the one good outcome: any other wait result, or an EngineError, gives false, and both
  // callers then keep the marker.
  try {
    Worker worker(kRemoveTemporaryJob, m.owner, "the folder " + m.folder,
                  {m.folder, m.tempName, m.identified ? "1" : "0", std::to_string(m.device),
                   std::to_string(m.inode)});
    WorkerMessage end;
    return worker.Next(end) == Worker::Wait::Ended;
  } catch (const EngineError&) {
    return false;
  }
}

}  // namespace

void RemoveTemporaryOfEndedWriter(PendingSave& pending) {
  const std::optional<SaveMarker> m = pending.Marker();
  if (m && !RemoveTemporaryOfMarker(*m)) pending.KeepMarker();
}

int RemoveFilesOfAbandonedSaves(const std::string& root) {
  int left = 0;
  for (const std::string& name : NamesIn(root)) {
    if (name.rfind("save-", 0) != 0 || !name.ends_with(".pending")) continue;
    // Skips the five characters of "save-", so the writer's tag is read from what follows them.
    size_t at = 5;
    pid_t pid = 0;
    uint64_t start = 0;
    // A name without a readable tag is neither removed nor counted.
    if (!ReadWriterTag(name, at, pid, start)) continue;
    if (!WriterEnded(pid, start)) {
      ++left;
      continue;
    }
    const std::string marker = root + "/" + name;
    const std::optional<std::string> text = sys::ReadWholeFile(marker);
    const std::optional<SaveMarker> m = text ? ReadSaveMarker(*text) : std::nullopt;
    if (m && !RemoveTemporaryOfMarker(*m)) {
      LogFailure(
          "the folder " + m->folder + " did not answer within " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(UserFileSystemBound()).count()) +
          " s: the temporary file " + m->tempName +
          " that an ended save left there is removed by a later pass");
      ++left;
      continue;
    }
    ::unlink(marker.c_str());
  }
  return left;
}

std::vector<std::string> RunRemoveTemporaryJob(const WorkerMessage& job) {
  if (job.fields.size() != 5) Fail(87, "a temporary file was to be removed without its place");
  const std::string& folder = job.fields[0];
  const std::string& name = job.fields[1];
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!dir.valid()) return {};
  NoteDeviceReached(dir.get());
  // Only in the folder the save wrote in, whatever now has its name.
  struct stat st;
  // The identity is read from the open descriptor and the unlink goes through the same one, so a
  // folder renamed or replaced in between cannot redirect the removal. Without the "1" no identity
  // is compared.
  if (job.fields[2] == "1" &&
      (::fstat(dir.get(), &st) != 0 ||
       static_cast<uint64_t>(st.st_dev) != std::strtoull(job.fields[3].c_str(), nullptr, 10) ||
       static_cast<uint64_t>(st.st_ino) != std::strtoull(job.fields[4].c_str(), nullptr, 10))) {
    return {};
  }
  ::unlinkat(dir.get(), name.c_str(), 0);
  return {};
}

const WorkerJob kRemoveTemporaryJob = {"remove-temporary", [](WorkerMessage& job, const Identity&) {
                                         return RunRemoveTemporaryJob(job);
                                       }};

}  // namespace engine
