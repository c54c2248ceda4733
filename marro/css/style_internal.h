// Helpers shared by the files of the declared-style unit (values, shorthands,
// property table); not part of its interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/css/style.h"

namespace marro {

// The parts of a run of component values between its commas (commas inside
// functions and blocks are not among them), always at least one, read in
// place: layered values are cut per declaration, so no list is built.
class TMarroCommaParts {
 public:
  class iterator {
   public:
    iterator(TMarroCssTokenSpan Tokens, size_t Start) : Tokens_(Tokens), Start_(Start) {
      FindEnd();
    }
    TMarroCssTokenSpan operator*() const { return Tokens_.subspan(Start_, End_ - Start_); }
    iterator& operator++() {
      Start_ = End_ < Tokens_.size() ? End_ + 1 : kDone;
      FindEnd();
      return *this;
    }
    bool operator==(const iterator& Other) const { return Start_ == Other.Start_; }
    // The part is the last one: no comma follows it.
    bool IsLast() const { return End_ == Tokens_.size(); }

   private:
    static constexpr size_t kDone = static_cast<size_t>(-1);
    void FindEnd() {
      if (Start_ == kDone) return;
      End_ = Start_;
      while (End_ < Tokens_.size() && Tokens_[End_]->Kind != ',') ++End_;
    }
    TMarroCssTokenSpan Tokens_;
    size_t Start_;
    size_t End_ = 0;
    friend class TMarroCommaParts;
  };

  explicit TMarroCommaParts(TMarroCssTokenSpan Tokens) : Tokens_(Tokens) {}
  iterator begin() const { return iterator(Tokens_, 0); }
  iterator end() const { return iterator(Tokens_, iterator::kDone); }

 private:
  TMarroCssTokenSpan Tokens_;
};

inline TMarroCommaParts SplitTokenSpanByComma(TMarroCssTokenSpan Tokens) {
  return TMarroCommaParts(Tokens);
}

// The kind of a simple value that stands for an rgb(), rgba(), hsl() or
// hsla() function read ahead (TMarroSimpleValue::Color): no token kind.
inline constexpr int32_t kSimpleColorKind = -400;
// The kind of a simple value that stands for an image function: url() or
// src() of one string, or a gradient (TMarroSimpleValue::Raw is its text).
inline constexpr int32_t kSimpleImageKind = -401;

// One component value that is neither a block nor a function (an ident, a
// number, a percentage, a dimension or a hash), as the single-value parsers
// read it: from a built token, or straight from a token view when a
// declaration's value is that one view. A declaration's value of several
// such views also holds strings, urls, commas and '/' delimiters, colour
// functions already read (kSimpleColorKind) and image functions kept whole
// (kSimpleImageKind), which only the colour and image readers take, as
// they alone take the functions. The fields have no defaults, so
// that the room a declaration's values are read into costs nothing to set
// up; every value is written whole before it is read.
struct TMarroSimpleValue {
  int32_t Kind;
  float Number;
  bool IsReal;
  // The token's value: the ident, the unit of a dimension, the hash's name.
  std::string_view Value;
  // The token as written.
  std::string_view Raw;
  // The colour of a kSimpleColorKind value.
  TMarroWebColor Color;

  static TMarroSimpleValue Of(const TMarroCssToken& Token) {
    return {Token.Kind, Token.Number, Token.IsReal, Token.Value, Token.Raw, {}};
  }
};

// ValueIndex(Word, List) of a ';'-separated keyword list, the form every
// keyword look-up of a declaration takes: one pass over the list that
// compares an item only where its first letter and its length match.
inline int32_t KeywordIndex(std::string_view Word, std::string_view List) {
  if (Word.empty()) return -1;
  const size_t Length = Word.size();
  const size_t Size = List.size();
  int32_t Index = 0;
  for (size_t I = 0; I < Size; ++Index) {
    if (List[I] == Word[0] && I + Length <= Size &&
        (I + Length == Size || List[I + Length] == ';')) {
      size_t K = 1;
      while (K < Length && List[I + K] == Word[K]) ++K;
      if (K == Length) return Index;
    }
    while (I < Size && List[I] != ';') ++I;
    ++I;
  }
  return -1;
}

// A short text lower-cased in ASCII without allocating. Keywords, units and
// colour names are all far shorter than the room; a longer text reads as
// empty, which matches none of them.
class TMarroLowerWord {
 public:
  explicit TMarroLowerWord(std::string_view Text) {
    if (Text.size() > sizeof(Data_)) return;
    for (size_t I = 0; I < Text.size(); ++I) Data_[I] = base::ToAsciiLower(Text[I]);
    Size_ = Text.size();
  }
  std::string_view View() const { return {Data_, Size_}; }

