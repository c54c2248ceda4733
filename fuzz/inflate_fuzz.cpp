// zlib streams: the first two bytes choose the size the caller expects
// (0 for unknown), as the PNG and WOFF readers pass it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "marro/base/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t expected = (int64_t{data[0]} << 8 | data[1]) * 64;
  const std::vector<uint8_t> stream(data + 2, data + size);
  std::vector<uint8_t> output;
  if (marro::InflateBytes(stream, output, expected) && expected > 0 &&
      output.size() != static_cast<size_t>(expected))
    __builtin_trap();  // a success must give exactly the size asked for
  return 0;
}
