// Counts the memory a piece of code takes through operator new, so a test can
// say that a tiny file never reserves what it claims. This header replaces
// the global operator new and delete: include it in exactly one source file
// of a test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace peaktest {

inline std::atomic<bool> counting{false};
inline std::atomic<size_t> current{0};
inline std::atomic<size_t> peak{0};

// Watches allocations while it lives; Peak() is the most held at once since
// it started.
class PeakAllocation {
 public:
  PeakAllocation() {
    current = 0;
    peak = 0;
    counting = true;
  }
  ~PeakAllocation() { counting = false; }
  size_t Peak() const { return peak; }
};

// Each block carries its size in front, so frees can be subtracted: in a
// header of kHeader bytes, or of the alignment asked for when larger.
constexpr size_t kHeader = alignof(std::max_align_t);

inline size_t HeaderFor(std::align_val_t Alignment) {
  return size_t(Alignment) > kHeader ? size_t(Alignment) : kHeader;
}

inline void* Allocate(size_t size, std::align_val_t alignment = std::align_val_t{kHeader}) {
  const size_t header = HeaderFor(alignment);
  const size_t total = (size + 2 * header - 1) / header * header;
  auto* block = static_cast<unsigned char*>(header == kHeader ? std::malloc(total)
                                                              : std::aligned_alloc(header, total));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  if (counting) {
    const size_t now = current += size;
    size_t seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return block + header;
}

inline void Release(void* p, std::align_val_t alignment = std::align_val_t{kHeader}) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - HeaderFor(alignment);
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (counting) {
    size_t held = current;
    while (!current.compare_exchange_weak(held, held >= size ? held - size : 0)) {
    }
  }
  std::free(block);
}

}  // namespace peaktest

void* operator new(size_t size) {
  return peaktest::Allocate(size);
}
void* operator new[](size_t size) {
  return peaktest::Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return peaktest::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return peaktest::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  peaktest::Release(p);
}
void operator delete[](void* p) noexcept {
  peaktest::Release(p);
}
void operator delete(void* p, size_t) noexcept {
  peaktest::Release(p);
}
void operator delete[](void* p, size_t) noexcept {
  peaktest::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  peaktest::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  peaktest::Release(p);
}
// Large buffers of base::UninitializedVector ask for 2 MiB alignment.
void* operator new(size_t size, std::align_val_t alignment) {
  return peaktest::Allocate(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return peaktest::Allocate(size, alignment);
}
void operator delete(void* p, std::align_val_t alignment) noexcept {
  peaktest::Release(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment) noexcept {
  peaktest::Release(p, alignment);
}
void operator delete(void* p, size_t, std::align_val_t alignment) noexcept {
  peaktest::Release(p, alignment);
}
void operator delete[](void* p, size_t, std::align_val_t alignment) noexcept {
  peaktest::Release(p, alignment);
}
