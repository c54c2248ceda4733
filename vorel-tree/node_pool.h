// Memory for one tree's nodes: equal blocks cut from slabs, with a free list.
// A tree allocates and frees its nodes one by one, often a million at a time;
// single heap blocks would make the general allocator's free lists the cost
// of building the tree. Slabs of a pool that is emptied go to a process-wide
// reserve (up to a limit), so that filling a list again does not fault in
// fresh pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorel {

class TNodePool {
 public:
  TNodePool() = default;
  ~TNodePool();
  TNodePool(const TNodePool&) = delete;
  TNodePool& operator=(const TNodePool&) = delete;

  // A zero-filled block of Size bytes (8-byte aligned). The size may change
  // only while no block is in use; otherwise EVorelTreeError.
  void* Allocate(uint32_t Size);
  void Free(void* Block);
  size_t LiveCount() const { return live_; }

  static constexpr size_t SlabBytes = 256 * 1024;

 private:
  struct TFreeBlock {
    TFreeBlock* Next;
  };
  void Reset(uint32_t BlockSize);
  void ReleaseSlabs();

  uint32_t blockSize_ = 0;
  std::vector<std::unique_ptr<std::byte[]>> slabs_;
  std::byte* next_ = nullptr;  // unused part of the newest slab
  std::byte* end_ = nullptr;
  TFreeBlock* free_ = nullptr;
  size_t live_ = 0;
};

}  // namespace vorel
