// The shipped language table: its layout, and that every language carries
// every key with the same format specifiers and a text of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "base/ascii.h"
#include "core/general_lang.h"
#include "core/lang.h"
#include "core/xml_json_common.h"
#include "tests/support/testdata.h"

namespace {

using core::TLanguageEx;
using core::TLanguageTable;

// The order of the sections in the file. FileLayout compares it exactly, while the other tests use
// it only to walk through the languages or as a set. English has to stay first, because the first
// section is the layout that FileLayout holds the others against.
const std::vector<std::string> kTableOrder = {"English",
                                              "Russian",
                                              "Portuguese",
                                              "Italian",
                                              "German",
                                              "Polish",
                                              "Chinese (Simplified)",
                                              "Spanish",
                                              "Chinese (Traditional)",
                                              "Swedish",
                                              "Korean",
                                              "Dutch",
                                              "Czech",
                                              "French",
                                              "Finnish",
                                              "Norwegian",
                                              "Danish",
                                              "Japanese",
                                              "Greek",
                                              "Ukrainian",
                                              "Turkish",
                                              "Hungarian",
                                              "Romanian",
                                              "Bulgarian",
                                              "Slovak",
                                              "Slovenian"};

// The comment lines of one section in file order. FileLayout checks them against the first section
// only; the other sections are covered because their whole layout must equal that one.
const std::vector<std::string> kCommentLines = {";Main window and messages", ";About dialog",
                                                ";Disk dialog and messages", ";Image dialogs",
                                                ";Global settings",          ";HDD emulation"};

// Reads the table from the source tree, so the tests see the file as it is there and not the copy
// inside the program. EmbeddedLanguageTable compares the two.
std::string TableText() {
  return testsupport::ReadFileText(std::filesystem::path(VOL_SOURCE_DIR) /
                                   "resources/languages/languages.txt");
}

// The format specifiers of a text with the argument each one takes, sorted,
// so that a translation may reorder them through explicit indexes.
std::multiset<std::string> Specifiers(const std::string& text) {
  // The bounds check lets the scans below run up to the end of the text without testing the size
  // themselves.
  auto digit = [&](size_t i) { return i < text.size() && base::IsAsciiDigit(text[i]); };
  std::multiset<std::string> out;
  // The argument that the next specifier takes if it names none. In "%1:s ... %0:s" the first
  // index sets it to 1 and gives "1:s", the second sets it back to 0 and gives "0:s". Sorted, that
  // is the same result as for "%s of %s".
  int next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // An escaped percent sign takes no argument, so both characters are skipped and the counter
    // stays as it is.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (digit(j)) ++j;
    size_t spec = i + 1;
    // Digits are an argument index only when a colon follows. In "%5d" they are a width, so spec
    // stays on the 5 and the entry becomes "0:5d".
    if (j > i + 1 && j < text.size() && text[j] == ':') {
      // At least one digit is certain here, so stoi finds a number. Later specifiers without an
      // index count on from it.
      next = std::stoi(text.substr(i + 1, j - i - 1));
      spec = j + 1;
    }
    // Flags, width and precision stay in the entry, so a translation that changes them is noticed:
    // "%.1f GB" gives "0:.1f" and "%f GB" gives "0:f".
    size_t end = spec;
    while (end < text.size() &&
           (text[end] == '-' || text[end] == '.' || text[end] == '*' || digit(end)))
      ++end;
    // A text that ends inside a specifier has no letter left to take. A lone "%" at the end gives
    // the entry "0:".
    if (end < text.size()) ++end;  // the conversion letter
    out.insert(std::to_string(next) + ":" + text.substr(spec, end - spec));
    ++next;
    // The loop's own increment then lands on the first character after the specifier. As end is at
    // least one past the percent sign, the scan always moves forward.
    i = end - 1;
  }
  return out;
}

// Splits at CR LF and keeps whatever follows the last break, even if it is empty: "a\r\n\r\n"
// gives "a", "" and "". A bare CR or LF would stay inside a line, which is why FileLayout rules
// those out first.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Parses the table once for the whole suite. The tests share that object, including the language
// chosen by SetLanguage, so a test that depends on the current language has to set it itself.
class LanguageTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Table = new TLanguageEx(TableText()); }
  static void TearDownTestSuite() {
    delete Table;
    Table = nullptr;
  }
  static const TLanguageTable& English() { return *Table->FindLanguage("English"); }

  static TLanguageEx* Table;
};

TLanguageEx* LanguageTable::Table = nullptr;

