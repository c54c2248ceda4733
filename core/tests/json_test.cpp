#include "core/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/xml_json_common.h"
#include "tests/support/testdata.h"

namespace {

using core::EJsonError;
using core::EJsonParseError;
using core::EXmlJsonUnicodeError;
using core::TJsonDocument;
using core::TJsonNode;

std::u16string U(std::string_view utf8) {
  return core::Utf8ToUtf16(utf8, false);
}
std::string A(std::u16string_view utf16) {
  return core::Utf16ToUtf8(utf16);
}

// The parse error `text` gives, as "<message>|<line>|<column>".
std::string ParseError(std::string_view text) {
  TJsonDocument doc;
  try {
    doc.Parse(U(text));
  } catch (const EJsonParseError& e) {
    return e.Message.substr(0, e.Message.find(" at line")) + "|" + std::to_string(e.Line) + "|" +
           std::to_string(e.Column);
  }
  return "parsed";
}

// Two trees hold the same document: kinds, names, values and children.
bool SameTree(const TJsonNode* a, const TJsonNode* b) {
  if (a->Kind() != b->Kind() || a->Name() != b->Name() || a->Value() != b->Value() ||
      a->Count() != b->Count())
    return false;
  for (auto x = a->FirstChild(), y = b->FirstChild(); x; x = x->NextSibling(), y = y->NextSibling())
    if (!SameTree(x, y) || x->Parent() != a || y->Parent() != b) return false;
  return true;
}

TEST(JsonWriter, IndentedAndCompactForms) {
  TJsonDocument doc;
  doc.Parse(u"[1,2]");
  EXPECT_EQ(doc.ToString(true), u"[\n  1,\n  2\n]");
  EXPECT_EQ(doc.ToString(false), u"[1,2]");

  doc.Parse(u"{\"a\":{}}");
  EXPECT_EQ(doc.ToString(true), u"{\n  \"a\": {}\n}");

  doc.Parse(u" { \"x\" : [ true , null , { } , [ ] , -1.5e+3 ] } ");
  EXPECT_EQ(doc.ToString(false), u"{\"x\":[true,null,{},[],-1.5e+3]}");
  EXPECT_EQ(doc.ToString(true),
            u"{\n  \"x\": [\n    true,\n    null,\n    {},\n    [],\n    -1.5e+3\n  ]\n}");
}

TEST(JsonWriter, StringEscapes) {
  TJsonDocument doc;
  TJsonNode* root = doc.NewRoot(core::jkArray);
  root->AddStringItem(std::u16string(u"\u0001\u00e9"));
  root->AddStringItem(u"\b\t\n\f\r\"\\/\u007f\U0001F600");
  EXPECT_EQ(doc.ToString(false),
            u"[\"\\u0001\u00e9\",\"\\b\\t\\n\\f\\r\\\"\\\\/\u007f\U0001F600\"]");
  root->AddStringItem(std::u16string(1, char16_t{0xD800}));
  EXPECT_THROW(doc.ToString(false), EJsonError);
  EXPECT_THROW(TJsonDocument().ToString(false), EJsonError);
}

TEST(JsonParser, ErrorsNameTheProblemAndItsPlace) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"01", "Leading zero in number|1|2"},
      {"-", "Invalid number|1|2"},
      {"-a", "Invalid number|1|2"},
      {"1.", "Fraction requires a digit|1|3"},
      {"1e", "Exponent requires a digit|1|3"},
      {"1e+", "Exponent requires a digit|1|4"},
      {"[1,]", "Expected JSON value|1|4"},
      {"{\"a\":1,}", "Expected object member name|1|8"},
      {"tru", "Invalid literal|1|1"},
      {"nul", "Invalid literal|1|1"},
      {"[truex]", "Expected comma or closing bracket|1|7"},
      {"1 2", "Unexpected text after JSON value|1|3"},
      {"", "Expected JSON value|1|1"},
      {"   ", "Expected JSON value|1|4"},
      {"[1 2]", "Expected comma or closing bracket|1|5"},
      {"{\"a\" 1}", "Expected colon after object member name|1|7"},
      {"{\"a\":1 \"b\":2}", "Expected comma or closing brace|1|9"},
      {"{1:2}", "Expected object member name|1|2"},
      {"\"abc", "Unterminated string|1|5"},
      {"\"a\tb\"", "Unescaped control character in string|1|4"},
      {"\"\\x\"", "Invalid string escape|1|4"},
      {"\"\\u12G4\"", "Invalid Unicode escape|1|7"},
      {"\"\\uD800\"", "High surrogate must be followed by a low surrogate|1|9"},
      {"\"\\uD800\\u0041\"", "High surrogate must be followed by a low surrogate|1|14"},
      {"\"\\uDC00\"", "Unpaired low surrogate|1|8"},
      {"[\r\n1,\r\n]", "Expected JSON value|3|1"},
      {"[\r1,\r\n\n x]", "Expected JSON value|4|2"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.expected) << c.text;

  TJsonDocument doc;
  try {
    doc.Parse(u"[\n  1,\n  x]");
    FAIL();
  } catch (const EJsonParseError& e) {
    EXPECT_EQ(e.Message, "Expected JSON value at line 3, column 3");
    EXPECT_EQ(e.Position, 9);
  }
}

