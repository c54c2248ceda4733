#include "marro/layout/render_item.h"

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_boxes.h"

namespace marro {

TMarroRenderItemClass RenderGridClass = nullptr;

// The scroll state arrives with overflow handling; declared here so that the
// owning pointer can be destroyed.
class TMarroScrollView {};

namespace {

// Table cells, columns, rows and their groups have no margins (a caption
// keeps its own).
bool HasNoMargins(uint8_t Display) {
  return Display == mdTableCell || (Display >= mdTableColumn && Display <= mdTableRowGroup);
}

}  // namespace

TMarroRenderItem::TMarroRenderItem(TMarroElement* AElement) : Element(AElement) {
  if (!Element) return;
  const TMarroCssProperties& Css = *Element->GetCss();
  TMarroDocument* Document = Element->GetDocument();
  const auto Px = [&](const TMarroCssLength& Length) {
    return Document ? Document->ToPixels(Length, Css.FontMetrics, 0) : Length.Resolve(0);
  };
  Padding = {Px(Css.Paddings.Left), Px(Css.Paddings.Right), Px(Css.Paddings.Top),
             Px(Css.Paddings.Bottom)};
  Borders = {Px(Css.Borders.Left.Width), Px(Css.Borders.Right.Width), Px(Css.Borders.Top.Width),
             Px(Css.Borders.Bottom.Width)};
  if (!HasNoMargins(Css.Display)) {
    Margins = {Px(Css.Margins.Left), Px(Css.Margins.Right), Px(Css.Margins.Top),
               Px(Css.Margins.Bottom)};
  }
}

TMarroRenderItem::~TMarroRenderItem() = default;

TMarroRenderItem* TMarroRenderItem::AddChild(std::unique_ptr<TMarroRenderItem> Child) {
  Child->Parent = this;
  Children.push_back(std::move(Child));
  return Children.back().get();
}

void TMarroRenderItem::GetPlacement(TMarroPosition& Rect) const {
  Rect = Pos;
  for (const TMarroRenderItem* Item = Parent; Item; Item = Item->Parent) {
    Rect.X += Item->Pos.X;
    Rect.Y += Item->Pos.Y;
  }
}

void TMarroRenderItem::CalcOutlines(float Width) {
  if (!Element) return;
  const TMarroCssProperties& Css = *Element->GetCss();
  Padding.Left = Css.Paddings.Left.Resolve(Width);
  Padding.Right = Css.Paddings.Right.Resolve(Width);
  Borders.Left = Css.Borders.Left.Width.Resolve(Width);
  Borders.Right = Css.Borders.Right.Width.Resolve(Width);
  if (HasNoMargins(Css.Display)) {
    Margins.Clear();
  } else {
    Margins.Left = Css.Margins.Left.Resolve(Width);
    Margins.Right = Css.Margins.Right.Resolve(Width);
    Margins.Top = Css.Margins.Top.Resolve(Width);
    Margins.Bottom = Css.Margins.Bottom.Resolve(Width);
  }
  Padding.Top = Css.Paddings.Top.Resolve(Width);
  Padding.Bottom = Css.Paddings.Bottom.Resolve(Width);
}

float TMarroRenderItem::Layout(float X, float Y, const TMarroContainingBlock& Block,
                               TMarroFormattingContext* Context, bool SecondPass) {
  if (Block.SizeMode & msmMeasuring) {
    CalcOutlines(0);
  } else if (!(Block.SizeMode & (msmFixedWidth | msmFixedHeight))) {
    CalcOutlines(Block.Width.Value);
  }
  Pos.Init(X + LeftEdge(), Y + TopEdge(), 0, 0);
  RelativeShifted = false;
  return DoLayout(X, Y, Block, Context, SecondPass);
}

bool TMarroRenderItem::IsVisible() const {
  if (Skip || !Element) return false;
  const TMarroCssProperties* Css = Element->GetCss();
  if (Css->Display == mdNone) return false;
  if (Element->IsText() && Element->GetParent()) Css = Element->GetParent()->GetCss();
  return Css->Visibility == 0;
}

float TMarroRenderItem::DoLayout(float, float, const TMarroContainingBlock&,
                                 TMarroFormattingContext*, bool) {
  return 0;
}

float TMarroRenderItem::GetNaturalWidth() const {
  return NaturalWidth > 0 ? NaturalWidth : Pos.Width;
}

std::unique_ptr<TMarroRenderItem> TMarroRenderItem::Init() {
  if (Element) Element->AddRenderItem(this);
  for (auto& Child : Children) {
    if (std::unique_ptr<TMarroRenderItem> Replacement = Child->Init()) {
      Child = std::move(Replacement);
      Child->Parent = this;
    }
  }
  return nullptr;
}

void TMarroRenderItem::ApplyVerticalAlign() {}

float TMarroRenderItem::GetFirstBaseline() const {
  return Margins.Top + Padding.Top + Borders.Top + Pos.Height + Padding.Bottom + Borders.Bottom;
}

float TMarroRenderItem::GetLastBaseline() const {
  return GetFirstBaseline();
}

std::unique_ptr<TMarroRenderItem> TMarroRenderItem::Clone() const {
  return std::make_unique<TMarroRenderItem>(Element);
}

void TMarroRenderItem::YShift(float Delta) {
  Pos.Y += Delta;
}

}  // namespace marro