// Works on the raw text and not on the parsed table, since line breaks, comments and section order
// have to be seen as they stand in the file.
TEST_F(LanguageTable, FileLayout) {
  const std::string text = TableText();
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(text.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
  EXPECT_NO_THROW(core::Utf8ToUtf16(text, false)) << "the table is strict UTF-8";
  // Every line break is CR LF.
  for (size_t i = 0; i < text.size(); ++i) {
    // This check and the next one together prove that CR and LF occur only as pairs, so Lines
    // splits at every break.
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }

  // Sections in the shipped order, each with the same comment lines and keys
  // in the same order, each closed by an empty line.
  std::vector<std::string> lines = Lines(text);
  std::vector<std::string> sections;
  std::vector<std::string> englishLayout;
  std::vector<std::string> layout;
  // Ends the section named last in sections. The first one becomes the reference and each later
  // one must equal it, order included. The layout is then emptied for the next section.
  auto closeSection = [&] {
    if (sections.size() == 1)
      englishLayout = layout;
    else
      EXPECT_EQ(layout, englishLayout) << sections.back();
    layout.clear();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("[")) {
      ASSERT_TRUE(i == 0 || lines[i - 1].empty()) << "no empty line before " << line;
      // Must run before the new name is added, because closeSection uses the number of sections
      // and the last name to tell which one has ended.
      if (!sections.empty()) closeSection();
      // Drops the two brackets: "[German]" has 8 characters, so 6 are taken from position 1.
      sections.push_back(line.substr(1, line.size() - 2));
    } else if (line.starts_with(";")) {
      layout.push_back(line);
    } else if (!line.empty()) {
      // The first equals sign ends the key. Only the key goes into the layout, as the translated
      // text differs between languages.
      size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      layout.push_back(line.substr(0, eq));
    }
  }
  // No header follows the last section, so it is closed here.
  closeSection();
  EXPECT_EQ(sections, kTableOrder);
  std::vector<std::string> comments;
  for (const std::string& entry : englishLayout)
    if (entry.starts_with(";")) comments.push_back(entry);
  EXPECT_EQ(comments, kCommentLines);
  // The first pair ends the last entry and the second is the empty line that closes the last
  // section.
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
}

