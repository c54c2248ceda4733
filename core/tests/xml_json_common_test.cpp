#include "core/xml_json_common.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using core::EXmlJsonUnicodeError;
using core::Utf16ToUtf8;
using core::Utf8ToUtf16;

std::string Utf8Error(std::string_view bytes, bool skipBom = false) {
  try {
    Utf8ToUtf16(bytes, skipBom);
  } catch (const EXmlJsonUnicodeError& e) {
    return e.Message;
  }
  return "valid";
}

TEST(Utf8ToUtf16, DecodesAndSkipsTheMarkOnlyWhenAsked) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false),
            u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("\xEF\xBB\xBFx", true), u"x");
  EXPECT_EQ(Utf8ToUtf16("\xEF\xBB\xBFx", false), u"\uFEFFx");
  EXPECT_EQ(Utf8ToUtf16("\xF4\x8F\xBF\xBF", false), u"\U0010FFFF");
  EXPECT_EQ(Utf8ToUtf16(std::string_view("\0", 1), false), std::u16string(1, u'\0'));
}

TEST(Utf8ToUtf16, RefusesIllFormedSequencesAtTheirFirstByte) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"0123456789\xC0\x80", "Invalid UTF-8 at byte 10"},  // overlong two-byte
      {"\xC1\xBF", "Invalid UTF-8 at byte 0"},
      {"ab\x80", "Invalid UTF-8 at byte 2"},            // lone continuation
      {"\xE0\x9F\xBF", "Invalid UTF-8 at byte 0"},      // overlong three-byte
      {"x\xED\xA0\x80", "Invalid UTF-8 at byte 1"},     // encoded surrogate
      {"\xF0\x8F\xBF\xBF", "Invalid UTF-8 at byte 0"},  // overlong four-byte
      {"\xF4\x90\x80\x80", "Invalid UTF-8 at byte 0"},  // past U+10FFFF
      {"\xF5\x80\x80\x80", "Invalid UTF-8 at byte 0"},
      {"\xFF", "Invalid UTF-8 at byte 0"},
      {"abc\xE2\x82", "Invalid UTF-8 at byte 3"},   // truncated
      {"\xE2\x28\xA1", "Invalid UTF-8 at byte 0"},  // bad continuation
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Error(c.bytes), c.message) << c.message;
  // The offset counts the byte-order mark too.
  EXPECT_EQ(Utf8Error("\xEF\xBB\xBF\xC0", true), "Invalid UTF-8 at byte 3");
}

TEST(Utf16ToUtf8, EncodesPairsAndRefusesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  auto error = [](std::u16string text) {
    try {
      Utf16ToUtf8(text);
    } catch (const EXmlJsonUnicodeError& e) {
      return e.Message;
    }
    return std::string("valid");
  };
  std::u16string lowFirst = u"ab";
  lowFirst += char16_t{0xDC00};
  EXPECT_EQ(error(lowFirst), "Invalid UTF-16 at character 4");
  std::u16string highAlone = u"a";
  highAlone += char16_t{0xD800};
  highAlone += u"b";
  EXPECT_EQ(error(highAlone), "Invalid UTF-16 at character 3");
  EXPECT_EQ(error(std::u16string(1, char16_t{0xDBFF})), "Invalid UTF-16 at character 2");
}

TEST(UnicodeBuilder, GrowsByDoublingFromSixtyFour) {
  core::TUnicodeBuilder b;
  EXPECT_EQ(b.Capacity(), 0u);
  b.AppendChar(u'x');
  EXPECT_EQ(b.Capacity(), 64u);
  b.Append(std::u16string(64, u'y'));
  EXPECT_EQ(b.Capacity(), 128u);
  b.Append(std::u16string(300, u'z'));
  EXPECT_EQ(b.Capacity(), 512u);
  EXPECT_EQ(b.Length(), 365u);
  std::u16string s = b.ToString();
  EXPECT_EQ(s.size(), 365u);
  EXPECT_EQ(s.front(), u'x');
  EXPECT_EQ(s.back(), u'z');
  b.Clear();
  b.Append(u"ok");
  EXPECT_EQ(b.ToString(), u"ok");
}

TEST(StreamBytes, ReadsEverythingAndWritesAll) {
  std::string big(100000, 'q');
  big[77777] = '!';
  std::istringstream in(big);
  EXPECT_EQ(core::ReadStreamBytes(in), big);
  std::istringstream empty;
  EXPECT_EQ(core::ReadStreamBytes(empty), "");

  std::ostringstream out;
  core::WriteStreamBytes(out, "abc");
  core::WriteStreamBytes(out, "");
  EXPECT_EQ(out.str(), "abc");
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_THROW(core::WriteStreamBytes(broken, "x"), core::EStreamError);
}

}  // namespace
