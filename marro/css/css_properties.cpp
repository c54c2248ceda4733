// The computed record and the length routines every compute step shares.
#include "marro/css/css_properties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marro {

namespace {

// ResolveColorProperty swaps a flagged colour for the record's Color, so two colours with equal
// channels but different flags can paint differently and must not count as equal.
bool SameColor(const TMarroWebColor& A, const TMarroWebColor& B) {
  return A == B && A.IsCurrentColor == B.IsCurrentColor;
}

}  // namespace

// Settle trusts this result to drop one storage in favour of another. A field added to the struct
// has to be added here by hand too, or records that differ only in that field would end up sharing
// one value.
bool TMarroCssTextValues::operator==(const TMarroCssTextValues& Other) const {
  return TextIndent == Other.TextIndent && BorderSpacingX == Other.BorderSpacingX &&
         BorderSpacingY == Other.BorderSpacingY && FontWeight == Other.FontWeight &&
         TextDecorationThickness == Other.TextDecorationThickness &&
         SameColor(TextDecorationColor, Other.TextDecorationColor) &&
         SameColor(TextEmphasisColor, Other.TextEmphasisColor) &&
         TextDecorationLine == Other.TextDecorationLine &&
         TextEmphasisPosition == Other.TextEmphasisPosition && FontFamily == Other.FontFamily &&
         TextEmphasisStyle == Other.TextEmphasisStyle && ListStyleImage == Other.ListStyleImage &&
         ListStyleImageBaseUrl == Other.ListStyleImageBaseUrl && Cursor == Other.Cursor;
}

// Written out for the sake of the outline colour's flag. As with the text values, a field left out
// here would let Settle merge borders that differ.
bool TMarroCssBorderValues::operator==(const TMarroCssBorderValues& Other) const {
  return Borders == Other.Borders && OutlineWidth == Other.OutlineWidth &&
         SameColor(OutlineColor, Other.OutlineColor);
}

// A shared background is let go, not edited, so the other readers keep theirs. When the held one
// is reused it still has its old contents, which is why the caller must overwrite every field. A
// record that reads the default gets a new object, so the static is never written through here.
TMarroBackground& TMarroCssBackground::Refill() {
  if (!Own_ || Own_.use_count() > 1) Own_ = std::make_shared<TMarroBackground>();
  return *Own_;
}

namespace {

struct TDefaultBackground : TMarroBackground {
  TDefaultBackground() {
    Color = TMarroWebColor::Transparent();
    // Each list gets exactly one entry, and both positions start at 0%.
    PositionsX.assign(1, MakeLength(0, cssUnitsPercentage));
    PositionsY.assign(1, MakeLength(0, cssUnitsPercentage));
    Sizes.assign(1, TMarroCssSize::Create(KeywordLength(0), KeywordLength(0)));
    Attachments.assign(1, 0);
    Repeats.assign(1, 0);
    Clips.assign(1, kBackgroundBorderBox);
    Origins.assign(1, kBackgroundPaddingBox);
  }
};

}  // namespace

// Built on the first call and alive until exit, so the pointers get() hands out for records
// without a background stay valid.
const TMarroBackground& TMarroCssBackground::Default() {
  static const TDefaultBackground Value;
  return Value;
}

void TMarroCssTransform::Set(std::string Text) {
  if (Text.empty()) {
    Data_.reset();
    return;
  }
  // A new block is built each time because the old one may be read by other records through the
  // same pointer.
  auto Data = std::make_shared<TData>();
  // Parsing has to come before the move below, which leaves Text without its contents.
  Data->Ops = ParseTransformList(Text);
  Data->Text = std::move(Text);
  Data_ = std::move(Data);
}

const TMarroCssTransform::TData& TMarroCssTransform::Empty() {
  static const TData Value;
  return Value;
}

TMarroCssProperties::TMarroCssProperties() = default;

TMarroCssProperties::~TMarroCssProperties() = default;

void TMarroCssProperties::CopyOffsetsFrom(const TMarroCssProperties& Other) {
  // Leaving early keeps the rare group shared, as MutableRare would otherwise allocate or copy it
  // for nothing.
  if (Offsets() == Other.Offsets()) return;
  MutableRare().Offsets = Other.Offsets();
  // If the offsets were the only difference, the group now equals Other's and the storage just
  // made is given up for that one.
  Rare_.Settle(&Other.Rare_);
}

namespace {

bool SameColorBits(const TMarroWebColor& A, const TMarroWebColor& B) {
  return A.Red == B.Red && A.Green == B.Green && A.Blue == B.Blue && A.Alpha == B.Alpha &&
         A.IsCurrentColor == B.IsCurrentColor;
}

// A none or a URL is the same as its like; a gradient only as itself, as
// the cells of one rule read the gradients parsed for the first of them.
bool SameImages(const std::vector<std::shared_ptr<const TMarroImage>>& A,
                const std::vector<std::shared_ptr<const TMarroImage>>& B) {
  // Lists of different lengths are unequal. Where the two pointers differ both are dereferenced,
  // so the entries must not be null.
  return std::ranges::equal(A, B, [](const auto& X, const auto& Y) {
    return X == Y || (!X->Gradient && !Y->Gradient && X->Kind == Y->Kind && X->Url == Y->Url);
  });
}

}  // namespace

