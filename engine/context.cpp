/*
 * Keeps the service's settings for the whole process and the current caller for each thread, and
 * works out from them whose rights a request has. A CallerScope puts a caller in place,
 * CallerIdentity reads it, and AsUser gives the thread a user's file-system identity and takes it
 * back at its end. Process ids are paired with start times from /proc, so that a tag in a file
 * name can later be checked against the process that wrote it. The settings have no lock, so they
 * must be in place before other threads read them.
 */
#include "engine/context.h"

#include <grp.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "engine/errors.h"
#include "engine/protocol.h"
#include "engine/worker_channel.h"
#include "system/atomic_file.h"

namespace engine {

namespace {

ServiceConfig gConfig;
// Borrowed, not owned: the Caller passed to CallerScope must outlive the scope. Scopes may nest,
// since each puts back the one before.
thread_local const Caller* tCaller = nullptr;

}  // namespace

void SetServiceConfig(const ServiceConfig& config) {
  gConfig = config;
}

const ServiceConfig& Service() {
  return gConfig;
}

bool TestHooksAllowed() {
  return gConfig.mode == ServiceMode::Private;
}

DriverBounds StuckDriverBounds() {
  DriverBounds bounds;
  // A stall of 5 gives bounds of 5 and 10 seconds; 0 keeps the defaults.
  if (const int stall = Service().stallSeconds; stall > 0) {
    bounds.stallSeconds = stall;
    bounds.deadSeconds = 2 * stall;
  }
  return bounds;
}

std::string Identity::ToText() const {
  std::string text = std::to_string(uid) + " " + std::to_string(gid);
  for (gid_t g : groups) text += " " + std::to_string(g);
  return text;
}

std::optional<Identity> Identity::FromText(const std::string& text) {
  std::istringstream in(text);
  Identity id;
  unsigned long long value = 0;
  // The largest 32-bit value is refused because, as an id, it is -1, which the set-id calls take
  // as "leave unchanged".
  if (!(in >> value) || value > 0xFFFFFFFEull) return std::nullopt;
  id.uid = static_cast<uid_t>(value);
  if (!(in >> value) || value > 0xFFFFFFFEull) return std::nullopt;
  id.gid = static_cast<gid_t>(value);
  while (in >> value) {
    if (value > 0xFFFFFFFEull || id.groups.size() >= 65536) return std::nullopt;
    id.groups.push_back(static_cast<gid_t>(value));
  }
  // The loop also stops at text that is not a number: "1000 1000 x" stops before the end and is
  // refused.
  if (!in.eof()) return std::nullopt;
  return id;
}

Identity ProcessIdentity() {
  Identity id;
  id.uid = ::geteuid();
  id.gid = ::getegid();
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    id.groups.resize(static_cast<size_t>(n));
    const int got = ::getgroups(n, id.groups.data());
    id.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  return id;
}

CallerScope::CallerScope(const Caller& caller) : previous_(tCaller) {
  tCaller = &caller;
}

CallerScope::~CallerScope() {
  tCaller = previous_;
}

const Caller* CurrentCaller() {
  return tCaller;
}

Identity CallerIdentity() {
  return tCaller ? tCaller->who : ProcessIdentity();
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  const std::optional<std::string> stat =
      sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'. starttime is field 22, the 20th after it.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

bool ProcessEnded(pid_t pid, uint64_t start) {
  if (pid <= 0) return false;
  const std::optional<std::string> stat =
      sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // A stat file that cannot be read counts as an ended process; a start of 0 leaves out the check
  // for a reused number.
  const size_t close = stat ? stat->rfind(')') : std::string::npos;
  // Gone, or a zombie its parent has not collected yet.
  if (close == std::string::npos || stat->compare(close, 4, ") Z ") == 0) return true;
  // Or the number now names a later process.
  return start != 0 && ProcessStartTime(pid) != start;
}

std::string WriterTag() {
  static const std::string tag =
      std::to_string(::getpid()) + "." + std::to_string(ProcessStartTime(::getpid()));
  return tag;
}

namespace {

// The decimal number at `at` in `name` (advancing `at`); false when none.
bool NumberAt(const std::string& name, size_t& at, uint64_t& n) {
  const size_t start = at;
  n = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 20) {
    n = n * 10 + static_cast<uint64_t>(name[at++] - '0');
  }
  return at != start;
}

}  // namespace

bool ReadWriterTag(const std::string& name, size_t& at, pid_t& pid, uint64_t& start) {
  uint64_t n = 0;
  if (!NumberAt(name, at, n) || n == 0 || n > 0x7FFFFFFF) return false;
  pid = static_cast<pid_t>(n);
  start = 0;
  // From "4711.98765" this takes pid 4711 and start 98765. In "4711.tmp" no digits follow the dot,
  // so `start` stays 0 and `at` stays on the dot.
  size_t after = at + 1;
  if (at < name.size() && name[at] == '.' && NumberAt(name, after, start)) at = after;
  return true;
}

bool WriterEnded(pid_t pid, uint64_t start) {
  if (pid <= 0) return false;
  // A name with this process's number but another start time comes from an earlier process that
  // had the same number.
  if (pid == ::getpid()) return start != 0 && start != ProcessStartTime(pid);
  return ProcessEnded(pid, start);
}

void TestPausePoint(const char* point) {
  // A worker's pause is the service's, which its caller hears of.
  if (InWorker()) return PauseInService(point);
  const Caller* caller = CurrentCaller();
  if (!TestHooksAllowed() || !caller || caller->socket < 0 || caller->pauseAt != point) return;
  std::string payload;
  std::vector<int> fds;
  if (!wire::Encode(wire::PausedFields(), {wire::Value::Text(point)}, payload, fds)) return;
  if (!wire::Send(caller->socket, wire::MessageType::Paused, 0, payload)) return;
  pollfd p{caller->socket, POLLRDHUP, 0};
  // Each round waits up to a second, so 120 rounds make the two minutes. POLLRDHUP has to be asked
  // for, while POLLHUP and POLLERR are reported anyway.
  for (int waited = 0; waited < 120; ++waited) {
    p.revents = 0;
    if (::poll(&p, 1, 1000) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

AsUser::AsUser(const Identity& who) {
  if (::geteuid() != 0 || who.uid == 0) return;
  const int n = ::getgroups(0, nullptr);
  savedGroups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0) ::getgroups(n, savedGroups_.data());
  // The raw call: glibc's setgroups would change every thread of the service.
  if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) {
    Fail(5, "cannot take on the groups of user " + std::to_string(who.uid));
  }
  // Set before the ids change so that Restore undoes a half-made switch. The failure path below
  // calls Restore itself, because a destructor does not run when its constructor throws.
  switched_ = true;
  ::setfsgid(who.gid);
  ::setfsuid(who.uid);
  // setfsuid reports no failure; asking again tells.
  if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != who.uid ||
      static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != who.gid) {
    Restore();
    Fail(5, "cannot take on the identity of user " + std::to_string(who.uid));
  }
}

AsUser::~AsUser() {
  Restore();
}

void AsUser::Restore() {
  if (!switched_) return;
  ::setfsuid(0);
  ::setfsgid(0);
  ::syscall(SYS_setgroups, savedGroups_.size(), savedGroups_.data());
  switched_ = false;
}

}  // namespace engine
