// What an element paints for its own box: background layers, borders,
// outline, the text decorations of inline boxes and the list-item marker
// (CSS 2.1 Appendix E, steps 2, 4 and 7 of painting a box; CSS Lists 3 for
// the marker box). Text runs and replaced elements paint their content in
// their own Draw and come here for their box.
#include <algorithm>
#include <string>
#include <vector>

#include "marro/base/borders.h"
#include "marro/css/background.h"
#include "marro/dom/container.h"
#include "marro/dom/html_tag.h"
#include "marro/dom/list_marker.h"
#include "marro/layout/render_item.h"
#include "marro/layout/render_table.h"

namespace marro {

namespace {

TMarroPosition ContentBoxAt(const TMarroRenderItem& Item, float X, float Y) {
  TMarroPosition Box = Item.Pos;
  Box.X += X;
  Box.Y += Y;
  return Box;
}

bool ClipsOverflow(const TMarroCssProperties& Css) {
  return Css.Overflow != 0 || Css.OverflowX != 0;
}

// Top and bottom insets of a table box whose captions lie outside the area
// its background covers.
void BackgroundInsets(const TMarroRenderItem& Item, float& Top, float& Bottom) {
  Top = 0;
  Bottom = 0;
  if (const auto* Table = dynamic_cast<const TMarroRenderTable*>(&Item)) {
    Top = Table->GetBackgroundTopInset();
    Bottom = Table->GetBackgroundBottomInset();
  }
}

// The underline, overline and line-through of a box's decoration, between
// X1 and X2 of the content box Box.
struct TDecorationPainter {
  TMarroContainer& Container;
  TMarroPaintHandle Handle;
  const TMarroCssProperties& Css;
  TMarroWebColor Color;
  TMarroPosition Box;

  void Lines(float X1, float X2) const {
    if (!(X1 < X2)) return;
    const TMarroFontMetrics& M = Css.FontMetrics();
    const auto Line = [&](float LineY) {
      Container.DrawLine(Handle, X1, LineY, X2, LineY, Color, 1, Css.TextDecorationStyle);
    };
    if (Css.TextDecorationLine() & 1) Line(Box.Y + M.Ascent + 2);
    if (Css.TextDecorationLine() & 2) Line(Box.Y);
    if (Css.TextDecorationLine() & 4) Line(Box.Y + M.Ascent - M.XHeight * 0.5f);
  }

  static TMarroPosition BoxOf(const TMarroRenderItem& Item, float X, float Y) {
    TMarroPosition R = ContentBoxAt(Item, X, Y);
    R.Inflate(Item.Padding);
    R.Inflate(Item.Borders);
    return R;
  }

  // Walks the children of Parent, leaving a gap under every replaced box;
  // Start is where the current run of lines began.
  void Walk(const TMarroRenderItem& Parent, float X, float Y, float& Start) const {
    const auto& Children = Parent.Children;
    for (size_t I = 0; I < Children.size(); ++I) {
      const TMarroRenderItem& K = *Children[I];
      if (K.Skip || !K.Element) continue;
      const TMarroCssProperties* KCss = K.Element->GetCss();
      if (KCss && KCss->Display == mdInline && !K.Element->IsText() && !K.Element->IsReplaced()) {
        Walk(K, X + K.Pos.X, Y + K.Pos.Y, Start);
        continue;
      }
      const TMarroPosition R = BoxOf(K, X, Y);
      if (R.Right() <= Box.X || R.X >= Box.Right() || R.Bottom() <= Box.Y || R.Y >= Box.Bottom())
        continue;
      if (!K.Element->IsReplaced()) continue;
      Lines(Start, R.X);
      Start = Box.Right();
      for (size_t J = I + 1; J < Children.size(); ++J) {
        const TMarroRenderItem& Next = *Children[J];
        if (Next.Skip || !Next.Element) continue;
        const TMarroPosition N = BoxOf(Next, X, Y);
        // A box on the same line: it overlaps the replaced box vertically.
        if (N.Bottom() <= R.Y || N.Y >= R.Bottom()) continue;
        Start = N.X > R.Right() ? N.X : R.Right();
        break;
      }
    }
  }
};

}  // namespace

void TMarroHtmlTag::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                         TMarroRenderItem* Item) {
  DrawBackground(Handle, X, Y, Clip, Item);
  if (!Item) return;
  const TMarroCssProperties& P = *Css;
  if (P.Display != mdListItem) return;
  if (P.ListStyleType == mlsNone && P.ListStyleImage().empty()) return;
  TMarroContainer* Container = GetContainer();
  if (!Container) return;
  const TMarroPosition Content = ContentBoxAt(*Item, X, Y);
  // An outside marker lies beyond the content box: overflow clipping hides it.
  const bool Clipped = ClipsOverflow(P);
  if (Clipped) {
    TMarroPosition Border = Content;
    Border.Inflate(Item->Padding);
    Border.Inflate(Item->Borders);
    TMarroBorderRadii Radii;
    P.Borders().Radii.Resolve(Border.Width, Border.Height, Radii);
    Radii.Shrink(Item->Borders);
    Radii.Shrink(Item->Padding);
    Container->SetClip(Content, Radii);
  }
  PaintListMarker(Handle, Content, Item);
  if (Clipped) Container->DelClip();
}

