// The exception classes the operating-system layers raise. Their root,
// Exception, lives in base/ so that every library shares it.
#pragma once

#include <cstdint>
#include <string>

#include "base/exception.h"

namespace sys {

using base::Exception;

// A failed operating-system call. ErrorCode is the errno value of the failure.
class EOSError : public Exception {
 public:
  EOSError(int errorCode, std::string message)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  int ErrorCode;
};

// Throws EOSError for errno value `errorCode`, with the system's text for it.
[[noreturn]] void RaiseOSError(int errorCode);

}  // namespace sys
