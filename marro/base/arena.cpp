#include "marro/base/arena.h"

#include <algorithm>

namespace marro {

namespace {

// Chunks grow with the arena, so a small sheet holds little and a large one
// needs few chunks; a request beyond a quarter of a chunk gets a chunk of its
// own and leaves the current one in use.
constexpr size_t kFirstChunk = 4096;
constexpr size_t kLargestChunk = size_t{1} << 20;

}  // namespace

void* TMarroArena::AllocateSlow(size_t Size) {
  const size_t Chunk = std::clamp(capacity_, kFirstChunk, kLargestChunk);
  // operator new[] aligns every chunk for max_align_t.
  if (Size > Chunk / 4) {
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(Size));
    capacity_ += Size;
    return chunks_.back().get();
  }
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(Chunk));
  capacity_ += Chunk;
  std::byte* Start = chunks_.back().get();
  next_ = Start + Size;
  end_ = Start + Chunk;
  return Start;
}

void TMarroArena::Clear() {
  chunks_.clear();
  next_ = end_ = nullptr;
  capacity_ = 0;
}

}  // namespace marro
