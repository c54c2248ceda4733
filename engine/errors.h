// Failures inside the engine carry the Win32 code the interface reports.
#pragma once

#include <cstdint>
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

// Records why an operation failed (a tool's output, a refused parameter) in
// the system log and the service's standard error, where the caller's
// one-word error cannot carry it, and keeps it among the recent failures.
void LogFailure(const std::string& what);

// Keeps `what` among the recent failures without logging it.
void RememberFailure(const std::string& what);
// The last failures, oldest first (for `zeploctl status`).
std::vector<std::string> RecentFailures();

// Throws EngineError built from errno, naming the operation and path.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path);

}  // namespace engine