TEST(JsonParser, UnpairedUnescapedSurrogatesAndNulls) {
  std::u16string high = u"\"a";
  high += char16_t{0xD83D};
  high += u"b\"";
  TJsonDocument doc;
  EXPECT_THROW(doc.Parse(high), EJsonParseError);
  std::u16string low = u"\"";
  low += char16_t{0xDE00};
  low += u"\"";
  EXPECT_THROW(doc.Parse(low), EJsonParseError);

  std::u16string withNull = u"[1,\n 2, ";
  withNull += char16_t{0};
  withNull += u"]";
  try {
    doc.Parse(withNull);
    FAIL();
  } catch (const EJsonParseError& e) {
    EXPECT_EQ(e.Message, "Raw null character is not allowed at line 2, column 5");
    EXPECT_EQ(e.Position, 8);
  }
  // The escaped form of U+0000 is allowed and kept.
  doc.Parse(u"\"a\\u0000b\"");
  EXPECT_EQ(doc.Root()->GetAsString(), std::u16string(u"a\0b", 3));
}

TEST(JsonParser, NestingLimit) {
  auto nested = [](int depth) { return std::u16string(depth, u'[') + std::u16string(depth, u']'); };
  TJsonDocument doc;
  EXPECT_NO_THROW(doc.Parse(nested(256)));
  EXPECT_EQ(ParseError(A(nested(257))), "Maximum nesting depth exceeded|1|257");
  // The depth comes down again after each container.
  EXPECT_NO_THROW(doc.Parse(u"[" + nested(255) + u"," + nested(255) + u"]"));
  doc.MaxDepth = 1;
  EXPECT_NO_THROW(doc.Parse(u"[1,2]"));
  EXPECT_THROW(doc.Parse(u"[1,{}]"), EJsonParseError);
  doc.MaxDepth = 0;
  EXPECT_THROW(doc.Parse(u"1"), EJsonError);
}

TEST(JsonDocument, FailedParseKeepsTheOldRoot) {
  TJsonDocument doc;
  doc.Parse(u"{\"keep\":true}");
  TJsonNode* before = doc.Root();
  EXPECT_THROW(doc.Parse(u"{\"keep\":"), EJsonParseError);
  EXPECT_EQ(doc.Root(), before);
  EXPECT_TRUE(doc.Root()->FindMember(u"keep")->GetAsBoolean());
}

TEST(JsonNode, MembersRepeatAndTheFirstWins) {
  TJsonDocument doc;
  doc.Parse(u"{\"a\":1,\"b\":2,\"a\":3,\"\":4}");
  TJsonNode* root = doc.Root();
  EXPECT_EQ(root->Count(), 4);
  EXPECT_EQ(root->FindMember(u"a")->Value(), u"1");
  EXPECT_EQ(root->FindMember(u"")->Value(), u"4");
  EXPECT_EQ(root->FindMember(u"A"), nullptr);
  EXPECT_EQ(root->GetChild(2)->Value(), u"3");
  EXPECT_EQ(root->GetChild(3)->PrevSibling()->Name(), u"a");
  EXPECT_THROW(root->GetChild(4), EJsonError);
  EXPECT_THROW(root->GetChild(-1), EJsonError);
  EXPECT_THROW(root->GetChild(0)->GetChild(0), EJsonError);
  EXPECT_THROW(root->GetChild(0)->FindMember(u"a"), EJsonError);
}

