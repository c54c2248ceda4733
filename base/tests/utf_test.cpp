#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsAcrossPlanes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  auto u16 = base::Utf8ToUtf16(text);
  ASSERT_TRUE(u16);
  EXPECT_EQ(*u16, u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(base::Utf16ToUtf8(*u16), text);
}

TEST(Utf, StrictFormsRefuseIllFormedInput) {
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(base::Utf8ToUtf16(bad)) << bad;
  }
  EXPECT_FALSE(base::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))));
}

TEST(Utf, LossyFormsReplace) {
  EXPECT_EQ(base::Utf8ToUtf16Lossy("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(base::Utf16ToUtf8Lossy(std::u16string{u'x', char16_t(0xDC00)}), "x\xEF\xBF\xBD");
}

}  // namespace