TEST_F(LanguageTable, TwentySixLanguagesBulgarianFirst) {
  std::vector<std::string> names;
  Table->GetLanguageNames(names);
  // Stops the test on a wrong count, so front() is never called on an empty list. With 26 names,
  // the set comparison below also rules out duplicates.
  ASSERT_EQ(names.size(), 26u);
  // Bulgarian is the 24th section of the file, so the list does not follow the file order.
  EXPECT_EQ(names.front(), "Bulgarian");
  std::set<std::string> expected(kTableOrder.begin(), kTableOrder.end());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

TEST(LanguageTableSpecifiers, ExplicitIndexesMayReorder) {
  EXPECT_EQ(Specifiers("%s of %s"), Specifiers("%1:s ... %0:s"));
  EXPECT_NE(Specifiers("%s of %s"), Specifiers("%s of %d"));
  EXPECT_NE(Specifiers("%.1f GB"), Specifiers("%f GB"));
  EXPECT_EQ(Specifiers("100%% of %s"), Specifiers("%s: 100%%"));
  // The specifier ends at its conversion letter; the "s)" after it is plain text.
  EXPECT_EQ(Specifiers("(%ds)"), (std::multiset<std::string>{"0:d"}));
}

TEST_F(LanguageTable, EnglishKeysAreTheirOwnValues) {
  for (const auto& [key, value] : English()) {
    EXPECT_EQ(key, value);
    // Translate is expected to carry trailing dots over by itself, so the keys are stored without
    // them.
    EXPECT_FALSE(key.ends_with("...")) << key;
    // The file separates key and text at the first equals sign, so a key that held one would be
    // cut short.
    EXPECT_EQ(key.find('='), std::string::npos) << key;
  }
}

TEST_F(LanguageTable, EveryLanguageHasEveryKeyWithTheSameSpecifiers) {
  for (const std::string& name : kTableOrder) {
    const TLanguageTable* table = Table->FindLanguage(name);
    ASSERT_NE(table, nullptr) << name;
    // Equal sizes, together with the lookup of each English key below, mean that the language has
    // no extra keys either.
    EXPECT_EQ(table->size(), English().size()) << name;
    for (const auto& [key, english] : English()) {
      auto it = table->find(key);
      ASSERT_NE(it, table->end()) << name << " lacks " << key;
      const std::string& value = it->second;
      EXPECT_FALSE(value.empty()) << name << ": " << key;
      EXPECT_EQ(Specifiers(value), Specifiers(key)) << name << ": " << key << " -> " << value;
      // Markup, accelerators and ellipses survive translation.
      for (const char* mark : {"<", ">", "&", "..."})
        EXPECT_EQ(key.find(mark) != std::string::npos, value.find(mark) != std::string::npos)
            << name << ": " << key << " -> " << value;
      // A leading symbol (the statistics lines) stays in front.
      if (static_cast<unsigned char>(key[0]) >= 0xE2) {
        // A first byte of 0xE2 or above starts a UTF-8 character from U+2000 upwards. The part
        // before the first space must then match; without a space the whole text is compared.
        EXPECT_EQ(value.substr(0, value.find(' ')), key.substr(0, key.find(' ')))
            << name << ": " << key;
      }
    }
  }
}

TEST_F(LanguageTable, EveryLanguageIsReallyTranslated) {
  // Texts that are the same in many languages: units, "OK" and numbers.
  const std::set<std::string> international = {"OK",   "MB",   "GB",   "TB",
                                               "MB/s", "GB/s", "TB/s", "%.1f GB"};
  for (const std::string& name : kTableOrder) {
    if (name == "English") continue;
    ASSERT_NE(Table->FindLanguage(name), nullptr) << name;
    const TLanguageTable& table = *Table->FindLanguage(name);
    // Holds the untranslated keys outside the international set, so the limit of 8 does not count
    // "OK" or the units.
    std::vector<std::string> same;
    for (const auto& [key, value] : table)
      if (value == key && !international.contains(key)) same.push_back(key);
    // A few words are the same in some languages ("Volume", "Image", "Manual").
    EXPECT_LE(same.size(), 8u) << name << " keeps " << testing::PrintToString(same);
  }
}

TEST_F(LanguageTable, TranslationsAreUnambiguous) {
  // Each text stands for one English key, in every language, so that a
  // translated form translates again into any other language.
  std::map<std::string, std::pair<std::string, std::string>> owner;  // text -> (key, language)
  for (const std::string& name : kTableOrder) {
    ASSERT_NE(Table->FindLanguage(name), nullptr) << name;
    for (const auto& [key, value] : *Table->FindLanguage(name)) {
      // try_emplace leaves an existing entry alone, so the first key to use a text keeps it.
      // Another language may repeat the text for that same key, but not for a different one.
      auto [it, added] = owner.try_emplace(value, key, name);
      EXPECT_TRUE(added || it->second.first == key)
          << "\"" << value << "\" is " << it->second.second << " for \"" << it->second.first
          << "\" and " << name << " for \"" << key << "\"";
    }
  }
}

TEST_F(LanguageTable, RetranslatesBetweenAnyTwoLanguages) {
  for (const std::string& to : kTableOrder) {
    ASSERT_NE(Table->FindLanguage(to), nullptr) << to;
    Table->SetLanguage(to);
    const TLanguageTable& target = *Table->FindLanguage(to);
    for (const std::string& from : kTableOrder) {
      for (const auto& [key, value] : *Table->FindLanguage(from)) {
        // Translate is not told which language the text comes from; it has to find the key from
        // the text alone, which works because no text stands for two keys. Where both languages
        // are the same, the text must come back unchanged.
        ASSERT_EQ(Table->Translate(value), target.at(key)) << from << " -> " << to << ": " << key;
        ASSERT_EQ(Table->Translate(value + "..."), target.at(key) + "...");
      }
    }
  }
}

TEST_F(LanguageTable, UnmountingKeepsItsDotsInGerman) {
  Table->SetLanguage("German");
  const std::string german = Table->FindLanguage("German")->at("Unmounting");
  // Without this, an untranslated entry would let the next check pass.
  EXPECT_NE(german, "Unmounting");
  EXPECT_EQ(Table->Translate("Unmounting..."), german + "...");
  Table->SetLanguage("French");
  // The current language is French here, so German input has to be recognised by its text.
  EXPECT_EQ(Table->Translate(Table->FindLanguage("German")->at("Cancel")),
            Table->FindLanguage("French")->at("Cancel"));
  Table->SetLanguage("Russian");
  // Russian is set first so that a fall back to English can be told from a call that changes
  // nothing.
  Table->SetLanguage("No such language");
  EXPECT_EQ(Table->LanguageName(), "English");
}

TEST(EmbeddedLanguageTable, IsTheShippedFile) {
  // The global object loads the program's resource.
  core::TLanguageEx& global = core::Language();
  std::vector<std::string> names;
  global.GetLanguageNames(names);
  // A second table built from the file. The names are compared first, in order, then the contents
  // of each language.
  TLanguageEx fromFile(TableText());
  std::vector<std::string> fileNames;
  fromFile.GetLanguageNames(fileNames);
  EXPECT_EQ(names, fileNames);
  for (const std::string& name : fileNames)
    EXPECT_EQ(*global.FindLanguage(name), *fromFile.FindLanguage(name)) << name;
}

}  // namespace
