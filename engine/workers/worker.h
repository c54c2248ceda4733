// Work on a user's file system, made by a worker and never by the service
// itself. A FUSE daemon or a share that stops answering, or answers a byte
// at a time, keeps whoever touches its files in the kernel for as long as it
// likes: a thread of the service held there can neither be waited for nor
// ended, and keeps the service from stopping. So the walk to a user's
// folder, and the stat, open, write, sync and rename of a user's file, are
// made by a short-lived worker process, started through the launcher in a
// session of its own with the rights of the user who named the file. It gets
// what it needs over a socket (the service's own files as descriptors, never
// the other way round), reports the device it reached first, then its
// progress and its result, and holds nothing of the service's. The service
// waits for it within a bound and with a floor of progress (a trickle is
// abandoned as silence is), never under the engine lock. An abandoned worker
// is killed; one that still does not end waits in its file system, and
// counts against that file system and the user who controls it (a FUSE
// mount's owner) until it ends. One thread of the service collects every
// worker as it ends.
// Without a service (the engine in a program's own process) a worker is a
// thread of that process, speaking the same protocol. The messages and the
// worker's own side of them are below, in worker_channel.h; the jobs that
// workers do are above, each in a file of its own, and file_worker.h runs
// any of them in a worker process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/fd.h"
#include "engine/protocol.h"
#include "engine/worker_channel.h"

namespace engine {

class PendingSave;

// A kind of work that a worker does: its name in the job's message, and
// the worker's side of it, which gets the job's fields and descriptors and
// the identity it works for, and returns its result's fields. A worker
// takes on that identity for good before it runs the job, unless the job
// keeps root's rights (the kernel asks them of whoever attaches a loop
// device, mounts or unmounts; a job that takes a client's descriptors
// keeps them too, for a process of the client's user could be made to
// hand back others).
struct WorkerJob {
  const char* kind;
  std::vector<std::string> (*run)(WorkerMessage& job, const Identity& as);
  bool keepsRoot = false;
};

class Worker {
 public:
  using Clock = std::chrono::steady_clock;
  struct Shared;

  // Starts a worker for the job `job` (one of the engine's jobs, which live
  // as long as the program), to work with the rights of `as` on what `what`
  // names ("the folder of /home/ann/r.img"), and sends it the job: `fields`
  // and `fds` (lent, the worker gets descriptors of its own). Fails at once
  // (EngineError 121) while the workers charged to that user (under way, or
  // given up on and still waiting) reach kAbandonedPerUser, or those of all
  // users but root reach kOthersInAll, or, for a user who has kLightUser or
  // more, reach kOthersInAll less what is kept for users who have fewer;
  // root's own are bounded by kRootInAll once any of them waits, and never
  // by other users'. A worker that cannot be started or watched fails this
  // call alone.
  Worker(const WorkerJob& job, const Identity& as, std::string what,
         const std::vector<std::string>& fields, const std::vector<int>& fds = {});
  // A worker that has not ended is dismissed (told to stop and collected
  // when it ends), or left abandoned.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Answers a message of the worker's.
  void Send(const std::string& kind, const std::vector<std::string>& fields,
            const std::vector<int>& fds = {});

  // How a wait for the worker's next message ended.
  enum class Wait {
    Message,   // `message` is the job's own
    Ended,     // `message` is its result ("done")
    Silent,    // nothing came for a whole bound: abandoned
    Slow,      // less than the floor's rate came over a whole bound: abandoned
    Stopping,  // the service stops, and its last bound ran out: abandoned
    Cut,       // another thread ended the wait (Control::Cut): abandoned
  };
  // Waits for the worker's next message of the job's own, or its result;
  // its progress, device, landing claims, pauses and log lines are handled
  // here. A failure the worker reported is thrown here (its EngineError);
  // a worker that ended without a word fails with EngineError 1117.
  // `bound` replaces the user's file system's, where the job waits on
  // something with a bound of its own (a driver's start).
  Wait Next(WorkerMessage& message, Clock::duration bound = Clock::duration::zero());

  // The caller stops waiting: the worker is told so, and killed when it
  // has not ended a moment later; one that has not ended a moment after
  // that waits in a file system and counts against
  // the device it reached (its user's file systems, until it told one) and
  // the user who controls that (a FUSE mount's owner, else its own user)
  // until it has gone. False when it had claimed its landing: what it wrote
  // may still land.
  bool Abandon();

  // What another thread holds of a worker: it may end the wait for it (a
  // destroy of the disk it saves), and learn whether the worker has gone.
  class Control {
   public:
    // The wait for the worker under way, or the next, ends at once
    // (Wait::Cut); `why` says why ("its disk is destroyed").
    void Cut(const std::string& why) const;
    // True once the worker's process (or thread) has ended.
    bool Gone() const;
    // True while the worker was given up on and has not ended (it waits in
    // a file system).
    bool StillWaits() const;
    // The bytes the worker told it wrote so far.
    uint64_t BytesWritten() const;
    // What the worker said, last, its count of written bytes will be when
    // it ends (TellsProgressTotal); 0 while it said nothing.
    uint64_t BytesInAll() const;

   private:
    friend class Worker;
    explicit Control(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };
  Control Controlled() const { return Control(shared_); }

  // The bytes the worker told it wrote.
  uint64_t BytesWritten() const { return bytes_; }

