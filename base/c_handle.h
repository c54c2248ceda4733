// Ownership of C library handles (Cairo, Pango, GLib/GObject, FreeType...):
// one small RAII holder so that an early return or an exception never leaks a
// handle and no function pairs a create with a destroy by hand. The aliases for
// Cairo, Pango, GLib and fontconfig (CairoPtr, GObjectPtr<T>) live in
// base/gtk_handles.h, so this header needs none of their headers.
#pragma once

#include <memory>

namespace base {

// Calls Release on the handle when the holder goes; Release is the library's
// destroy, free or unref function.
template <auto Release>
struct CHandleDeleter {
  template <typename T>
  void operator()(T* handle) const noexcept {
    if (handle) Release(handle);
  }
};

template <typename T, auto Release>
using CHandle = std::unique_ptr<T, CHandleDeleter<Release>>;

}  // namespace base
