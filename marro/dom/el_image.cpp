#include "marro/dom/el_image.h"

#include <string>
#include <vector>

#include "base/ascii.h"
#include "marro/base/string_id.h"
#include "marro/css/background.h"
#include "marro/decoders/animated_image.h"
#include "marro/dom/container.h"
#include "marro/layout/render_image.h"

namespace marro {

TMarroElImage::TMarroElImage(TMarroDocument* ADocument) : TMarroHtmlTag(ADocument) {
  // Until the first style computation replaces it.
  Css->Display = mdInlineBlock;
}

TMarroElImage::~TMarroElImage() {
  // The container was handed this element when the animation started, so the animation must end
  // before the element goes.
  StopImageAnimation();
}

void TMarroElImage::ComputeStyles(bool Recurse) {
  TMarroHtmlTag::ComputeStyles(Recurse);
  if (Src.empty()) {
    StopImageAnimation();
    return;
  }
  // Decoded and cached before layout asks for the size.
  if (TMarroContainer* Container = GetContainer()) Container->LoadImage(Src, std::string());
  StartImageAnimation();
}

void TMarroElImage::ParseAttributes() {
  Src = GetAttr("src");
  Alt = GetAttr("alt");
  TMarroHtmlTag::ParseAttributes();
}

void TMarroElImage::DeclareHints() {
  if (HasAttr("width")) SetLengthAttr(msid_width, GetAttr("width"));
  if (HasAttr("height")) SetLengthAttr(msid_height, GetAttr("height"));
  if (HasAttr("hspace")) {
    const std::string Value = GetAttr("hspace");
    SetPxFromIntAttr(msid_margin_left, Value);
    SetPxFromIntAttr(msid_margin_right, Value);
  }
  if (HasAttr("vspace")) {
    const std::string Value = GetAttr("vspace");
    SetPxFromIntAttr(msid_margin_top, Value);
    SetPxFromIntAttr(msid_margin_bottom, Value);
  }
  if (HasAttr("align")) MapAlignAttribute(GetAttr("align"));
}

// The first match wins and ASCII case does not matter: "ABSMIDDLE" declares vertical-align middle.
// An unknown value declares nothing.
void TMarroElImage::MapAlignAttribute(std::string_view Value) {
  struct TAlign {
    const char* Value;
    int32_t PropId;
    const char* Declared;
  };
  static const TAlign kAligns[] = {
      {"left", msid_float, "left"},
      {"right", msid_float, "right"},
      {"top", msid_vertical_align, "top"},
      {"texttop", msid_vertical_align, "text-top"},
      {"middle", msid_vertical_align, "middle"},
      {"absmiddle", msid_vertical_align, "middle"},
      {"center", msid_vertical_align, "middle"},
      {"bottom", msid_vertical_align, "bottom"},
      {"absbottom", msid_vertical_align, "bottom"},
      {"baseline", msid_vertical_align, "baseline"},
  };
  for (const TAlign& Align : kAligns) {
    if (base::SameTextAscii(Value, Align.Value)) {
      DeclaredStyle.AddPropertyText(Align.PropId, Align.Declared, std::string(), false);
      return;
    }
  }
}

// Runs on every style pass, so a cursor already playing the same source is kept and does not
// restart. Frame animations are tried first, then a timed SVG.
void TMarroElImage::StartImageAnimation() {
  if (Src.empty()) {
    StopImageAnimation();
    return;
  }
  if (AnimationCursor && AnimationUrl == Src) return;
  if (AnimationCursor) StopImageAnimation();
  TMarroContainer* Container = GetContainer();
  if (!Container) return;
  const std::string NoBase;
  if (TMarroAnimatedImage* Image = Container->GetAnimatedImage(Src, NoBase)) {
    AnimationCursor = Container->StartAnimation(this, Image);
  } else {
    double BeginSeconds = 0;
    double EndSeconds = 0;
    if (Container->GetSvgAnimation(Src, NoBase, BeginSeconds, EndSeconds))
      AnimationCursor = Container->StartTimedAnimation(this, BeginSeconds, EndSeconds);
  }
  // The URL is recorded only with a cursor; if none was obtained, the next style pass tries again.
  if (AnimationCursor) AnimationUrl = Src;
}

void TMarroElImage::StopImageAnimation() {
  if (!AnimationCursor) return;
  if (TMarroContainer* Container = GetContainer()) Container->StopAnimation(AnimationCursor);
  AnimationCursor = nullptr;
  AnimationUrl.clear();
}

// Fills each line with as many words as fit and reports the number of lines in Count. With room
// for ten equally wide characters, "red fox runs" becomes "red fox" and "runs", Count 2. A single
// word wider than the limit is not split and stands on its own line.
std::string TMarroElImage::WrapAltText(float MaxWidth, int32_t& Count) {
  Count = 1;
  TMarroContainer* Container = GetContainer();
  if (!Container || Container->TextWidth(Alt, Css->Font) <= MaxWidth) return Alt;
  std::vector<std::string_view> Words;
  const std::string_view Text(Alt);
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t End = Text.find(' ', Pos);
    const size_t Stop = End == std::string_view::npos ? Text.size() : End;
    if (Stop > Pos) Words.push_back(Text.substr(Pos, Stop - Pos));
    Pos = Stop + 1;
  }
  std::string Result;
  std::string Line;
  for (std::string_view Word : Words) {
    if (Line.empty()) {
      Line = Word;
      continue;
    }
    std::string Candidate = Line + " " + std::string(Word);
    if (Container->TextWidth(Candidate, Css->Font) <= MaxWidth) {
      Line = std::move(Candidate);
    } else {
      Result += Line + "\n";
      ++Count;
      Line = Word;
    }
  }
  return Result + Line;
}

