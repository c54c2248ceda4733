/*
 * Hands out equal, zero-filled blocks for a tree's nodes. Allocate reuses the block freed last,
 * else cuts the next piece from the newest slab, and fetches another slab when the rest is too
 * small for a block. Slabs come from, and go back to, one reserve that all pools share under its
 * mutex; the pool's own fields have no lock.
 */
#include "vorel-tree/node_pool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vorel-tree/core.h"

namespace vorel {

namespace {

// Slabs kept for the next pool: at most 128 MiB, a list of a million nodes.
constexpr size_t MaxReserveSlabs = 512;

struct TSlabReserve {
  std::mutex Mutex;
  std::vector<std::unique_ptr<std::byte[]>> Slabs;
};

TSlabReserve& Reserve() {
  static TSlabReserve reserve;
  return reserve;
}

std::unique_ptr<std::byte[]> TakeSlab() {
  TSlabReserve& r = Reserve();
  {
    std::lock_guard lock(r.Mutex);
    if (!r.Slabs.empty()) {
      auto slab = std::move(r.Slabs.back());
      r.Slabs.pop_back();
      return slab;
    }
  }
  return std::make_unique_for_overwrite<std::byte[]>(TNodePool::SlabBytes);
}

}  // namespace

TNodePool::~TNodePool() {
  ReleaseSlabs();
}

void TNodePool::ReleaseSlabs() {
  TSlabReserve& r = Reserve();
  std::lock_guard lock(r.Mutex);
  // Slabs beyond the limit stay in slabs_, and the clear below frees them.
  for (auto& slab : slabs_)
    if (r.Slabs.size() < MaxReserveSlabs) r.Slabs.push_back(std::move(slab));
  slabs_.clear();
}

void TNodePool::Reset(uint32_t BlockSize) {
  ReleaseSlabs();
  next_ = end_ = nullptr;
  free_ = nullptr;
  blockSize_ = std::max<uint32_t>(BlockSize, sizeof(TFreeBlock));
}

void* TNodePool::Allocate(uint32_t Size) {
  // Rounds up to a multiple of 8: 61 becomes 64, 64 stays.
  const uint32_t rounded = (Size + 7) & ~uint32_t{7};
  if (rounded != blockSize_) {
    // Reset gives every slab away, so a block still in use would lose its memory.
    if (live_ != 0) throw EVorelTreeError("The node size cannot change while the tree has nodes.");
    if (rounded > SlabBytes) throw EVorelTreeError("The node data size is too large.");
    Reset(rounded);
  }
  void* block;
  if (free_ != nullptr) {
    block = free_;
    free_ = free_->Next;
  } else {
    if (static_cast<size_t>(end_ - next_) < blockSize_) {
      slabs_.push_back(TakeSlab());
      next_ = slabs_.back().get();
      end_ = next_ + SlabBytes;
    }
    block = next_;
    next_ += blockSize_;
  }
  std::memset(block, 0, blockSize_);
  ++live_;
  return block;
}

void TNodePool::Free(void* Block) {
  if (Block == nullptr) return;
  auto* freed = static_cast<TFreeBlock*>(Block);
  freed->Next = free_;
  free_ = freed;
  --live_;
}

}  // namespace vorel
