#include "marro/base/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace marro {
namespace {

TEST(ArenaTest, HandsOutAlignedRoomThatDoesNotOverlap) {
  TMarroArena Arena;
  struct TPiece {
    std::byte* Start;
    size_t Size;
  };
  std::vector<TPiece> Pieces;
  // Odd sizes between aligned ones, and some larger than a first chunk.
  for (size_t I = 0; I < 2000; ++I) {
    const size_t Size = I % 97 == 0 ? 5000 : 1 + I % 13;
    const size_t Align = I % 3 == 0 ? 8 : I % 3 == 1 ? 1 : 16;
    auto* Start = static_cast<std::byte*>(Arena.Allocate(Size, Align));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(Start) % Align, 0u);
    std::memset(Start, int(I & 0xFF), Size);
    Pieces.push_back({Start, Size});
  }
  for (size_t I = 0; I < Pieces.size(); ++I)
    for (size_t J = 0; J < Pieces[I].Size; ++J)
      ASSERT_EQ(Pieces[I].Start[J], std::byte(I & 0xFF)) << "piece " << I << " was overwritten";
}

TEST(ArenaTest, ClearGivesEveryChunkBack) {
  TMarroArena Arena;
  for (int I = 0; I < 1000; ++I) Arena.AllocateArray<uint64_t>(16);
  EXPECT_GE(Arena.Capacity(), 1000u * 16 * sizeof(uint64_t));
  Arena.Clear();
  EXPECT_EQ(Arena.Capacity(), 0u);
  EXPECT_NE(Arena.AllocateArray<int32_t>(4), nullptr);
}

}  // namespace
}  // namespace marro