 private:
  char Data_[48];
  size_t Size_ = 0;
};

// The single-value parsers of style.h for a simple value; each gives what
// its token form gives for the same token.
bool ParseLengthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length, uint32_t Flags,
                      std::string_view Keywords = {});
bool ParseColorValue(const TMarroSimpleValue& Value, TMarroWebColor& Color);
bool ParseColorOrAutoValue(const TMarroSimpleValue& Value, TMarroWebColor& Color);
bool ParseBorderWidthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length);
bool ParseFontWeightValue(const TMarroSimpleValue& Value, TMarroCssLength& Length);

// Stores a declaration whose value is the one simple value Value, when the
// property is read from a single value (keywords, lengths, colours,
// numbers), exactly as AddPropertyTokens stores it; false, storing nothing,
// for every other property and for "inherit", which take the general path.
bool AddSimpleProperty(TMarroStyle& Style, int32_t Id, const TMarroSimpleValue& Value,
                       bool Important);

// What a CSS-wide keyword (Word, lower-cased) declares for a custom
// property: pvkInitial for initial, the guaranteed-invalid value (CSS Custom
// Properties 1 section 2.2); pvkInherit for inherit and for unset, since
// custom properties inherit, and for revert and revert-layer, which roll
// back to the master style sheet's value (CSS Cascade 4 section 7.3), and
// it declares no custom property; pvkNone for any other word.
TMarroPropertyValueKind CustomPropertyKeywordKind(std::string_view Word);

// Why a declaration's value cannot be read yet: it holds var() (which
// wins), or, when CheckMath is set, a math function that uses a font- or
// viewport-relative unit. One walk answers what ContainsVar and
// ContainsDeferredMath answer.
enum TMarroLateValue : uint8_t { lvNone, lvVar, lvDeferredMath };
// A font- or viewport-relative unit (em, rem, ex, ch, vw, vh, vmin, vmax),
// in either case.
bool IsRelativeUnit(std::string_view Unit);
// calc, min, max or clamp, in any case.
bool IsCssMathFunctionName(std::string_view Name);
TMarroLateValue FindLateValue(TMarroCssTokenSpan Tokens, bool CheckMath);
// The component values that FindLateValue and ContainsDeferredMath have
// visited on this thread so far: each at most once a call, at any nesting.
uint64_t LateValueScanVisits();
// FindLateValue for the component values the views [Begin, End) build at
// Depth, without building them; false, leaving Late as it is, when they
// nest so deep that some would not be built, which the views cannot tell.
bool FindLateValueInViews(const TMarroCssViewReader& Reader, size_t Begin, size_t End,
                          int32_t Depth, bool CheckMath, TMarroLateValue& Late);

// The id of a declared property name as NameToStringId gives it (with the
// -webkit-, -moz- and -ms-user-select aliases read as user-select); the
// fixed property names are found without the interning registry.
int32_t PropertyNameToId(std::string_view Name);

// The border shorthand's twelve longhands, and one side's or the outline's
// three, in the order they are stored.
void StoreBorder(TMarroStyle& Style, const TMarroCssLength& Width, int32_t BorderStyle,
                 const TMarroWebColor& Color, bool Important);
void StoreBorderTriple(TMarroStyle& Style, int32_t WidthId, int32_t StyleId, int32_t ColorId,
                       const TMarroCssLength& Width, int32_t BorderStyle,
                       const TMarroWebColor& Color, bool Important);
