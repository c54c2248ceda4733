// Failures inside the engine carry the Win32 code the interface reports.
#pragma once

#include <cstdint>
#include <string>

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
// the system log, where the caller's one-word error cannot carry it.
void LogFailure(const std::string& what);

// Throws EngineError built from errno, naming the operation and path.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path);

}  // namespace engine
