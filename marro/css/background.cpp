// Backgrounds: the compute step, the layer queries, the layer geometry and
// the hand-over to the host.
#include "marro/css/background.h"

#include <algorithm>

#include "marro/base/string_id.h"
#include "marro/css/css_properties.h"
#include "marro/css/css_properties_internal.h"

namespace marro {
namespace {

// background-size keyword indexes.
constexpr int32_t kSizeCover = 1;
// Index 0 is auto; it has no constant and is the default case in GetLayer.
constexpr int32_t kSizeContain = 2;

// Repeats a short list over the layers, as CSS asks: with two entries, layer 3 gets entry 3 % 2 =
// 1. An empty list gives null and leaves the default to the caller. Index must not be negative,
// since the cast would turn it into a huge number. The pointer is into List and lasts only while
// List is unchanged.
template <class T>
const T* ItemFor(const std::vector<T>& List, int32_t Index) {
  if (List.empty()) return nullptr;
  return &List[static_cast<size_t>(Index) % List.size()];
}

// The images of the last background-image computed on this thread, with
// what they were computed from: the declared tokens (held, so that their
// address stays theirs) and what the lengths of the gradients are
// normalised against.
struct TLastImages {
  TMarroPropertyValue Declared;
  TMarroFontMetrics Metrics;
  float RootFontSize = 0;
  TMarroMediaValues Media;
  std::vector<std::shared_ptr<const TMarroImage>> Images;
};

// One record per thread, so no lock is needed. It remembers a single declaration; computing a
// different one replaces it.
TLastImages& LastImages() {
  thread_local TLastImages Last;
  return Last;
}

// Decides whether normalised gradient lengths may be reused, so a media value that can change a
// length has to be compared here, or images computed for the old value would be kept.
bool SameMediaValues(const TMarroMediaValues& A, const TMarroMediaValues& B) {
  return A.MediaType == B.MediaType && A.Width == B.Width && A.Height == B.Height &&
         A.DeviceWidth == B.DeviceWidth && A.DeviceHeight == B.DeviceHeight &&
         A.Color == B.Color && A.ColorIndex == B.ColorIndex && A.Monochrome == B.Monochrome &&
         A.Resolution == B.Resolution && A.ColorScheme == B.ColorScheme;
}

int32_t IntegerFor(const std::vector<int32_t>& List, int32_t Index, int32_t Default) {
  const int32_t* Item = ItemFor(List, Index);
  return Item ? *Item : Default;
}

// Null stands for no style as well as for a value of another kind, such as inherit; the caller
// then uses its default.
const TMarroPropertyValue* DeclaredIntegerList(const TMarroStyle* Style, int32_t Id) {
  if (!Style) return nullptr;
  const TMarroPropertyValue& V = Style->GetProperty(Id);
  return V.Kind == pvkIntegerList ? &V : nullptr;
}

}  // namespace

// Clears a record the caller may be reusing, so that nothing from the layer before shows through
// in fields GetLayer does not set.
void InitBackgroundLayer(TMarroBackgroundLayer& Layer) {
  Layer = TMarroBackgroundLayer();
}

// ---------------------------------------------------------------------------
// The compute step

void TMarroCssProperties::ComputeBackground(const TMarroStyledElement& Element,
                                            TMarroStyleDocument* /*Document*/) {
  TMarroLengthContext Fresh;
  const TMarroLengthContext& C = ContextFor(*this, Element, Fresh);
  const TMarroStyle* Style = Element.GetDeclaredStyle();
  static const TMarroPropertyValue kNothing;
  // Returns a reference, so the fallback is a static value; a local one would be gone before the
  // caller reads it.
  const auto Declared = [&](int32_t Id) -> const TMarroPropertyValue& {
    return Style ? Style->GetProperty(Id) : kNothing;
  };
  // Without a declared background property the result is the default
  // record, which needs no storage of its own.
  static constexpr int32_t kBackgroundIds[] = {
      msid_background_color,      msid_background_position_x, msid_background_position_y,
      msid_background_size,       msid_background_attachment, msid_background_repeat,
      msid_background_clip,       msid_background_origin,     msid_background_image,
      msid_background_image_baseurl};
  // Inherit counts as declared too. A property read below but absent from this list would be
  // ignored when it is the only one declared.
  if (std::none_of(std::begin(kBackgroundIds), std::end(kBackgroundIds),
                   [&](int32_t Id) { return Declared(Id).Kind != pvkNone; })) {
    Background.Reset();
    return;
  }
  // From here each property is written whether it is declared or not, so the record holds the CSS
  // defaults where the style says nothing.
  TMarroBackground& B = Background.Refill();

  const TMarroPropertyValue& ColorValue = Declared(msid_background_color);
  if (ColorValue.Kind == pvkColor) {
    // Currentcolor is replaced by the element's own Color, which therefore has to be computed
    // before the background. A child that inherits gets the resolved colour, not the keyword.
    B.Color = ColorValue.Color.IsCurrentColor ? Color : ColorValue.Color;
  } else if (ColorValue.Kind == pvkInherit) {
    const TMarroStyledElement* Parent = Element.GetCssParent();
    const TMarroCssProperties* ParentCss = Parent ? Parent->GetCss() : nullptr;
    // Reads the parent's computed background, so parents have to be computed before their
    // children. Without a parent the colour is transparent.
    B.Color = ParentCss ? ParentCss->Background->Color : TMarroWebColor::Transparent();
  } else {
    B.Color = TMarroWebColor::Transparent();
  }

  // Anything but a length list, inherit included, becomes a single 0%. One entry is enough,
  // because ItemFor repeats it for all layers.
  const auto Positions = [&](int32_t Id, std::vector<TMarroCssLength>& List) {
    const TMarroPropertyValue& V = Declared(Id);
    if (V.Kind == pvkLengthList) {
      CopyLengthList(V.LengthList(), List);
    } else {
      List.assign(1, MakeLength(0, cssUnitsPercentage));
    }
  };
  Positions(msid_background_position_x, B.PositionsX);
  Positions(msid_background_position_y, B.PositionsY);

  const TMarroPropertyValue& SizeValue = Declared(msid_background_size);
  if (SizeValue.Kind == pvkSizeList) {
    CopySizeList(SizeValue.SizeList(), B.Sizes);
  } else {
    B.Sizes.assign(1, TMarroCssSize::Create(KeywordLength(0), KeywordLength(0)));
  }

  const TMarroFontMetrics& Metrics = FontMetrics();
  // Settles what depends on the font, root font or media while these are at hand. GetLayer later
  // resolves the lengths with nothing but a box size.
  for (TMarroCssLength& L : B.PositionsX) NormalizeLength(L, Metrics, C);
  for (TMarroCssLength& L : B.PositionsY) NormalizeLength(L, Metrics, C);
  for (TMarroCssSize& Size : B.Sizes) {
    NormalizeLength(Size.Width, Metrics, C);
    NormalizeLength(Size.Height, Metrics, C);
  }

  const auto Keywords = [&](int32_t Id, std::vector<int32_t>& List, int32_t Default) {
    if (const TMarroPropertyValue* Source = DeclaredIntegerList(Style, Id)) {
      CopyIntegerList(Source->IntList(), List);
    } else {
      List.assign(1, Default);
    }
  };
  Keywords(msid_background_attachment, B.Attachments, 0);
  Keywords(msid_background_repeat, B.Repeats, 0);
  // The clip and origin defaults differ: an image is placed from the padding box but painted out
  // under the border as well.
  Keywords(msid_background_clip, B.Clips, kBackgroundBorderBox);
  Keywords(msid_background_origin, B.Origins, kBackgroundPaddingBox);

  // Has to be set before the loading loop at the end, which passes it along with each URL.
  B.BaseUrl = Element.GetStringProperty(
      msid_background_image_baseurl, false, std::string(),
      [](const TMarroCssProperties& P) -> const std::string& { return P.Background->BaseUrl; });

  B.Images.clear();
  const TMarroPropertyValue& ImageValue = Declared(msid_background_image);
  if (ImageValue.Kind == pvkTokens) {
    const TMarroCssTokenList& Tokens = ImageValue.Tokens();
    TLastImages& Last = LastImages();
    // Compares the token list by address, not by content. Elements that share a declaration match;
    // equal text held in another list does not and is simply parsed again. The other conditions
    // cover what the gradient lengths were normalised against.
    if (Last.Declared.Kind == pvkTokens && &Last.Declared.Tokens() == &Tokens &&
        Last.Metrics == Metrics && Last.RootFontSize == C.RootFontSize &&
        SameMediaValues(Last.Media, C.Media)) {
      // Copies the pointers only, so several elements share the same images and none of them may
      // change one.
      B.Images = Last.Images;
    } else {
      B.Images.reserve(Tokens.size());
      for (const auto& Token : Tokens) {
        std::unique_ptr<TMarroImage> Image = ParseCssImage(Token.get());
        // A token that gives no image is left out, so layer indexes count the images kept, not the
        // tokens.
        if (!Image) continue;
        if (Image->Kind == imkGradient && Image->Gradient) {
          TMarroGradient& G = *Image->Gradient;
          // The lengths are changed here while the image still has one owner; once in Images it is
          // const and may be shared.
          for (TMarroCssLength* L : {&G.PositionX, &G.PositionY, &G.RadiusX, &G.RadiusY})
            NormalizeLength(*L, Metrics, C);
          for (const auto& Stop : G.ColorStops)
            if (Stop->HasLength) NormalizeLength(Stop->Length, Metrics, C);
        }
        B.Images.push_back(std::move(Image));
      }
      // Shares the declared tokens instead of cloning them; the address check above could not
      // match a clone.
      TMarroPropertyValue::SharedCopy(ImageValue, Last.Declared);
      Last.Metrics = Metrics;
      Last.RootFontSize = C.RootFontSize;
      Last.Media = C.Media;
      Last.Images = B.Images;
    }
  }

  // Runs for reused images as well, so this element's container is asked for them even when
  // nothing was parsed. Gradients have nothing to load.
  for (const std::shared_ptr<const TMarroImage>& Image : B.Images) {
    if (Image->Kind == imkUrl && !Image->Url.empty() && C.Container)
      C.Container->LoadImage(Image->Url, B.BaseUrl);
  }
}

// ---------------------------------------------------------------------------
// Layer queries

bool TMarroBackground::IsEmpty() const {
  // Any opacity in the colour is enough to be not empty. With no images, all_of is true, so a
  // transparent colour alone counts as empty.
  if (Color.Alpha != 0) return false;
  return std::all_of(Images.begin(), Images.end(),
                     [](const std::shared_ptr<const TMarroImage>& Image) { return Image->IsEmpty(); });
}

// Images come first and the colour, if there is one, is the last layer. Two images on red give
// three layers: 0 and 1 are the images, 2 is the colour. On a transparent colour the count is two.
int32_t TMarroBackground::GetLayerCount() const {
  const int32_t Count = static_cast<int32_t>(Images.size());
  return TMarroWebColor::Equal(Color, TMarroWebColor::Transparent()) ? Count : Count + 1;
}

// The index just past the images gives blkColor even if the colour is transparent, so a caller
// that wants only real layers has to stay below GetLayerCount.
int32_t TMarroBackground::GetLayerKind(int32_t Index) const {
  const int32_t ImageCount = static_cast<int32_t>(Images.size());
  if (Index < 0 || Index >= ImageCount) return Index == ImageCount ? blkColor : blkNothing;
  const TMarroImage& Image = *Images[static_cast<size_t>(Index)];
  switch (Image.Kind) {
    case imkUrl:
      return blkImage;
    case imkGradient:
      if (!Image.Gradient) return blkNothing;
      if (Image.Gradient->IsLinear()) return blkLinearGradient;
      if (Image.Gradient->IsRadial()) return blkRadialGradient;
      if (Image.Gradient->IsConic()) return blkConicGradient;
      return blkNothing;
    default:
      return blkNothing;
  }
}

// Hands the caller a new record of its own; null means that the layer is not a URL image. All
// layers share one BaseUrl.
std::unique_ptr<TMarroBackgroundImage> TMarroBackground::GetImageLayer(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(Images.size())) return nullptr;
  const TMarroImage& Image = *Images[static_cast<size_t>(Index)];
  if (Image.Kind != imkUrl) return nullptr;
  auto Layer = std::make_unique<TMarroBackgroundImage>();
  Layer->Url = Image.Url;
  Layer->BaseUrl = BaseUrl;
  return Layer;
}

