/*
 * Carries messages between the service and a worker as length-prefixed texts with descriptors
 * attached, and keeps, per worker thread, what that thread has told so far. WorkerSideScope sets
 * the thread's pointer to that record; some calls do nothing without it, while those that send
 * unconditionally dereference it and need a live scope. Questions go out through TellService and
 * block for one reply in AskService, and a lost service surfaces from both as an EngineError that
 * ends the job unless caught.
 */
#include "engine/worker_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/descriptor_passing.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"

namespace engine {

namespace {

// The largest message either side sends (a volume's record is the largest).
constexpr size_t kMaxMessage = 256 << 10;
constexpr size_t kMaxDescriptors = 4;
// How often a worker tells its progress at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

void PutNumber(std::string& out, uint32_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

}  // namespace

bool SendWorkerMessage(int socket, const std::string& kind, const std::vector<std::string>& fields,
                       const std::vector<int>& fds) {
  // Layout: the number of texts with the kind counted in, then each text as length and bytes. Kind
  // "log" with the field "hi" gives 2, 3, "log", 2, "hi": 17 bytes.
  std::string payload;
  PutNumber(payload, static_cast<uint32_t>(fields.size() + 1));
  PutNumber(payload, static_cast<uint32_t>(kind.size()));
  payload += kind;
  for (const std::string& field : fields) {
    PutNumber(payload, static_cast<uint32_t>(field.size()));
    payload += field;
  }
  // The receiver's buffers have these same limits, so a larger message would arrive truncated and
  // be refused there.
  if (payload.size() > kMaxMessage || fds.size() > kMaxDescriptors) {
    errno = EMSGSIZE;
    return false;
  }
  iovec part{payload.data(), payload.size()};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  base::AttachDescriptors(msg, control, sizeof control, fds);
  for (;;) {
    // MSG_NOSIGNAL makes a vanished peer an error return here; otherwise SIGPIPE could end the
    // process.
    if (::sendmsg(socket, &msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ReceiveWorkerMessage(int socket, WorkerMessage& message, bool room) {
  std::vector<char> buffer(kMaxMessage);
  iovec part{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  if (room) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  ssize_t n;
  do {
    // One read is taken as one whole message, so the socket must keep message boundaries.
    // Close-on-exec is set as the descriptors arrive, leaving no gap in which a started program
    // could inherit them.
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  std::vector<int> fds;
  if (n > 0) base::TakeDescriptors(msg, fds);
  message = WorkerMessage();
  // Done before any check, so the descriptors of a message refused below have an owner too.
  for (const int fd : fds) message.fds.emplace_back(fd);
  if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return false;
  size_t at = 0;
  const size_t size = static_cast<size_t>(n);
  const auto number = [&](uint32_t& out) {
    if (size - at < sizeof out) return false;
    std::memcpy(&out, &buffer[at], sizeof out);
    at += sizeof out;
    return true;
  };
  uint32_t count = 0;
  if (!number(count) || count == 0 || count > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    // Comparing with what remains, rather than adding to `at`, cannot overflow, and keeps `at`
    // within `size` for the next subtraction.
    if (!number(length) || length > size - at) return false;
    std::string text(&buffer[at], length);
    at += length;
    if (i == 0) {
      message.kind = std::move(text);
    } else {
      message.fields.push_back(std::move(text));
    }
  }
  // Leftover bytes make the message malformed. On false, `message` may be partly filled and must
  // not be used.
  return at == size;
}

// The worker's end of its socket, and what it told the service.
struct WorkerSide {
  int socket = -1;
  std::string pauseAt;
  uint64_t device = 0;
  std::vector<uint64_t> reached;  // the file systems the service let it ask
  bool followsFileSystems = false;
  uint64_t bytes = 0;
  // Whether it tells what it will move in all (ExpectProgress), and that.
  bool tellsTotal = false;
  uint64_t total = 0;
  std::chrono::steady_clock::time_point told;
};

namespace {

// Null on a thread that does not work for the service, even if another thread of the process does.
thread_local WorkerSide* tWorker = nullptr;
// The file of the service's own that the job reads or writes now, or -1.
thread_local int tServiceFile = -1;

}  // namespace

WorkerSideScope::WorkerSideScope(int socket, std::string pauseAt)
    : side_(std::make_unique<WorkerSide>()) {
  side_->socket = socket;
  side_->pauseAt = std::move(pauseAt);
  tWorker = side_.get();
}

// Clears the pointer rather than restoring an earlier one: a thread holds one scope at a time and
// ends it itself.
WorkerSideScope::~WorkerSideScope() {
  tWorker = nullptr;
}

bool InWorker() {
  return tWorker != nullptr;
}

void NoteDeviceReached(int fd) {
  if (!tWorker) return;
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &st) != 0) return;
  const uint64_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
  if (device == tWorker->device) return;
  tWorker->device = device;
  // Going from file system A to B and back asks for A, asks for B, then only tells A "again",
  // since the service already let this worker in.
  if (std::find(tWorker->reached.begin(), tWorker->reached.end(), device) !=
      tWorker->reached.end()) {
    TellService("device", {std::to_string(device), "again"});
    return;
  }
  // A file system where too many workers wait already gets nothing from
  // this one: it waits for the service's word before it asks anything.
  const WorkerMessage answer = AskService("device", {std::to_string(device)});
  if (answer.kind != "go") Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the service gave up on this work");
  tWorker->reached.push_back(device);
}

void NoteFileSystemTouched(int fd) {
  if (!tWorker || !tWorker->followsFileSystems || fd < 0 || fd == tServiceFile) return;
  NoteDeviceReached(fd);
}

FollowFileSystems::FollowFileSystems() : previous_(tWorker && tWorker->followsFileSystems) {
  if (tWorker) tWorker->followsFileSystems = true;
}

FollowFileSystems::~FollowFileSystems() {
  if (tWorker) tWorker->followsFileSystems = previous_;
}

// Whatever message comes next is taken as the answer, so one question at a time may be open on the
// socket.
WorkerMessage AskService(const std::string& kind, const std::vector<std::string>& fields,
                         const std::vector<int>& fds) {
  TellService(kind, fields, fds);
  WorkerMessage answer;
  if (!ReceiveWorkerMessage(tWorker->socket, answer) || answer.kind == "stop") {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the service gave up on this work");
  }
  return answer;
}

ServiceFileInWorker::ServiceFileInWorker(int fd) : previous_(tServiceFile) {
  tServiceFile = fd;
}

ServiceFileInWorker::~ServiceFileInWorker() {
  tServiceFile = previous_;
}

void ReportProgress(uint64_t bytes, int fd) {
  WorkerSide& side = *tWorker;
  // The call still goes on to the report below, so a long read of the service's file keeps sending
  // an unchanged count.
  if (fd >= 0 && fd == tServiceFile) bytes = 0;
  side.bytes += bytes;
  const auto now = std::chrono::steady_clock::now();
  // Skipped reports lose nothing, as the count is cumulative: 4096 bytes sent at 0 ms, 4096 held
  // back at 50 ms, and 4096 more at 120 ms report 12288.
  if (now - side.told < kProgressEvery) return;
  side.told = now;
  if (side.tellsTotal && side.total != 0) {
    TellService("progress", {NumberField(side.bytes), NumberField(side.total)});
  } else {
    TellService("progress", {NumberField(side.bytes)});
  }
}

void TellProgressTotal() {
  if (tWorker) tWorker->tellsTotal = true;
}

bool TellsProgressTotal() {
  return tWorker && tWorker->tellsTotal;
}

void ExpectProgress(uint64_t bytes) {
  if (!TellsProgressTotal()) return;
  WorkerSide& side = *tWorker;
  // With 1000 bytes moved and 500 to come the total is 1500, comparable with the running count.
  side.total = side.bytes + bytes;
  side.told = std::chrono::steady_clock::now();
  TellService("progress", {NumberField(side.bytes), NumberField(side.total)});
}

void ReportAlive() {
  WorkerSide& side = *tWorker;
  const auto now = std::chrono::steady_clock::now();
  // Shares its clock with ReportProgress, so a recent progress message makes this one needless.
  if (now - side.told < kProgressEvery) return;
  side.told = now;
  TellService("alive", {});
}

// A failed exchange counts as a refusal: only an explicit "landing" with "1" lets the job's file
// take its place.
bool ClaimLandingFromService() {
  try {
    const WorkerMessage answer = AskService("claim", {});
    return answer.kind == "landing" && !answer.fields.empty() && answer.fields[0] == "1";
  } catch (const EngineError&) {
    return false;
  }
}

void PauseInService(const char* point) {
  if (tWorker->pauseAt != point) return;
  try {
    AskService("pause", {point});
  } catch (const EngineError&) {
  }
}

void TellService(const std::string& kind, const std::vector<std::string>& fields,
                 const std::vector<int>& fds) {
  // A message over the size limits fails with this same error, though the service still runs.
  if (!SendWorkerMessage(tWorker->socket, kind, fields, fds)) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the service gave up on this work");
  }
}

void TellLandingFile(uint64_t device, uint64_t inode) {
  if (tWorker) TellService("landing-file", {std::to_string(device), std::to_string(inode)});
}

void LogInService(const std::string& text) {
  // The result is dropped on purpose: a lost log line does not fail the job.
  SendWorkerMessage(tWorker->socket, "log", {text});
}

}  // namespace engine