TEST(JsonNode, AppendingChecks) {
  TJsonNode object(core::jkObject);
  TJsonNode array(core::jkArray);
  TJsonNode number(core::jkNumber);
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EJsonError& e) {
      return e.Message;
    }
    return std::string("appended");
  };
  EXPECT_EQ(message([&] { object.AppendChild(nullptr, u"x"); }), "Child is not assigned");
  EXPECT_EQ(message([&] { object.AddObjectItem(); }), "Object values require a member name");
  EXPECT_EQ(message([&] { array.AddString(u"n", u"v"); }),
            "Array values cannot have a member name");
  EXPECT_EQ(message([&] { number.AddStringItem(u"v"); }),
            "Values can only be added to arrays or objects");
  EXPECT_EQ(message([&] { object.AddNumber(u"n", u"01"); }), "Invalid JSON number");
  auto child = std::make_unique<TJsonNode>(core::jkNull);
  array.AppendChild(std::move(child), std::nullopt);
  std::unique_ptr<TJsonNode> again(array.FirstChild());
  EXPECT_EQ(message([&] { object.AppendChild(std::move(again), u"y"); }),
            "Child already has a parent");
  (void)again.release();  // still owned by `array`
  EXPECT_EQ(object.Count(), 0);
  EXPECT_EQ(array.Count(), 1);
}

TEST(JsonNode, BuildsTheExportShape) {
  TJsonDocument doc;
  TJsonNode* root = doc.NewRoot(core::jkObject);
  root->AddString(u"platform", u"windows");
  root->AddNumber(u"version", u"1");
  TJsonNode* disks = root->AddArray(u"disks");
  TJsonNode* disk = disks->AddObjectItem();
  disk->AddNumber(u"size", u"1073741824");
  disk->AddBoolean(u"trim", true);
  disk->AddArray(u"folders")->AddStringItem(u"TEMP");
  EXPECT_EQ(A(doc.ToString(false)),
            "{\"platform\":\"windows\",\"version\":1,\"disks\":[{\"size\":1073741824,"
            "\"trim\":true,\"folders\":[\"TEMP\"]}]}");
  TJsonNode* trim = disk->FindMember(u"trim");
  trim->SetAsBoolean(false);
  EXPECT_FALSE(trim->GetAsBoolean());
  EXPECT_THROW(trim->GetAsString(), EJsonError);
  EXPECT_THROW(trim->SetNumberText(u"1"), EJsonError);
  TJsonNode* size = disk->FindMember(u"size");
  EXPECT_THROW(size->SetNumberText(u"1."), EJsonError);
  size->SetNumberText(u"-0.5E-7");
  EXPECT_EQ(size->Value(), u"-0.5E-7");
  EXPECT_EQ(TJsonNode(core::jkBoolean).Value(), u"false");
}