// The longhands of border-top, -right, -bottom or -left; false for any
// other id.
bool BorderSideIds(int32_t Id, int32_t& WidthId, int32_t& StyleId, int32_t& ColorId);
// The flex keywords initial, auto and none (Word lower-cased) as the three
// longhands they stand for; false for any other word.
bool FlexKeyword(std::string_view Word, float& Grow, float& Shrink, TMarroCssLength& Basis);

// A family list of one ident, as ParseFontFamilyList reads it.
bool ParseFontFamilyValue(const TMarroSimpleValue& Value, std::string& Families);

// The parsers of style.h over simple values read straight from the views
// of a declaration's value (whitespace left out, as the general path drops
// it); each gives what its token form gives for the same tokens.
bool ParseColorFunctionValues(std::string_view Name, std::span<const TMarroSimpleValue> Arguments,
                              TMarroWebColor& Color);
// ParseFontFamilyValues writes the list straight into Families (a text
// whose room is reused), which holds no list when it gives false.
bool ParseFontFamilyValues(std::span<const TMarroSimpleValue> Values, std::string& Families);
bool ParseFontValues(TMarroStyle& Style, std::span<const TMarroSimpleValue> Values, bool Important);
bool ParsePositionAndSize(std::span<const TMarroSimpleValue> Values, size_t& Index,
                          TMarroCssLength& X, TMarroCssLength& Y, TMarroCssSize& Size);
// The background shorthand of one layer, its image kept as its text read
// at Depth; false, storing nothing, for several layers, which the general
// path reads.
bool ParseBackgroundValues(TMarroStyle& Style, std::span<const TMarroSimpleValue> Values,
                           int32_t Depth, const std::string& BaseUrl, bool Important);
// The function whose token view is at Index, its closer at Closer, is one
// IsImageToken takes (url() or src() of one string, a gradient).
bool IsImageFunctionView(const TMarroCssViewReader& Reader, size_t Index, size_t Closer);

// Stores a declaration whose value is the simple values Values (two or
// more, or one function), when the property is read from such values (the
// four-sided shorthands, borders, outlines, text decoration, fonts,
// colours, a background of one layer), exactly as AddPropertyTokens stores
// the same tokens; false, storing nothing, for every other property.
bool AddSimpleValues(TMarroStyle& Style, int32_t Id, std::span<const TMarroSimpleValue> Values,
                     int32_t Depth, const std::string& BaseUrl, bool Important);

// Makes Arena the one the texts and lists of new values are allocated
// from on this thread (the heap when null); the previous one is returned.
TMarroArena* SwapPayloadArena(TMarroArena* Arena);

// The payload arena of a style while its declarations are read.
class TMarroPayloadArenaScope {
 public:
  explicit TMarroPayloadArenaScope(TMarroArena* Arena) : Previous_(SwapPayloadArena(Arena)) {}
  ~TMarroPayloadArenaScope() { SwapPayloadArena(Previous_); }
  TMarroPayloadArenaScope(const TMarroPayloadArenaScope&) = delete;
  TMarroPayloadArenaScope& operator=(const TMarroPayloadArenaScope&) = delete;

 private:
  TMarroArena* Previous_;
};

