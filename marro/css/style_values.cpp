// Value parsers: lengths, angles, keywords, colours, URLs, positions, sizes,
// font families, and the calc(), min(), max() and clamp() evaluator.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "marro/base/css_strings.h"
#include "marro/css/style.h"
#include "marro/css/style_internal.h"

namespace marro {

using style_detail::KindOf;
using style_detail::ValueOf;

namespace {

// The place of a word in this list is the index a position length is stored with. The kPos
// constants below and the kPercents table in ParsePositionItems follow the same order, so a change
// here must be made in all three.
constexpr std::string_view kPositionKeywords = "left;right;top;bottom;center";
constexpr int32_t kPosLeft = 0, kPosRight = 1, kPosTop = 2, kPosBottom = 3, kPosCenter = 4;
constexpr std::string_view kGradientFunctions =
    "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;"
    "conic-gradient;repeating-conic-gradient";
// The units whose presence makes a math function wait for a later parse. They are the ones
// TCalcReader::Term resolves through CalcContext, and the two must stay in step: a unit known
// there but absent here would not be reported as deferred.
constexpr std::string_view kRelativeUnits = "em;rem;ex;ch;vw;vh;vmin;vmax";

// Values above Limit become Limit, below -Limit become -Limit; NaN passes.
float ClampAbs(float Value, float Limit) {
  if (Value > Limit) return Limit;
  if (Value < -Limit) return -Limit;
  return Value;
}

// The unit names in TMarroCssUnits order from the percentage (1) on.
constexpr std::string_view kUnits[] = {"%",   "in",  "cm",  "mm",   "em",    "ex",   "pt", "pc",
                                       "px",  "vw",  "vh",  "vmin", "vmax",  "rem",  "ch", "fr",
                                       "cqw", "cqh", "cqi", "cqb",  "cqmin", "cqmax"};

// Both letters pass through uint8_t so that a negative char cannot spread its sign bits over the
// other letter. The first letter takes the high byte, which keeps "cm" and "mc" apart.
constexpr uint32_t LetterPair(char First, char Second) {
  return uint32_t{static_cast<uint8_t>(First)} << 8 | static_cast<uint8_t>(Second);
}

// The index in kUnits of a two-letter unit, told apart by both letters as
// one number; -1 for none.
constexpr int32_t TwoLetterUnitIndex(char First, char Second) {
  switch (LetterPair(First, Second)) {
    case LetterPair('i', 'n'):
      return 1;
    case LetterPair('c', 'm'):
      return 2;
    case LetterPair('m', 'm'):
      return 3;
    case LetterPair('e', 'm'):
      return 4;
    case LetterPair('e', 'x'):
      return 5;
    case LetterPair('p', 't'):
      return 6;
    case LetterPair('p', 'c'):
      return 7;
    case LetterPair('p', 'x'):
      return 8;
    case LetterPair('v', 'w'):
      return 9;
    case LetterPair('v', 'h'):
      return 10;
    case LetterPair('c', 'h'):
      return 14;
    case LetterPair('f', 'r'):
      return 15;
    default:
      return -1;
  }
}

// Checks at compile time that each two-letter entry of kUnits maps back to its own place. Moving
// or inserting a unit without renumbering the switch then stops the build instead of giving
// lengths a wrong unit. Longer names need no such check, since UnitIndex finds them in the array
// itself.
constexpr bool TwoLetterUnitsMatchTheList() {
  for (size_t I = 0; I < std::size(kUnits); ++I) {
    const std::string_view Unit = kUnits[I];
    if (Unit.size() == 2 && TwoLetterUnitIndex(Unit[0], Unit[1]) != static_cast<int32_t>(I))
      return false;
  }
  return true;
}
static_assert(TwoLetterUnitsMatchTheList());

// The index of a lower-case unit name in kUnits, or -1.
int32_t UnitIndex(std::string_view Unit) {
  // Most units are two letters.
  if (Unit.size() == 2) return TwoLetterUnitIndex(Unit[0], Unit[1]);
  if (Unit.empty()) return -1;
  for (size_t I = 0; I < std::size(kUnits); ++I)
    if (kUnits[I].size() == Unit.size() && kUnits[I][0] == Unit[0] && kUnits[I] == Unit)
      return static_cast<int32_t>(I);
  return -1;
}

// Looks up Text in any letter case. The entries of List must be lower case and separated by
// semicolons; a result below 0 means the word is not listed.
int32_t LowerIndex(std::string_view Text, std::string_view List) {
  return KeywordIndex(TMarroLowerWord(Text).View(), List);
}

// A channel value in 0..255, rounded half to even; NaN gives 0.
uint8_t ToByte(float Value) {
  // std::clamp hands NaN back unchanged, and converting NaN to an integer is undefined, so it has
  // to leave before the cast.
  if (std::isnan(Value)) return 0;
  // In the default rounding mode 127.5 becomes 128 and 126.5 becomes 126.
  return static_cast<uint8_t>(std::nearbyint(std::clamp(Value, 0.0f, 255.0f)));
}

// ---------------------------------------------------------------------------
// calc() evaluation

struct TMarroCalcTerm {
  // Holds the plain value when IsNumber is set, so 3 and 3px differ only in the flag. Sum, Product
  // and ParseMathFunction rely on this.
  float Px = 0;
  // Kept apart from Px because the base of a percentage is not known while parsing: 50% + 10px
  // stays the pair 10 and 50.
  float Percent = 0;
  bool IsNumber = false;  // a bare number without unit
};

// Well below the largest float, so adding two limited values cannot overflow. A product may still
// reach infinity, and ClampAbs brings it back to this limit before the next operator uses it.
constexpr float kCalcLimit = 1e30f;

// A recursive descent reader: Sum reads Products, Product reads Factors, and Factor reads one Term
// or opens a new reader on a nested block. It keeps a reference to the token list, which must
// therefore outlive it.
class TCalcReader {
 public:
  explicit TCalcReader(const TMarroCssTokenList& List) : List_(List) {}

  // Null marks the end of the list. DelimChar turns null into 0, which is no operator, so the
  // loops in Sum and Product end there without a test of their own.
  const TMarroCssToken* Peek() const { return Pos_ < List_.size() ? List_[Pos_].get() : nullptr; }
  void SkipWhitespace() {
    while (TokenKindOf(Peek()) == ctkWhitespace) ++Pos_;
  }
  void Advance() { ++Pos_; }

