#include "system/exceptions.h"

#include <cstdio>
#include <cstring>

namespace sys {

void RaiseOSError(int errorCode) {
  char text[256];
  // GNU strerror_r returns the text, which may or may not live in `text`.
  const char* reason = strerror_r(errorCode, text, sizeof text);
  char message[400];
  std::snprintf(message, sizeof message, "System error, (OS Code %d):\n%s", errorCode, reason);
  throw EOSError(errorCode, message);
}

}  // namespace sys
