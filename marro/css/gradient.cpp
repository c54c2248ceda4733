#include "marro/css/gradient.h"

#include <utility>

#include "marro/base/css_strings.h"

namespace marro {

// ---------------------------------------------------------------------------
// Object model

TMarroGradientColorStop::TMarroGradientColorStop(const TMarroWebColor& AColor) : Color(AColor) {}

TMarroGradientColorStop::TMarroGradientColorStop(const TMarroWebColor& AColor,
                                                 const TMarroCssLength& ALength)
    : Color(AColor), Length(ALength), HasLength(true) {}

TMarroGradientColorStop::TMarroGradientColorStop(const TMarroWebColor& AColor, float AAngle)
    : Color(AColor), Angle(AAngle), HasAngle(true) {}

std::unique_ptr<TMarroGradientColorStop> TMarroGradientColorStop::CreateHint(
    const TMarroCssLength& ALength) {
  auto Stop = std::make_unique<TMarroGradientColorStop>();
  Stop->IsHint = true;
  Stop->Length = ALength;
  Stop->HasLength = true;
  return Stop;
}

std::unique_ptr<TMarroGradientColorStop> TMarroGradientColorStop::CreateHint(float AAngle) {
  auto Stop = std::make_unique<TMarroGradientColorStop>();
  Stop->IsHint = true;
  Stop->Angle = AAngle;
  Stop->HasAngle = true;
  return Stop;
}

TMarroGradient::TMarroGradient(int32_t AFunctionId) : FunctionId(AFunctionId) {
  PositionX.InitPredefined(0);
  PositionY.InitPredefined(0);
  RadiusX.InitPredefined(0);
  RadiusY.InitPredefined(0);
}

bool TMarroImage::IsEmpty() const {
  switch (Kind) {
    case imkUrl:
      return Url.empty();
    case imkGradient:
      return !Gradient || Gradient->IsEmpty();
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

constexpr std::string_view kGradientFunctions =
    "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;"
    "conic-gradient;repeating-conic-gradient";
constexpr std::string_view kSideKeywords = "left;right;top;bottom";
constexpr std::string_view kExtentKeywords =
    "closest-corner;closest-side;farthest-corner;farthest-side";

// Indexes of ParsePosition's keyword lengths ("left;right;top;bottom;center").
constexpr int32_t kPosLeft = 0, kPosTop = 2, kPosCenter = 4;

constexpr uint32_t kAnyLength = lfDimension | lfPercentage;                        // 3
constexpr uint32_t kRadiusLength = lfDimension | lfNonNegative;                    // 17
constexpr uint32_t kRadiusOrPercent = lfDimension | lfPercentage | lfNonNegative;  // 19

// The ident text lower-cased; empty for other tokens and past the end.
std::string KeywordAt(TMarroCssTokenSpan Group, size_t Pos) {
  const TMarroCssToken* Token = TokenAt(Group, static_cast<ptrdiff_t>(Pos));
  return Token && Token->Kind == ctkIdent ? Token->IdentLower() : std::string();
}

const TMarroCssToken* At(TMarroCssTokenSpan Group, size_t Pos) {
  return TokenAt(Group, static_cast<ptrdiff_t>(Pos));
}

bool IsGiven(const TMarroCssLength& Radius) {
  return !Radius.IsPredefined();
}

bool ParseRadialShape(TMarroCssTokenSpan Group, size_t& Pos, uint8_t& Shape) {
  int32_t Value;
  if (!ParseKeywordToken(At(Group, Pos), Value, "circle;ellipse", 1)) return false;
  Shape = static_cast<uint8_t>(Value);
  ++Pos;
  return true;
}

bool ParseRadialSize(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& T) {
  const TMarroCssToken* T0 = At(Group, Pos);
  const TMarroCssToken* T1 = At(Group, Pos + 1);
  int32_t Extent;
  TMarroCssLength X, Y;
  if (ParseKeywordToken(T0, Extent, kExtentKeywords, 1)) {
    T.Extent = static_cast<uint8_t>(Extent);
    Pos += 1;
  } else if (ParseLengthToken(T0, X, kRadiusOrPercent) &&
             ParseLengthToken(T1, Y, kRadiusOrPercent)) {
    T.Extent = gexExplicit;
    T.RadiusX = X;
    T.RadiusY = Y;
    Pos += 2;
  } else if (ParseLengthToken(T0, X, kRadiusLength)) {
    T.Extent = gexExplicit;
    T.RadiusX = X;
    Pos += 1;
  } else {
    return false;
  }
  return true;
}

bool ParseShapeAndSize(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& T, uint8_t& Shape) {
  if (ParseRadialShape(Group, Pos, Shape)) {
    ParseRadialSize(Group, Pos, T);
    return true;
  }
  if (ParseRadialSize(Group, Pos, T)) {
    ParseRadialShape(Group, Pos, Shape);
    return true;
  }
  return false;
}

bool ParseAtPosition(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& G) {
  if (KeywordAt(Group, Pos) != "at") return false;
  size_t After = Pos + 1;
  if (!ParseGradientPosition(Group, After, G)) return false;
  Pos = After;
  return true;
}

void ParseRadialGeometry(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& T, uint8_t& Shape) {
  ParseShapeAndSize(Group, Pos, T, Shape);
  ParseAtPosition(Group, Pos, T);
}

void ParseConicFromAt(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& G) {
  float Angle;
  if (KeywordAt(Group, Pos) == "from" && ParseAngleToken(At(Group, Pos + 1), Angle, false)) {
    G.FromAngle = Angle;
    Pos += 2;
  }
  ParseAtPosition(Group, Pos, G);
}

using TGroupParser = bool (*)(TMarroCssTokenSpan, TMarroGradient&);

// Stops and hints alternate, with at most one hint between two stops, and
// the list begins and ends with a stop.
bool ParseStopList(std::span<const TMarroCssTokenSpan> Groups, TMarroGradient& G,
                   TGroupParser ParseStop, TGroupParser ParseHint) {
  const size_t N = Groups.size();
  if (N < 2) return false;
  size_t I = 1;
  while (true) {
    if (!ParseStop(Groups[I - 1], G)) return false;
    if (I >= N) return true;
    if (ParseHint(Groups[I], G)) {
      ++I;
      if (I >= N) return false;
    }
    ++I;
  }
}

}  // namespace

bool ParseLinearDirection(TMarroCssTokenSpan Group, size_t& Pos, float& Angle, uint32_t& Flags) {
  Flags = 0;
  float Degrees;
  if (ParseAngleToken(At(Group, Pos), Degrees, false)) {
    Angle = Degrees;
    Pos += 1;
    return true;
  }
  if (KeywordAt(Group, Pos) != "to") return false;
  std::string W1 = KeywordAt(Group, Pos + 1);
  std::string W2 = KeywordAt(Group, Pos + 2);
  const bool Side1 = ValueInList(W1, kSideKeywords);
  const bool Side2 = ValueInList(W2, kSideKeywords);
  if (Side1 && !Side2) {
    Angle = W1 == "top" ? 0 : W1 == "bottom" ? 180 : W1 == "left" ? 270 : 90;
    Pos += 2;
    return true;
  }
  if (!Side1 || !Side2) return false;
  if (W1 == "top" || W1 == "bottom") std::swap(W1, W2);
  if ((W1 != "left" && W1 != "right") || (W2 != "top" && W2 != "bottom")) return false;
  Flags = (W1 == "left" ? gsfLeft : gsfRight) | (W2 == "top" ? gsfTop : gsfBottom);
  Pos += 3;
  return true;
}

bool ParseInterpolationMethod(TMarroCssTokenSpan Group, size_t& Pos, uint8_t& Space, uint8_t& Hue) {
  int32_t SpaceCode;
  if (KeywordAt(Group, Pos) != "in" ||
      !ParseKeywordToken(At(Group, Pos + 1), SpaceCode, kGradientColorSpaces, 1))
    return false;
  Space = static_cast<uint8_t>(SpaceCode);
  Pos += 2;
  int32_t HueCode;
  if (Space >= kGradientFirstPolarSpace && KeywordAt(Group, Pos + 1) == "hue" &&
      ParseKeywordToken(At(Group, Pos), HueCode, kGradientHueMethods, 1)) {
    Hue = static_cast<uint8_t>(HueCode);
    Pos += 2;
  }
  return true;
}

bool ParseLinearPrelude(TMarroCssTokenSpan Group, TMarroGradient& G) {
  size_t Pos = 0;
  float Angle = 180;
  uint32_t Flags = 0;
  uint8_t Space = kGradientOklab, Hue = kGradientShorterHue;
  if (ParseLinearDirection(Group, Pos, Angle, Flags)) {
    ParseInterpolationMethod(Group, Pos, Space, Hue);
  } else {
    if (!ParseInterpolationMethod(Group, Pos, Space, Hue)) return false;
    ParseLinearDirection(Group, Pos, Angle, Flags);
  }
  if (Pos != Group.size()) return false;
  G.Angle = Angle;
  G.SideFlags = Flags;
  G.ColorSpace = Space;
  G.HueMethod = Hue;
  return true;
}

bool ParseGradientPosition(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& G) {
  TMarroCssLength X, Y;
  if (!ParsePosition(Group, Pos, X, Y, false)) return false;
  G.SideFlags = 0;
  if (X.IsPredefined()) {
    const int32_t K = X.PredefIndex();
    G.SideFlags |= K == kPosCenter ? gsfCenterX : K == kPosLeft ? gsfLeft : gsfRight;
  } else {
    G.SideFlags |= gsfPositionX;
    G.PositionX = X;
  }
  if (Y.IsPredefined()) {
    const int32_t K = Y.PredefIndex();
    G.SideFlags |= K == kPosCenter ? gsfCenterY : K == kPosTop ? gsfTop : gsfBottom;
  } else {
    G.SideFlags |= gsfPositionY;
    G.PositionY = Y;
  }
  return true;
}

bool ParseRadialPrelude(TMarroCssTokenSpan Group, TMarroGradient& G) {
  TMarroGradient T(0);
  uint8_t Shape = 0;
  uint8_t Space = kGradientOklab, Hue = kGradientShorterHue;
  size_t Pos = 0;
  if (ParseInterpolationMethod(Group, Pos, Space, Hue)) {
    ParseRadialGeometry(Group, Pos, T, Shape);
  } else {
    ParseRadialGeometry(Group, Pos, T, Shape);
    ParseInterpolationMethod(Group, Pos, Space, Hue);
  }
  if (Pos != Group.size()) return false;
  if (Shape == gshEllipse && IsGiven(T.RadiusX) && !IsGiven(T.RadiusY)) return false;
  if (Shape == gshCircle && IsGiven(T.RadiusY)) return false;
  if (Shape == 0) Shape = !IsGiven(T.RadiusX) || IsGiven(T.RadiusY) ? gshEllipse : gshCircle;
  G.Shape = Shape;
  G.Extent = T.Extent;
  G.RadiusX = T.RadiusX;
  G.RadiusY = T.RadiusY;
  G.SideFlags = T.SideFlags;
  G.PositionX = T.PositionX;
  G.PositionY = T.PositionY;
  G.ColorSpace = Space;
  G.HueMethod = Hue;
  return true;
}

bool ParseConicPrelude(TMarroCssTokenSpan Group, TMarroGradient& G) {
  if (Group.empty()) return false;
  uint8_t Space = kGradientOklab, Hue = kGradientShorterHue;
  size_t Pos = 0;
  if (ParseInterpolationMethod(Group, Pos, Space, Hue)) {
    ParseConicFromAt(Group, Pos, G);
  } else {
    ParseConicFromAt(Group, Pos, G);
    ParseInterpolationMethod(Group, Pos, Space, Hue);
  }
  if (Pos != Group.size()) return false;
  G.ColorSpace = Space;
  G.HueMethod = Hue;
  return true;
}

namespace {

// A colour stop is a colour with up to two positions; linear and radial
// gradients give them as lengths, conic ones as angles.
template <typename TPosition, typename TParsePosition>
bool ParseColorStopWith(TMarroCssTokenSpan Group, TMarroGradient& G, TParsePosition ParsePosition) {
  if (Group.empty() || Group.size() > 3) return false;
  TMarroWebColor Color;
  if (!ParseColorToken(Group[0], Color)) return false;
  TPosition First{}, Second{};
  if (Group.size() >= 2 && !ParsePosition(Group[1], First)) return false;
  if (Group.size() == 3 && !ParsePosition(Group[2], Second)) return false;
  if (Group.size() == 1) {
    G.ColorStops.push_back(std::make_unique<TMarroGradientColorStop>(Color));
    return true;
  }
  G.ColorStops.push_back(std::make_unique<TMarroGradientColorStop>(Color, First));
  if (Group.size() == 3)
    G.ColorStops.push_back(std::make_unique<TMarroGradientColorStop>(Color, Second));
  return true;
}

}  // namespace

bool ParseLinearColorStop(TMarroCssTokenSpan Group, TMarroGradient& G) {
  return ParseColorStopWith<TMarroCssLength>(
      Group, G, [](const TMarroCssToken* Token, TMarroCssLength& Length) {
        return ParseLengthToken(Token, Length, kAnyLength);
      });
}

bool ParseConicColorStop(TMarroCssTokenSpan Group, TMarroGradient& G) {
  return ParseColorStopWith<float>(Group, G, [](const TMarroCssToken* Token, float& Angle) {
    return ParseAngleToken(Token, Angle, true);
  });
}

bool ParseLinearColorHint(TMarroCssTokenSpan Group, TMarroGradient& G) {
  TMarroCssLength Length;
  if (Group.size() != 1 || !ParseLengthToken(Group[0], Length, kAnyLength)) return false;
  G.ColorStops.push_back(TMarroGradientColorStop::CreateHint(Length));
  return true;
}

bool ParseConicColorHint(TMarroCssTokenSpan Group, TMarroGradient& G) {
  float Angle;
  if (Group.size() != 1 || !ParseAngleToken(Group[0], Angle, true)) return false;
  G.ColorStops.push_back(TMarroGradientColorStop::CreateHint(Angle));
  return true;
}

bool ParseLinearStopList(std::span<const TMarroCssTokenSpan> Groups, TMarroGradient& G) {
  return ParseStopList(Groups, G, ParseLinearColorStop, ParseLinearColorHint);
}

bool ParseConicStopList(std::span<const TMarroCssTokenSpan> Groups, TMarroGradient& G) {
  return ParseStopList(Groups, G, ParseConicColorStop, ParseConicColorHint);
}

bool ParseGradient(const TMarroCssToken* Token, std::unique_ptr<TMarroGradient>& Gradient) {
  if (!Token || Token->Kind != ctkFunction || Token->Children.empty()) return false;
  const int32_t Index = ValueIndex(LowerCaseAscii(Token->Value), kGradientFunctions);
  if (Index < 0) return false;
  auto G = std::make_unique<TMarroGradient>(msid_linear_gradient + Index);
  if (!G->IsLinear()) G->SideFlags = gsfCenterX | gsfCenterY;

  // Declared values hold no whitespace; a value from elsewhere may.
  TMarroCssTokenRefs Items;
  for (const auto& Child : Token->Children)
    if (Child->Kind != ctkWhitespace) Items.push_back(Child.get());
  std::vector<TMarroCssTokenSpan> Groups;
  size_t Start = 0;
  for (size_t I = 0; I <= Items.size(); ++I) {
    if (I == Items.size() || Items[I]->Kind == ',') {
      Groups.push_back(TMarroCssTokenSpan(Items).subspan(Start, I - Start));
      Start = I + 1;
    }
  }

  // Without a prelude the first group is the first colour stop.
  const bool HasPrelude = G->IsLinear()   ? ParseLinearPrelude(Groups[0], *G)
                          : G->IsRadial() ? ParseRadialPrelude(Groups[0], *G)
                                          : ParseConicPrelude(Groups[0], *G);
  const std::span<const TMarroCssTokenSpan> Stops =
      std::span<const TMarroCssTokenSpan>(Groups).subspan(HasPrelude ? 1 : 0);
  const bool Parsed = G->IsConic() ? ParseConicStopList(Stops, *G) : ParseLinearStopList(Stops, *G);
  if (!Parsed) return false;
  Gradient = std::move(G);
  return true;
}

std::unique_ptr<TMarroImage> ParseCssImage(const TMarroCssToken* Token) {
  if (!Token) return nullptr;
  auto Image = std::make_unique<TMarroImage>();
  if (Token->Kind == ctkIdent && EqualsLowerAscii(Token->Value, "none")) return Image;
  std::string Url;
  if (ParseUrlToken(Token, Url)) {
    Image->Kind = imkUrl;
    Image->Url = std::move(Url);
    return Image;
  }
  if (ParseGradient(Token, Image->Gradient)) {
    Image->Kind = imkGradient;
    return Image;
  }
  return nullptr;
}

}  // namespace marro