  // Reads operands joined by + and - from left to right and stops at the first token that is
  // neither, leaving it current. ParseMathFunction depends on this to find its commas. For 10px +
  // 5% * 2 the result is Px 10 and Percent 10. On false, Result may hold a partial value.
  bool Sum(TMarroCalcTerm& Result) {
    if (!Product(Result)) return false;
    for (;;) {
      SkipWhitespace();
      const char Op = DelimChar(Peek());
      if (Op != '+' && Op != '-') return true;
      ++Pos_;
      SkipWhitespace();
      TMarroCalcTerm Right;
      if (!Product(Right)) return false;
      if (Result.IsNumber != Right.IsNumber) {
        // Only a zero may be added to a length.
        const TMarroCalcTerm& Number = Result.IsNumber ? Result : Right;
        // A bare number keeps its value in Px, so 0 + 5px goes on as the length 5px, while 2 + 5px
        // fails here.
        if (Number.Px != 0) return false;
        Result.IsNumber = false;
      }
      const float Sign = Op == '+' ? 1.0f : -1.0f;
      Result.Px = ClampAbs(Result.Px + Sign * Right.Px, kCalcLimit);
      Result.Percent = ClampAbs(Result.Percent + Sign * Right.Percent, kCalcLimit);
    }
  }

 private:
  // Binds tighter than + and - because Sum fetches each operand through it. It works from left to
  // right, so 12px / 2 * 3 is 18px.
  bool Product(TMarroCalcTerm& Result) {
    if (!Factor(Result)) return false;
    for (;;) {
      SkipWhitespace();
      const char Op = DelimChar(Peek());
      if (Op != '*' && Op != '/') return true;
      ++Pos_;
      TMarroCalcTerm Right;
      if (!Factor(Right)) return false;
      if (Op == '*') {
        // Tested before Result.IsNumber so that a number times a number stays a number: the flag
        // of Result is left as it is, and 2 * 3 is still unitless.
        if (Right.IsNumber) {
          Result.Px *= Right.Px;
          Result.Percent *= Right.Px;
        } else if (Result.IsNumber) {
          // Kept aside because the next line overwrites Result.Px while the percentage still needs
          // the old value: 2 * 10% first sets Px to 0 and then Percent to 20.
          const float Factor = Result.Px;
          Result.Px = Right.Px * Factor;
          Result.Percent = Right.Percent * Factor;
          Result.IsNumber = false;
        } else {
          return false;  // a length times a length
        }
      } else {
        // A divisor has to be a number other than zero. This refuses 10px / 2px as well as 10px /
        // 0, so no infinity or NaN arises from a zero divisor.
        if (!Right.IsNumber || Right.Px == 0) return false;
        Result.Px /= Right.Px;
        Result.Percent /= Right.Px;
      }
      Result.Px = ClampAbs(Result.Px, kCalcLimit);
      Result.Percent = ClampAbs(Result.Percent, kCalcLimit);
    }
  }

  // Reads one operand and moves past it. A nested block gets a reader over its own children, so
  // the position in this list moves by one token however long the block is. At the end of the list
  // it fails, which is how an operator without a right side is caught.
  bool Factor(TMarroCalcTerm& Result) {
    SkipWhitespace();
    const TMarroCssToken* Token = Peek();
    if (!Token) return false;
    if (Token->Kind == ctkFunction || Token->Kind == ctkParenBlock) {
      // Nested calc() and parentheses only; any other function fails.
      if (Token->Kind == ctkFunction && !EqualsLowerAscii(Token->Value, "calc")) return false;
      ++Pos_;
      TCalcReader Inner(Token->Children);
      return Inner.Sum(Result);
    }
    if (!Term(*Token, Result)) return false;
    ++Pos_;
    return true;
  }

  // Turns one token into a term, with absolute units converted at 96 px to the inch: 12pt is 12 *
  // 96 / 72 = 16px and 1pc is 16px. Number and percentage tokens fill their own field and leave
  // the other at 0.
  static bool Term(const TMarroCssToken& Token, TMarroCalcTerm& Result) {
    switch (Token.Kind) {
      case ctkNumber:
        Result = {Token.Number, 0, true};
        return true;
      case ctkPercentage:
        Result = {0, Token.Number, false};
        return true;
      case ctkDimension:
        break;
      default:
        return false;
    }
    const float N = Token.Number;
    // A named object, so that it lives as long as the view taken from it on the next line.
    const TMarroLowerWord LowerUnit(Token.Value);
    const std::string_view Unit = LowerUnit.View();
    float Px;
    if (Unit == "px") {
      Px = N;
    } else if (Unit == "pt") {
      Px = N * 96 / 72;
    } else if (Unit == "in") {
      Px = N * 96;
    } else if (Unit == "cm") {
      Px = N * 96 / 2.54f;
    } else if (Unit == "mm") {
      Px = N * 96 / 25.4f;
    } else if (Unit == "pc") {
      Px = N * 96 / 6;
    } else {
      // Relative units need the sizes of a deferred re-parse.
      const TMarroCalcContext* C = CalcContext;
      // Without a context a relative unit fails the whole expression, so calc(1em + 2px) gives no
      // length on such a parse.
      if (!C) return false;
      if (Unit == "em") {
        // A font size of 0 fails the parse instead of producing a length of 0. The root size,
        // x-height and character width below are treated alike; the viewport sizes are not tested,
        // so a viewport of 0 gives 0px.
        if (C->FontSize == 0) return false;
        Px = N * C->FontSize;
      } else if (Unit == "rem") {
        if (C->RootFontSize == 0) return false;
        Px = N * C->RootFontSize;
      } else if (Unit == "ex") {
        if (C->XHeight == 0) return false;
        Px = N * C->XHeight;
      } else if (Unit == "ch") {
        if (C->ChWidth == 0) return false;
        Px = N * C->ChWidth;
      } else if (Unit == "vw") {
        Px = N * C->ViewportWidth / 100;
      } else if (Unit == "vh") {
        Px = N * C->ViewportHeight / 100;
      } else if (Unit == "vmin") {
        // With a viewport of 800 by 600, 10vmin is 60px and 10vmax is 80px.
        Px = N * std::min(C->ViewportWidth, C->ViewportHeight) / 100;
      } else if (Unit == "vmax") {
        Px = N * std::max(C->ViewportWidth, C->ViewportHeight) / 100;
      } else {
        // Units that can stand in a plain length, such as fr and the cq units, end here: they have
        // no conversion inside a math function, with or without a context.
        return false;
      }
    }
    Result = {Px, 0, false};
    return true;
  }

  const TMarroCssTokenList& List_;
  size_t Pos_ = 0;
};

// ---------------------------------------------------------------------------
// Deferred math

// calc, min, max or clamp in any case.
bool IsMathFunctionName(std::string_view Name) {
  // Most functions (rgba, url, var, translate...) fail on the first letter.
  if (Name.size() < 3 || Name.size() > 5) return false;
  const char First = base::ToAsciiLower(Name[0]);
  if (First != 'c' && First != 'm') return false;
  return EqualsLowerAscii(Name, "calc") || EqualsLowerAscii(Name, "min") ||
         EqualsLowerAscii(Name, "max") || EqualsLowerAscii(Name, "clamp");
}

// Counts the tokens ScanLate has visited on this thread, nested ones included. It only grows here;
// a caller measures one scan by the difference between two readings of LateValueScanVisits. The
// scan over views does not add to it.
thread_local uint64_t LateScanVisits = 0;

// What a run of component values holds, worked out bottom up: a block
// learns what its children hold from the one walk over them, so a math
// function nested in others is never walked again for each of them.
struct TLateScan {
  bool Var = false;
  bool RelativeUnit = false;
  bool DeferredMath = false;  // a math function whose arguments hold a relative unit