bool TMarroCssBackground::Same(const TMarroCssBackground& Other) const {
  // Also true when both hold none. If only one holds none, get() supplies the default below, so a
  // background filled in with the default values still matches it.
  if (Own_ == Other.Own_) return true;
  const TMarroBackground& A = *get();
  const TMarroBackground& B = *Other.get();
  return SameImages(A.Images, B.Images) && A.BaseUrl == B.BaseUrl &&
         SameColorBits(A.Color, B.Color) &&
         A.Attachments == B.Attachments && A.PositionsX == B.PositionsX &&
         A.PositionsY == B.PositionsY && A.Sizes == B.Sizes && A.Repeats == B.Repeats &&
         A.Clips == B.Clips && A.Origins == B.Origins;
}

bool TMarroCssProperties::SameValues(const TMarroCssProperties& Other) const {
  if (!Background.Same(Other.Background)) return false;
  // The span runs from Position to TextDecorationStyle: 32 one-byte fields, a distance of 31 plus
  // 1, with no padding between them. A new keyword field must be declared between those two to be
  // compared here and copied by CopyValues.
  if (std::memcmp(&Position, &Other.Position, KeywordBytes()) != 0 ||
      !SameColorBits(Color, Other.Color) ||
      Font != Other.Font || LengthContext != Other.LengthContext)
    return false;
  const auto Same = [](const auto& A, const auto& B) {
    // Shared storage, or the initial values on both sides, gives one address and skips the field
    // comparison. It also lets a group holding a NaN equal itself.
    return &A.Get() == &B.Get() || A.Get() == B.Get();
  };
  return Same(Font_, Other.Font_) && Same(Text_, Other.Text_) && Same(Box_, Other.Box_) &&
         Same(Border_, Other.Border_) && Same(Rare_, Other.Rare_);
}

// Must cover the same fields as SameValues. Assigning a group only takes a reference to its
// storage, so no field values are copied for the five groups.
void TMarroCssProperties::CopyValues(const TMarroCssProperties& Other) {
  std::memcpy(&Position, &Other.Position, KeywordBytes());
  Color = Other.Color;
  Font = Other.Font;
  LengthContext = Other.LengthContext;
  Background = Other.Background;
  Font_ = Other.Font_;
  Text_ = Other.Text_;
  Box_ = Other.Box_;
  Border_ = Other.Border_;
  Rare_ = Other.Rare_;
}

// Runs after the last write. A reference obtained from a Mutable call must not be used afterwards,
// since its storage may have been freed or become shared. Without a parent, the initial values and
// the recently settled storages are still tried.
void TMarroCssProperties::SettleGroups(const TMarroCssProperties* Parent) {
  Font_.Settle(Parent ? &Parent->Font_ : nullptr);
  Text_.Settle(Parent ? &Parent->Text_ : nullptr);
  Box_.Settle(Parent ? &Parent->Box_ : nullptr);
  Border_.Settle(Parent ? &Parent->Border_ : nullptr);
  Rare_.Settle(Parent ? &Parent->Rare_ : nullptr);
}

float TMarroCssProperties::GetLineHeight() const {
  const float FontHeight = FontMetrics().Height;
  const float Px = LineHeightPx();
  // A NaN line height falls back to the font's height. Otherwise a height of 18 gives 24 with a
  // line height of 24, and 18 with one of 12.
  if (std::isnan(FontHeight) || std::isnan(Px)) return FontHeight;
  return std::max(FontHeight, Px);
}

int32_t TMarroCssProperties::GetZIndex() const {
  const TMarroCssLength& Z = ZIndex();
  if (Z.IsPredefined()) return 0;
  const double Value = Z.Value();
  // The negative limit stays one above the type's minimum, so that it can
  // always be negated.
  if (Value >= 2147483648.0) return 2147483647;
  if (Value <= -2147483648.0) return -2147483647;
  if (std::isnan(Value)) return 0;
  // The value is in range by now, which the cast needs. In the default rounding mode halves go to
  // the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(Value));
}

void InitLengthContext(const TMarroStyledElement& Element, TMarroLengthContext& Context) {
  Context.Container = Element.GetContainer();
  Context.Media.Clear();
  if (Context.Container) {
    Context.Container->GetMediaFeatures(Context.Media);
    Context.RootFontSize = Context.Container->GetDefaultFontSize();
  } else {
    Context.RootFontSize = 16;
  }
  const TMarroStyledElement* Root = &Element;
  while (const TMarroStyledElement* Parent = Root->GetCssParent()) Root = Parent;
  // The root keeps the host's size because its own font size may be what is being computed. For
  // other elements the root's record must be finished first: with a root size of 20, 1.5rem
  // becomes 30px.
  if (Root != &Element) {
    const TMarroCssProperties* RootCss = Root->GetCss();
    if (RootCss && RootCss->GetFontSize() > 0) Context.RootFontSize = RootCss->GetFontSize();
  }
}

