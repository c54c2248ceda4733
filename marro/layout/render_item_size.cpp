// The size pass of the render item (how far the document and every
// scrolling box reach) and the overlay thumbs of a scrolling box.
#include <algorithm>
#include <vector>

#include "marro/css/background.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {

namespace {

// overflow keyword indexes.
constexpr uint8_t kOverflowVisible = 0;
constexpr uint8_t kOverflowScroll = 2;
constexpr uint8_t kOverflowAuto = 3;

bool Scrolls(uint8_t Overflow) {
  return Overflow == kOverflowScroll || Overflow == kOverflowAuto;
}

void Extend(TMarroSizeF& Size, float Right, float Bottom) {
  Size.Width = std::max(Size.Width, Right);
  Size.Height = std::max(Size.Height, Bottom);
}

// One overlay thumb along a viewport of length V with the maximum offset
// Max at offset P.
void Thumb(float V, float Max, float P, float& Length, float& Offset) {
  Length = V * V / (Max + V);
  if (Length < 24) Length = 24;
  if (Length > V) Length = V;
  Offset = V - Length > 0 ? (V - Length) * (P / Max) : 0;
}

}  // namespace

void TMarroRenderItem::CalcDocumentSize(TMarroSizeF& Size, float X, float Y,
                                        TPositionedWalk* Walk) {
  if (!Element) {
    if (Walk && FetchPositioned()) Walk->Found = true;
    return;
  }
  if (Walk && GetExtra()) MutableExtra().PositionedItems.clear();
  const auto SizeChildren = [&](TMarroSizeF& Target, float CX, float CY) {
    for (const auto& Owned : Children) {
      TMarroRenderItem& Child = *Owned;
      if (!Child.Element) continue;
      if (Walk && NotePositioned(Child)) Walk->Found = true;
      Child.CalcDocumentSize(Target, CX, CY, Walk);
    }
  };
  const TMarroCssProperties& Css = *Element->GetCss();
  if (Css.Display == mdInline || Css.Display == mdTableRow) {
    // One buffer for every box: a box of many lines would otherwise take
    // fresh memory for its rectangles each time.
    thread_local std::vector<TMarroPosition> Boxes;
    GetInlineBoxes(Boxes);
    for (const TMarroPosition& Box : Boxes) Extend(Size, X + Box.Right(), Y + Box.Bottom());
    Boxes.clear();
    // What the box holds reaches no further than its rectangles, but a
    // scrolling box inside still needs its scroll view.
    TMarroSizeF Unused;
    SizeChildren(Unused, 0, 0);
    return;
  }
  if (Skip || Css.Display == mdNone) {
    if (Walk && FetchPositioned()) Walk->Found = true;
    return;
  }
  if (Css.Position != mpFixed)
    Extend(Size, X + Pos.X + Pos.Width + Padding.Right + Borders.Right + Margins.Right,
           Y + Pos.Y + Pos.Height + Padding.Bottom + Borders.Bottom + Margins.Bottom);
  if (Scrolls(Css.Overflow) || Scrolls(Css.OverflowX)) {
    TMarroSizeF Content;
    SizeChildren(Content, 0, 0);
    if (Walk) {
      Walk->ScrollContents.emplace_back(this, Content);
    } else {
      UpdateScrollView(Content);
    }
    return;
  }
  const bool Table = Css.Display == mdTable || Css.Display == mdInlineTable;
  if (Css.Overflow == kOverflowVisible && !Table) {
    SizeChildren(Size, X + Pos.X, Y + Pos.Y);
    return;
  }
  TMarroSizeF Unused;
  SizeChildren(Unused, 0, 0);
}

void TMarroRenderItem::UpdateScrollView(const TMarroSizeF& Content) {
  if (ScrollView) {
    ScrollView->Update(Pos, Content);
  } else {
    ScrollView = std::make_unique<TMarroScrollView>(Pos, Content);
  }
}

void TMarroRenderItem::DrawScrollbars(TMarroPaintHandle Handle, TMarroContainer& Container,
                                      const TMarroPosition& Rect) const {
  if (!ScrollView) return;
  const TMarroWebColor Color = TMarroWebColor::Create(128, 128, 128, 160);
  const auto Draw = [&](const TMarroPosition& Box) {
    TMarroBackgroundLayer Layer;
    InitBackgroundLayer(Layer);
    Layer.BorderBox = Box;
    Layer.ClipBox = Box;
    Layer.Radii = {3, 3, 3, 3, 3, 3, 3, 3};
    Container.DrawSolidColor(Handle, Layer, Color);
  };
  float Length = 0;
  float Offset = 0;
  if (const float Max = ScrollView->GetMaxScrollY(); Max > 0) {
    Thumb(Rect.Height, Max, ScrollView->GetScrollY(), Length, Offset);
    TMarroPosition Box;
    Box.Init(Rect.X + Rect.Width - 10 + 2, Rect.Y + Offset, 6, Length);
    Draw(Box);
  }
  if (const float Max = ScrollView->GetMaxScrollX(); Max > 0) {
    Thumb(Rect.Width, Max, ScrollView->GetScrollX(), Length, Offset);
    TMarroPosition Box;
    Box.Init(Rect.X + Offset, Rect.Y + Rect.Height - 10 + 2, Length, 6);
    Draw(Box);
  }
}

}  // namespace marro
