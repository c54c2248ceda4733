#include "marro/base/font_description.h"

#include <charconv>
#include <cmath>

#include "marro/base/css_strings.h"

namespace marro {

void InitFontDescription(TMarroFontDescription& Description) {
  Description.Family.clear();
  Description.Size = 0;
  Description.Style = 0;
  Description.Variant = 0;
  Description.Weight = 400;
  Description.DecorationLine = 0;
  Description.DecorationStyle = 0;
  Description.DecorationColor = TMarroWebColor::CreateCurrentColor();
  Description.EmphasisStyle.clear();
  Description.EmphasisColor = TMarroWebColor::CreateCurrentColor();
  Description.EmphasisPosition = 0;
}

namespace {

// The shortest text that reads back as the same float, so equal sizes always
// give one text and different sizes never share one. -0 is written as 0.
void AppendSize(std::string& Key, float Size) {
  if (Size == 0) Size = 0;
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, Size);
  Key.append(buffer, result.ptr);
}

}  // namespace

std::string FontDescriptionKey(const TMarroFontDescription& Description) {
  std::string key = Description.Family;
  key += ":sz=";
  AppendSize(key, Description.Size);
  key += ":st=" + std::to_string(Description.Style);
  key += ":va=" + std::to_string(Description.Variant);
  key += ":w=" + std::to_string(Description.Weight);
  key += ":ephs=" + Description.EmphasisStyle;
  key += ":ephc=" + TMarroWebColor::ToHex(Description.EmphasisColor);
  key += ":ephp=" + std::to_string(Description.EmphasisPosition);
  return key;
}

std::string MapGenericFontFamily(std::string_view Family) {
  const std::string lower = LowerCaseAscii(Family);
  if (lower == "monospace") return "Consolas";
  if (lower == "sans-serif" || lower == "system-ui") return "Segoe UI";
  if (lower == "serif") return "Times New Roman";
  if (lower == "cursive") return "Comic Sans MS";
  if (lower == "fantasy") return "Impact";
  return std::string(Family);
}

std::string MapLegacyFontFamily(std::string_view Family) {
  const std::string lower = LowerCaseAscii(Family);
  if (lower == "courier") return "Courier New";
  if (lower == "helvetica") return "Arial";
  if (lower == "times" || lower == "ms serif") return "Times New Roman";
  if (lower == "ms sans serif") return "Microsoft Sans Serif";
  return {};
}

namespace {

std::string_view TrimBelowSpace(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) < 33) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) < 33) S.remove_suffix(1);
  return S;
}

}  // namespace

std::string ResolveFontFamily(std::string_view FamilyList,
                              const TMarroFontInstalledTest& IsInstalled) {
  size_t start = 0;
  while (start <= FamilyList.size()) {
    size_t comma = FamilyList.find(',', start);
    if (comma == std::string_view::npos) comma = FamilyList.size();
    std::string_view piece = TrimBelowSpace(FamilyList.substr(start, comma - start));
    if (piece.size() > 1 && (piece.front() == '"' || piece.front() == '\'')) {
      piece = piece.substr(1, piece.size() - 2);
    }
    const std::string mapped = MapGenericFontFamily(piece);
    if (!mapped.empty() && IsInstalled(mapped)) return mapped;
    const std::string legacy = MapLegacyFontFamily(mapped);
    if (!legacy.empty() && IsInstalled(legacy)) return legacy;
    start = comma + 1;
  }
  if (IsInstalled("Segoe UI")) return "Segoe UI";
  return "Arial";
}

bool IsMonospaceFamily(std::string_view FamilyList) {
  size_t pos = 0;
  while (pos < FamilyList.size() && (FamilyList[pos] == ' ' || FamilyList[pos] == '\t' ||
                                     FamilyList[pos] == '"' || FamilyList[pos] == '\'')) {
    ++pos;
  }
  size_t end = pos;
  while (end < FamilyList.size() && FamilyList[end] != ',' && FamilyList[end] != '"' &&
         FamilyList[end] != '\'') {
    ++end;
  }
  return EqualsLowerAscii(TrimBelowSpace(FamilyList.substr(pos, end - pos)), "monospace");
}

}  // namespace marro
