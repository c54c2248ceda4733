// giflib reading a GIF from memory, for the benchmarks that time it as the
// peer of our decoder.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

struct GifMemoryInput {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

// giflib's input function over a GifMemoryInput given as the file's
// UserData.
inline int ReadGifMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<GifMemoryInput*>(gif->UserData);
  const size_t n = std::min(size_t(std::max(count, 0)), input->Size - input->Position);
  std::memcpy(out, input->Data + input->Position, n);
  input->Position += n;
  return int(n);
}

}  // namespace bench
