// Runs the colour files of the css-parsing-tests suite (TESTDATA_DIR/css-parsing,
// color_*.json) through the colour rule of the property table: each input is
// the value of background-color, read as a "style" attribute would be.
//
// The suite gives, per input, null (not a colour) or the serialised colour
// "rgb(r, g, b)" / "rgba(r, g, b, a)" with channels in 0..255 and alpha in
// 0..1. A case passes when nothing is stored for null, or when the stored
// colour is within one unit of every channel (alpha scaled to 0..255).
//
// Differences are listed in style_color_deviations.json beside this file:
// an entry with an input names one case; an entry without one names a whole
// file whose colour syntax we do not read (color(), lab(), hwb(), ...), and
// then every input of that file must store nothing. A listed case that
// starts to pass fails the test, so that the list stays true.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "marro/css/style.h"
#include "tests/support/json_reader.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::JsonValue;
using namespace marro;

struct Deviations {
  std::map<std::pair<std::string, std::string>, std::string> cases;  // (file, input) -> reason
  std::map<std::string, std::string> files;                          // file -> reason
};

Deviations LoadDeviations() {
  const std::string path =
      std::string(VOL_SOURCE_DIR) + "/marro/css/tests/style_color_deviations.json";
  Deviations deviations;
  const std::string text = testsupport::ReadFileText(path);
  if (text.empty()) {
    ADD_FAILURE() << "missing " << path;
    return deviations;
  }
  for (const JsonValue& entry : testsupport::JsonReader::Parse(text).items) {
    const JsonValue* file = entry.Member("file");
    const JsonValue* input = entry.Member("input");
    const JsonValue* reason = entry.Member("reason");
    if (!file || !reason || reason->text.empty()) {
      ADD_FAILURE() << "deviation entry without file or reason: " << testsupport::ToJson(entry);
      continue;
    }
    if (input)
      deviations.cases[{file->text, input->text}] = reason->text;
    else
      deviations.files[file->text] = reason->text;
  }
  return deviations;
}

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as four channels in 0..255.
bool ParseExpected(const std::string& text, double (&channels)[4]) {
  const bool hasAlpha = text.rfind("rgba(", 0) == 0;
  if (!hasAlpha && text.rfind("rgb(", 0) != 0) return false;
  const char* p = text.c_str() + (hasAlpha ? 5 : 4);
  const int count = hasAlpha ? 4 : 3;
  channels[3] = 255;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    channels[i] = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  if (hasAlpha) channels[3] *= 255;
  return *p == ')';
}

// Stored colour of the input, or none.
bool ParseAsColor(const std::string& input, TMarroWebColor& color) {
  TMarroStyle style;
  style.AddPropertyText(msid_background_color, input, std::string(), false);
  const TMarroPropertyValue& value = style.GetProperty(msid_background_color);
  if (value.Kind != pvkColor) return false;
  color = value.Color;
  return true;
}

std::string Describe(const TMarroWebColor& c) {
  if (c.IsCurrentColor) return "currentcolor";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "rgba(%d, %d, %d, %d/255)", c.Red, c.Green, c.Blue, c.Alpha);
  return buffer;
}

TEST(StyleColorConformance, SuiteColorFiles) {
  REQUIRE_TESTDATA("css-parsing/color_keywords_3.json");
  const Deviations deviations = LoadDeviations();
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(testsupport::TestDataPath("css-parsing"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("color_", 0) == 0 && entry.path().extension() == ".json") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> seenFiles;
  int passed = 0, listed = 0, unread = 0;
  for (const std::string& file : files) {
    const JsonValue cases = testsupport::JsonReader::Parse(
        testsupport::ReadFileText(testsupport::TestDataPath("css-parsing/" + file)));
    ASSERT_EQ(cases.type, JsonValue::Array) << file;
    const auto wholeFile = deviations.files.find(file);
    if (wholeFile != deviations.files.end()) seenFiles.insert(file);
    for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
      const std::string& input = cases.items[i].text;
      const JsonValue& expected = cases.items[i + 1];
      TMarroWebColor color;
      const bool stored = ParseAsColor(input, color);

      if (wholeFile != deviations.files.end()) {
        // A syntax we do not read: nothing may come of it.
        EXPECT_FALSE(stored) << file << ": " << testsupport::ToJson(cases.items[i]) << " stored "
                             << Describe(color);
        ++unread;
        continue;
      }

      bool match;
      std::string want = testsupport::ToJson(expected);
      if (expected.type == JsonValue::Null) {
        match = !stored;
      } else {
        double channels[4];
        match = expected.type == JsonValue::String && ParseExpected(expected.text, channels) &&
                stored && !color.IsCurrentColor && std::fabs(color.Red - channels[0]) <= 1 &&
                std::fabs(color.Green - channels[1]) <= 1 &&
                std::fabs(color.Blue - channels[2]) <= 1 &&
                std::fabs(color.Alpha - channels[3]) <= 1;
      }
      const auto key = std::make_pair(file, input);
      seen.insert(key);
      const bool isListed = deviations.cases.count(key) != 0;
      if (match) {
        ++passed;
        EXPECT_FALSE(isListed) << file << ": listed as a deviation but passes: "
                               << testsupport::ToJson(cases.items[i]);
      } else if (isListed) {
        ++listed;
      } else {
        ADD_FAILURE() << file << ": " << testsupport::ToJson(cases.items[i]) << "\n  expected: " << want
                      << "\n  actual:   " << (stored ? Describe(color) : "nothing stored");
      }
    }
  }
  for (const auto& [key, reason] : deviations.cases)
    EXPECT_TRUE(seen.count(key)) << "deviation entry matches no case: " << key.first << " "
                                 << key.second;
  for (const auto& [file, reason] : deviations.files)
    EXPECT_TRUE(seenFiles.count(file)) << "deviation entry names no file: " << file;
  std::printf("colour cases: %d agree, %d listed deviations, %d in files of syntax not read\n",
              passed, listed, unread);
}

}  // namespace
