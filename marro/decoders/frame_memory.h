// Memory for whole decoded frames. Filling a fresh buffer of tens of
// megabytes costs one page fault per 4 KiB page, and on virtual machines a
// fault can cost more than decoding the pixels that fill the page; backed by
// 2 MiB pages the same buffer takes a few dozen. For the decoders and the
// still-image reader, on memory not touched yet; the layout's large tables
// of measurements, which are probed at random, take it too.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marro {

// Asks the kernel to back the whole pages of a large buffer that is about to
// be written with transparent huge pages. Only a hint: buffers under 2 MiB,
// which can hold no huge page whole, systems without the feature and a
// refusal leave everything as it was. A buffer of 2 to 4 MiB holds one
// where its memory allows (the 4 MB canvas of a 1000 x 1000 picture most
// of the time: a third of its faults).
inline void AdviseFrameMemory(void* Data, size_t Bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kMinBytes = size_t{2} << 20;
  if (!Data || Bytes < kMinBytes) return;
  // 4 KiB on x86-64; arm64 kernels may use 16 or 64 KiB pages.
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(Data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(Data) + Bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)Data;
  (void)Bytes;
#endif
}

}  // namespace marro