void TMarroHtmlTag::DrawBackground(TMarroPaintHandle Handle, float X, float Y,
                                   const TMarroPosition* Clip, TMarroRenderItem* Item) {
  if (!Item) return;
  TMarroContainer* Container = GetContainer();
  if (!Container) return;
  if (Css->Display == mdInline || Css->Display == mdTableRow) {
    DrawInlineBackground(Handle, X, Y, Clip, *Item, *Container);
    return;
  }
  const TMarroCssProperties& P = *Css;
  TMarroPosition Content = ContentBoxAt(*Item, X, Y);
  TMarroPosition Border = Content;
  Border.Inflate(Item->Padding);
  Border.Inflate(Item->Borders);
  if (Clip && !Border.Intersects(*Clip) && !IsRoot()) return;

  float TopInset = 0;
  float BottomInset = 0;
  BackgroundInsets(*Item, TopInset, BottomInset);
  for (TMarroPosition* Box : {&Content, &Border}) {
    Box->Y += TopInset;
    Box->Height -= TopInset + BottomInset;
  }

  if (const TMarroBackground* Background = GetBackground(false)) {
    TMarroPosition Viewport;
    Container->GetViewport(Viewport);
    const TMarroBackgroundBox Box{Item->Padding, Item->Borders};
    for (int32_t Index = Background->GetLayerCount() - 1; Index >= 0; --Index) {
      TMarroBackgroundLayer Layer;
      if (!Background->GetLayer(Index, Content, *this, Box, Layer, IsRoot() ? &Viewport : nullptr))
        continue;
      // The root's background covers everything being repainted.
      if (IsRoot() && Clip) {
        Layer.BorderBox = *Clip;
        Layer.ClipBox = *Clip;
      }
      Layer.BorderBox.SnapToPixels();
      Layer.ClipBox.SnapToPixels();
      Layer.ImageRect.SnapToPixels();
      // A tile that fits the painted area but hangs over its far edge is
      // pulled back inside.
      TMarroPosition& Origin = Layer.ImageRect;
      const TMarroPosition& Area = Layer.ClipBox;
      if (Area.Width >= Origin.Width && Origin.Right() > Area.Right())
        Origin.X = Area.Right() - Origin.Width;
      if (Area.Height >= Origin.Height && Origin.Bottom() > Area.Bottom())
        Origin.Y = Area.Bottom() - Origin.Height;
      Background->DrawLayer(Index, Handle, Layer, *Container, P.Color);
    }
  }

  if (P.Borders().HasWidth()) {
    Border.SnapToPixels();
    TMarroBorders Borders;
    Borders.FromCss(P.Borders());
    P.Borders().Radii.Resolve(Border.Width, Border.Height, Borders.Radii);
    Container->DrawBorders(Handle, Borders, Border, IsRoot());
  }

  // CSS Basic UI 3 §5.1: the outline follows the border box's corners, its
  // radii grown by its width.
  if (P.OutlineStyle != mbsNone && P.OutlineStyle != mbsHidden && P.OutlineWidth() > 0) {
    const float W = P.OutlineWidth();
    TMarroBorders Outline;
    Outline.InitUniform(W, P.OutlineStyle, P.OutlineColor());
    TMarroPosition Rect = Border;
    P.Borders().Radii.Resolve(Rect.Width, Rect.Height, Outline.Radii);
    const TMarroMargins Grow{W, W, W, W};
    if (Outline.Radii.IsRounded()) Outline.Radii.Grow(Grow);
    Rect.Inflate(Grow);
    Rect.SnapToPixels();
    Container->DrawBorders(Handle, Outline, Rect, false);
  }
}

