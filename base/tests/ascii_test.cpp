#include "base/ascii.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"

namespace base {
namespace {

TEST(Ascii, ClassesIgnoreEverythingBeyondAscii) {
  EXPECT_TRUE(IsAsciiHexDigit('F'));
  EXPECT_FALSE(IsAsciiHexDigit('g'));
  EXPECT_TRUE(IsAsciiDigit(char32_t('7')));
  EXPECT_FALSE(IsAsciiAlpha(char32_t(0xC9)));  // É is a letter, but not an ASCII one
  EXPECT_FALSE(IsAsciiAlpha(static_cast<char>(0xC3)));
  EXPECT_TRUE(IsAsciiWhitespace('\f'));
  EXPECT_FALSE(IsAsciiWhitespace('\v'));
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue(u'x'), -1);
}

TEST(Ascii, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ToAsciiLower(std::string_view("DIV-É")), "div-É");
  EXPECT_EQ(ToAsciiLower(std::string("/SIZE")), "/size");
  EXPECT_EQ(ToAsciiUpper("ntfs"), "NTFS");
  EXPECT_TRUE(SameTextAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameTextAscii("É", "é"));
  EXPECT_TRUE(EndsWithNoCase("disk.VHDX", ".vhdx"));
  EXPECT_FALSE(EndsWithNoCase("x", ".vhdx"));
  EXPECT_TRUE(StartsWithNoCase("Url(x)", "url("));
}

TEST(ByteOrder, ReadsWhatItWrites) {
  uint8_t buf[8];
  PutBe32(buf, 0x89504E47);
  EXPECT_EQ(buf[0], 0x89);
  EXPECT_EQ(GetBe32(buf), 0x89504E47u);
  PutLe64(buf, 0x0102030405060708ull);
  EXPECT_EQ(buf[0], 0x08);
  EXPECT_EQ(GetLe64(buf), 0x0102030405060708ull);
  EXPECT_EQ(GetLe24(buf), 0x060708u);
  PutBe16(buf, 0xABCD);
  EXPECT_EQ(GetBe16(buf), 0xABCD);
  EXPECT_EQ(GetLe16(buf), 0xCDAB);
}

}  // namespace
}  // namespace base
