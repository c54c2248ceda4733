/*
 * Turns transform and transform-origin text into 2D operations and an origin point.
 * ParseTransformList lower-cases the text, walks it function by function, has SplitArguments cut
 * what stands between the parentheses, and reads each argument as a length, an angle or a plain
 * number. Lengths and angles are first cut in two by SplitNumberUnit, and ParseNumberText then
 * decides whether the front half is a number. Names, units and keywords are compared in lower
 * case, so both entry points lower-case the text before they compare anything.
 */
#include "marro/css/transform_list.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "base/ascii.h"
#include "marro/base/css_strings.h"

namespace marro {

namespace {

// Without the control characters and blanks (code points below 33) at both ends.
std::string_view TrimLow(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) < 33) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) < 33) S.remove_suffix(1);
  return S;
}

// Digits with at most one point (at least one digit), then an optional
// exponent: the whole of S.
bool IsDecimal(std::string_view S) {
  size_t I = 0;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
  size_t Digits = 0;
  while (I < S.size() && base::IsAsciiDigit(S[I])) ++I, ++Digits;
  if (I < S.size() && S[I] == '.') {
    ++I;
    while (I < S.size() && base::IsAsciiDigit(S[I])) ++I, ++Digits;
  }
  // Digits before and after the point count together, so "5." and ".5" pass, while a lone sign or
  // point does not.
  if (Digits == 0) return false;
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
    size_t ExponentDigits = 0;
    while (I < S.size() && base::IsAsciiDigit(S[I])) ++I, ++ExponentDigits;
    if (ExponentDigits == 0) return false;
  }
  // Anything left over fails the text, such as the second point of "1.2.3".
  return I == S.size();
}

// ParseLengthText casts a unit's position in this list to TMarroCssUnits, so the order here must
// stay that of the enum. Position 0 is not used as a unit: it gives px.
constexpr std::string_view kLengthUnits =
    "none;%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax";

float DegreesToRadians(float Degrees) {
  return static_cast<float>(Degrees * std::numbers::pi / 180);
}

}  // namespace

TMarroTransformOp::TMarroTransformOp() {
  TranslateX.Init(0, cssUnitsPx);
  TranslateY.Init(0, cssUnitsPx);
}

// IsDecimal screens the text first, because from_chars by itself would also accept words such as
// "inf" and "nan". A number too large for a float, such as "1e50", fails too, and Value then stays
// 0.
bool ParseNumberText(std::string_view Text, float& Value) {
  Value = 0;
  std::string S(TrimLow(Text));
  if (S.empty()) return false;
  if (S[0] == '.') {
    S.insert(0, "0");
  } else if (S.size() >= 2 && (S[0] == '-' || S[0] == '+') && S[1] == '.') {
    S.insert(1, "0");
  }
  if (!IsDecimal(S)) return false;
  const char* First = S.data();
  if (*First == '+') ++First;  // from_chars takes no plus sign
  float Result = 0;
  const auto [End, Error] = std::from_chars(First, S.data() + S.size(), Result);
  if (Error != std::errc() || End != S.data() + S.size()) return false;
  Value = Result;
  return true;
}

float ParseNumberOrZero(std::string_view Text) {
  float Value;
  return ParseNumberText(Text, Value) ? Value : 0;
}

// Only cuts and does not check: "1.2.3px" gives "1.2.3" and "px", and it is ParseNumberText that
// later turns the number down. "1e3px" gives "1e3" and "px", "2em" gives "2" and "em".
void SplitNumberUnit(std::string_view Text, std::string& Number, std::string& Unit) {
  const std::string_view S = TrimLow(Text);
  size_t I = 0;
  if (I < S.size() && (S[I] == '-' || S[I] == '+')) ++I;
  while (I < S.size() && (base::IsAsciiDigit(S[I]) || S[I] == '.')) ++I;
  // An exponent only when digits follow the e, so that the e of em and ex
  // stays with the unit.
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    size_t J = I + 1;
    if (J < S.size() && (S[J] == '+' || S[J] == '-')) ++J;
    if (J < S.size() && base::IsAsciiDigit(S[J])) {
      while (J < S.size() && base::IsAsciiDigit(S[J])) ++J;
      I = J;
    }
  }
  Number = std::string(S.substr(0, I));
  Unit = LowerCaseAscii(TrimLow(S.substr(I)));
}