TEST(JsonNode, IntegerConversions) {
  struct Case {
    const char16_t* text;
    bool int64Ok;
    int64_t int64;
    bool uint64Ok;
    uint64_t uint64;
  };
  const Case cases[] = {
      {u"9223372036854775807", true, INT64_MAX, true, 9223372036854775807u},
      {u"9223372036854775808", false, 0, true, 9223372036854775808u},
      {u"-9223372036854775808", true, INT64_MIN, false, 0},
      {u"-9223372036854775809", false, 0, false, 0},
      {u"18446744073709551615", false, 0, true, UINT64_MAX},
      {u"18446744073709551616", false, 0, false, 0},
      {u"-0", true, 0, true, 0},
      {u"-1", true, -1, false, 0},
      {u"1.0", false, 0, false, 0},
      {u"1e3", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    TJsonNode n(core::jkNumber);
    n.SetNumberText(c.text);
    if (c.int64Ok)
      EXPECT_EQ(n.GetAsInt64(), c.int64) << A(c.text);
    else
      EXPECT_THROW(n.GetAsInt64(), EJsonError) << A(c.text);
    if (c.uint64Ok)
      EXPECT_EQ(n.GetAsUInt64(), c.uint64) << A(c.text);
    else
      EXPECT_THROW(n.GetAsUInt64(), EJsonError) << A(c.text);
  }
  EXPECT_THROW(TJsonNode(core::jkString).GetAsInt64(), EJsonError);
}

TEST(JsonDocument, FilesAndStreams) {
  auto dir =
      std::filesystem::temp_directory_path() / ("core_json_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "disks.json").string();

  TJsonDocument doc;
  doc.Parse(u"{\"name\":\"Größe\",\"n\":[1,2]}");
  doc.SaveToFile(path, true);
  std::string bytes = testsupport::ReadFileText(path);
  EXPECT_EQ(bytes, "{\n  \"name\": \"Größe\",\n  \"n\": [\n    1,\n    2\n  ]\n}");

  TJsonDocument back;
  back.LoadFromFile(path);
  EXPECT_TRUE(SameTree(doc.Root(), back.Root()));

  // A byte-order mark is skipped; a bad byte is reported by its offset.
  std::istringstream withBom("\xEF\xBB\xBF[true]");
  EXPECT_EQ(back.LoadFromStream(withBom)->GetChild(0)->Value(), u"true");
  std::string bad = "[\"abcdef\xC0\"]";
  try {
    back.LoadFromBytes(bad);
    FAIL();
  } catch (const EXmlJsonUnicodeError& e) {
    EXPECT_EQ(e.Message, "Invalid UTF-8 at byte 8");
  }

  std::ostringstream out;
  doc.SaveToStream(out, false);
  EXPECT_EQ(out.str(), "{\"name\":\"Größe\",\"n\":[1,2]}");

  EXPECT_THROW(back.LoadFromFile((dir / "missing.json").string()), core::EStreamError);
  EXPECT_THROW(back.LoadFromFile(dir.string()), core::EStreamError) << "a folder is no file";
  EXPECT_THROW(doc.SaveToFile((dir / "no" / "such" / "folder.json").string(), false), EJsonError);
  std::filesystem::remove_all(dir);
}

// JSONTestSuite: every y_ file parses and survives a write and re-parse in
// both styles, every n_ file is refused with a positioned error, and each i_
// file gets the outcome the strict rules give it.
class JsonTestSuite : public ::testing::Test {
 protected:
  enum TOutcome { Accepted, ParseRefused, EncodingRefused };

  static TOutcome Load(const std::filesystem::path& file, TJsonDocument& doc, std::string& why) {
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
    try {
      doc.LoadFromBytes(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return Accepted;
    } catch (const EJsonParseError& e) {
      why = e.Message;
      EXPECT_GE(e.Line, 1) << file;
      EXPECT_GE(e.Column, 1) << file;
      EXPECT_GE(e.Position, 0) << file;
      return ParseRefused;
    } catch (const EXmlJsonUnicodeError& e) {
      why = e.Message;
      EXPECT_NE(e.Message.find("at byte"), std::string::npos) << file;
      return EncodingRefused;
    }
  }
};

TEST_F(JsonTestSuite, AcceptsRefusesAndRoundTrips) {
  REQUIRE_TESTDATA("json/test_parsing");
  const std::map<std::string, TOutcome> implementationDefined = {
      {"i_number_double_huge_neg_exp.json", Accepted},
      {"i_number_huge_exp.json", Accepted},
      {"i_number_neg_int_huge_exp.json", Accepted},
      {"i_number_pos_double_huge_exp.json", Accepted},
      {"i_number_real_neg_overflow.json", Accepted},
      {"i_number_real_pos_overflow.json", Accepted},
      {"i_number_real_underflow.json", Accepted},
      {"i_number_too_big_neg_int.json", Accepted},
      {"i_number_too_big_pos_int.json", Accepted},
      {"i_number_very_big_negative_int.json", Accepted},
      {"i_object_key_lone_2nd_surrogate.json", ParseRefused},
      {"i_string_1st_surrogate_but_2nd_missing.json", ParseRefused},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", ParseRefused},
      {"i_string_UTF-16LE_with_BOM.json", EncodingRefused},
      {"i_string_UTF-8_invalid_sequence.json", EncodingRefused},
      {"i_string_UTF8_surrogate_U+D800.json", EncodingRefused},
      {"i_string_incomplete_surrogate_and_escape_valid.json", ParseRefused},
      {"i_string_incomplete_surrogate_pair.json", ParseRefused},
      {"i_string_incomplete_surrogates_escape_valid.json", ParseRefused},
      {"i_string_invalid_lonely_surrogate.json", ParseRefused},
      {"i_string_invalid_surrogate.json", ParseRefused},
      {"i_string_invalid_utf-8.json", EncodingRefused},
      {"i_string_inverted_surrogates_U+1D11E.json", ParseRefused},
      {"i_string_iso_latin_1.json", EncodingRefused},
      {"i_string_lone_second_surrogate.json", ParseRefused},
      {"i_string_lone_utf8_continuation_byte.json", EncodingRefused},
      {"i_string_not_in_unicode_range.json", EncodingRefused},
      {"i_string_overlong_sequence_2_bytes.json", EncodingRefused},
      {"i_string_overlong_sequence_6_bytes.json", EncodingRefused},
      {"i_string_overlong_sequence_6_bytes_null.json", EncodingRefused},
      {"i_string_truncated-utf-8.json", EncodingRefused},
      {"i_string_utf16BE_no_BOM.json", EncodingRefused},  // its non-ASCII unit is not UTF-8
      {"i_string_utf16LE_no_BOM.json", EncodingRefused},
      {"i_structure_500_nested_arrays.json", ParseRefused},
      {"i_structure_UTF-8_BOM_empty_object.json", Accepted},
  };
  int y = 0, n = 0, i = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(testsupport::TestDataPath("json/test_parsing"))) {
    const std::string name = entry.path().filename().string();
    TJsonDocument doc;
    std::string why;
    TOutcome outcome = Load(entry.path(), doc, why);
    if (name.starts_with("y_")) {
      ++y;
      ASSERT_EQ(outcome, Accepted) << name << ": " << why;
      for (bool indent : {false, true}) {
        TJsonDocument again;
        again.Parse(doc.ToString(indent));
        EXPECT_TRUE(SameTree(doc.Root(), again.Root())) << name << " indent " << indent;
        EXPECT_EQ(again.ToString(indent), doc.ToString(indent)) << name;
      }
    } else if (name.starts_with("n_")) {
      ++n;
      EXPECT_NE(outcome, Accepted) << name;
    } else if (name.starts_with("i_")) {
      ++i;
      auto expected = implementationDefined.find(name);
      ASSERT_NE(expected, implementationDefined.end()) << "no expectation for " << name;
      EXPECT_EQ(outcome, expected->second) << name << ": " << why;
    }
  }
  EXPECT_GT(y, 90);
  EXPECT_GT(n, 170);
  EXPECT_EQ(i, static_cast<int>(implementationDefined.size()));
}

TEST_F(JsonTestSuite, RefusalMessagesForSampleFiles) {
  REQUIRE_TESTDATA("json/test_parsing");
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"n_array_extra_comma.json", "Expected JSON value at line 1, column 5"},
      {"n_number_with_leading_zero.json", "Leading zero in number at line 1, column 3"},
      {"n_object_trailing_comma.json", "Expected object member name at line 1, column 9"},
      {"i_structure_500_nested_arrays.json",
       "Maximum nesting depth exceeded at line 1, column 257"},
      {"n_structure_100000_opening_arrays.json",
       "Maximum nesting depth exceeded at line 1, column 257"},
  };
  for (const Case& c : cases) {
    TJsonDocument doc;
    std::string why;
    EXPECT_EQ(Load(testsupport::TestDataPath("json/test_parsing/") / c.file, doc, why),
              ParseRefused)
        << c.file;
    EXPECT_EQ(why, c.message) << c.file;
  }
}

}  // namespace
