#include "core/general_lang.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/format.h"
#include "platform/resources.h"

namespace core {
namespace {

constexpr std::string_view kResourceName = "LANGUAGES";
constexpr std::string_view kEnglish = "English";

// Leading and trailing spaces and control characters (bytes up to 32).
std::string_view Trim(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32) --end;
  return s.substr(begin, end - begin);
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(base::ToAsciiLower(x)) <
           static_cast<unsigned char>(base::ToAsciiLower(y));
  });
}

std::string ReadTableResource() {
  std::optional<std::span<const uint8_t>> data = platform::FindResource(kResourceName);
  if (!data) throw EResNotFound(base::Format("Resource %s not found", {kResourceName}));
  return std::string(reinterpret_cast<const char*>(data->data()), data->size());
}

// Splits at CR LF, LF or CR, as a list of lines reads a text.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

struct TLanguageCode {
  std::string_view Code;
  uint16_t Primary;
};

// ISO 639 codes of the languages Windows numbers, as far as the program has
// a use for them (the table's languages and a few that must fall back).
constexpr TLanguageCode kLanguageCodes[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A}, {"bs", 0x1A},
    {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20},
    {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
    {"lt", 0x27}, {"vi", 0x2A}, {"eu", 0x2D}, {"gl", 0x56},
};

struct TRegionSubLanguage {
  std::string_view Language, Region;
  uint16_t SubLanguage;
};

constexpr TRegionSubLanguage kSubLanguages[] = {
    {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3}, {"zh", "SG", 4}, {"zh", "MO", 5},
    {"pt", "BR", 1}, {"pt", "PT", 2}, {"en", "US", 1}, {"en", "GB", 2}, {"de", "DE", 1},
    {"de", "CH", 2}, {"de", "AT", 3}, {"fr", "FR", 1}, {"fr", "BE", 2}, {"fr", "CA", 3},
    {"fr", "CH", 4}, {"es", "MX", 2}, {"es", "ES", 3}, {"nl", "NL", 1}, {"nl", "BE", 2},
    {"sv", "SE", 1}, {"sv", "FI", 2}, {"it", "IT", 1}, {"it", "CH", 2}, {"nb", "NO", 1},
    {"nn", "NO", 2},
};

struct TLanguageName {
  uint16_t Primary;
  std::string_view Name;
};

constexpr TLanguageName kLanguageNames[] = {
    {0x02, "Bulgarian"}, {0x05, "Czech"},     {0x06, "Danish"},    {0x07, "German"},
    {0x08, "Greek"},     {0x0A, "Spanish"},   {0x0B, "Finnish"},   {0x0C, "French"},
    {0x0E, "Hungarian"}, {0x10, "Italian"},   {0x11, "Japanese"},  {0x12, "Korean"},
    {0x13, "Dutch"},     {0x14, "Norwegian"}, {0x15, "Polish"},    {0x16, "Portuguese"},
    {0x18, "Romanian"},  {0x19, "Russian"},   {0x1B, "Slovak"},    {0x1D, "Swedish"},
    {0x1F, "Turkish"},   {0x22, "Ukrainian"}, {0x24, "Slovenian"},
};

bool IsCLocale(std::string_view locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

std::string_view EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

// ---------------------------------------------------------------------------
// TLanguage

TLanguage::TLanguage() {
  TLanguage::Load();
}

TLanguage::TLanguage(std::string tableText) : source_(std::move(tableText)) {
  TLanguage::Load();
}

void TLanguage::Load() {
  std::string text = source_ ? *source_ : ReadTableResource();
  currentName_.clear();
  currentTable_ = nullptr;
  languages_.clear();
  Parse(text);
  SetLanguage(SystemLanguageName());
}

void TLanguage::Parse(std::string_view text) {
  TLanguageTable* section = nullptr;
  std::string_view sectionName;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    if (line[0] == '[') {
      std::string name(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
      auto [it, added] = languages_.try_emplace(name, std::make_unique<TLanguageTable>());
      if (!added)
        throw ELanguageError(
            base::Format("Language \"%s\" occurs twice in the language table", {name}));
      section = it->second.get();
      sectionName = it->first;
      return;
    }
    if (line[0] == ';' || !section) return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, eq));
    if (!section->try_emplace(std::string(key), Trim(line.substr(eq + 1))).second)
      throw ELanguageError(
          base::Format("Key \"%s\" occurs twice in language \"%s\"", {key, sectionName}));
  });
}

void TLanguage::SetLanguage(std::string_view name) {
  if (name == currentName_) return;
  auto it = languages_.find(name);
  if (it == languages_.end()) it = languages_.find(kEnglish);
  if (it == languages_.end()) return;
  currentName_ = it->first;
  currentTable_ = it->second.get();
}