  // True once the worker told its result (done, or failed): nothing it
  // began is still under way.
  bool Answered() const { return answered_; }

  // True once the worker is known to have ended (its end of the socket
  // closed), answered or not; not one merely abandoned.
  bool Ended() const { return gone_; }

  // Keeps `thing` until the worker has gone (a marker that tells a later
  // service what the worker may leave behind).
  void KeepUntilEnded(std::shared_ptr<const void> thing);
  // The same for the marker of a temporary file the worker writes: one
  // that was killed leaves the marker for the pass that removes such files.
  void KeepUntilEnded(std::shared_ptr<PendingSave> marker);

  // The file the worker told it would put in place before it claimed its
  // landing; false when it told none.
  bool LandingFile(uint64_t& device, uint64_t& inode) const {
    device = landingDevice_;
    inode = landingInode_;
    return inode != 0;
  }

  // The worker hands back descriptors it took (a client's O_PATH ones):
  // its messages may carry them. From any other worker none is taken.
  void TakesDescriptors() { takesDescriptors_ = true; }

  // What the waits say in a failure: "the folder of /home/ann/r.img did not
  // answer for 30 s", and the like.
  std::string WhyAbandoned(Wait wait) const;

  // What the waits name while the worker works on the file system of
  // `device` (other than the first it reached, which `what` names): the
  // folder of a served image that a save reads.
  void NameFileSystem(uint64_t device, std::string name);

  // Fails the call for a wait that did not bring the message the job
  // expected: a worker that told nothing fails as a folder that does not
  // answer, one abandoned for its pace or the stop says why (in the log
  // too), one that answered out of turn is an I/O error.
  [[noreturn]] void FailWait(Wait wait) const;

  static constexpr int kAbandonedPerDevice = 16;
  static constexpr int kAbandonedPerUser = 32;
  // All users but root between them: a bound on the service's processes
  // and descriptors that no two users' stuck folders reach.
  static constexpr int kOthersInAll = 96;
  // Of those, the last ones go only to users who have fewer than
  // kLightUser: many users who hold much leave the others room.
  static constexpr int kKeptForLightUsers = 32;
  static constexpr int kLightUser = 4;
  // Root's own.
  static constexpr int kRootInAll = 64;
  // What a worker must move, in bytes a second over every bound: a folder
  // that takes less is abandoned as one that answers nothing. A rate, so
  // that a short bound asks no faster a folder than the usual one does.
  static constexpr uint64_t kProgressFloorPerSecond = 32 << 10;

 private:
  std::shared_ptr<Shared> shared_;
  Fd socket_;
  pid_t pid_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool gone_ = false;
  bool answered_ = false;
  bool landing_ = false;
  bool takesDescriptors_ = false;
  uint64_t landingDevice_ = 0;
  uint64_t landingInode_ = 0;
  uint64_t device_ = 0;
  uint64_t firstDevice_ = 0;
  std::vector<uint64_t> reached_;
  std::map<uint64_t, std::string> names_;
  uint64_t bytes_ = 0;
  std::string what_;

  // What the waits name now: the file system the worker told last, when
  // it has a name of its own, else `what_`.
  const std::string& Where() const;
};

// A file a client handed over as a job carries it: kClientFileFields
// fields (path, name, state, error), and its descriptor when it has one.
constexpr size_t kClientFileFields = 4;
std::vector<std::string> ClientFileFields(const wire::FileArg& file);
std::vector<int> ClientFileDescriptors(const wire::FileArg* file);
// In a worker: the client's file from the job's fields from `at`, with the
// job's first descriptor.
wire::FileArg ClientFileOfJob(WorkerMessage& job, size_t at);

// In the service: a worker that reads the header of a client's message on
// `socket`, with the descriptors that come with it (`count` at most). It
// keeps root's rights (a process of the client's user could be made to hand
// back others) and is charged to the client `from`. Its start fails as any
// worker's does (EngineError), before anything is read.
std::unique_ptr<Worker> StartDescriptorTaker(int socket, size_t count, const Identity& from,
                                             const std::string& what);
// Its answer: the descriptors that only name a file (O_PATH). Any other
// fails the call (EngineError 87) and is closed in the worker as it ends,
// where its close may wait on its file system, charged to `from`: the
// service's thread never closes a descriptor whose close can wait.
std::vector<Fd> TakenDescriptors(Worker& taker);

// Starts the one thread that collects the service's workers, once; false
// when it cannot (a worker's start tries again). The service starts it
// before it serves, so that a machine out of threads later costs only the
// calls that need one.
bool StartWorkerCollector();

// At the service's stop: every wait for a worker, now and later, ends
// within `bound` from now, and its worker is abandoned.
void StopWorkersWithin(Worker::Clock::duration bound);
// True once StopWorkersWithin was called.
bool WorkersStopping();

// How many workers given up on still wait in a file system.
int AbandonedWorkersLeft();

// The worker's side of StartDescriptorTaker.
extern const WorkerJob kIntakeJob;

// The worker's side. Runs the one job that comes on `socket`, of a kind
// among `jobs`, and answers with its result; `ownProcess` when this process
// is the worker (it takes on the rights of the job's user for good).
// Returns the exit status.
int RunWorkerJob(int socket, bool ownProcess, const std::vector<const WorkerJob*>& jobs);

}  // namespace engine