void ParseLengthText(TMarroCssLength& Length, std::string_view Text) {
  Length.Init(0, cssUnitsPx);
  std::string Number, Unit;
  SplitNumberUnit(Text, Number, Unit);
  float Value;
  if (!ParseNumberText(Number, Value)) return;
  const int32_t Index = ValueIndex(Unit, kLengthUnits);
  Length.Init(Value, Index >= 1 ? static_cast<TMarroCssUnits>(Index) : cssUnitsPx);
}

// "0.25turn" gives 0.25 * 360 = 90 and "100grad" gives 100 * 0.9 = 90. A unit that is not listed
// here is read as degrees.
float ParseAngleText(std::string_view Text) {
  std::string Number, Unit;
  SplitNumberUnit(Text, Number, Unit);
  float Value;
  if (!ParseNumberText(Number, Value)) return 0;
  if (Unit == "rad") return static_cast<float>(Value * 180 / std::numbers::pi);
  if (Unit == "turn") return Value * 360;
  if (Unit == "grad") return Value * 0.9f;
  return Value;
}

// "1, (2,3), ,4" gives "1", "(2,3)" and "4". As empty pieces are dropped, an argument's index
// counts only the pieces kept.
void SplitArguments(TMarroArgArray& Args, std::string_view Text) {
  Args.clear();
  int32_t Depth = 0;
  size_t Start = 0;
  const auto Cut = [&](size_t End) {
    const std::string_view Piece = TrimLow(Text.substr(Start, End - Start));
    if (!Piece.empty()) Args.emplace_back(Piece);
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '(') {
      ++Depth;
    } else if (Text[I] == ')') {
      --Depth;
    } else if (Text[I] == ',' && Depth == 0) {
      Cut(I);
      Start = I + 1;
    }
  }
  // The last argument has no comma after it, so it is cut here.
  Cut(Text.size());
}

TMarroTransformOps ParseTransformList(std::string_view Text) {
  TMarroTransformOps Ops;
  const std::string S = LowerCaseAscii(Text);
  size_t Pos = 0;
  while (true) {
    while (Pos < S.size() && (S[Pos] == ' ' || S[Pos] == '\t' || S[Pos] == ',')) ++Pos;
    if (Pos >= S.size()) break;
    const size_t Open = S.find('(', Pos);
    if (Open == std::string::npos) break;
    // The name is everything from Pos up to the parenthesis. Line breaks are not skipped by the
    // loop above, but the trim takes them off the name.
    const std::string_view Name = TrimLow(std::string_view(S).substr(Pos, Open - Pos));

    // Finds the parenthesis that closes this function, stepping over nested pairs. When it is
    // missing, Close ends at the end of the text and the rest all counts as arguments.
    size_t Close = Open + 1;
    for (int32_t Depth = 0; Close < S.size(); ++Close) {
      if (S[Close] == '(') {
        ++Depth;
      } else if (S[Close] == ')') {
        if (Depth == 0) break;
        --Depth;
      }
    }
    TMarroArgArray Args;
    SplitArguments(Args, std::string_view(S).substr(Open + 1, Close - Open - 1));
    // Pos has to move on before the name is looked at: the branches below leave out a function
    // with "continue", and the loop would otherwise read the same one again without end.
    Pos = Close < S.size() ? Close + 1 : S.size();
    const size_t N = Args.size();

    TMarroTransformOp Op;
    float* Numbers = Op.Numbers;
    if (Name == "translate" || Name == "translatex" || Name == "translatey" ||
        Name == "translate3d") {
      Op.Kind = tokTranslate;
      if (Name == "translatey") {
        if (N >= 1) ParseLengthText(Op.TranslateY, Args[0]);
      } else {
        if (N >= 1) ParseLengthText(Op.TranslateX, Args[0]);
        // The third argument of translate3d is dropped, as the operations are 2D.
        if (Name != "translatex" && N >= 2) ParseLengthText(Op.TranslateY, Args[1]);
      }
    } else if (Name == "scale" || Name == "scalex" || Name == "scaley" || Name == "scale3d") {
      Op.Kind = tokScale;
      // A factor that is not given must be 1, since the default of 0 would collapse the axis.
      Numbers[0] = Numbers[1] = 1;
      if (Name == "scalex") {
        if (N >= 1) Numbers[0] = ParseNumberOrZero(Args[0]);
      } else if (Name == "scaley") {
        if (N >= 1) Numbers[1] = ParseNumberOrZero(Args[0]);
      } else if (N >= 1) {
        Numbers[0] = ParseNumberOrZero(Args[0]);
        // One argument scales both axes: scale(2) gives 2 and 2, scale(2, 3) gives 2 and 3.
        Numbers[1] = N >= 2 ? ParseNumberOrZero(Args[1]) : Numbers[0];
      }
    } else if (Name == "rotate" || Name == "rotatez") {
      Op.Kind = tokRotate;
      if (N >= 1) Numbers[0] = ParseAngleText(Args[0]);
    } else if (Name == "rotate3d") {
      if (N < 4) continue;
      const float X = ParseNumberOrZero(Args[0]);
      const float Y = ParseNumberOrZero(Args[1]);
      const float Z = ParseNumberOrZero(Args[2]);
      if (X != 0 || Y != 0 || Z == 0) continue;  // only a turn about z is 2D
      Op.Kind = tokRotate;
      Numbers[0] = ParseAngleText(Args[3]);
      // An axis pointing the other way reverses the turn: rotate3d(0, 0, -1, 90deg) becomes -90.
      // The length of the axis plays no part.
      if (Z < 0) Numbers[0] = -Numbers[0];
    } else if (Name == "rotatex" || Name == "rotatey") {
      // Seen head-on, a turn about x or y squeezes the other axis.
      Op.Kind = tokScale;
      Numbers[0] = Numbers[1] = 1;
      const float Cos = N >= 1 ? std::cos(DegreesToRadians(ParseAngleText(Args[0]))) : 1;
      // rotatex(60deg) gives cos 60 = 0.5 as the y factor and leaves x at 1; rotatey does the
      // reverse.
      Numbers[Name == "rotatex" ? 1 : 0] = Cos;
    } else if (Name == "skew" || Name == "skewx" || Name == "skewy") {
      Op.Kind = tokSkew;
      if (Name == "skewy") {
        if (N >= 1) Numbers[1] = ParseAngleText(Args[0]);
      } else {
        if (N >= 1) Numbers[0] = ParseAngleText(Args[0]);
        if (Name == "skew" && N >= 2) Numbers[1] = ParseAngleText(Args[1]);
      }
    } else if (Name == "matrix") {
      if (N < 6) continue;
      Op.Kind = tokMatrix;
      for (size_t I = 0; I < 6; ++I) Numbers[I] = ParseNumberOrZero(Args[I]);
    } else if (Name == "matrix3d") {
      if (N < 16) continue;
      Op.Kind = tokMatrix;
      // The 16 values come column by column, four to a column. These places hold a, b, c, d, e and
      // f: the x and y parts of the first, second and last column.
      constexpr size_t k2DPart[6] = {0, 1, 4, 5, 12, 13};
      for (size_t I = 0; I < 6; ++I) Numbers[I] = ParseNumberOrZero(Args[k2DPart[I]]);
    } else {
      continue;
    }
    Ops.push_back(Op);
  }
  return Ops;
}

