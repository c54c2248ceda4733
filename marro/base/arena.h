// A bump allocator for data that lives exactly as long as its owner: a style
// sheet's rules are built once and dropped together, so giving each of their
// small lists back to malloc one by one (and having malloc merge the freed
// pieces again) costs more than building them did. The arena hands out room
// from large chunks and frees only the chunks, all at once.
//
// What is placed in the arena is never destroyed by it: objects whose
// destructors matter must be destroyed by their owner first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marro {

class TMarroArena {
 public:
  TMarroArena() = default;
  TMarroArena(const TMarroArena&) = delete;
  TMarroArena& operator=(const TMarroArena&) = delete;
  TMarroArena(TMarroArena&&) noexcept = default;
  TMarroArena& operator=(TMarroArena&&) noexcept = default;

  // Room for Size bytes aligned to Align (a power of two, at most the
  // alignment of max_align_t); valid until the arena is cleared or destroyed.
  void* Allocate(size_t Size, size_t Align) {
    const uintptr_t Start = (reinterpret_cast<uintptr_t>(next_) + (Align - 1)) & ~(Align - 1);
    if (next_ && Start + Size <= reinterpret_cast<uintptr_t>(end_)) {
      next_ = reinterpret_cast<std::byte*>(Start + Size);
      return reinterpret_cast<void*>(Start);
    }
    return AllocateSlow(Size);
  }
  template <class T>
  T* AllocateArray(size_t Count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(Allocate(sizeof(T) * Count, alignof(T)));
  }

  // Frees every chunk.
  void Clear();
  // The bytes held in chunks.
  size_t Capacity() const { return capacity_; }

 private:
  void* AllocateSlow(size_t Size);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace marro
