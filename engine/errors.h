// Failures inside the engine carry the Win32 code the interface reports.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"

namespace engine {

class EngineError : public base::Exception {
 public:
  EngineError(uint32_t code, const std::string& what) : base::Exception(what), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

[[noreturn]] inline void Fail(uint32_t code, const std::string& what) {
  throw EngineError(code, what);
}

// The Win32 code that stands for a C library errno value.
uint32_t Win32FromErrno(int err);
// The Win32 code of a failure that is no EngineError: a thread the machine
// could not give (std::system_error of EAGAIN) is
// ERROR_NO_SYSTEM_RESOURCES, memory it could not give (std::bad_alloc)
// ERROR_NOT_ENOUGH_MEMORY, anything else ERROR_IO_DEVICE.
uint32_t Win32FromException(const std::exception& e);

// Records why an operation failed (a tool's output, a refused parameter, a
// request's error), which the caller's one-word error cannot carry: in the
// service's log (see OpenServiceLog) and among the recent failures.
void LogFailure(const std::string& what);
// Records what a client did wrong (a refused connection, a malformed
// message) in the service's log alone: any user can cause as many of these
// as it likes, and they must not push the engine's own failures out of the
// recent ones.
void LogRefusal(const std::string& what);
// The same, told at most once in ten seconds for each `kind` (naming the
// user, never a process), with how many there were.
void TellRefusal(const std::string& kind, const std::string& what);
// While alive, what this thread logs as failures (the lines of a request of
// a user other than the service's own) is told at most once in ten seconds
// for `kind` (the user and the call): all the lines of one request, the
// next request told saying how many were not. A user's failed calls are no
// flood of lines however many it makes.
class FailuresOnceAWhile {
 public:
  explicit FailuresOnceAWhile(std::string kind);
  ~FailuresOnceAWhile();
  FailuresOnceAWhile(const FailuresOnceAWhile&) = delete;
  FailuresOnceAWhile& operator=(const FailuresOnceAWhile&) = delete;

 private:
  friend void LogFailure(const std::string& what);
  std::string kind_;
  // Decided at its first line.
  std::optional<bool> told_;
  FailuresOnceAWhile* previous_;
};
// The last failures, oldest first, each after its UTC time (for `zeploctl
// status`).
std::vector<std::string> RecentFailures();
// Makes this process a service whose failures are logged: on its standard
// error unless that is /dev/null, and in the system log unless the standard
// error is the journal's stream already. Without it failures are only kept
// in memory. Called before the environment is cleared (JOURNAL_STREAM).
void OpenServiceLog();

// Throws EngineError built from errno, naming the operation and path.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path);
// The Win32 code of a start of a process that failed with error number
// `error`: ERROR_NO_SYSTEM_RESOURCES where the machine had no process or
// memory to give (EAGAIN, ENOMEM), else `otherwise`. A start that failed
// for want of processes says so rather than look like a busy device or an
// I/O error.
uint32_t Win32FromStartError(int error, uint32_t otherwise);
// Throws the failure to start a process for `what` with error number
// `error`: Win32FromStartError, else as FailErrno does.
[[noreturn]] void FailStart(const std::string& what, int error);

}  // namespace engine
