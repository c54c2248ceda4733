// The channel between the service and one of its workers (workers/worker.h):
// the messages either side sends, and the worker's own side of it. The
// engine's parts that run inside a worker (a walk to a user's folder, the
// reads and writes of a save) tell the service from here what they reach,
// how far they got and what they would log, without knowing what job they
// serve; outside a worker these calls do nothing, or are not made.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/fd.h"

namespace engine {

// A message between the service and a worker: its kind, its text fields,
// and the descriptors that came with it.
struct WorkerMessage {
  std::string kind;
  std::vector<std::string> fields;
  std::vector<Fd> fds;
};

// Sends a message on `socket` (with descriptors `fds` lent); false when
// the peer is gone or it is too large.
bool SendWorkerMessage(int socket, const std::string& kind, const std::vector<std::string>& fields,
                       const std::vector<int>& fds = {});
// False when the peer is gone or sent something malformed. Without `room`
// the read has none for descriptors: any that come are dropped by the
// kernel unopened, and the message is malformed.
bool ReceiveWorkerMessage(int socket, WorkerMessage& message, bool room = true);

// A number as a field of a message, and back.
inline std::string NumberField(uint64_t n) {
  return std::to_string(n);
}
inline uint64_t FieldNumber(const std::string& field) {
  return std::strtoull(field.c_str(), nullptr, 10);
}

struct WorkerSide;

// This thread works for the service over `socket` while alive: the calls
// below speak to the service; `pauseAt` is the test's pause point the job
// came with.
class WorkerSideScope {
 public:
  WorkerSideScope(int socket, std::string pauseAt);
  ~WorkerSideScope();
  WorkerSideScope(const WorkerSideScope&) = delete;
  WorkerSideScope& operator=(const WorkerSideScope&) = delete;

 private:
  std::unique_ptr<WorkerSide> side_;
};

// In a worker: true while this thread works for the service.
bool InWorker();
// In a worker: tells the service the device of the open file or folder
// `fd` (as the kernel knows it already: no request reaches its file
// system) when it is not the one told last, and waits for its word: a walk
// tells each file system it enters before it asks it anything more, so
// that a worker abandoned there counts against the file system it waits
// on, and one refused there (too many wait on it) asks it nothing.
// Elsewhere it does nothing.
void NoteDeviceReached(int fd);
// In a worker, while it lives: each file system the job's reads and writes
// touch (NoteStepTouches) is told to the service as it changes, one reached
// before without waiting for its word, so that the service names, and
// charges, the file system that holds the work (a save that reads a served
// image in one folder and writes another).
class FollowFileSystems {
 public:
  FollowFileSystems();
  ~FollowFileSystems();
  FollowFileSystems(const FollowFileSystems&) = delete;
  FollowFileSystems& operator=(const FollowFileSystems&) = delete;

 private:
  bool previous_;
};
// In a worker: what NoteStepTouches does there.
void NoteFileSystemTouched(int fd);
// In a worker: sends `kind` (with descriptors `fds` lent) to the service
// and waits for its answer.
WorkerMessage AskService(const std::string& kind, const std::vector<std::string>& fields,
                         const std::vector<int>& fds = {});
// In a worker: bytes moved (read or written) on `fd` since the last note.
// What moves on a file of the service's own (ServiceFileInWorker) is no
// progress: a save's is what reached its target, not what it read from the
// RAM disk.
void ReportProgress(uint64_t bytes, int fd);
// In a worker asked so (TellProgressTotal, a save at the service's stop,
// which judges it by what it has left): its job tells, as it learns it,
// what its count of bytes moved (ReportProgress's) will be when it ends.
// ExpectProgress says the job will move `bytes` more than it has so far; it
// is told at once and with each progress after, and stands until the job
// says another. Elsewhere these do nothing, and TellsProgressTotal is false
// (a job then spends nothing on working its total out).
void TellProgressTotal();
bool TellsProgressTotal();
void ExpectProgress(uint64_t bytes);
// In a worker, while it lives: `fd` is a file of the service's own (a RAM
// disk's file, a scratch file), whose reads and writes are not progress.
class ServiceFileInWorker {
 public:
  explicit ServiceFileInWorker(int fd);
  ~ServiceFileInWorker();
  ServiceFileInWorker(const ServiceFileInWorker&) = delete;
  ServiceFileInWorker& operator=(const ServiceFileInWorker&) = delete;

 private:
  int previous_;
};
// In a worker whose work waits on a driver rather than moving bytes: the
// driver showed activity, which counts as the floor of progress does.
void ReportAlive();
// In a worker: asks whether what the job wrote may take its place (false
// once the service gave up on it).
bool ClaimLandingFromService();
// In a worker: the file it is about to claim the landing for.
void TellLandingFile(uint64_t device, uint64_t inode);
// In a worker: tells the service `kind`, with `fields` (and descriptors
// `fds` lent), and goes on; fails (EngineError 121) once the service has
// gone.
void TellService(const std::string& kind, const std::vector<std::string>& fields,
                 const std::vector<int>& fds = {});
// In a worker: a test's pause point, held by the service.
void PauseInService(const char* point);
// In a worker: a line for the service's log.
void LogInService(const std::string& text);

}  // namespace engine
