// The exception classes the platform layer raises, and the base class every
// exception of the graphical program derives from.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace platform {

// Base of every exception voldesk raises; Message is what the user sees.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};

// A failed operating-system call. ErrorCode is the errno value of the failure.
class EOSError : public Exception {
 public:
  EOSError(int errorCode, std::string message)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  int ErrorCode;
};

// Throws EOSError for errno value `errorCode`, with the system's text for it.
[[noreturn]] void RaiseOSError(int errorCode);

}  // namespace platform
