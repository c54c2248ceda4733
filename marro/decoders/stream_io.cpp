#include "marro/decoders/stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace marro {

namespace {

template <typename TBytes>
bool ReadWholeFileInto(const std::string& FileName, TBytes& Data) {
  Data.clear();
  // A FIFO without a writer would block a plain open; without waiting it
  // opens at once and fstat turns it away with every other non-file.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT32_MAX;
  if (ok) {
    Data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < Data.size()) {
      const ssize_t n = ::read(fd, Data.data() + done, Data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == Data.size();  // not when the file shrank meanwhile
    if (!ok) Data.clear();
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& FileName, std::vector<uint8_t>& Data) {
  return ReadWholeFileInto(FileName, Data);
}

bool ReadWholeFile(const std::string& FileName, base::UninitializedVector<uint8_t>& Data) {
  return ReadWholeFileInto(FileName, Data);
}

}  // namespace marro