void TMarroHtmlTag::DrawInlineBackground(TMarroPaintHandle Handle, float X, float Y,
                                         const TMarroPosition* Clip, TMarroRenderItem& Item,
                                         TMarroContainer& Container) {
  const TMarroCssProperties& P = *Css;
  const TMarroBackground* Background = GetBackground(false);
  std::vector<TMarroPosition> Fragments;
  Item.GetInlineBoxes(Fragments);
  const bool HasText = std::any_of(Children.begin(), Children.end(), [](TMarroElement* Child) {
    return !Child->IsReplaced() && !Child->IsSpace();
  });
  const TMarroBackgroundBox Box{Item.Padding, Item.Borders};

  for (size_t I = 0; I < Fragments.size(); ++I) {
    const bool First = I == 0;
    const bool Last = I + 1 == Fragments.size();
    TMarroPosition FragmentBorder = Fragments[I];
    FragmentBorder.X += X;
    FragmentBorder.Y += Y;
    FragmentBorder.Deflate(Item.Margins);
    if (Clip && !FragmentBorder.Intersects(*Clip)) continue;
    TMarroPosition FragmentContent = FragmentBorder;
    FragmentContent.Deflate(Item.Borders);
    FragmentContent.Deflate(Item.Padding);

    // The box decoration is sliced where the lines break it (CSS
    // Fragmentation 3 §5.4, box-decoration-break: slice).
    TMarroBorders Slice;
    Slice.FromCss(P.Borders());
    P.Borders().Radii.Resolve(FragmentBorder.Width, FragmentBorder.Height, Slice.Radii);
    if (!First) {
      Slice.Left.Clear();
      Slice.Radii.TopLeftX = Slice.Radii.TopLeftY = 0;
      Slice.Radii.BottomLeftX = Slice.Radii.BottomLeftY = 0;
    }
    if (!Last) {
      Slice.Right.Clear();
      Slice.Radii.TopRightX = Slice.Radii.TopRightY = 0;
      Slice.Radii.BottomRightX = Slice.Radii.BottomRightY = 0;
    }

    if (Background) {
      for (int32_t Index = Background->GetLayerCount() - 1; Index >= 0; --Index) {
        TMarroBackgroundLayer Layer;
        if (!Background->GetLayer(Index, FragmentContent, *this, Box, Layer, nullptr)) continue;
        Layer.Radii = Slice.Radii;
        Layer.BorderBox.SnapToPixels();
        Layer.ClipBox.SnapToPixels();
        Layer.ImageRect.SnapToPixels();
        Background->DrawLayer(Index, Handle, Layer, Container, P.Color);
      }
    }

    if (Slice.HasWidth()) {
      TMarroPosition Rect = FragmentBorder;
      Rect.SnapToPixels();
      Container.DrawBorders(Handle, Slice, Rect, false);
    }

    if (HasText && P.TextDecorationLine() != 0) {
      const TMarroWebColor Color =
          P.TextDecorationColor().IsCurrentColor ? P.Color : P.TextDecorationColor();
      const TDecorationPainter Painter{Container, Handle, P, Color, FragmentContent};
      float Start = FragmentContent.X;
      Painter.Walk(Item, X + Item.Pos.X, Y + Item.Pos.Y, Start);
      Painter.Lines(Start, FragmentContent.Right());
    }
  }
}