  void Add(const TLateScan& Inner) {
    Var |= Inner.Var;
    RelativeUnit |= Inner.RelativeUnit;
    DeferredMath |= Inner.DeferredMath;
  }
};

// With StopAtVar the walk ends at the first var(), which decides the answer.
template <class List>
TLateScan ScanLate(const List& Tokens, bool StopAtVar) {
  // Walks the tokens depth first, one call per nested block, and merges what each block reports.
  // List may hold plain or owning pointers, which Ptr makes equal; none may be null.
  TLateScan Found;
  for (const auto& Item : Tokens) {
    const TMarroCssToken* Token = style_detail::Ptr(Item);
    ++LateScanVisits;
    if (Token->Kind == ctkDimension) {
      if (!Found.RelativeUnit && LowerIndex(Token->Value, kRelativeUnits) >= 0)
        Found.RelativeUnit = true;
      // A dimension has no children to walk.
      continue;
    }
    if (!Token->IsBlock()) continue;
    const bool IsFunction = Token->Kind == ctkFunction;
    if (IsFunction && EqualsLowerAscii(Token->Value, "var")) {
      // Without StopAtVar the arguments of var() are still walked below, so a math function in its
      // fallback counts too.
      Found.Var = true;
      if (StopAtVar) return Found;
    }
    const TLateScan Inner = ScanLate(Token->Children, StopAtVar);
    Found.Add(Inner);
    // Passes an early stop up through the enclosing blocks. The other flags are then incomplete
    // and say nothing about the tokens not reached.
    if (StopAtVar && Found.Var) return Found;
    // Asks Inner and not Found, because a relative unit beside the function does not concern it:
    // in 1em min(2px, 3px) Found has the unit but Inner does not, so nothing is deferred. A unit
    // deeper inside, as in min(1px, (2em)), does reach Inner.
    if (IsFunction && Inner.RelativeUnit && IsMathFunctionName(Token->Value))
      Found.DeferredMath = true;
  }
  return Found;
}

// Text as part of a family name, its double quotes doubled when the name
// is quoted.
void AppendFamilyText(std::string& Families, std::string_view Text, bool Quoted) {
  if (!Quoted) {
    Families += Text;
    return;
  }
  for (char C : Text) {
    if (C == '"') Families.push_back('"');
    Families.push_back(C);
  }
}

// A bare comma would split the name in two when the list is read back, and a bare double quote
// would look like the start or end of a quoted name.
bool NeedsFamilyQuotes(std::string_view Text) {
  for (char C : Text)
    if (C == ',' || C == '"') return true;
  return false;
}

// A font family name as it goes into a comma-separated family list.
void AppendFamily(std::string& Families, std::string_view Family) {
  if (!Families.empty()) Families.push_back(',');
  // An empty name is written as two quotes, so it keeps its place in the list instead of vanishing
  // between commas. The name a"b becomes "a""b".
  const bool Quote = Family.empty() || NeedsFamilyQuotes(Family);
  if (Quote) Families.push_back('"');
  AppendFamilyText(Families, Family, Quote);
  if (Quote) Families.push_back('"');
}

}  // namespace

// ---------------------------------------------------------------------------
// Token access

const TMarroCssToken* TokenAt(TMarroCssTokenSpan List, ptrdiff_t Index) {
  // Null past either end, so a caller may probe the neighbours of a token without a range check.
  // The token stays owned by whoever holds the list.
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) return nullptr;
  return List[static_cast<size_t>(Index)];
}

const TMarroCssToken* TokenAt(const TMarroCssTokenList& List, ptrdiff_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) return nullptr;
  return List[static_cast<size_t>(Index)].get();
}

std::string IdentText(const TMarroCssToken* Token) {
  return Token ? Token->IdentLower() : std::string();
}

char DelimChar(const TMarroCssToken* Token) {
  // A delimiter has its own ASCII code as its kind, which is why kinds are compared with ',' and
  // '/' elsewhere. Null and kinds outside 1 to 127 give 0.
  if (!Token || Token->Kind < 1 || Token->Kind > 127) return 0;
  return static_cast<char>(Token->Kind);
}

// ---------------------------------------------------------------------------
// Single values

bool ParseLengthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length, uint32_t Flags,
                      std::string_view Keywords) {
  // Flags say which kinds of value are accepted besides the keywords. Length is written only on
  // success, so a caller may keep a default in it.
  const bool NonNegative = (Flags & lfNonNegative) != 0;
  switch (Value.Kind) {
    case ctkIdent: {
      if (Keywords.empty()) return false;
      const int32_t Index = KeywordIndex(TMarroLowerWord(Value.Value).View(), Keywords);
      if (Index < 0) return false;
      // The keyword is stored as its place in Keywords, so the order of the list passed in is part
      // of what the caller reads back.
      Length.InitPredefined(Index);
      return true;
    }
    case ctkNumber: {
      if (NonNegative && Value.Number < 0) return false;
      // Comes before the zero case, so a zero marked IsReal is refused too when lfInteger is set.
      if ((Flags & lfInteger) && Value.IsReal) return false;
      // A zero without a unit is accepted whatever the flags say about numbers, and it is stored
      // as 0 px even when the caller asked for plain numbers.
      if (Value.Number == 0) {
        Length.Init(0, cssUnitsPx);
        return true;
      }
      if (!(Flags & (lfNumber | lfInteger))) return false;
      Length.Init(ClampAbs(Value.Number, 1e9f), cssUnitsNone);
      return true;
    }
    case ctkPercentage:
      if (!(Flags & lfPercentage)) return false;
      if (NonNegative && Value.Number < 0) return false;
      Length.Init(ClampAbs(Value.Number, 1e7f), cssUnitsPercentage);
      return true;
    case ctkDimension: {
      if (!(Flags & lfDimension)) return false;
      if (NonNegative && Value.Number < 0) return false;
      const int32_t Unit = UnitIndex(TMarroLowerWord(Value.Value).View());
      if (Unit < 0) return false;
      // kUnits begins with the enum value 1, so the index is one less than the enum: px has index
      // 8 and value 9.
      Length.Init(ClampAbs(Value.Number, 1e7f), static_cast<TMarroCssUnits>(Unit + 1));
      return true;
    }
    default:
      return false;
  }
}

bool ParseLengthToken(const TMarroCssToken* Token, TMarroCssLength& Length, uint32_t Flags,
                      std::string_view Keywords) {
  if (!Token) return false;
  if (Token->Kind != ctkFunction)
    return ParseLengthValue(TMarroSimpleValue::Of(*Token), Length, Flags, Keywords);
  // Functions are read only where a dimension or percentage may stand; a place for numbers or
  // keywords alone refuses calc() as well.
  if (!(Flags & (lfDimension | lfPercentage))) return false;
  // When calc() cannot be read, the call below fails too, since ParseMathFunction does not know
  // that name.
  if (EqualsLowerAscii(Token->Value, "calc") &&
      CalcToLength(Token->Children, (Flags & lfNonNegative) != 0,
                   (Flags & (lfNumber | lfInteger)) != 0, Length))
    return true;
  return ParseMathFunction(Token->Value, Token->Children, Length);
}