void TLanguage::GetLanguageNames(std::vector<std::string>& dest) const {
  dest.clear();
  dest.reserve(languages_.size());
  for (const auto& [name, table] : languages_) dest.push_back(name);
  std::stable_sort(dest.begin(), dest.end(), LessIgnoringCase);
}

const TLanguageTable* TLanguage::FindLanguage(std::string_view name) const {
  auto it = languages_.find(name);
  return it == languages_.end() ? nullptr : it->second.get();
}

std::string TLanguage::Lookup(std::string_view key) const {
  if (currentTable_) {
    auto it = currentTable_->find(key);
    if (it != currentTable_->end()) return it->second;
  }
  return std::string(key);
}

std::string TLanguage::Translate(std::string_view key) const {
  const bool dots = key.ends_with("...");
  std::string out = Lookup(dots ? key.substr(0, key.size() - 3) : key);
  if (dots) out += "...";
  return out;
}

// ---------------------------------------------------------------------------
// TLanguageEx

TLanguageEx::TLanguageEx() {
  RebuildReverseMap();
}

TLanguageEx::TLanguageEx(std::string tableText) : TLanguage(std::move(tableText)) {
  RebuildReverseMap();
}

void TLanguageEx::Load() {
  TLanguage::Load();
  RebuildReverseMap();
}

void TLanguageEx::RebuildReverseMap() {
  reverse_.clear();
  // English last, so that an English text always stands for itself even when
  // another language happens to use it for a different key.
  for (const auto& [name, table] : languages_) {
    if (name == kEnglish) continue;
    for (const auto& [key, value] : *table) reverse_[value] = key;
  }
  if (const TLanguageTable* english = FindLanguage(kEnglish))
    for (const auto& [key, value] : *english) reverse_[value] = key;
}

std::string TLanguageEx::Translate(std::string_view key) const {
  const bool dots = key.ends_with("...");
  std::string_view bare = dots ? key.substr(0, key.size() - 3) : key;
  auto it = reverse_.find(bare);
  std::string out = Lookup(it == reverse_.end() ? bare : std::string_view(it->second));
  if (dots) out += "...";
  return out;
}

// ---------------------------------------------------------------------------
// The user's language

std::string LanguageNameFromLangId(uint16_t langId) {
  const uint16_t primary = langId & 0x3FF;
  const uint16_t sub = langId >> 10;
  if (primary == 0x04) return sub == 1 ? "Chinese (Traditional)" : "Chinese (Simplified)";
  for (const TLanguageName& n : kLanguageNames)
    if (n.Primary == primary) return std::string(n.Name);
  return std::string(kEnglish);
}

uint16_t LangIdFromLocaleName(std::string_view locale) {
  if (IsCLocale(locale)) return 0x0409;
  // language[_REGION][.codeset][@modifier]
  size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  size_t sep = locale.find_first_of("_-");
  std::string language;
  for (char c : locale.substr(0, sep)) language += base::ToAsciiLower(c);
  std::string_view region =
      sep == std::string_view::npos ? std::string_view() : locale.substr(sep + 1);
  // A script between language and region ("zh_Hant_TW") does not count.
  if (size_t more = region.find_first_of("_-"); more != std::string_view::npos)
    region = region.substr(more + 1);

  uint16_t primary = 0;
  for (const TLanguageCode& c : kLanguageCodes)
    if (c.Code == language) primary = c.Primary;
  if (primary == 0) return 0;
  uint16_t sub = 1;
  for (const TRegionSubLanguage& s : kSubLanguages)
    if (s.Language == language && s.Region == region) sub = s.SubLanguage;
  // Chinese without a region is written in simplified characters.
  if (language == "zh" && region.empty()) sub = 2;
  return static_cast<uint16_t>(sub << 10 | primary);
}

uint16_t UserDefaultUILanguage() {
  std::string_view locale = EnvironmentValue("LC_ALL");
  if (locale.empty()) locale = EnvironmentValue("LC_MESSAGES");
  if (locale.empty()) locale = EnvironmentValue("LANG");
  // LANGUAGE lists preferred languages, but only for a real locale.
  std::string_view preferred = EnvironmentValue("LANGUAGE");
  if (!IsCLocale(locale) && !preferred.empty()) {
    std::string_view first = preferred.substr(0, preferred.find(':'));
    if (!first.empty()) return LangIdFromLocaleName(first);
  }
  return LangIdFromLocaleName(locale);
}

std::string SystemLanguageName() {
  return LanguageNameFromLangId(UserDefaultUILanguage());
}

}  // namespace core
