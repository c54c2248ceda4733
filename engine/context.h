// Where the engine runs and for whom: the service's settings (fixed at its
// start), the caller of the request a thread serves (from the socket's peer
// credentials), and the file-system identity the service takes on while it
// opens a path a user named. Without a service (the engine's own unit tests
// run its parts in their process) the locations come from the environment
// and the caller is the process itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

enum class ServiceMode {
  None,     // no service: the engine's parts in a test process
  Machine,  // the machine's engine (root, fixed folders, no test hooks)
  Private,  // one root's engine for tests and `make run`, as its owner
};

struct ServiceConfig {
  ServiceMode mode = ServiceMode::None;
  std::string root;
  std::string ramDir;
  std::string drivesDir;
  std::string socketPath;
  bool mounting = true;  // file systems are mounted on letter folders
  // Private services: a test service as root that admits every user under
  // the machine's rules (the tests of standard users need one).
  bool shared = false;
  std::optional<std::string> toolPath;  // ZEPLO_TOOL_PATH of a private service
  std::string systemdRoot;  // a private service's stand-in for "/" when it installs itself
  // A connection that sends no request for this long is closed (a private
  // service's tests shorten it).
  int idleSeconds = 60;
  // A flush that waits this long on a driver showing no progress fails (0:
  // the default of 30 s); a private service's tests shorten it.
  int stallSeconds = 0;
  // Every save at a shutdown of the machine ends within this many seconds
  // (0: five minutes below the unit's stop timeout); a private service's
  // tests shorten it.
  int shutdownSeconds = 0;
};

// Set once by zeplod before its first thread starts.
void SetServiceConfig(const ServiceConfig& config);
const ServiceConfig& Service();
bool TestHooksAllowed();  // a private service

// The bounds for a driver that stops answering: a call into its file system
// that waits `stallSeconds` without the driver showing any progress fails,
// and a driver that shows none for `deadSeconds` while such a call waits is
// ended and handled as one that died. 30 and 60 seconds; a private service
// takes the first from ZEPLO_STALL_SECONDS (the second is twice it). A
// step on a user's file system has the same bound.
struct DriverBounds {
  int stallSeconds = 30;
  int deadSeconds = 60;
};
DriverBounds StuckDriverBounds();

// The file-system identity of a user: whose rights open, create and replace
// a file.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  bool operator==(const Identity& other) const = default;
  // "uid gid group group ..." and back (empty optional when malformed).
  std::string ToText() const;
  static std::optional<Identity> FromText(const std::string& text);
};

// This process's own identity.
Identity ProcessIdentity();

// The peer of the request this thread serves.
struct Caller {
  Identity who;
  // Whom the service's bounds count the call against: one person is one
  // user however many ids it maps, so the processes of a user namespace
  // count as the user who owns it (engine/service/person.h). An accounting
  // key alone: the call's rights stay `who`'s.
  uid_t person = 0;
  pid_t pid = 0;
  uint64_t pidStart = 0;  // when the process started (clock ticks after boot)
  int socket = -1;        // the connection, for a pause announcement
  std::string call;       // the function the request stands for ("ZeploUnmount")
  // Test hooks sent with the request; honoured by a private service only.
  std::string pauseAt;
  int mount = 0;  // 0 as the service says, 1 on, 2 off
  std::optional<std::string> toolPath;
};

// Makes `caller` the current thread's caller while alive.
class CallerScope {
 public:
  explicit CallerScope(const Caller& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const Caller* previous_;
};

// The caller of the current request; nullptr when the service works for
// itself (its timer, the boot-time mount) or without a service.
const Caller* CurrentCaller();
// The identity whose rights apply to what the current request names.
Identity CallerIdentity();

// When process `pid` started, from /proc (0 when it is gone).
uint64_t ProcessStartTime(pid_t pid);
// True when the process that `pid` and `start` named has ended.
bool ProcessEnded(pid_t pid, uint64_t start);

// This process as the names of the files it makes while it works carry it,
// "<pid>.<start>": a later process tells from it whether their writer still
// runs, even once the number names another process.
std::string WriterTag();
// The writer that a name carries from `at` (advanced past it): its process
// id and start (0 when the name is of an older engine, which gave none).
bool ReadWriterTag(const std::string& name, size_t& at, pid_t& pid, uint64_t& start);
// True when that writer has ended (gone, a zombie nobody collected, or its
// number names a later process); never this process.
bool WriterEnded(pid_t pid, uint64_t start);

// A point of an operation where a test may stop it (a private service whose
// caller sent ZEPLO_TEST_PAUSE_AT with this name): the caller is told, and
// the operation goes on once the caller has gone (or after two minutes).
void TestPausePoint(const char* point);

// Takes on `who`'s file-system identity on this thread while alive (only
// where the service is root and `who` is another user; setfsuid and the
// raw setgroups call change this thread alone). Throws EngineError 5 when
// the identity cannot be taken.
class AsUser {
 public:
  explicit AsUser(const Identity& who);
  ~AsUser();
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;

 private:
  void Restore();

  bool switched_ = false;
  std::vector<gid_t> savedGroups_;
};

}  // namespace engine