// A picture with any known dimension reports its own size. Otherwise the alt text is measured as
// one line and then adjusted to the CSS lengths; if both width and height are set, the one-line
// size is returned as it is.
TMarroSizeF TMarroElImage::GetContentSize(float AvailableWidth) {
  TMarroSizeF Size;
  TMarroContainer* Container = GetContainer();
  if (!Container) return Size;
  // An empty source names no picture (not the page's own folder).
  if (!Src.empty()) Container->GetImageSize(Src, std::string(), Size);
  if (Size.Width != 0 || Size.Height != 0 || Alt.empty() || Css->Font == 0) return Size;

  // No picture: the alt text stands in for it.
  const TMarroCssProperties& P = *Css;
  const float LineHeight = P.FontMetrics().Height;
  Size.Width = Container->TextWidth(Alt, P.Font);
  Size.Height = LineHeight;
  const auto Px = [&](const TMarroCssLength& Length, float Base) {
    return Document ? Document->ToPixels(Length, P.FontMetrics(), Base) : Length.Resolve(Base);
  };
  const bool WidthAuto = P.Width().IsPredefined();
  const bool HeightAuto = P.Height().IsPredefined();
  if (WidthAuto && !HeightAuto && P.Height().Units() != cssUnitsPercentage) {
    const float H = Px(P.Height(), 0);
    if (H > 0) Size.Height = H;
  } else if (WidthAuto && HeightAuto && !P.MaxWidth().IsPredefined()) {
    // Alt text 250 wide under a max-width of 100 that wraps into three lines of height 16 gives
    // 100 by 48. The wrapped text itself is not needed here, only its line count.
    const float M = Px(P.MaxWidth(), AvailableWidth);
    if (M > 0 && M < Size.Width) {
      int32_t Count = 1;
      WrapAltText(M, Count);
      Size.Width = M;
      Size.Height = static_cast<float>(Count) * LineHeight;
    }
  } else if (!WidthAuto && HeightAuto) {
    const float W = Px(P.Width(), AvailableWidth);
    if (W > 0) Size.Width = W;
  }
  return Size;
}

