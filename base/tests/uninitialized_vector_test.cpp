#include "base/uninitialized_vector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Small buffers come from the allocator as usual; large ones start on a
// 2 MiB boundary, so that every 2 MiB of them can be one page, and keep
// what is written to them through growth.
TEST(UninitializedVector, LargeBuffersStartOnTwoMebibyteBoundaries) {
  constexpr uintptr_t kBoundary = uintptr_t{2} << 20;
  base::UninitializedVector<uint32_t> pixels(16);
  pixels[15] = 7;
  pixels.resize(size_t{1} << 20);  // 4 MiB
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels.data()) % kBoundary, 0u);
  EXPECT_EQ(pixels[15], 7u);
  pixels.back() = 9;
  pixels.resize(size_t{3} << 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels.data()) % kBoundary, 0u);
  EXPECT_EQ(pixels[15], 7u);
  EXPECT_EQ(pixels[(size_t{1} << 20) - 1], 9u);
  pixels.resize(16);
  pixels.shrink_to_fit();  // back to the usual allocation, which frees the large one as such
  EXPECT_EQ(pixels.capacity(), 16u);
  EXPECT_EQ(pixels[15], 7u);
}

}  // namespace