void TMarroHtmlTag::PaintListMarker(TMarroPaintHandle Handle, const TMarroPosition& ContentBox,
                                    TMarroRenderItem* Item) {
  TMarroContainer* Container = GetContainer();
  if (!Container || !Item) return;
  const TMarroCssProperties& P = *Css;
  TMarroListMarker Marker;
  Marker.ImageUrl = P.ListStyleImage();
  Marker.BaseUrl = P.ListStyleImageBaseUrl();
  TMarroSizeF ImageSize;
  if (!Marker.ImageUrl.empty()) Container->GetImageSize(Marker.ImageUrl, Marker.BaseUrl, ImageSize);

  const float S = P.GetFontSize();
  Marker.Pos.X = ContentBox.X;
  Marker.Pos.Width = S / 3;
  Marker.Color = P.Color;
  Marker.MarkerType = P.ListStyleType;
  Marker.Font = P.Font;
  const bool IsShape = P.ListStyleType <= mlsSquare;
  if (IsShape) {
    // The shape is centred on the first line.
    Marker.Pos.Height = S / 3;
    Marker.Pos.Y = ContentBox.Y + P.GetLineHeight() / 2 - S / 6;
    Marker.Index = -1;
  } else {
    const float Baseline = Item->GetFirstBaseline() + ContentBox.Y -
                           (Item->Margins.Top + Item->Padding.Top + Item->Borders.Top);
    Marker.Pos.Y = Baseline - P.FontMetrics().Ascent;
    Marker.Pos.Height = P.FontMetrics().Height;
    Marker.Index = 0;
    int32_t Index = 0;
    if (ParseIntAttr(GetAttr("list_index"), Index)) Marker.Index = Index;
  }

  if (ImageSize.Width != 0 && ImageSize.Height != 0) {
    if (Marker.Pos.Y + ImageSize.Height > ContentBox.Bottom())
      Marker.Pos.Y = ContentBox.Bottom() - ImageSize.Height;
    if (Marker.Pos.Width < ImageSize.Width) Marker.Pos.X -= ImageSize.Width - Marker.Pos.Width;
    Marker.Pos.Width = ImageSize.Width;
    Marker.Pos.Height = ImageSize.Height;
  }

  if (P.ListStylePosition == 1) {
    if (IsShape) {
      Marker.Pos.X -= S;
    } else {
      const float SpaceWidth = P.Font != 0 ? Container->TextWidth(" ", P.Font) : 0;
      Marker.Pos.X = ContentBox.X - 2 * SpaceWidth;
      Marker.Pos.Width = SpaceWidth;
    }
  }

  if (ImageSize.Width != 0 && ImageSize.Height != 0) {
    // The picture keeps its own size and ends where the marker box ends.
    Marker.Pos.X = Marker.Pos.Right() - ImageSize.Width;
    Marker.Pos.Width = ImageSize.Width;
    Container->DrawListMarker(Handle, Marker);
    return;
  }
  if (IsShape) {
    Container->DrawListMarker(Handle, Marker);
    return;
  }
  std::string Text = GetMarkerText(Marker.Index);
  if (Text.empty()) {
    Container->DrawListMarker(Handle, Marker);
    return;
  }
  if (P.Font == 0) return;
  Text += '.';
  const float TextWidth = Container->TextWidth(Text, P.Font);
  // An outside marker ends at its box's right edge; an inside one starts at
  // the content box, in the room layout keeps for it before the text.
  const float Left = P.ListStylePosition == 1 ? Marker.Pos.Right() - TextWidth : ContentBox.X;
  TMarroPosition Rect;
  Rect.Init(Left, Marker.Pos.Y, TextWidth, Marker.Pos.Height);
  Rect.SnapToPixels();
  Container->DrawText(Handle, Text, P.Font, Marker.Color, Rect);
}

std::string TMarroHtmlTag::GetMarkerText(int32_t Index) const {
  return GetListMarkerText(Index, Css->ListStyleType);
}

}  // namespace marro