void TMarroElImage::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                         TMarroRenderItem* Item) {
  TMarroHtmlTag::Draw(Handle, X, Y, Clip, Item);
  if (!Item) return;
  TMarroPosition Pos = Item->Pos;
  Pos.X += X;
  Pos.Y += Y;
  Pos.SnapToPixels();
  if (Clip && !Pos.Intersects(*Clip)) return;
  // Written as a negated comparison so that a NaN size also stops here.
  if (!(Pos.Width > 0) || !(Pos.Height > 0)) return;
  TMarroContainer* Container = GetContainer();
  if (!Container) return;
  const std::string NoBase;
  TMarroSizeF Size;
  if (!Src.empty()) Container->GetImageSize(Src, NoBase, Size);

  // Alt text is drawn only if both dimensions are missing; a picture that knows just one of them
  // is still painted.
  if (Size.Width <= 0 && Size.Height <= 0) {
    if (Alt.empty() || Css->Font == 0) return;
    Container->SetClip(Pos, TMarroBorderRadii{});
    int32_t Count = 1;
    // The extra pixel keeps text that just fills the box on one line despite small rounding
    // differences.
    const std::string Text = WrapAltText(Item->Pos.Width + 1, Count);
    TMarroPosition Rect = Pos;
    size_t Start = 0;
    // After the last line Start becomes one more than the size, which ends the loop. Each pass
    // moves the rectangle down by one line height.
    while (Start <= Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      Container->DrawText(Handle, std::string_view(Text).substr(Start, End - Start), Css->Font,
                          Css->Color, Rect);
      Rect.Y += Css->FontMetrics().Height;
      Start = End + 1;
    }
    // Pairs with the SetClip above; without it the clip would stay on for whatever is painted
    // next.
    Container->DelClip();
    return;
  }

  TMarroBackgroundLayer Layer;
  InitBackgroundLayer(Layer);
  // Pos is the content box. Growing it by padding and then borders gives the border box, which the
  // corner radii are resolved against, while the picture itself fills only the content box.
  Layer.BorderBox = Pos;
  Layer.BorderBox.Inflate(Item->Padding);
  Layer.BorderBox.Inflate(Item->Borders);
  Layer.ClipBox = Pos;
  Layer.ImageRect = Pos;
  Layer.Repeat = 3;
  Css->Borders().Radii.Resolve(Layer.BorderBox.Width, Layer.BorderBox.Height, Layer.Radii);
  // Both stay 0 without an animation. The cursor is tested for each kind, and a null cursor fails
  // both casts.
  uint64_t Image = 0;
  double Time = 0;
  if (const auto* Frames = dynamic_cast<const TMarroAnimationCursor*>(AnimationCursor))
    Image = Frames->CurrentImage();
  if (const auto* Timed = dynamic_cast<const TMarroTimedAnimationCursor*>(AnimationCursor))
    Time = Timed->ElapsedSeconds();
  Container->DrawBackgroundImage(Handle, Layer, Src, NoBase, Image, Time);
}

std::unique_ptr<TMarroRenderItem> TMarroElImage::CreateRenderItem(TMarroRenderItem* ParentItem) {
  // With display none there is no render item, so the picture takes no part in layout.
  if (Css->Display == mdNone) return nullptr;
  auto Item = std::make_unique<TMarroRenderImage>(this);
  Item->Parent = ParentItem;
  return Item;
}

void TMarroElImage::DumpGetName(std::string& Name) const {
  Name = "img src=\"" + Src + "\"";
}

void TMarroElVideo::ParseAttributes() {
  TMarroElImage::ParseAttributes();
  // Must come after the base call, which overwrites Src. The poster is used only when src is
  // empty.
  if (Src.empty()) Src = GetAttr("poster");
}

void TMarroElVideo::DumpGetName(std::string& Name) const {
  Name = GetTagName();
  if (!Src.empty()) Name += " poster=\"" + Src + "\"";
}

}  // namespace marro
