// @font-face rules: the entries a document's author style sheets declare, the
// per-document registry that holds them, and the reading of the family name
// a TrueType/OpenType file registers under. Fetching and registering the
// fonts is the host container's business; it fills the load fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/css/css_tokenizer.h"

namespace marro {

struct TMarroFontFaceSrc {
  std::string Url;     // as written, unresolved
  std::string Format;  // the format() hint lower-cased; empty when none was given
};

class TMarroFontFaceEntry {
 public:
  std::string Family;
  int32_t Weight = 400;  // 1 to 1000
  bool Italic = false;
  std::vector<TMarroFontFaceSrc> Sources;  // in the order written
  std::string BaseUrl;                     // of the style text the rule came from

  // Filled by the host on first use.
  bool Loaded = false;
  bool LoadAttempted = false;
  uintptr_t FontHandle = 0;    // the canvas's handle of the registered font data
  std::string FontFamilyName;  // ReadFontFamilyName of the loaded file
};

class TMarroFontFaceRegistry {
 public:
  std::vector<std::unique_ptr<TMarroFontFaceEntry>> Entries;  // in rule order
};

// The entry of a font-face rule from its block's contents (component
// values); none when the rule has no family or no url source.
std::unique_ptr<TMarroFontFaceEntry> ParseFontFace(const TMarroCssTokenList& Tokens,
                                                   std::string_view BaseUrl);

// Appends the url sources of a src descriptor's value (local() and other
// sources are passed over).
void ParseFontFaceSrc(const TMarroCssTokenList& Tokens, std::vector<TMarroFontFaceSrc>& Sources);

// Text without one pair of matching surrounding quotes (" or ').
std::string UnquoteCss(std::string_view Text);

// The font family (name id 1) from the name table of a font file in memory,
// as UTF-8: a Windows Unicode record wins over a Macintosh Roman one. Empty
// when none is found or the data is truncated; never reads outside Data.
std::string ReadFontFamilyName(const uint8_t* Data, size_t Length);

}  // namespace marro