namespace style_detail {

// Token is an ident that reads Lower in ASCII case-insensitively (what
// IdentText(Token) == Lower tests for a lower-case keyword), without
// building the lower-cased text.
inline bool IsIdent(const TMarroCssToken* Token, std::string_view Lower) {
  return Token && Token->Kind == ctkIdent && base::SameTextAscii(Token->Value, Lower);
}
inline bool IsIdent(const TMarroSimpleValue& Value, std::string_view Lower) {
  return Value.Kind == ctkIdent && base::SameTextAscii(Value.Value, Lower);
}

// An ident's text lower-cased in ASCII, empty for any other token: what
// IdentText gives wherever it is compared with keywords, none of which
// starts with "--" or is anywhere near the room's length.
inline TMarroLowerWord IdentWord(const TMarroCssToken* Token) {
  return TMarroLowerWord(Token && Token->Kind == ctkIdent ? std::string_view(Token->Value)
                                                          : std::string_view());
}

// The fields the item parsers read, from a built token or a simple value.
inline int32_t KindOf(const TMarroCssToken* Token) {
  return Token ? Token->Kind : ctkEndOfInput;
}
inline int32_t KindOf(const TMarroSimpleValue& Value) {
  return Value.Kind;
}
inline std::string_view ValueOf(const TMarroCssToken* Token) {
  return Token->Value;
}
inline std::string_view ValueOf(const TMarroSimpleValue& Value) {
  return Value.Value;
}
inline TMarroLowerWord IdentWord(const TMarroSimpleValue& Value) {
  return TMarroLowerWord(Value.Kind == ctkIdent ? Value.Value : std::string_view());
}

inline const TMarroCssToken* Ptr(const std::unique_ptr<TMarroCssToken>& Token) {
  return Token.get();
}
inline const TMarroCssToken* Ptr(const TMarroCssToken* Token) {
  return Token;
}

// The index of the first delimiter C in Tokens, or -1.
inline ptrdiff_t FindDelim(TMarroCssTokenSpan Tokens, char C) {
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (Tokens[I]->Kind == C) return static_cast<ptrdiff_t>(I);
  return -1;
}

inline void AddInteger(TMarroStyle& Style, int32_t Id, int32_t Value, bool Important) {
  Style.EmplaceValue(Id, Important,
                     [&](TMarroPropertyValue& V) { V.InitInteger(Value, Important); });
}

inline void AddLength(TMarroStyle& Style, int32_t Id, const TMarroCssLength& Value,
                      bool Important) {
  Style.EmplaceValue(Id, Important,
                     [&](TMarroPropertyValue& V) { V.InitLength(Value, Important); });
}

inline void AddNumber(TMarroStyle& Style, int32_t Id, float Value, bool Important) {
  Style.EmplaceValue(Id, Important,
                     [&](TMarroPropertyValue& V) { V.InitNumber(Value, Important); });
}

inline void AddColor(TMarroStyle& Style, int32_t Id, const TMarroWebColor& Value, bool Important) {
  Style.EmplaceValue(Id, Important, [&](TMarroPropertyValue& V) { V.InitColor(Value, Important); });
}

inline void AddString(TMarroStyle& Style, int32_t Id, std::string_view Value, bool Important) {
  Style.EmplaceValue(Id, Important,
                     [&](TMarroPropertyValue& V) { V.InitString(Value, Important); });
}

// The value parsers for either kind of item a shorthand reads: a built
// token, or a simple value read straight from its view.
inline bool ParseLengthItem(const TMarroCssToken* Token, TMarroCssLength& Length, uint32_t Flags,
                            std::string_view Keywords = {}) {
  return ParseLengthToken(Token, Length, Flags, Keywords);
}
inline bool ParseLengthItem(const TMarroSimpleValue& Value, TMarroCssLength& Length, uint32_t Flags,
                            std::string_view Keywords = {}) {
  return ParseLengthValue(Value, Length, Flags, Keywords);
}
inline bool ParseColorOrAutoItem(const TMarroCssToken* Token, TMarroWebColor& Color) {
  return ParseColorOrAuto(Token, Color);
}
inline bool ParseColorOrAutoItem(const TMarroSimpleValue& Value, TMarroWebColor& Color) {
  return ParseColorOrAutoValue(Value, Color);
}
inline bool ParseKeywordItem(const TMarroCssToken* Token, int32_t& Keyword,
                             std::string_view Keywords) {
  return ParseKeywordToken(Token, Keyword, Keywords);
}
inline bool ParseKeywordItem(const TMarroSimpleValue& Value, int32_t& Keyword,
                             std::string_view Keywords) {
  if (Value.Kind != ctkIdent) return false;
  const int32_t Index = KeywordIndex(TMarroLowerWord(Value.Value).View(), Keywords);
  if (Index < 0) return false;
  Keyword = Index;
  return true;
}

inline bool ParseColorItem(const TMarroCssToken* Token, TMarroWebColor& Color) {
  return ParseColorToken(Token, Color);
}
inline bool ParseColorItem(const TMarroSimpleValue& Value, TMarroWebColor& Color) {
  return ParseColorValue(Value, Color);
}
inline bool ParseFontWeightItem(const TMarroCssToken* Token, TMarroCssLength& Length) {
  return ParseFontWeight(Token, Length);
}
inline bool ParseFontWeightItem(const TMarroSimpleValue& Value, TMarroCssLength& Length) {
  return ParseFontWeightValue(Value, Length);
}
inline bool ParseBorderWidthItem(const TMarroCssToken* Token, TMarroCssLength& Length) {
  return ParseBorderWidth(Token, Length);
}
inline bool ParseBorderWidthItem(const TMarroSimpleValue& Value, TMarroCssLength& Length) {
  return ParseBorderWidthValue(Value, Length);
}

// ParseBorderTriple over built tokens or over one simple value.
template <class TItems>
bool ParseBorderTripleItems(const TItems& Items, TMarroCssLength& Width, int32_t& Style,
                            TMarroWebColor& Color) {
  TMarroCssLength W = MakeLength(3, cssUnitsPx);
  int32_t S = 0;
  TMarroWebColor C = TMarroWebColor::CurrentColor();
  bool HaveWidth = false, HaveStyle = false, HaveColor = false;
  for (const auto& Item : Items) {
    if (!HaveWidth && ParseBorderWidthItem(Item, W)) {
      HaveWidth = true;
    } else if (!HaveStyle && ParseKeywordItem(Item, S, kBorderStyleKeywords)) {
      HaveStyle = true;
    } else if (!HaveColor && ParseColorItem(Item, C)) {
      HaveColor = true;
    } else {
      return false;
    }
  }
  Width = W;
  Style = S;
  Color = C;
  return true;
}

// The bit of underline (1), overline (2) or line-through (4); 0 for none
// and for anything else.
template <class TItem>
int32_t TextDecorationLineBit(const TItem& Item) {
  if (IsIdent(Item, "underline")) return 1;
  if (IsIdent(Item, "overline")) return 2;
  if (IsIdent(Item, "line-through")) return 4;
  return 0;
}

// The text-decoration shorthand over built tokens or over one simple value.
template <class TItems>
void ParseTextDecorationItems(TMarroStyle& Style, const TItems& Items, bool Important) {
  AddInteger(Style, msid_text_decoration_line, 0, Important);
  int32_t Lines = 0;
  bool LineTokens = false, HaveColor = false, HaveThickness = false, HaveStyle = false;
  for (const auto& Item : Items) {
    TMarroWebColor Color;
    TMarroCssLength Thickness;
    int32_t Keyword;
    if (ParseColorOrAutoItem(Item, Color)) {
      AddColor(Style, msid_text_decoration_color, Color, Important);
      HaveColor = true;
    } else if (ParseLengthItem(Item, Thickness, lfDimension | lfPercentage | lfNonNegative,
                               "auto;from-font")) {
      AddLength(Style, msid_text_decoration_thickness, Thickness, Important);
      HaveThickness = true;
    } else if (ParseKeywordItem(Item, Keyword, kTextDecorationStyleKeywords)) {
      AddInteger(Style, msid_text_decoration_style, Keyword, Important);
      HaveStyle = true;
    } else {
      // The line: none, underline, overline, line-through; anything else
      // adds no bit.
      LineTokens = true;
      Lines |= TextDecorationLineBit(Item);
    }
  }
  if (LineTokens) AddInteger(Style, msid_text_decoration_line, Lines, Important);
  // With a line, the parts not given take their initial values; without one
  // (none, or only colour, thickness or style) they keep what is inherited.
  const bool LineGiven = Lines != 0;
  if (!HaveColor) {
    if (LineGiven) {
      AddColor(Style, msid_text_decoration_color, TMarroWebColor::CurrentColor(), Important);
    } else {
      Style.AddInherit(msid_text_decoration_color, Important);
    }
  }
  if (!HaveThickness) {
    if (LineGiven) {
      AddLength(Style, msid_text_decoration_thickness, KeywordLength(0), Important);
    } else {
      Style.AddInherit(msid_text_decoration_thickness, Important);
    }
  }
  if (!HaveStyle) {
    if (LineGiven) {
      AddInteger(Style, msid_text_decoration_style, 0, Important);
    } else {
      Style.AddInherit(msid_text_decoration_style, Important);
    }
  }
}

}  // namespace style_detail
}  // namespace marro
