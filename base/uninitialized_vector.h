// Vectors whose new elements are default-initialised rather than
// value-initialised: growing an UninitializedVector<uint8_t> leaves the new
// bytes as the allocator gives them instead of writing zeros. For buffers a
// decoder fills completely right after making them (a picture of tens of
// megabytes would otherwise be written twice). Explicit values (resize with
// a value, assign) still fill as with std::vector.
#pragma once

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
