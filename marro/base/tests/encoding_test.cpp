#include "marro/base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#include "inflate_streams.inc"

std::string AsText(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(InflateBytes, DecodesStoredFixedAndDynamicBlocks) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(marro::InflateBytes(kStored, out, 0));
  EXPECT_EQ(AsText(out), "stored block payload");
  ASSERT_TRUE(marro::InflateBytes(kFixed, out, 0));
  EXPECT_EQ(AsText(out), "fixed huffman codes abcabcabc");
  ASSERT_TRUE(marro::InflateBytes(kDynamic, out, -1));
  EXPECT_EQ(AsText(out).substr(0, sizeof(kDynamicText) - 1), kDynamicText);
  EXPECT_EQ(AsText(out).substr(out.size() - 44), "line 399 of a test text that repeats itself\n");
}

TEST(InflateBytes, ExpectedSizeTakesExactlyThatMuch) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(marro::InflateBytes(kTwentyBytes, out, 10));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(marro::InflateBytes(kTwentyBytes, out, 30));
  EXPECT_TRUE(out.empty());
}

TEST(InflateBytes, UnknownSizeAcrossAFullFirstChunk) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(marro::InflateBytes(kExactly64K, out, 0));
  ASSERT_EQ(out.size(), 65536u);
  EXPECT_EQ(out[65535], 65535 % 251);
}

TEST(InflateBytes, BadInputIsFalseWithEmptyOutput) {
  const std::vector<uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff};
  for (const auto* data : {&kRawDeflate, &kTruncated, &garbage}) {
    for (int64_t expected : {int64_t{0}, int64_t{100000}}) {
      std::vector<uint8_t> out = {1, 2, 3};
      EXPECT_FALSE(marro::InflateBytes(*data, out, expected));
      EXPECT_TRUE(out.empty());
    }
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(marro::InflateBytes({}, out, 0));
}

}  // namespace

namespace {

TEST(InflateBytes, SizesTheDataCannotReachAreRefusedBeforeAnyOutput) {
  // Twenty bytes of output claimed as a gigabyte: deflate data of this length
  // cannot hold that much, so nothing of that size is reserved.
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(marro::InflateBytes(kTwentyBytes, out, int64_t{1} << 30));
  EXPECT_TRUE(out.empty());
  EXPECT_LT(out.capacity(), 1024u);
  EXPECT_TRUE(marro::InflateCanProduce(1, 1032));
  EXPECT_FALSE(marro::InflateCanProduce(1, 2064));
}

}  // namespace
