/*
 * Resolves character references. Names are looked up in a map that gives one or two code points,
 * and a set tells which names may stand without their semicolon. Numeric values need no lookup by
 * name: range checks and a small replacement table settle them.
 */
#include "marro/dom/html_entities.h"

#include <unordered_map>
#include <unordered_set>

namespace marro {

namespace {

struct TEntityRow {
  std::string_view Name;
  int32_t CodePoint1;
  int32_t CodePoint2;
};

#include "marro/dom/html_entities_table.inc"

// Both lookup structures are built on first use (thread-safe static
// initialisation) and only read afterwards. Keys view the static table.
const std::unordered_map<std::string_view, TMarroEntityData>& EntityMap() {
  static const std::unordered_map<std::string_view, TMarroEntityData> map = [] {
    std::unordered_map<std::string_view, TMarroEntityData> m;
    m.reserve(kEntityRowCount);
    // A name that occurred twice would keep its first row, since emplace does not overwrite.
    for (const TEntityRow& row : kEntityRows)
      m.emplace(row.Name, TMarroEntityData{row.CodePoint1, row.CodePoint2});
    return m;
  }();
  return map;
}

const std::unordered_set<std::string_view>& LegacyNames() {
  static const std::unordered_set<std::string_view> set(std::begin(kLegacyNames),
                                                        std::end(kLegacyNames), kLegacyNameCount);
  return set;
}

// Meanings of numeric references 0x80-0x9F (windows-1252); 0 marks the five
// values that keep their own code point.
constexpr int32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

}  // namespace

// On a miss data is left as the caller passed it.
bool TryGetEntity(std::string_view name, TMarroEntityData& data) {
  const auto& map = EntityMap();
  auto it = map.find(name);
  if (it == map.end()) return false;
  data = it->second;
  return true;
}

// Runs at compile time: adding a longer name without raising kLongestLegacyEntity stops the build.
constexpr bool NoLegacyNameIsLonger() {
  for (std::string_view name : kLegacyNames)
    if (name.size() > kLongestLegacyEntity) return false;
  return true;
}
static_assert(NoLegacyNameIsLonger());

bool IsLegacyEntity(std::string_view name) {
  return LegacyNames().count(name) != 0;
}

// For example 0x80 reads entry 0 and gives 0x20AC, while 0x81 reads a 0 and stays 0x81.
int32_t FixCharRefCodePoint(uint32_t value) {
  if (value >= 0x80 && value <= 0x9F) {
    int32_t replacement = kC1Replacements[value - 0x80];
    return replacement != 0 ? replacement : static_cast<int32_t>(value);
  }
  // Tested while still unsigned, so a huge value cannot turn negative in the cast and slip past
  // the upper bound.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  return static_cast<int32_t>(value);
}

}  // namespace marro
