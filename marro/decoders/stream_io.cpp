#include "marro/decoders/stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void StreamReadRest(std::istream& Stream, base::UninitializedVector<uint8_t>& Data,
                    size_t MaxBytes) {
  Data.clear();
  const int64_t position = StreamPosition(Stream);
  const int64_t size = position >= 0 ? StreamSize(Stream) : -1;
  if (size >= position && position >= 0) {
    Data.resize(std::min<size_t>(size_t(size - position), MaxBytes));
    Data.resize(
        size_t(std::max<int64_t>(StreamRead(Stream, Data.data(), int64_t(Data.size())), 0)));
    return;
  }
  // A stream that cannot tell its size: in pieces.
  constexpr size_t kPiece = size_t(64) << 10;
  while (Data.size() < MaxBytes) {
    const size_t at = Data.size();
    const size_t want = std::min(kPiece, MaxBytes - at);
    Data.resize(at + want);
    const int64_t got = StreamRead(Stream, Data.data() + at, int64_t(want));
    Data.resize(at + size_t(std::max<int64_t>(got, 0)));
    if (got < int64_t(want)) break;
  }
}

bool ReadWholeFile(const std::string& FileName, std::vector<uint8_t>& Data) {
  return ReadWholeFileInto(FileName, Data);
}

bool ReadWholeFile(const std::string& FileName, base::UninitializedVector<uint8_t>& Data) {
  return ReadWholeFileInto(FileName, Data);
}

}  // namespace marro
