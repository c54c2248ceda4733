#include "marro/base/encoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace marro {

namespace {

constexpr size_t kFirstChunk = 65536;
constexpr size_t kMaxUnknownSize = 268435456;  // 256 MiB

}  // namespace

struct TMarroInflater::TState {
  z_stream Stream{};
  bool Ok = false;
  bool Ended = false;
};

TMarroInflater::TMarroInflater(const uint8_t* Data, size_t Size)
    : state_(std::make_unique<TState>()) {
  z_stream& stream = state_->Stream;
  stream.next_in = const_cast<Bytef*>(Data);
  stream.avail_in = static_cast<uInt>(std::min<size_t>(Size, std::numeric_limits<uInt>::max()));
  state_->Ok = Data && Size > 0 && inflateInit(&stream) == Z_OK;
}

TMarroInflater::~TMarroInflater() {
  if (state_->Ok) inflateEnd(&state_->Stream);
}

int64_t TMarroInflater::Read(uint8_t* Dest, size_t Count) {
  TState& s = *state_;
  if (!s.Ok) return -1;
  size_t done = 0;
  while (done < Count && !s.Ended) {
    const size_t piece = std::min<size_t>(Count - done, std::numeric_limits<uInt>::max());
    s.Stream.next_out = Dest + done;
    s.Stream.avail_out = static_cast<uInt>(piece);
    const int rc = inflate(&s.Stream, Z_NO_FLUSH);
    done += piece - s.Stream.avail_out;
    if (rc == Z_STREAM_END) {
      s.Ended = true;
    } else if (rc != Z_OK) {
      // Z_BUF_ERROR with output room left means the input ran out early.
      if (rc == Z_BUF_ERROR && s.Stream.avail_out == 0) continue;
      return -1;
    }
  }
  return static_cast<int64_t>(done);
}

bool InflateBytes(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Output,
                  int64_t ExpectedSize) {
  Output.clear();
  if (Data.empty()) return false;
  const bool known = ExpectedSize >= 1;
  if (known && !InflateCanProduce(Data.size(), static_cast<uint64_t>(ExpectedSize))) return false;
  const size_t limit = known ? static_cast<size_t>(ExpectedSize) : kMaxUnknownSize;
  TMarroInflater inflater(Data.data(), Data.size());

  size_t total = 0;
  size_t chunk = std::min(kFirstChunk, limit);
  for (;;) {
    Output.resize(total + chunk);
    const int64_t got = inflater.Read(Output.data() + total, chunk);
    if (got < 0) break;
    total += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < chunk) {
      // The stream ended: an exact size must have been reached.
      if (total == 0 || known) break;
      Output.resize(total);
      return true;
    }
    if (known && total == limit) return true;
    if (total >= limit) break;
    chunk = std::min(total, limit - total);
  }
  Output.clear();
  Output.shrink_to_fit();
  return false;
}

}  // namespace marro
