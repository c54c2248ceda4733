// Inflating zlib-wrapped deflate data (PNG and APNG image data).
#pragma once

#include <cstdint>
#include <vector>

namespace marro {

// Decompresses a zlib stream (RFC 1950 header required) into Output.
// ExpectedSize >= 1: exactly that many bytes must come out (data after them is
// ignored). ExpectedSize < 1: the size is unknown; the output grows by doubling
// up to 256 MiB. On any failure the result is false and Output is empty.
bool InflateBytes(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Output,
                  int64_t ExpectedSize);

}  // namespace marro
