// Vectors whose new elements are default-initialised rather than
// value-initialised: growing an UninitializedVector<uint8_t> leaves the new
// bytes as the allocator gives them instead of writing zeros. For buffers a
// decoder fills completely right after making them (a picture of tens of
// megabytes would otherwise be written twice). Explicit values (resize with
// a value, assign) still fill as with std::vector.
#pragma once

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  // Buffers of 4 MiB or more start on a 2 MiB boundary and are asked to be
  // backed by 2 MiB pages before anything touches them. Filling fresh memory
  // costs a fault per page, and on virtual machines a fault can cost more
  // than what fills the page; allocated plainly, the allocator's own header
  // lands in the buffer's first 2 MiB and makes it 512 pages of 4 KiB.
  static constexpr size_t kLargeBytes = size_t{4} << 20;
  static constexpr std::align_val_t kLargeAlignment{size_t{2} << 20};

  T* allocate(size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(*this))
      throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) return std::allocator<T>::allocate(n);
    void* data = ::operator new(bytes, kLargeAlignment);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(data, bytes, MADV_HUGEPAGE);  // only a hint
#endif
    return static_cast<T*>(data);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) {
      std::allocator<T>::deallocate(p, n);
    } else {
      ::operator delete(p, kLargeAlignment);
    }
  }

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitializedVector = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace base