namespace {

// Gives the angle in degrees: 100grad, 0.25turn and, where allowed, 25% are all 90. A number
// without a unit passes only as 0. Whole turns are not taken off, so 450deg stays 450 and a caller
// that needs a range must wrap it.
bool ParseAngleValue(const TMarroSimpleValue& Value, float& Degrees, bool AllowPercent) {
  switch (Value.Kind) {
    case ctkPercentage:
      if (!AllowPercent) return false;
      Degrees = Value.Number / 100 * 360;
      return true;
    case ctkNumber:
      if (Value.Number != 0) return false;
      Degrees = 0;
      return true;
    case ctkDimension: {
      const TMarroLowerWord LowerUnit(Value.Value);
      const std::string_view Unit = LowerUnit.View();
      const float N = Value.Number;
      if (Unit == "deg") {
        Degrees = N;
      } else if (Unit == "grad") {
        Degrees = N * 0.9f;
      } else if (Unit == "rad") {
        Degrees = static_cast<float>(N * 180 / std::numbers::pi);
      } else if (Unit == "turn") {
        Degrees = N * 360;
      } else {
        return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ParseAngleToken(const TMarroCssToken* Token, float& Degrees, bool AllowPercent) {
  return Token && Token->Kind != ctkFunction &&
         ParseAngleValue(TMarroSimpleValue::Of(*Token), Degrees, AllowPercent);
}

bool ParseKeywordToken(const TMarroCssToken* Token, int32_t& Value, std::string_view Keywords,
                       int32_t Base) {
  if (!Token || Token->Kind != ctkIdent) return false;
  const int32_t Index = KeywordIndex(style_detail::IdentWord(Token).View(), Keywords);
  if (Index < 0) return false;
  // Base shifts the index for callers whose values do not start at 0: with Base 10 the second
  // keyword gives 11. Value is left alone on failure.
  Value = Base + Index;
  return true;
}

bool ParseColorValue(const TMarroSimpleValue& Value, TMarroWebColor& Color) {
  switch (Value.Kind) {
    // The colour was already worked out and travels inside the simple value, so there is nothing
    // left to parse.
    case kSimpleColorKind:
      Color = Value.Color;
      return true;
    case ctkHash: {
      // "#" and the longest hex colour fit in the room; a longer name is no colour.
      char Text[16] = "#";
      // The array has 16 places and "#" takes one, so up to 15 characters fit. No closing zero is
      // needed because ParseHex gets a view with an explicit length.
      if (Value.Value.size() + 1 > sizeof Text) return false;
      Value.Value.copy(Text + 1, Value.Value.size());
      return TMarroWebColor::ParseHex(std::string_view(Text, Value.Value.size() + 1), Color);
    }
    case ctkIdent: {
      const TMarroLowerWord Word(Value.Value);
      if (Word.View() == "currentcolor") {
        Color = TMarroWebColor::CurrentColor();
        return true;
      }
      // The name is parsed into a local so that an unknown one leaves Color as it was.
      TMarroWebColor Named;
      if (!TMarroWebColor::ParseNamed(Word.View(), Named)) return false;
      Color = Named;
      return true;
    }
    default:
      return false;
  }
}

bool ParseColorToken(const TMarroCssToken* Token, TMarroWebColor& Color) {
  if (!Token) return false;
  if (Token->Kind != ctkFunction) return ParseColorValue(TMarroSimpleValue::Of(*Token), Color);
  if (Token->Children.empty()) return false;
  return ParseColorFunction(Token->Value, Token->Children, Color);
}

bool ParseColorOrAutoValue(const TMarroSimpleValue& Value, TMarroWebColor& Color) {
  if (ParseColorValue(Value, Color)) return true;
  if (Value.Kind != ctkIdent) return false;
  const TMarroLowerWord Word(Value.Value);
  // The word auto gives the same marker as currentcolor, so the caller cannot tell afterwards
  // which one was written.
  if (Word.View() == "auto" || Word.View() == "currentcolor") {
    Color = TMarroWebColor::CurrentColor();
    return true;
  }
  return false;
}

bool ParseColorOrAuto(const TMarroCssToken* Token, TMarroWebColor& Color) {
  // Null and functions go on to ParseColorToken, which handles both; auto can only be an
  // identifier.
  if (Token && Token->Kind != ctkFunction)
    return ParseColorOrAutoValue(TMarroSimpleValue::Of(*Token), Color);
  return ParseColorToken(Token, Color);
}

namespace {

// The two overloads let one template read built tokens and simple values alike: this one makes a
// temporary value, the other returns the item itself.
inline TMarroSimpleValue ArgumentOf(const std::unique_ptr<TMarroCssToken>& Token) {
  return TMarroSimpleValue::Of(*Token);
}
inline const TMarroSimpleValue& ArgumentOf(const TMarroSimpleValue& Value) {
  return Value;
}

// Collects three or four components in Components and builds the colour at the end, so Color
// changes only on success. Red, green, blue and alpha are held as 0 to 255, saturation and
// lightness as 0 to 100, and the hue in degrees.
template <class TArguments>
bool ParseColorFunctionItems(std::string_view Name, const TArguments& Arguments,
                             TMarroWebColor& Color) {
  // rgb, rgba, hsl or hsla in any case.
  if (Name.size() != 3 && Name.size() != 4) return false;
  const char First = base::ToAsciiLower(Name[0]);
  const bool IsHsl =
      First == 'h' && (EqualsLowerAscii(Name, "hsl") || EqualsLowerAscii(Name, "hsla"));
  if (!IsHsl &&
      (First != 'r' || (!EqualsLowerAscii(Name, "rgb") && !EqualsLowerAscii(Name, "rgba"))))
    return false;

  float Components[4];
  int Count = 0;
  for (const auto& Item : Arguments) {
    // The reference keeps the temporary made for a built token alive until the end of this pass of
    // the loop.
    const TMarroSimpleValue& T = ArgumentOf(Item);
    // Separators are skipped wherever they stand, so rgb(1, 2, 3, 0.5) and rgb(1 2 3 / 50%) are
    // read the same way: the place among the values decides the meaning, not the separator before
    // it.
    if (T.Kind == ctkWhitespace || T.Kind == ',' || T.Kind == '/') continue;
    // A fifth value is refused before it could be written past the end of Components.
    if (Count == 4) return false;
    float V;
    if (Count == 3) {  // alpha
      if (T.Kind == ctkPercentage) {
        // Brought to the scale of the other channels, so 50% and 0.5 both give 127.5, which ToByte
        // rounds to 128.
        V = T.Number / 100 * 255;
      } else if (T.Kind == ctkNumber) {
        V = T.Number * 255;
      } else {
        return false;
      }
      V = std::clamp(V, 0.0f, 255.0f);
    } else if (IsHsl) {
      if (Count == 0) {  // hue
        if (T.Kind == ctkNumber) {
          V = T.Number;
        } else if (T.Kind == ctkDimension) {
          if (!ParseAngleValue(T, V, false)) return false;
        } else {
          return false;
        }
      } else {  // saturation, lightness
        if (T.Kind != ctkNumber && T.Kind != ctkPercentage) return false;
        // The percent sign makes no difference here: 50 and 50% both give 50.
        V = std::clamp(T.Number, 0.0f, 100.0f);
      }
    } else {
      if (T.Kind == ctkPercentage) {
        V = T.Number / 100 * 255;
      } else if (T.Kind == ctkNumber) {
        V = T.Number;
      } else {
        return false;
      }
      V = std::clamp(V, 0.0f, 255.0f);
    }
    Components[Count++] = V;
  }
  if (Count < 3) return false;
  // A colour without a fourth value is opaque.
  const float Alpha = Count == 4 ? Components[3] : 255;

  TMarroWebColor Result;
  if (IsHsl) {
    float Hue = Components[0];
    // Takes off whole turns but keeps the sign, so 750 becomes 30 and -30 stays -30. The next line
    // then lifts a negative rest by one turn, giving 330.
    Hue -= std::trunc(Hue / 360) * 360;
    if (Hue < 0) Hue += 360;
    float R, G, B;
    HslToRgb(Hue, Components[1], Components[2], R, G, B);
    // The factor of 255 brings the fractions from HslToRgb to the channel scale; alpha already has
    // it. ToByte also cuts off any small overshoot.
    Result =
        TMarroWebColor::Create(ToByte(R * 255), ToByte(G * 255), ToByte(B * 255), ToByte(Alpha));
  } else {
    Result = TMarroWebColor::Create(ToByte(Components[0]), ToByte(Components[1]),
                                    ToByte(Components[2]), ToByte(Alpha));
  }
  Color = Result;
  return true;
}

}  // namespace

bool ParseColorFunction(std::string_view Name, const TMarroCssTokenList& Arguments,
                        TMarroWebColor& Color) {
  return ParseColorFunctionItems(Name, Arguments, Color);
}

bool ParseColorFunctionValues(std::string_view Name, std::span<const TMarroSimpleValue> Arguments,
                              TMarroWebColor& Color) {
  return ParseColorFunctionItems(Name, Arguments, Color);
}

bool ParseUrlToken(const TMarroCssToken* Token, std::string& Url) {
  if (!Token) return false;
  if (Token->Kind == ctkUrl) {
    Url = TrimChars(Token->Value, kCssWhitespace);
    return true;
  }
  // The function must have exactly one child and that child must be a string. The count is tested
  // before Children[0] is read, so an empty url() fails cleanly. Url is left unchanged on failure.
  if (Token->Kind == ctkFunction &&
      (EqualsLowerAscii(Token->Value, "url") || EqualsLowerAscii(Token->Value, "src")) &&
      Token->Children.size() == 1 && Token->Children[0]->Kind == ctkString) {
    Url = TrimChars(Token->Children[0]->Value, kCssWhitespace);
    return true;
  }
  return false;
}

bool ParseImageUrlOrNone(const TMarroCssToken* Token, std::string& Url) {
  // The word none succeeds with an empty Url, and so does an address that is empty after trimming,
  // so a caller that must tell them apart has to look at the token.
  if (style_detail::IsIdent(Token, "none")) {
    Url.clear();
    return true;
  }
  return ParseUrlToken(Token, Url);
}

bool IsImageFunctionView(const TMarroCssViewReader& Reader, size_t Index, size_t Closer) {
  // Index is the function's own view and Closer the view that ends it. For gradients the name
  // alone decides; their arguments are not looked at here.
  const std::string_view Name = Reader.ValueAt(Index);
  // The gradients' names are 14 to 25 letters long: most other functions
  // (rgba, hsl, var, calc) fail on the length.
  if (Name.size() >= 14) return LowerIndex(Name, kGradientFunctions) >= 0;
  if (EqualsLowerAscii(Name, "url") || EqualsLowerAscii(Name, "src")) {
    // One string, whitespace aside.
    size_t Strings = 0;
    bool Other = false;
    // Starts behind the function's name and stops before its closer, so neither is counted as an
    // argument.
    for (size_t I = Index + 1; I < Closer; ++I) {
      const int32_t Kind = Reader.KindAt(I);
      if (Kind == ctkString) {
        ++Strings;
      } else if (Kind != ctkWhitespace) {
        Other = true;
      }
    }
    return Strings == 1 && !Other;
  }
  return false;
}

bool IsImageToken(const TMarroCssToken* Token) {
  if (!Token) return false;
  if (style_detail::IsIdent(Token, "none")) return true;
  // What ParseUrlToken reads, without copying the address.
  if (Token->Kind == ctkUrl) return true;
  if (Token->Kind != ctkFunction) return false;
  if ((EqualsLowerAscii(Token->Value, "url") || EqualsLowerAscii(Token->Value, "src")) &&
      Token->Children.size() == 1 && Token->Children[0]->Kind == ctkString)
    return true;
  // Only the name of a gradient is checked, so true does not mean that its arguments can be
  // parsed.
  return LowerIndex(Token->Value, kGradientFunctions) >= 0;
}

namespace {

// The reserved words are refused as part of a name too, not only alone, because
// ParseFontFamilyItems tests each word of a name with this.
bool IsFamilyNameWord(int32_t Kind, std::string_view Word) {
  return Kind == ctkIdent && !EqualsLowerAscii(Word, "default") &&
         !EqualsLowerAscii(Word, "initial") && !EqualsLowerAscii(Word, "inherit") &&
         !EqualsLowerAscii(Word, "unset");
}

// thin, medium and thick are 1, 3 and 5 px.
bool BorderWidthOf(bool Parsed, TMarroCssLength Width, TMarroCssLength& Length) {
  if (!Parsed) return false;
  if (Width.IsPredefined()) {
    // Indexed by the keyword's place in kBorderWidthKeywords; both must keep the order thin,
    // medium, thick.
    static constexpr float kWidths[] = {1, 3, 5};
    Width.Init(kWidths[Width.PredefIndex()], cssUnitsPx);
  }
  Length = Width;
  return true;
}

// Percentages and numbers other than 0 are refused. Because lfDimension is set, the token form
// also accepts math functions.
constexpr uint32_t kBorderWidthFlags = lfDimension | lfNonNegative;
constexpr std::string_view kBorderWidthKeywords = "thin;medium;thick";

}  // namespace

bool ParseBorderWidthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length) {
  TMarroCssLength Width;
  const bool Parsed = ParseLengthValue(Value, Width, kBorderWidthFlags, kBorderWidthKeywords);
  return BorderWidthOf(Parsed, Width, Length);
}

bool ParseBorderWidth(const TMarroCssToken* Token, TMarroCssLength& Length) {
  TMarroCssLength Width;
  const bool Parsed = ParseLengthToken(Token, Width, kBorderWidthFlags, kBorderWidthKeywords);
  return BorderWidthOf(Parsed, Width, Length);
}

bool ParseFontWeightValue(const TMarroSimpleValue& Value, TMarroCssLength& Length) {
  if (Value.Kind == ctkIdent) {
    const int32_t Index = KeywordIndex(TMarroLowerWord(Value.Value).View(), kFontWeightKeywords);
    if (Index < 0) return false;
    // Stored as the place of the word in kFontWeightKeywords and not as a number, so bold and its
    // numeric weight stay different lengths.
    Length.InitPredefined(Index);
    return true;
  }
  // Both ends are included, 0 and 1001 are refused, and a fraction such as 350.5 passes.
  if (Value.Kind == ctkNumber && Value.Number >= 1 && Value.Number <= 1000) {
    Length.Init(Value.Number, cssUnitsNone);
    return true;
  }
  return false;
}

bool ParseFontWeight(const TMarroCssToken* Token, TMarroCssLength& Length) {
  return Token && Token->Kind != ctkFunction &&
         ParseFontWeightValue(TMarroSimpleValue::Of(*Token), Length);
}

bool IsFamilyNameIdent(const TMarroCssToken* Token) {
  return Token && IsFamilyNameWord(Token->Kind, Token->Value);
}

// ---------------------------------------------------------------------------
// Runs of values

namespace {

// ParseLengthToken of the item at Index, false past the end.
template <class TItem>
bool ParseLengthAt(std::span<const TItem> Items, size_t Index, TMarroCssLength& Length,
                   uint32_t Flags, std::string_view Keywords) {
  return Index < Items.size() &&
         style_detail::ParseLengthItem(Items[Index], Length, Flags, Keywords);
}

// ParsePosition, ParseBackgroundSize and ParsePositionAndSize over built
// tokens or simple values.
template <class TItem>
bool ParsePositionItems(std::span<const TItem> Items, size_t& Index, TMarroCssLength& X,
                        TMarroCssLength& Y, bool KeywordsToPercent) {
  // Reads one or two values from Index on. X, Y and Index change only on success, when Index moves
  // past what was read.
  constexpr uint32_t kFlags = lfDimension | lfPercentage;
  TMarroCssLength F, S;
  if (!ParseLengthAt(Items, Index, F, kFlags, kPositionKeywords)) return false;
  const auto Is = [](const TMarroCssLength& L, int32_t A, int32_t B) {
    return L.IsPredefined() && (L.PredefIndex() == A || L.PredefIndex() == B);
  };
  size_t Consumed;
  // A second item that is no length, such as the "/" before a size, is not an error; the position
  // then has one value and the item is left for the caller.
  if (ParseLengthAt(Items, Index + 1, S, kFlags, kPositionKeywords)) {
    // A vertical keyword first, or a horizontal one second: the pair is y x.
    if ((Is(F, kPosTop, kPosBottom) && S.IsPredefined()) ||
        (F.IsPredefined() && Is(S, kPosLeft, kPosRight)))
      std::swap(F, S);
    // By now F must fit the x axis and S the y axis. This refuses two words of one axis, such as
    // left right, and also 10px left and top 10px, where the order cannot be turned round because
    // one value is no keyword.
    if (Is(F, kPosTop, kPosBottom) || Is(S, kPosLeft, kPosRight)) return false;
    Consumed = 2;
  } else {
    // The axis that is not given is centred: 10px means 10px center, and top means center top once
    // the word has moved to the second place.
    S.InitPredefined(kPosCenter);
    if (Is(F, kPosTop, kPosBottom)) {
      S = F;
      F.InitPredefined(kPosCenter);
    }
    Consumed = 1;
  }
  if (KeywordsToPercent) {
    // In the order of the kPos constants, so right and bottom give 100 and center gives 50.
    // Without KeywordsToPercent the keyword indexes are kept for the caller.
    static constexpr float kPercents[] = {0, 100, 0, 100, 50};
    if (F.IsPredefined()) F.Init(kPercents[F.PredefIndex()], cssUnitsPercentage);
    if (S.IsPredefined()) S.Init(kPercents[S.PredefIndex()], cssUnitsPercentage);
  }
  X = F;
  Y = S;
  Index += Consumed;
  return true;
}

template <class TItem>
bool ParseBackgroundSizeItems(std::span<const TItem> Items, size_t& Index, TMarroCssSize& Size) {
  constexpr uint32_t kFlags = lfDimension | lfPercentage | lfNonNegative;
  TMarroCssLength Width, Height;
  if (!ParseLengthAt(Items, Index, Width, kFlags, "auto;cover;contain")) return false;
  // In the list above auto is 0, cover 1 and contain 2. The last two describe the whole size, so
  // they fill both fields and no height is read after them; auto goes on to the height like a
  // length does.
  if (Width.IsPredefined() && Width.PredefIndex() >= 1) {  // cover or contain
    Size = TMarroCssSize::Create(Width, Width);
    Index += 1;
    return true;
  }
  if (ParseLengthAt(Items, Index + 1, Height, kFlags, "auto")) {
    Index += 2;
  } else {
    // A missing height is auto. An item that cannot be a height, cover included, is not consumed.
    Height.InitPredefined(0);
    Index += 1;
  }
  Size = TMarroCssSize::Create(Width, Height);
  return true;
}

template <class TItem>
bool ParsePositionAndSizeItems(std::span<const TItem> Items, size_t& Index, TMarroCssLength& X,
                               TMarroCssLength& Y, TMarroCssSize& Size) {
  // Works on a copy of Index and on local results, so X, Y and Size change only when the position
  // and any size after it were read. Nothing here skips whitespace, so the items must come without
  // it.
  size_t At = Index;
  TMarroCssLength PX, PY;
  if (!ParsePositionItems(Items, At, PX, PY, true)) return false;
  TMarroCssSize S;
  if (At < Items.size() && KindOf(Items[At]) == '/') {
    size_t SizeAt = At + 1;
    if (!ParseBackgroundSizeItems(Items, SizeAt, S)) {
      // A failure in the position leaves Index where it was, so a caller can tell a bad position
      // from a bad size by where Index stands.
      Index = At;  // left on the "/"
      return false;
    }
    At = SizeAt;
  } else {
    TMarroCssLength Auto;
    // Index 0 is auto, the same number ParseBackgroundSizeItems stores for that word, so an absent
    // size equals a written auto auto.
    Auto.InitPredefined(0);
    S = TMarroCssSize::Create(Auto, Auto);
  }
  X = PX;
  Y = PY;
  Size = S;
  Index = At;
  return true;
}

}  // namespace

bool ParsePosition(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssLength& X, TMarroCssLength& Y,
                   bool KeywordsToPercent) {
  return ParsePositionItems(Tokens, Index, X, Y, KeywordsToPercent);
}

bool ParseBackgroundSize(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssSize& Size) {
  return ParseBackgroundSizeItems(Tokens, Index, Size);
}

bool ParsePositionAndSize(TMarroCssTokenSpan Tokens, size_t& Index, TMarroCssLength& X,
                          TMarroCssLength& Y, TMarroCssSize& Size) {
  return ParsePositionAndSizeItems(Tokens, Index, X, Y, Size);
}

bool ParsePositionAndSize(std::span<const TMarroSimpleValue> Values, size_t& Index,
                          TMarroCssLength& X, TMarroCssLength& Y, TMarroCssSize& Size) {
  return ParsePositionAndSizeItems(Values, Index, X, Y, Size);
}

bool ParseLengthPair(TMarroCssTokenSpan Tokens, TMarroCssLength& A, TMarroCssLength& B,
                     uint32_t Flags) {
  if (Tokens.empty() || Tokens.size() > 2) return false;
  TMarroCssLength First, Second;
  if (!ParseLengthToken(Tokens[0], First, Flags)) return false;
  if (Tokens.size() == 2) {
    if (!ParseLengthToken(Tokens[1], Second, Flags)) return false;
  } else {
    // One value serves both places.
    Second = First;
  }
  A = First;
  B = Second;
  return true;
}

int32_t ParseLengthList4(TMarroCssTokenSpan Tokens, TMarroCssLength (&Lengths)[4], uint32_t Flags,
                         std::string_view Keywords) {
  // Returns how many values were read, 1 to 4, or 0 when the list is empty, too long or holds a
  // bad value. Entries beyond the count are not filled in, and after 0 the first ones may already
  // be overwritten. The three list functions below keep the same rules.
  if (Tokens.empty() || Tokens.size() > 4) return 0;
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (!ParseLengthToken(Tokens[I], Lengths[I], Flags, Keywords)) return 0;
  return static_cast<int32_t>(Tokens.size());
}

int32_t ParseKeywordList4(TMarroCssTokenSpan Tokens, int32_t (&Values)[4],
                          std::string_view Keywords) {
  if (Tokens.empty() || Tokens.size() > 4) return 0;
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (!ParseKeywordToken(Tokens[I], Values[I], Keywords)) return 0;
  return static_cast<int32_t>(Tokens.size());
}

int32_t ParseColorList4(TMarroCssTokenSpan Tokens, TMarroWebColor (&Colors)[4]) {
  if (Tokens.empty() || Tokens.size() > 4) return 0;
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (!ParseColorToken(Tokens[I], Colors[I])) return 0;
  return static_cast<int32_t>(Tokens.size());
}

int32_t ParseBorderWidthList4(TMarroCssTokenSpan Tokens, TMarroCssLength (&Lengths)[4]) {
  if (Tokens.empty() || Tokens.size() > 4) return 0;
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (!ParseBorderWidth(Tokens[I], Lengths[I])) return 0;
  return static_cast<int32_t>(Tokens.size());
}

bool ParseFontFamilyValue(const TMarroSimpleValue& Value, std::string& Families) {
  // Takes one identifier only; a string or a name of several words goes through the list
  // functions.
  if (Value.Kind != ctkIdent || Value.Value.empty() || EqualsLowerAscii(Value.Value, "default") ||
      EqualsLowerAscii(Value.Value, "initial") || EqualsLowerAscii(Value.Value, "inherit") ||
      EqualsLowerAscii(Value.Value, "unset"))
    return false;
  std::string Result;
  AppendFamily(Result, Value.Value);
  Families = std::move(Result);
  return true;
}

namespace {

// The family list over built tokens or simple values.
template <class TItem>
bool ParseFontFamilyItems(std::span<const TItem> List, std::string& Result) {
  // Cleared at once, so the old text is lost even when the list turns out bad. ParseFontFamilyList
  // guards its caller with a local string; ParseFontFamilyValues passes the caller's string
  // straight in.
  Result.clear();
  // Room for the names as written and their separators: one allocation.
  size_t Room = 0;
  // The 3 stands for a comma or space and two quotes. Doubled quotes inside a name may need more,
  // and the string then simply grows.
  for (const TItem& Item : List) Room += ValueOf(Item).size() + 3;
  Result.reserve(Room);
  // Each part between commas (there is always one) is one family.
  for (size_t Begin = 0; Begin <= List.size();) {
    // The loop also runs with Begin at the size of the list, so an empty list or a comma at the
    // end yields an empty part, which fails below for want of a word.
    size_t End = Begin;
    while (End < List.size() && KindOf(List[End]) != ',') ++End;
    const std::span<const TItem> Part = List.subspan(Begin, End - Begin);
    Begin = End + 1;
    // A string counts only as the sole item of its part; beside other items it fails the word
    // check below.
    if (Part.size() == 1 && KindOf(Part[0]) == ctkString) {
      AppendFamily(Result, ValueOf(Part[0]));
      continue;
    }
    // A name of several idents is written straight into the list, joined
    // by single spaces and quoted as the joined name would be.
    bool HasIdent = false, Quote = false;
    // The whole part is checked before any of it is written, since the opening quote depends on
    // words that may come later.
    for (const TItem& Item : Part) {
      if (KindOf(Item) == ctkWhitespace) continue;
      if (!IsFamilyNameWord(KindOf(Item), ValueOf(Item))) return false;
      HasIdent = true;
      Quote = Quote || NeedsFamilyQuotes(ValueOf(Item));
    }
    if (!HasIdent) return false;
    if (!Result.empty()) Result.push_back(',');
    if (Quote) Result.push_back('"');
    bool First = true;
    for (const TItem& Item : Part) {
      if (KindOf(Item) == ctkWhitespace) continue;
      if (!First) Result.push_back(' ');
      First = false;
      AppendFamilyText(Result, ValueOf(Item), Quote);
    }
    if (Quote) Result.push_back('"');
  }
  return !Result.empty();
}

}  // namespace

bool ParseFontFamilyList(TMarroCssTokenSpan Tokens, size_t Start, std::string& Families) {
  // Start may equal the size; the list is then empty and the parse fails on its empty part.
  if (Start > Tokens.size()) return false;
  std::string Result;
  if (!ParseFontFamilyItems(Tokens.subspan(Start), Result)) return false;
  Families = std::move(Result);
  return true;
}

bool ParseFontFamilyValues(std::span<const TMarroSimpleValue> Values, std::string& Families) {
  return ParseFontFamilyItems(Values, Families);
}

// ---------------------------------------------------------------------------
// Math functions

bool CalcToLength(const TMarroCssTokenList& Arguments, bool NonNegative, bool AllowNumber,
                  TMarroCssLength& Length) {
  if (Arguments.empty()) return false;
  TCalcReader Reader(Arguments);
  TMarroCalcTerm Term;
  if (!Reader.Sum(Term)) return false;  // tokens behind the expression are ignored
  float Px = ClampAbs(Term.Px, 1e7f);
  float Percent = ClampAbs(Term.Percent, 1e7f);
  // A result that cannot be positive becomes 0, so -5px gives 0. With one positive part, as in 50%
  // - 10px, the sign depends on the base and the pair is kept.
  if (NonNegative && Px <= 0 && Percent <= 0) Px = Percent = 0;
  // A unitless 0 passes on as a zero length whether or not numbers are allowed. Any other number
  // needs AllowNumber: calc(2 * 3) then gives the plain number 6.
  if (Term.IsNumber && Px != 0) {
    if (!AllowNumber) return false;
    Length.Init(Px, cssUnitsNone);
    return true;
  }
  Length = TMarroCssLength::FromCalc(Px, Percent);
  return true;
}

bool ParseMathFunction(std::string_view Name, const TMarroCssTokenList& Arguments,
                       TMarroCssLength& Length) {
  TMarroMathKind Kind;
  if (EqualsLowerAscii(Name, "min")) {
    Kind = mmkMin;
  } else if (EqualsLowerAscii(Name, "max")) {
    Kind = mmkMax;
  } else if (EqualsLowerAscii(Name, "clamp")) {
    Kind = mmkClamp;
  } else {
    return false;
  }
  if (Arguments.empty()) return false;

  std::vector<TMarroCalcTerm> Terms;
  TCalcReader Reader(Arguments);
  for (;;) {
    TMarroCalcTerm Term;
    // Sum stops at a comma or at the end of the list. After a trailing comma it finds no operand
    // and fails, so min(1px,) is refused.
    if (!Reader.Sum(Term)) return false;
    Terms.push_back(Term);  // a bare number counts as px
    Reader.SkipWhitespace();
    const TMarroCssToken* Next = Reader.Peek();
    if (!Next) break;
    if (Next->Kind != ',') return false;
    Reader.Advance();
  }

  std::vector<float> Pxs, Percents;
  if (Kind == mmkClamp) {
    // The three terms are kept unfolded and in the order written, since each has its own role:
    // lower bound, value, upper bound.
    if (Terms.size() != 3) return false;
    for (const TMarroCalcTerm& T : Terms) {
      Pxs.push_back(T.Px);
      Percents.push_back(T.Percent);
    }
  } else {
    // Pure px terms fold into one, pure percentages into another; terms that
    // mix both stay, since they compare only once the base is known.
    const bool IsMin = Kind == mmkMin;
    // The flags mark the first term of each sort, which is taken as it is. Comparing it with the
    // starting 0 would turn min(10px, 20px) into 0.
    bool HavePx = false, HavePercent = false;
    float FoldedPx = 0, FoldedPercent = 0;
    for (const TMarroCalcTerm& T : Terms) {
      if (T.Percent != 0 && T.Px != 0) {
        Pxs.push_back(T.Px);
        Percents.push_back(T.Percent);
      } else if (T.Percent != 0) {
        FoldedPercent = !HavePercent ? T.Percent
                        : IsMin      ? std::min(FoldedPercent, T.Percent)
                                     : std::max(FoldedPercent, T.Percent);
        HavePercent = true;
      } else {
        // A 0% lands here as 0px, which is the same for any base.
        FoldedPx = !HavePx ? T.Px : IsMin ? std::min(FoldedPx, T.Px) : std::max(FoldedPx, T.Px);
        HavePx = true;
      }
    }
    // Folded terms follow the mixed ones. For min(10px, 20px, 50%) the pairs are 10px with 0% and
    // 0px with 50%.
    if (HavePx) {
      Pxs.push_back(FoldedPx);
      Percents.push_back(0);
    }
    if (HavePercent) {
      Pxs.push_back(0);
      Percents.push_back(FoldedPercent);
    }
    // At most three pairs fit: one mixed term with a folded px and a folded percentage is
    // accepted, two mixed terms with both are not.
    if (Pxs.empty() || Pxs.size() > 3) return false;
  }
  Length = TMarroCssLength::FromMathFunction(Kind, Pxs, Percents);
  return true;
}

bool ContainsDeferredMath(TMarroCssTokenSpan Tokens) {
  // Walks everything, because a var() found on the way must not hide a math function behind it.
  return ScanLate(Tokens, /*StopAtVar=*/false).DeferredMath;
}

bool IsRelativeUnit(std::string_view Unit) {
  return LowerIndex(Unit, kRelativeUnits) >= 0;
}

bool IsCssMathFunctionName(std::string_view Name) {
  return IsMathFunctionName(Name);
}

TMarroLateValue FindLateValue(TMarroCssTokenSpan Tokens, bool CheckMath) {
  // A var() outranks deferred math, so the walk may stop at the first one. DeferredMath is read
  // only when no var() was found, and then the walk was complete.
  const TLateScan Found = ScanLate(Tokens, /*StopAtVar=*/true);
  if (Found.Var) return lvVar;
  return CheckMath && Found.DeferredMath ? lvDeferredMath : lvNone;
}

uint64_t LateValueScanVisits() {
  return LateScanVisits;
}

bool FindLateValueInViews(const TMarroCssViewReader& Reader, size_t Begin, size_t End,
                          int32_t Depth, bool CheckMath, TMarroLateValue& Late) {
  // Answers the same question as FindLateValue on views, in one forward pass without recursion.
  // False means the nesting might be too deep to decide here, and Late is then left unset.
  TMarroLateValue Found = lvNone;
  // Openers met so far bound the nesting: while Depth and they stay below
  // the deepest nesting, every view here is built.
  int32_t Openers = 0;
  // Past the closer of the outermost math function the scan is in.
  size_t MathEnd = Begin;
  for (size_t I = Begin; I < End; ++I) {
    const int32_t Kind = Reader.KindAt(I);
    if (Kind == ctkDimension) {
      // Only notes the find and goes on, since a var() further along still takes precedence.
      if (I < MathEnd && LowerIndex(Reader.ValueAt(I), kRelativeUnits) >= 0) Found = lvDeferredMath;
      continue;
    }
    if (Kind != ctkFunctionToken && Kind != '(' && Kind != '[' && Kind != '{') continue;
    // Openers are not taken back at their closers, so functions side by side count as well: f()
    // g() counts 2 although the nesting is 1. The bound can thus give up early but cannot miss a
    // nesting that is too deep.
    if (Depth + ++Openers >= kCssMaxNesting) return false;
    if (Kind != ctkFunctionToken) continue;
    const std::string_view Name = Reader.ValueAt(I);
    if (EqualsLowerAscii(Name, "var")) {
      Late = lvVar;
      return true;
    }
    // A math function inside another needs no range of its own, as the outer one already covers
    // it; hence the test against MathEnd. For min(1em, 2px) the range reaches to the closer, and
    // 1em lies within it. The cut at End keeps the range inside the views scanned.
    if (CheckMath && I >= MathEnd && Found == lvNone && IsMathFunctionName(Name))
      MathEnd = std::min(Reader.CloserOf(I), End);
  }
  Late = Found;
  return true;
}

}  // namespace marro