// Compares words exactly, so Word must already be lower-cased and trimmed, as ParseTransformOrigin
// does.
void OriginKeywordToLength(TMarroCssLength& Length, std::string_view Word) {
  if (Word == "left" || Word == "top") {
    Length.Init(0, cssUnitsPercentage);
  } else if (Word == "right" || Word == "bottom") {
    Length.Init(100, cssUnitsPercentage);
  } else if (Word == "center") {
    Length.Init(50, cssUnitsPercentage);
  } else {
    ParseLengthText(Length, Word);
  }
}

void ParseTransformOrigin(std::string_view Text, TMarroCssLength& X, TMarroCssLength& Y) {
  X.Init(50, cssUnitsPercentage);
  Y.Init(50, cssUnitsPercentage);
  const std::string S = LowerCaseAscii(TrimLow(Text));
  if (S.empty()) return;
  std::vector<std::string> Words;
  SplitString(S, Words, " \t");
  if (Words.empty()) return;
  const auto Vertical = [](const std::string& W) { return W == "top" || W == "bottom"; };
  if (Words.size() == 1) {
    // A single word sets one axis and the other keeps its 50%: "top" gives X 50% and Y 0%.
    OriginKeywordToLength(Vertical(Words[0]) ? Y : X, Words[0]);
    return;
  }
  // The words stand in x, y order unless one of them can only belong to the other axis. "top left"
  // is swapped because of its first word and "center left" because of its second. Words after the
  // second are ignored.
  const bool Swapped = Vertical(Words[0]) || Words[1] == "left" || Words[1] == "right";
  OriginKeywordToLength(Swapped ? Y : X, Words[0]);
  OriginKeywordToLength(Swapped ? X : Y, Words[1]);
}

}  // namespace marro