std::unique_ptr<TMarroBackgroundColor> TMarroBackground::GetColorLayer(int32_t Index) const {
  if (Index != static_cast<int32_t>(Images.size())) return nullptr;
  auto Layer = std::make_unique<TMarroBackgroundColor>();
  Layer->Color = Color;
  return Layer;
}

// The pointer still belongs to Images and must not outlive its entry there.
const TMarroGradient* TMarroBackground::GradientAt(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(Images.size())) return nullptr;
  const TMarroImage& Image = *Images[static_cast<size_t>(Index)];
  return Image.Kind == imkGradient ? Image.Gradient.get() : nullptr;
}

// ---------------------------------------------------------------------------
// Layer geometry

bool TMarroBackground::GetLayer(int32_t Index, const TMarroPosition& ContentBox,
                                const TMarroStyledElement& Element, const TMarroBackgroundBox& Box,
                                TMarroBackgroundLayer& Layer,
                                const TMarroPosition* Viewport) const {
  // A bad index returns before Layer is touched, so the caller's record keeps its old content.
  if (Index < 0 || Index >= GetLayerCount()) return false;
  InitBackgroundLayer(Layer);

  // The boxes grow outwards from the content box. With 10 of padding and 2 of border on each side,
  // content of 100 by 50 gives a padding box of 120 by 70 and a border box of 124 by 74.
  TMarroPosition PaddingBox = ContentBox;
  PaddingBox.Inflate(Box.Padding);
  TMarroPosition BorderBox = PaddingBox;
  BorderBox.Inflate(Box.Borders);
  // Radii are resolved against the border box whatever the clip is; without computed properties
  // they stay at their initial values.
  if (const TMarroCssProperties* Css = Element.GetCss())
    Css->Borders().Radii.Resolve(BorderBox.Width, BorderBox.Height, Layer.Radii);
  Layer.BorderBox = BorderBox;
  Layer.IsRoot = Element.IsRoot();

  const int32_t ImageCount = static_cast<int32_t>(Images.size());
  int32_t ClipValue;
  // With three images the colour has index 3 and takes the clip of layer 2; with none it takes the
  // first clip.
  if (Index == ImageCount) {
    // The colour is clipped like the last image layer, the bottom one.
    ClipValue = IntegerFor(Clips, ImageCount > 0 ? Index - 1 : 0, kBackgroundBorderBox);
    Layer.ClipBox = ClipValue == kBackgroundPaddingBox   ? PaddingBox
                    : ClipValue == kBackgroundContentBox ? ContentBox
                                                         : BorderBox;
    // A colour layer leaves here with ImageRect still at its initial value; only ClipBox says
    // where to paint.
    return true;
  }

  Layer.Attachment = static_cast<uint8_t>(IntegerFor(Attachments, Index, 0));
  Layer.Repeat = static_cast<uint8_t>(IntegerFor(Repeats, Index, 0));
  ClipValue = IntegerFor(Clips, Index, kBackgroundBorderBox);
  const int32_t OriginValue = IntegerFor(Origins, Index, kBackgroundPaddingBox);
  // Size, X and Y are local copies, so the fallback to contain below does not alter the stored
  // lists.
  TMarroCssSize Size = TMarroCssSize::Create(KeywordLength(0), KeywordLength(0));
  if (const TMarroCssSize* Item = ItemFor(Sizes, Index)) Size = *Item;
  TMarroCssLength X = MakeLength(0, cssUnitsPercentage), Y = X;
  if (const TMarroCssLength* Item = ItemFor(PositionsX, Index)) X = *Item;
  if (const TMarroCssLength* Item = ItemFor(PositionsY, Index)) Y = *Item;

  Layer.ImageRect = OriginValue == kBackgroundBorderBox    ? BorderBox
                    : OriginValue == kBackgroundContentBox ? ContentBox
                                                           : PaddingBox;
  // Only the root is placed against the viewport, and only if the caller passes one. ClipBox still
  // follows the element's own boxes.
  if (Layer.Attachment == 1 && Layer.IsRoot && Viewport) Layer.ImageRect = *Viewport;
  Layer.ClipBox = ClipValue == kBackgroundPaddingBox   ? PaddingBox
                  : ClipValue == kBackgroundContentBox ? ContentBox
                                                       : BorderBox;

  const float OW = Layer.ImageRect.Width;
  const float OH = Layer.ImageRect.Height;
  // The tile starts as large as the origin box and keeps that size where nothing below changes it.
  float TW = OW, TH = OH;
  const TMarroImage& Image = *Images[static_cast<size_t>(Index)];
  if (Image.Kind == imkUrl) {
    TMarroSizeF Intrinsic;
    bool HasRatio = false;
    float Ratio = 0;
    if (TMarroStyleHost* Host = Element.GetContainer())
      Host->GetImageSizeAndRatio(Image.Url, BaseUrl, Intrinsic, HasRatio, Ratio);
    float IW = Intrinsic.Width, IH = Intrinsic.Height;
    // An image known only by its ratio fills the origin box as contain
    // does; one with a size of its own keeps that size.
    if (HasRatio && Ratio > 0 && Size.Width.IsPredefined() && Size.Width.PredefIndex() == 0 &&
        Size.Height.IsPredefined() && Size.Height.PredefIndex() == 0 && !(IW > 0 && IH > 0)) {
      // Contain needs proportions only, so the ratio over 1 serves as a size. A ratio of 2 in a
      // 200 by 200 origin box gives RH = 0.5 and a tile of 200 by 100.
      Size.Width.SetPredefined(kSizeContain);
      IW = Ratio;
      IH = 1;
    }
    // Both sides have to be positive, as each is a divisor in the next line.
    if (IW > 0 && IH > 0) {
      const float RW = IW / IH, RH = IH / IW;
      if (Size.Width.IsPredefined()) {
        switch (Size.Width.PredefIndex()) {
          case kSizeCover:
            // Takes the larger scale, so the box is filled and the image may stick out. A 100 by
            // 50 image in a 300 by 100 box has RH * OW = 150, more than 100, so the tile becomes
            // 300 by 150.
            if (OH > RH * OW) {
              TH = OH;
              TW = RW * OH;
            } else {
              TW = OW;
              TH = RH * OW;
            }
            break;
          case kSizeContain:
            // Takes the smaller scale, so the whole image fits. For the same 300 by 100 box and
            // 100 by 50 image, the tile is 200 by 100.
            if (OH >= RH * OW) {
              TW = OW;
              TH = RH * OW;
            } else {
              TH = OH;
              TW = RW * OH;
            }
            break;
          default:  // auto
            // Auto width with a given height follows the image's ratio; with both auto the image
            // keeps its own size.
            if (!Size.Height.IsPredefined()) {
              TH = Size.Height.Resolve(OH);
              TW = RW * TH;
            } else {
              TW = IW;
              TH = IH;
            }
            break;
        }
      } else {
        TW = Size.Width.Resolve(OW);
        // Auto height follows the width just found: 50% of 300 gives 150, and a 100 by 50 image
        // then gets a height of 75.
        TH = Size.Height.IsPredefined() ? RH * TW : Size.Height.Resolve(OH);
      }
    }
  } else {
    // Images that are not URLs have no ratio to keep, so each side is resolved by itself and a
    // keyword leaves it at the origin box's size.
    if (!Size.Width.IsPredefined()) TW = Size.Width.Resolve(OW);
    if (!Size.Height.IsPredefined()) TH = Size.Height.Resolve(OH);
  }

  // Until here ImageRect was the origin box; now it becomes the tile. A percentage applies to the
  // space left over: 50% with a 200 wide tile in a 300 wide box moves it by 50, and a 400 wide
  // tile by -50.
  Layer.ImageRect.Init(Layer.ImageRect.X + X.Resolve(OW - TW),
                       Layer.ImageRect.Y + Y.Resolve(OH - TH), TW, TH);
  return true;
}

