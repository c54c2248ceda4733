// Inflating zlib-wrapped deflate data (PNG and APNG image data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marro {

// The most output one byte of deflate data can produce: a block of 1-bit
// codes repeating a 258-byte match gives 258 bytes per 2 bits. Callers that
// know how much output they need refuse data that cannot possibly hold it
// before reserving memory for it.
constexpr uint64_t kMaxInflateRatio = 1032;

// True when Compressed bytes of zlib data could inflate to Needed bytes.
inline bool InflateCanProduce(uint64_t Compressed, uint64_t Needed) {
  return Needed / kMaxInflateRatio <= Compressed;
}

// A streaming inflater over a zlib stream held by the caller (which must
// outlive it): each read fills its buffer unless the compressed data ends
// first, like a read from a file.
class TMarroInflater {
 public:
  TMarroInflater(const uint8_t* Data, size_t Size);
  ~TMarroInflater();
  TMarroInflater(const TMarroInflater&) = delete;
  TMarroInflater& operator=(const TMarroInflater&) = delete;

  // Reads up to Count bytes into Dest; returns the number read (less than
  // Count only at the end of the stream), or -1 on a decompressor error (bad
  // header, corrupt or truncated data).
  int64_t Read(uint8_t* Dest, size_t Count);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Decompresses a zlib stream (RFC 1950 header required) into Output.
// ExpectedSize >= 1: exactly that many bytes must come out (data after them is
// ignored). ExpectedSize < 1: the size is unknown; the output grows by doubling
// up to 256 MiB. Either way the output grows as data arrives, so a short
// stream that claims a huge size never reserves it. On any failure the result
// is false and Output is empty.
bool InflateBytes(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Output,
                  int64_t ExpectedSize);

}  // namespace marro
