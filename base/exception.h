// The root of the program's exception classes: every exception it raises
// derives from Exception and carries the text the user sees in Message.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace base {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
};

}  // namespace base
