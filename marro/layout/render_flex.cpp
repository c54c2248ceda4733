/*
 * Arranges a container's children along a main axis in one or more lines and spreads those lines
 * over the cross axis. Init must run first, as it turns the children into the boxes that become
 * items. LayoutContent then has BuildLines measure and split the items, lets the lines size them,
 * shares out the spare cross space and finally places them. Lines outlives the layout because
 * Baseline reads it, and its items point at boxes owned by Children, so Children must not change
 * while Lines is in use. Out-of-flow children join no line and are laid out separately.
 */
#include "marro/layout/render_flex.h"

#include <algorithm>

#include "marro/css/css_properties.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"

namespace marro {

namespace {

// Needs an Element; loops over Children test for one before asking for its style.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

bool IsOutOfFlow(const TMarroRenderItem& Item) {
  const uint8_t Position = CssOf(Item).Position;
  return Position == mpAbsolute || Position == mpFixed;
}

bool IsBlockLevelBox(uint8_t Display) {
  switch (Display) {
    case mdBlock:
    case mdListItem:
    case mdTable:
    case mdFlex:
    case mdGrid:
    case mdFlowRoot:
      return true;
    default:
      return false;
  }
}

// A gap in px; normal and negative gaps are none.
float GapOf(const TMarroCssLength& Gap, float Base) {
  if (Gap.IsPredefined()) return 0;
  return std::max(0.0f, Gap.Resolve(Base));
}

// align-content keyword positions.
enum : uint8_t {
  kAcFlexStart = 0,
  kAcStart,
  kAcFlexEnd,
  kAcEnd,
  kAcCenter,
  kAcSpaceBetween,
  kAcSpaceAround,
  kAcStretch,
  kAcSpaceEvenly,
};

// Direction 2 is a column and 3 a reversed column; other values count as rows, of which 1 is
// reversed.
bool IsRowDirection(uint8_t Direction) {
  return Direction != 2 && Direction != 3;
}

}  // namespace

std::unique_ptr<TMarroRenderItem> TMarroRenderFlex::Init() {
  std::vector<std::unique_ptr<TMarroRenderItem>> Result;
  std::vector<std::unique_ptr<TMarroRenderItem>> Run;
  TMarroDocument* Document = Element ? Element->GetDocument() : nullptr;
  // Init may hand back a box to use instead. Assigning it destroys the first box, so Parent has to
  // be set again on the new one.
  const auto Adopt = [&](std::unique_ptr<TMarroRenderItem> Box) {
    Box->Parent = this;
    if (std::unique_ptr<TMarroRenderItem> Replacement = Box->Init()) {
      Box = std::move(Replacement);
      Box->Parent = this;
    }
    Result.push_back(std::move(Box));
  };
  // Closes the current text run as one anonymous block. White space at its end is dropped here and
  // at its start by the loop below, so white space between two elements makes no item.
  const auto Flush = [&] {
    while (!Run.empty() && Run.back()->Element->IsWhiteSpace()) Run.pop_back();
    if (Run.empty() || !Document) {
      Run.clear();
      return;
    }
    TMarroElement* Anonymous =
        Document->AddElement(TMarroHtmlTag::CreateAnonymous(Element, "display: block"));
    auto Block = std::make_unique<TMarroRenderBlock>(Anonymous);
    for (auto& Text : Run) Block->AddChild(std::move(Text));
    Run.clear();
    Adopt(std::move(Block));
  };
  for (auto& Child : Children) {
    if (!Child->Element) continue;
    const uint8_t Display = CssOf(*Child).Display;
    if (Display == mdInlineText) {
      if (!Run.empty() || !Child->Element->IsWhiteSpace()) Run.push_back(std::move(Child));
      continue;
    }
    // Text gathered so far is adopted before this child, which keeps Result in source order.
    Flush();
    if (Display == mdNone) continue;
    if (IsBlockLevelBox(Display) || !Document) {
      Adopt(std::move(Child));
      continue;
    }
    TMarroElement* Anonymous =
        Document->AddElement(TMarroHtmlTag::CreateAnonymous(Child->Element, "display: block"));
    auto Block = std::make_unique<TMarroRenderBlock>(Anonymous);
    TMarroRenderItem* Inner = Block->AddChild(std::move(Child));
    // Inner dangles once its replacement is assigned, so the new box is reached through
    // Children.back().
    if (std::unique_ptr<TMarroRenderItem> Replacement = Inner->Init()) {
      Block->Children.back() = std::move(Replacement);
      Block->Children.back()->Parent = Block.get();
    }
    Adopt(std::move(Block));
  }
  Flush();
  Children = std::move(Result);
  if (Element) Element->AddRenderItem(this);
  // Null keeps this box in its place, as Adopt above treats it.
  return nullptr;
}

// The minimum is applied last and so wins over a smaller maximum: 50 with a maximum of 100 and a
// minimum of 120 gives 120.
float TMarroRenderFlex::ClampToHeightLimits(float Value, const TMarroContainingBlock& Block) {
  if (Block.MaxHeight.Kind != mskNone) Value = std::min(Value, Block.MaxHeight.Value);
  if (Block.MinHeight.Kind != mskNone) Value = std::max(Value, Block.MinHeight.Value);
  return Value;
}

std::vector<std::unique_ptr<TMarroFlexLine>> TMarroRenderFlex::BuildLines(
    const TMarroContainingBlock& Block, TMarroFormattingContext* Context, bool Row,
    float AvailableMain, bool NoWrap) {
  const TMarroCssProperties& Css = CssOf(*this);
  const bool ReverseMain = Css.FlexDirection == (Row ? 1 : 3);
  const bool ReverseCross = Css.FlexWrap == 2;
  // With an auto height, a percentage row gap is resolved against 0.
  const float Gap = Row ? GapOf(Css.ColumnGap(), Block.RenderWidth.Value)
                        : GapOf(Css.RowGap(), Block.Height.Kind == mskAuto ? 0 : Block.Height.Value);

  std::vector<std::unique_ptr<TMarroFlexItem>> Items;
  for (const auto& Child : Children) {
    if (!Child->Element || IsOutOfFlow(*Child)) continue;
    std::unique_ptr<TMarroFlexItem> Item;
    if (Row) {
      Item = std::make_unique<TMarroFlexItemRow>(Child.get());
    } else {
      Item = std::make_unique<TMarroFlexItemColumn>(Child.get());
    }
    Item->Init(Block, Context, Css.AlignItems);
    Item->SourceIndex = int32_t(Items.size());
    Items.push_back(std::move(Item));
  }
  // std::sort may reorder equal elements, so a list whose items share one Order is left in source
  // order untouched. With no items all_of is true without reading front().
  const bool Ordered = std::all_of(Items.begin(), Items.end(), [&](const auto& Item) {
    return Item->Order == Items.front()->Order;
  });
  if (!Ordered) {
    std::sort(Items.begin(), Items.end(),
              [](const auto& A, const auto& B) { return TMarroFlexItem::Compare(*A, *B) < 0; });
  }

  std::vector<std::unique_ptr<TMarroFlexLine>> Result;
  auto Line = std::make_unique<TMarroFlexLine>(ReverseMain, ReverseCross);
  Line->Gap = Gap;
  const auto NewLine = [&] {
    Result.push_back(std::move(Line));
    Line = std::make_unique<TMarroFlexLine>(ReverseMain, ReverseCross);
    Line->Gap = Gap;
  };
  for (auto& Item : Items) {
    // A br becomes no item but ends the line, even under NoWrap. Repeated or trailing ones leave
    // no empty line behind.
    if (Item->Box->Element->GetTagName() == "br") {
      if (!Line->Items.empty()) NewLine();
      continue;
    }
    // An item wider than the room still goes on an empty line, so the loop always advances. The
    // 0.01 absorbs float rounding: with 300 available, a line of 200, a gap of 10 and an item of
    // 90 stay together.
    if (!Line->Items.empty() && !NoWrap &&
        Line->MainSize + Gap + Item->MainSize > AvailableMain + 0.01f)
      NewLine();
    if (!Line->Items.empty()) {
      Line->MainSize += Gap;
      Line->BaseSizeSum += Gap;
    }
    Line->MainSize += Item->MainSize;
    Line->BaseSizeSum += Item->BaseSize;
    if (!Item->MainStartAuto.IsDefault) ++Line->StartAutoMargins;
    if (!Item->MainEndAuto.IsDefault) ++Line->EndAutoMargins;
    Line->Items.push_back(std::move(Item));
  }
  if (!Line->Items.empty()) Result.push_back(std::move(Line));
  return Result;
}

float TMarroRenderFlex::LayoutContent(float X, float Y, bool, const TMarroContainingBlock& Block,
                                      TMarroFormattingContext* Context) {
  const TMarroCssProperties& Css = CssOf(*this);
  const bool Row = IsRowDirection(Css.FlexDirection);
  bool NoWrap = Css.FlexWrap == 0;
  const float VertBorderBox =
      Css.BoxSizing == 1 ? Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom : 0;
  bool AutoMain = false;
  float Main = 0;
  if (Row) {
    Main = Block.RenderWidth.Value;
  } else if (Block.Height.Kind != mskAuto) {
    Main = ClampToHeightLimits(Block.Height.Value - VertBorderBox, Block);
  } else {
    // An auto height is settled after the lines are built. With a maximum of 200 and no gap, three
    // items of 80 wrap into columns of 160 and 80, and Main then becomes 160. With no maximum
    // there is nothing to wrap at.
    AutoMain = true;
    if (NoWrap || Block.MaxHeight.Kind == mskNone) {
      NoWrap = true;
    } else {
      Main = ClampToHeightLimits(Block.MaxHeight.Value, Block);
    }
  }

  Lines = BuildLines(Block, Context, Row, Main, NoWrap);
  if (AutoMain) {
    float Longest = 0;
    for (const auto& Line : Lines) Longest = std::max(Longest, Line->MainSize);
    Main = ClampToHeightLimits(Longest, Block);
  }

  NaturalWidth = 0;
  float Width = 0;
  float CrossSum = 0;
  float LongestLine = 0;
  for (const auto& Line : Lines) {
    if (Row) {
      // Wrapped lines are added up as if side by side, so rows of 200 and 100 return 300.
      Width += Line->BaseSizeSum;
      float Narrowest = 0;
      for (const auto& Item : Line->Items) {
        // Minimum sizes of 30 and 50 with a gap of 10 give 90 when the items must share a line,
        // but 50 when they may wrap.
        Narrowest = NoWrap ? Narrowest + Item->MinSize : std::max(Narrowest, Item->MinSize);
      }
      if (NoWrap) Narrowest += Line->GapTotal();
      NaturalWidth = std::max(NaturalWidth, Narrowest);
    }
    // Main was copied from the longest line's MainSize, so exact comparison finds that line unless
    // a height limit changed Main.
    Line->LayoutLine(Main, AutoMain && Main == Line->MainSize, Row, Block, Context);
    CrossSum += Line->CrossSize;
    LongestLine = std::max(LongestLine, Line->MainSize);
    if (Line->ReverseMain) std::reverse(Line->Items.begin(), Line->Items.end());
  }
  // Without a main size, the items are placed within the longest line's length.
  if (Main == 0) Main = LongestLine;

  const size_t Count = Lines.size();
  const float CrossGap =
      Row ? GapOf(Css.RowGap(), Block.Height.Kind == mskAuto ? 0 : Block.Height.Value)
          : GapOf(Css.ColumnGap(), Block.RenderWidth.Value);
  if (Count > 1) CrossSum += float(Count - 1) * CrossGap;

  // Spare cross space, negative when the lines overflow a set size. A row container of auto height
  // has some only when its minimum height exceeds the lines.
  float Free = 0;
  if (!Row) {
    Free = Block.RenderWidth.Value - CrossSum;
    Width = CrossSum;
  } else if (Block.Height.Kind != mskAuto) {
    Free = ClampToHeightLimits(Block.Height.Value - VertBorderBox, Block) - CrossSum;
  } else if (Block.MinHeight.Kind != mskNone && Block.MinHeight.Value > CrossSum) {
    Free = Block.MinHeight.Value - CrossSum;
  }

  uint8_t Align = Css.AlignContent;
  // A lone line that may not wrap takes the whole cross size, whatever align-content says.
  if (NoWrap && Count == 1) Align = kAcStretch;
  if (Align == kAcSpaceBetween && (Count == 1 || Free < 0)) Align = kAcFlexStart;
  if ((Align == kAcSpaceAround || Align == kAcSpaceEvenly) && (Count == 1 || Free < 0))
    Align = kAcCenter;
  if (Align == kAcStretch && Free > 0 && Count > 0) {
    for (const auto& Line : Lines) Line->CrossSize += Free / float(Count);
    // The lines now hold the spare space, so it must not also shift their start below.
    Free = 0;
  }
  const bool WrapReverse = Css.FlexWrap == 2;
  // Reversed before positions are assigned, so the last line built gets the first place.
  if (WrapReverse) std::reverse(Lines.begin(), Lines.end());

  float Start = 0;
  float Before = 0;
  float After = 0;
  switch (Align) {
    case kAcFlexStart:
      Start = WrapReverse ? Free : 0;
      break;
    case kAcFlexEnd:
      Start = WrapReverse ? 0 : Free;
      break;
    case kAcEnd:
      Start = Free;
      break;
    case kAcCenter:
      Start = Free * 0.5f;
      break;
    case kAcSpaceBetween:
      if (Count >= 2) After = Free / float(Count - 1);
      break;
    case kAcSpaceAround:
      // With 80 spare and two lines, each gets 20 on both sides, leaving 40 between them.
      Before = After = Free / float(2 * Count);
      break;
    case kAcSpaceEvenly:
      // With 90 spare and two lines, 30 goes before each and the last 30 is left at the end.
      Before = Free / float(Count + 1);
      break;
    default:
      Start = WrapReverse ? Free : 0;
      break;
  }
  float At = Start;
  for (size_t I = 0; I < Count; ++I) {
    At += Before;
    // CrossSum already counts these gaps, so Free holds only what is left beyond them.
    if (I > 0 && CrossGap > 0) At += CrossGap;
    Lines[I]->CrossPos = At;
    At += Lines[I]->CrossSize + After;
  }

  uint8_t Justify = Css.JustifyContent;
  // A column's main axis is vertical, so left and right have no direction to act on.
  if (!Row && (Justify == mjcLeft || Justify == mjcRight)) Justify = mjcStart;
  for (const auto& Line : Lines)
    Pos.Height = std::max(Pos.Height, Line->PlaceItems(Main, Justify, Row, Block, Context));

  // Their static position; positioned layout moves them to their place.
  for (const auto& Child : Children)
    if (Child->Element && IsOutOfFlow(*Child)) Child->Layout(0, 0, Block, Context, false);

  Pos.X = X + LeftEdge();
  Pos.Y = Y + TopEdge();
  return Width;
}

float TMarroRenderFlex::Baseline(bool First) const {
  if (float Remembered; RememberedBaseline(First, Remembered)) return Remembered;
  if (!Lines.empty()) {
    const TMarroFlexLine& Line = *Lines.front();
    if (IsRowDirection(CssOf(*this).FlexDirection) && Line.Baseline.Kind != mbkNone)
      return TopEdge() + Line.CrossPos + Line.Baseline.OffsetFromTop(Line.CrossSize);
    if (!Line.Items.empty()) {
      // The item's own baseline lies below its margin-box top, wherever
      // alignment put that box in the container.
      const TMarroRenderItem& Box = *Line.Items.front()->Box;
      // Pos.Y is the top of the content box, so the edge is taken off: 30 less 8 gives 22. With a
      // container edge of 5 and an item baseline of 20, the result is 47.
      const float Top = Box.Pos.Y - Box.TopEdge();
      return TopEdge() + Top + (First ? Box.GetFirstBaseline() : Box.GetLastBaseline());
    }
  }
  // With no item to ask, the baseline is the bottom of the box, edges included.
  return Pos.Height + TopEdge() + BottomEdge();
}

float TMarroRenderFlex::GetFirstBaseline() const {
  return Baseline(true);
}

float TMarroRenderFlex::GetLastBaseline() const {
  return Baseline(false);
}

}  // namespace marro
