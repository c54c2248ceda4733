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

// Each block carries its size in front, so frees can be subtracted.
constexpr size_t kHeader = alignof(std::max_align_t);

inline void* Allocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  if (counting) {
    const size_t now = current += size;
    size_t seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return block + kHeader;
}

inline void Release(void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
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