// ---------------------------------------------------------------------------
// Drawing

void TMarroBackground::DrawLayer(int32_t Index, TMarroPaintHandle Handle,
                                 const TMarroBackgroundLayer& Layer, TMarroStyleHost& Container,
                                 const TMarroWebColor& CurrentColor) const {
  // Layer has to be the one GetLayer filled for this same Index, as the kind is looked up again
  // here and not stored in it.
  const int32_t Kind = GetLayerKind(Index);
  // The colour goes before the size check below, because its ImageRect was never filled and would
  // fail that check.
  if (Kind == blkColor) {
    if (std::unique_ptr<TMarroBackgroundColor> ColorLayer = GetColorLayer(Index))
      Container.DrawSolidColor(Handle, Layer, ColorLayer->Color);
    return;
  }
  // Written as a negated test so that a NaN size is turned away along with zero and negative ones.
  if (Kind == blkNothing || !(Layer.ImageRect.Width > 0 && Layer.ImageRect.Height > 0)) return;
  switch (Kind) {
    case blkImage:
      if (std::unique_ptr<TMarroBackgroundImage> ImageLayer = GetImageLayer(Index))
        Container.DrawBackgroundImage(Handle, Layer, ImageLayer->Url, ImageLayer->BaseUrl, 0, 0);
      break;
    case blkLinearGradient:
      // Gradients are shared between elements and the reuse check does not compare their colours,
      // so the current colour is supplied only at drawing time. A null gradient draws nothing.
      if (auto Gradient = CreateLinearGradientLayer(Index, Layer, CurrentColor))
        Container.DrawLinearGradient(Handle, Layer, *Gradient);
      break;
    case blkRadialGradient:
      if (auto Gradient = CreateRadialGradientLayer(Index, Layer, CurrentColor))
        Container.DrawRadialGradient(Handle, Layer, *Gradient);
      break;
    case blkConicGradient:
      if (auto Gradient = CreateConicGradientLayer(Index, Layer, CurrentColor))
        Container.DrawConicGradient(Handle, Layer, *Gradient);
      break;
    default:
      break;
  }
}

}  // namespace marro
