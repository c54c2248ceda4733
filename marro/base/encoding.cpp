#include "marro/base/encoding.h"

#include <zlib.h>

#include <limits>

namespace marro {
namespace {

constexpr size_t kFirstChunk = 65536;
constexpr size_t kMaxUnknownSize = 268435456;  // 256 MiB

// A streaming inflater whose reads behave like reads from a stream: each read
// fills the buffer unless the compressed data ends first.
class Inflater {
 public:
  explicit Inflater(const std::vector<uint8_t>& data) {
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    ok_ = inflateInit(&stream_) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Reads up to count bytes into dest; returns the number read, or -1 on a
  // decompressor error (bad header, corrupt or truncated data).
  int64_t Read(uint8_t* dest, size_t count) {
    if (!ok_) return -1;
    size_t done = 0;
    while (done < count && !ended_) {
      const size_t piece = std::min<size_t>(count - done, std::numeric_limits<uInt>::max());
      stream_.next_out = dest + done;
      stream_.avail_out = static_cast<uInt>(piece);
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      done += piece - stream_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK) {
        // Z_BUF_ERROR with output room left means the input ran out early.
        if (rc == Z_BUF_ERROR && stream_.avail_out == 0) continue;
        return -1;
      }
    }
    return static_cast<int64_t>(done);
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
};

}  // namespace

bool InflateBytes(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Output,
                  int64_t ExpectedSize) {
  Output.clear();
  if (Data.empty()) return false;
  Inflater inflater(Data);

  if (ExpectedSize >= 1) {
    Output.resize(static_cast<size_t>(ExpectedSize));
    if (inflater.Read(Output.data(), Output.size()) != ExpectedSize) {
      Output.clear();
      return false;
    }
    return true;
  }

  size_t total = 0;
  size_t chunk = kFirstChunk;
  for (;;) {
    Output.resize(total + chunk);
    const int64_t got = inflater.Read(Output.data() + total, chunk);
    if (got < 0) break;
    total += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < chunk) {
      if (total == 0) break;
      Output.resize(total);
      return true;
    }
    if (total >= kMaxUnknownSize) break;
    chunk = total;
  }
  Output.clear();
  return false;
}

}  // namespace marro