float LengthToPx(const TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                 const TMarroLengthContext& Context) {
  if (Length.IsPredefined()) return 0;
  const double Value = Length.Value();
  const double ViewportWidth = Context.Media.Width;
  const double ViewportHeight = Context.Media.Height;
  double Px;
  switch (Length.Units()) {
    case cssUnitsEm:
      Px = Value * Metrics.FontSize;
      break;
    case cssUnitsEx:
      Px = Value * Metrics.XHeight;
      break;
    case cssUnitsCh:
      Px = Value * Metrics.ChWidth;
      break;
    case cssUnitsRem:
      Px = Value * Context.RootFontSize;
      break;
    case cssUnitsVw:
    // Container units are measured against the viewport, just like their vw, vh, vmin and vmax
    // counterparts. In an 800 by 600 viewport, 50cqmin is 600 * 50 / 100 = 300px.
    case cssUnitsCqw:
    case cssUnitsCqi:
      Px = Value * ViewportWidth / 100;
      break;
    case cssUnitsVh:
    case cssUnitsCqh:
    case cssUnitsCqb:
      Px = Value * ViewportHeight / 100;
      break;
    case cssUnitsVmin:
    case cssUnitsCqmin:
      Px = Value * std::min(ViewportWidth, ViewportHeight) / 100;
      break;
    case cssUnitsVmax:
    case cssUnitsCqmax:
      Px = Value * std::max(ViewportWidth, ViewportHeight) / 100;
      break;
    case cssUnitsIn:
    case cssUnitsCm:
    case cssUnitsMm:
    case cssUnitsPt:
    case cssUnitsPc: {
      float Absolute;
      AbsoluteUnitsToPx(Length.Value(), Length.Units(), Absolute);
      Px = Absolute;
      break;
    }
    default:  // none, percentage, px, fr, calc: the number itself
      Px = Value;
      break;
  }
  // NaN is caught first because clamp would pass it through. Clamping while still in double brings
  // infinities and huge products into range before the narrowing to float.
  if (std::isnan(Px)) return 0;
  return ClampCssValue(static_cast<float>(std::clamp(Px, -1e7, 1e7)));
}

void NormalizeLength(TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                     const TMarroLengthContext& Context) {
  if (Length.IsPredefined()) return;
  switch (Length.Units()) {
    case cssUnitsPx: {
      const float Value = Length.Value();
      if (std::isnan(Value) || std::fabs(Value) > 10000000.0f)
        Length.Init(ClampCssValue(Value), cssUnitsPx);
      return;
    }
    case cssUnitsNone:
    case cssUnitsPercentage:
    case cssUnitsFr:
    case cssUnitsCalc:
      return;
    default:
      // The result is tagged px, so normalizing the same length again leaves it as it is.
      Length.Init(LengthToPx(Length, Metrics, Context), cssUnitsPx);
      return;
  }
}

void BorderWidthToPx(const TMarroCssProperties& Properties, TMarroCssLength& Length,
                     const TMarroStyledElement& Element) {
  if (Length.IsPredefined() || Length.Units() == cssUnitsPercentage) return;
  float X;
  // While Compute runs its context is reused. Outside it, one is built for this call, which walks
  // up to the root element.
  if (Properties.LengthContext) {
    X = LengthToPx(Length, Properties.FontMetrics(), *Properties.LengthContext);
  } else {
    TMarroLengthContext Context;
    InitLengthContext(Element, Context);
    X = LengthToPx(Length, Properties.FontMetrics(), Context);
  }
  // A hairline still shows; anything wider is cut to whole pixels.
  X = X > 0 && X < 1 ? 1.0f : std::floor(X);
  // With a 16px font, 0.1em is 1.6 and becomes 1px, while 0.05em is 0.8 and is raised to 1px. Zero
  // stays 0, and a second call changes nothing.
  Length.Init(X, cssUnitsPx);
}

// Old items are replaced, and an empty Source empties Dest. Source must not view Dest's own
// storage, which assign does not allow; the same holds for the two copies below.
void CopyIntegerList(std::span<const int32_t> Source, std::vector<int32_t>& Dest) {
  Dest.assign(Source.begin(), Source.end());
}

void CopyLengthList(std::span<const TMarroCssLength> Source, std::vector<TMarroCssLength>& Dest) {
  Dest.assign(Source.begin(), Source.end());
}

void CopySizeList(std::span<const TMarroCssSize> Source, std::vector<TMarroCssSize>& Dest) {
  Dest.assign(Source.begin(), Source.end());
}

}  // namespace marro
