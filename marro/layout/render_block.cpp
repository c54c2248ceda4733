#include "marro/layout/render_block.h"

#include <algorithm>
#include <string>

#include "marro/base/string_id.h"
#include "marro/dom/container.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/formatting_context.h"

namespace marro {

namespace {

std::unique_ptr<TMarroRenderItem> MakeBlockContext(TMarroElement* Element) {
  return std::make_unique<TMarroRenderBlockContext>(Element);
}

const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

bool IsOutOfFlowPosition(uint8_t Position) {
  return Position == mpAbsolute || Position == mpFixed;
}

float MarginBoxWidth(const TMarroRenderItem& Item) {
  return Item.Pos.Width + HorzEdges(Item);
}

float MarginBoxHeight(const TMarroRenderItem& Item) {
  return Item.Pos.Height + Item.TopEdge() + Item.BottomEdge();
}

float BorderBoxExtraHeight(const TMarroRenderItem& Item) {
  return Item.Padding.Top + Item.Padding.Bottom + Item.Borders.Top + Item.Borders.Bottom;
}

TMarroPosition MarginBox(const TMarroRenderItem& Item) {
  TMarroPosition Box;
  Box.Init(Item.Pos.X - Item.LeftEdge(), Item.Pos.Y - Item.TopEdge(), MarginBoxWidth(Item),
           MarginBoxHeight(Item));
  return Box;
}

// The block Init wraps a run of inline content in (CSS 2.1 §9.2.1.1): its
// element has no tag.
bool IsAnonymousBlock(const TMarroRenderItem& Item) {
  return Item.Element->GetTagId() == -1;
}

// Replaced elements, formatting-context roots and tables keep their border
// box clear of floats (CSS 2.1 §9.5).
bool AvoidsFloats(const TMarroRenderItem& Item) {
  const uint8_t D = CssOf(Item).Display;
  return Item.Element->IsReplaced() || Item.Element->EstablishesFormattingContext() ||
         D == mdTable || D == mdInlineTable;
}

// The margin box of a box that keeps clear of floats on a line whose float
// edges are Left and Right: its border box lies between the floats, its
// margins over them as far as they reach (CSS 2.1 §9.5). Sets its left
// edge X and moves Right to its right edge.
void MarginBoxBetween(const TMarroRenderItem& Item, float Left, float& Right, float RenderWidth,
                      float& X) {
  X = Left != 0 ? std::max(Left - Item.Margins.Left, 0.0f) : 0;
  if (Right != RenderWidth) Right = std::min(Right + Item.Margins.Right, RenderWidth);
}

// The floats a block's children place, counted for the width its content
// would like (CSS 2.1 §10.3.5): a float and what shares its line add up.
// The next in-flow box shares their line: a box that keeps clear of floats
// sits beside them, and an anonymous block of the text after them starts
// its first line beside them. Any other block takes the width of its own
// content, measured apart from them, and no box after that next one
// counts them.
struct TFloatsAlongside {
  float Left = 0;
  float Right = 0;

  void Clear(uint8_t Side) {
    if (Side == mecLeft || Side == mecBoth) Left = 0;
    if (Side == mecRight || Side == mecBoth) Right = 0;
  }
  void Add(uint8_t Side, float Width) { (Side == mefLeft ? Left : Right) += Width; }
  // The width a box that keeps clear of the floats takes beside them, W its
  // margin-box width: its margin on a side with floats lies over them.
  float Beside(const TMarroRenderItem& Item, float W) const {
    const auto Side = [](float Floats, float Margin) {
      return Floats > 0 && Margin > 0 ? std::max(Floats, Margin) : Floats + Margin;
    };
    return Side(Left, Item.Margins.Left) + W - Item.Margins.Left - Item.Margins.Right +
           Side(Right, Item.Margins.Right);
  }
};

// The content width of a box of auto width that keeps clear of floats in
// Room (for its margin box): it fills the room within its min and max
// widths, its percentages of its containing block (CSS 2.1 §10.2, §10.3.3)
// and not of the room.
float WidthInRoom(const TMarroRenderItem& Child, const TMarroContainingBlock& CB, float Room) {
  const TMarroCssProperties& Css = CssOf(Child);
  const float Extra = Css.BoxSizing == 1 ? BorderBoxExtraWidth(Child) : 0;
  float S = Room - HorzEdges(Child);
  if (!Css.MaxWidth().IsPredefined())
    S = std::min(S, Css.MaxWidth().Resolve(CB.Width.Value) - Extra);
  if (!Css.MinWidth().IsPredefined())
    S = std::max(S, Css.MinWidth().Resolve(CB.Width.Value) - Extra);
  return std::max(S, 0.0f);
}

// Lays that box out at local X, Y at content width S; the margin-box width
// its content would like, within its limits that take no share of a width.
float LayoutInRoom(TMarroRenderItem& Child, float X, float Y, const TMarroContainingBlock& CB,
                   float S, TMarroFormattingContext* FC) {
  const TMarroCssProperties& Css = CssOf(Child);
  const float Extra = Css.BoxSizing == 1 ? BorderBoxExtraWidth(Child) : 0;
  const float Result =
      Child.Layout(X, Y, CB.NewWidth(S + Extra, msmFixedWidth | msmFillsRoom), FC, false);
  float Content = Result - HorzEdges(Child);
  const TMarroCssLength& Max = Css.MaxWidth();
  const TMarroCssLength& Min = Css.MinWidth();
  if (!Max.IsPredefined() && Max.Units() != cssUnitsPercentage)
    Content = std::min(Content, Max.Resolve(CB.Width.Value) - Extra);
  if (!Min.IsPredefined() && Min.Units() != cssUnitsPercentage)
    Content = std::max(Content, Min.Resolve(CB.Width.Value) - Extra);
  return std::max(Content, 0.0f) + HorzEdges(Child);
}

// list-style-type none, circle, disc and square draw no number.
constexpr uint8_t kLastUnnumberedListStyle = 3;

void NumberListItems(TMarroElement& First) {
  TMarroElement* Parent = First.GetParent();
  if (!Parent) return;
  const auto& Siblings = Parent->GetChildren();
  auto It = std::find_if(Siblings.begin(), Siblings.end(),
                         [](const TMarroElement* E) { return E->GetCss()->Display == mdListItem; });
  if (It == Siblings.end() || *It != &First) return;
  int64_t Number = 1;
  const std::string Start = Parent->GetAttr("start", "1");
  try {
    size_t Used = 0;
    Number = std::stoll(Start, &Used);
  } catch (const std::exception&) {
    Number = 1;
  }
  for (; It != Siblings.end(); ++It) {
    TMarroElement* Item = *It;
    if (Item->GetCss()->Display != mdListItem) continue;
    if (Item->GetCss()->ListStyleType > kLastUnnumberedListStyle)
      Item->SetAttr("list_index", std::to_string(Number));
    ++Number;
  }
}

}  // namespace

float LimitedWidth(const TMarroRenderItem& Child, float S, const TMarroContainingBlock& CB) {
  const TMarroCssProperties& Css = CssOf(Child);
  const float Extra = Css.BoxSizing == 1 ? BorderBoxExtraWidth(Child) : 0;
  const float Base = CB.RenderWidth.Value;
  const auto Limits = [&](const TMarroCssLength& Length) {
    return !Length.IsPredefined() && !((CB.SizeMode & msmIntrinsic) && Length.HasPercent());
  };
  if (Limits(Css.MaxWidth())) S = std::min(S, Css.MaxWidth().Resolve(Base) - Extra);
  if (Limits(Css.MinWidth())) S = std::max(S, Css.MinWidth().Resolve(Base) - Extra);
  return std::max(S, 0.0f) + Extra;
}

TMarroRenderItemClass RenderBlockContextClass = &MakeBlockContext;

float TMarroRenderBlock::DoLayout(float X, float Y, const TMarroContainingBlock& CB,
                                  TMarroFormattingContext* FC, bool SecondPass) {
  if (!FC) {
    // Laid out on its own: the box holds its floats itself.
    TMarroFormattingContext Own;
    return DoLayout(X, Y, CB, &Own, SecondPass);
  }
  TMarroContainingBlock C;
  CalcContainingBlock(C, CB);
  const bool Measuring = (CB.SizeMode & msmMeasuring) != 0;
  // A width of fit-content, min-content or max-content that its parent did
  // not work out (LayoutContentSized) lays the content out at the full
  // width only to learn how wide it is; what it holds is measured then, as
  // it is laid out for good below, so that such boxes nested in each other
  // (flex items of their content's width) do not lay everything under them
  // out once more per level.
  const bool Probe = Element && !Measuring && !SecondPass && Parent && C.Width.Kind != mskFixed &&
                     HasContentSizedWidth(*this);
  const TMarroPosition Start = Pos;
  float R = 0;
  if (Probe) {
    const TMeasuringScope Scope;
    R = LayoutContent(X, Y, SecondPass, C, FC);
  } else {
    R = LayoutContent(X, Y, SecondPass, C, FC);
  }
  if (!Element) return R;
  const TMarroCssProperties& Css = *Element->GetCss();
  if (Css.Display == mdListItem && Pos.Height == 0) Pos.Height = Css.GetLineHeight();

  bool Changed = false;
  if (!Measuring) {
    if (C.Width.Kind == mskFixed && !(CB.SizeMode & msmFillsRoom)) R = C.RenderWidth.Value;
    Pos.Width = C.RenderWidth.Value;
  } else if (C.Width.Kind == mskFixed) {
    Pos.Width = R = C.Width.Value;
  } else {
    Pos.Width = R;
  }
  // width: fit-content, min-content or max-content shrink to the content.
  if (!Measuring && Css.Width().IsPredefined() && Css.Width().PredefIndex() >= 1 && R < Pos.Width) {
    Pos.Width = R;
    Changed = true;
  }
  if (C.MaxWidth.Kind != mskNone) {
    if (C.MaxWidth.Value < Pos.Width) {
      Pos.Width = C.MaxWidth.Value;
      Changed = true;
    }
    if (Css.MaxWidth().IsPredefined() || Css.MaxWidth().Units() != cssUnitsPercentage)
      R = std::min(R, C.MaxWidth.Value);
  }
  if (C.MinWidth.Kind == mskNone) {
    Pos.Width = std::max(Pos.Width, 0.0f);
  } else {
    if (C.MinWidth.Value > Pos.Width) {
      Pos.Width = C.MinWidth.Value;
      Changed = true;
    }
    if (Css.MinWidth().IsPredefined() || Css.MinWidth().Units() != cssUnitsPercentage)
      R = std::max(R, C.MinWidth.Value);
  }
  if ((Changed || Probe) && !SecondPass && Parent) {
    if (Element->EstablishesFormattingContext()) {
      FC->RemoveFloatsFromLevel(-1);
    } else {
      FC->RemoveFloatsOf(this);
    }
    if (Changed) {
      LayoutContent(X, Y, true, C.NewWidth(Pos.Width, 0), FC);
    } else {
      // The content fills the width after all: laid out for good as the
      // measurement was, from where the box started.
      const float Width = Pos.Width;
      Pos = Start;
      LayoutContent(X, Y, SecondPass, C, FC);
      if (Css.Display == mdListItem && Pos.Height == 0) Pos.Height = Css.GetLineHeight();
      Pos.Width = Width;
    }
  }

  const bool BorderBox = Css.BoxSizing == 1;
  if (C.Height.Kind == mskAuto || Measuring) {
    if (Element->EstablishesFormattingContext())
      Pos.Height = std::max(Pos.Height, FC->GetFloatsBottom(0));
  } else if (Css.Display == mdTableCell) {
    Pos.Height =
        std::max(Pos.Height, C.Height.Value - (BorderBox ? BorderBoxExtraHeight(*this) : 0));
  } else {
    if (!(C.Height.Kind == mskPercent && C.Height.Value <= 0)) Pos.Height = C.Height.Value;
    if (BorderBox) Pos.Height -= BorderBoxExtraHeight(*this);
  }
  if (Measuring && C.Height.Kind == mskFixed) Pos.Height = C.Height.Value;
  if (Pos.Height < 0) Pos.Height = 0;
  if (Css.AspectRatio() > 0 && Css.Height().IsPredefined() && Pos.Width > 0)
    Pos.Height = ClampCssValue(Pos.Width / Css.AspectRatio());
  if (C.MaxHeight.Kind != mskNone) Pos.Height = std::min(Pos.Height, C.MaxHeight.Value);
  if (C.MinHeight.Kind != mskNone) Pos.Height = std::max(Pos.Height, C.MinHeight.Value);

  Pos.X = X + LeftEdge();
  Pos.Y = Y + TopEdge();

  if (Css.Display == mdListItem && !Css.ListStyleImage().empty()) {
    if (TMarroContainer* Host = Element->GetContainer()) {
      TMarroSizeF Size;
      Host->GetImageSize(Css.ListStyleImage(), Css.ListStyleImageBaseUrl(), Size);
      Pos.Height = std::max(Pos.Height, Size.Height);
    }
  }
  return R + HorzEdges(*this);
}

float TMarroRenderBlock::LayoutContent(float, float, bool, const TMarroContainingBlock&,
                                       TMarroFormattingContext*) {
  return 0;
}

void TMarroRenderBlock::UpdateFloats(uint8_t, const TMarroContainingBlock&,
                                     TMarroFormattingContext*) {}

float TMarroRenderBlock::PlaceFloat(TMarroRenderItem& Child, float Y,
                                    const TMarroContainingBlock& CB, TMarroFormattingContext& FC,
                                    float Taken, float Below) {
  const TMarroCssProperties& Css = CssOf(Child);
  const float RenderWidth = CB.RenderWidth.Value;
  Y = FC.GetClearedTop(Css.Clear, Css.Float, Y);
  float Left = 0;
  float Right = 0;
  FC.GetLineLeftRight(Y, RenderWidth, Left, Right);
  const TMarroContainingBlock Full = CB.NewWidth(Right, 0);
  // Shrink-to-fit (CSS 2.1 §10.3.5): a float of auto width is measured at
  // the full width to learn how wide its content is, and laid out once, at
  // the width it takes. Laid out for good at both, floats nested in each
  // other laid everything under them out twice more per level.
  const bool Shrinks = Css.Width().IsPredefined();
  float W = 0;
  if (Shrinks && ShrinksToFitByItsContentAlone(Child)) {
    // Its content's widths are its own whatever the room (ShrinkToFitWidth).
    const float S = ShrinkToFitWidth(Child, Left, Y, Full);
    W = S + HorzEdges(Child);
    Child.Layout(Left, Y, CB.NewWidth(LimitedWidth(Child, S, CB), msmFixedWidth), &FC, false);
  } else {
    W = Shrinks ? Child.Measure(Left, Y, Full, &FC, false)
                : Child.Layout(Left, Y, Full, &FC, false);
    if (Shrinks && W < MarginBoxWidth(Child)) {
      Child.Layout(Left, Y,
                   CB.NewWidth(LimitedWidth(Child, W - HorzEdges(Child), CB), msmFixedWidth), &FC,
                   false);
    } else if (Shrinks) {
      Child.Layout(Left, Y, Full, &FC, false);
    }
  }

  TMarroFloatedBox Box;
  Box.Float = static_cast<TMarroElementFloat>(Css.Float);
  Box.Clear = static_cast<TMarroElementClear>(Css.Clear);
  Box.Item = &Child;
  Box.ContextIndex = CB.ContextIndex;
  Box.Width = W;
  const TMarroPosition M = MarginBox(Child);
  // Beside the content already on its line or, where it does not fit
  // there, below that line (CSS 2.1 §9.5.1): the first top from there at
  // which it fits between the floats.
  const auto NextTop = [&] {
    if (Taken <= 0) return FC.FindNextLineTop(M.Y, M.Width, RenderWidth);
    float L = 0;
    float R = 0;
    FC.GetLineLeftRight(Below, RenderWidth, L, R);
    return R - L >= M.Width ? Below : FC.FindNextLineTop(Below, M.Width, RenderWidth);
  };
  if (Css.Float == mefLeft) {
    if (Right < M.X + M.Width + Taken) {
      const float T = NextTop();
      Child.Pos.X = Child.LeftEdge() + FC.GetLeftEdge(T);
      Child.Pos.Y = Child.TopEdge() + T;
    }
    Box.Position = MarginBox(Child);
    FC.AddFloat(Box);
    UpdateFloats(1, CB, &FC);
  } else {
    if (M.Width + Left + Taken <= Right) {
      Child.Pos.X = Child.LeftEdge() + Right - M.Width;
    } else {
      const float T = NextTop();
      Child.Pos.X = Child.LeftEdge() + FC.GetRightEdge(T, RenderWidth) - M.Width;
      Child.Pos.Y = Child.TopEdge() + T;
    }
    Box.Position = MarginBox(Child);
    FC.AddFloat(Box);
    UpdateFloats(2, CB, &FC);
  }
  Child.ApplyRelativeShift(CB);
  return W;
}

std::unique_ptr<TMarroRenderItem> TMarroRenderBlock::Init() {
  if (Element && CssOf(*this).Display == mdListItem) NumberListItems(*Element);

  // An inline box holding a block is split around it (CSS 2.1 §9.2.1.1).
  // The children are moved to a new list once, whatever number of boxes
  // split; until the first one does, the list stays as it is.
  std::vector<std::unique_ptr<TMarroRenderItem>> Split;
  std::vector<std::unique_ptr<TMarroRenderItem>> Pieces;
  bool AnySplit = false;
  for (size_t I = 0; I < Children.size(); ++I) {
    TMarroRenderItem& Child = *Children[I];
    Pieces.clear();
    if (Child.Element && CssOf(Child).Display == mdInline && !Child.Children.empty())
      Child.SplitInline(Pieces);
    if (Pieces.empty()) {
      if (AnySplit) Split.push_back(std::move(Children[I]));
      continue;
    }
    if (!AnySplit) {
      AnySplit = true;
      Split.reserve(Children.size() + Pieces.size());
      for (size_t J = 0; J < I; ++J) Split.push_back(std::move(Children[J]));
    }
    for (auto& Piece : Pieces) {
      if (!Piece) continue;  // an empty piece between two blocks
      Piece->Parent = this;
      Split.push_back(std::move(Piece));
    }
  }
  if (AnySplit) Children = std::move(Split);

  const auto InlineLevel = [](const TMarroRenderItem& Item) {
    return Item.Element && Item.Element->IsInlineLevel() && !Item.Element->IsFloated() &&
           !IsOutOfFlowPosition(CssOf(Item).Position);
  };
  bool HasBlock = false;
  for (const auto& Child : Children) {
    if (Child->Element && !Child->Element->IsFloated() && Child->Element->IsBlockLevel())
      HasBlock = true;
  }

  std::unique_ptr<TMarroRenderItem> Result;
  if (!HasBlock) {
    Result = RenderInlineContextClass ? RenderInlineContextClass(Element)
                                      : std::make_unique<TMarroRenderBlock>(Element);
    Result->Parent = Parent;
    Result->Children.reserve(Children.size());
    for (auto& Child : Children) Result->AddChild(std::move(Child));
  } else {
    Result = RenderBlockContextClass ? RenderBlockContextClass(Element)
                                     : std::make_unique<TMarroRenderBlock>(Element);
    Result->Parent = Parent;
    std::vector<std::unique_ptr<TMarroRenderItem>> Run;
    const auto EndRun = [&] {
      const bool HasContent = std::any_of(Run.begin(), Run.end(), [](const auto& Item) {
        return Item->Element && !Item->Element->IsWhiteSpace();
      });
      TMarroDocument* Document = Element ? Element->GetDocument() : nullptr;
      if (HasContent && Document) {
        TMarroElement* Anonymous =
            Document->AddElement(TMarroHtmlTag::CreateAnonymous(Element, "display: block"));
        auto Wrapper = std::make_unique<TMarroRenderBlock>(Anonymous);
        for (auto& Item : Run) Wrapper->AddChild(std::move(Item));
        Result->AddChild(std::move(Wrapper));
      }
      Run.clear();
    };
    // A float after text stays on the text's line: it joins the run.
    const auto RunHasContent = [&] {
      return std::any_of(Run.begin(), Run.end(), [](const auto& Item) {
        return Item->Element && !Item->Element->IsWhiteSpace();
      });
    };
    for (auto& Child : Children) {
      if (InlineLevel(*Child) ||
          (Child->Element && Child->Element->IsFloated() && RunHasContent())) {
        Run.push_back(std::move(Child));
      } else {
        EndRun();
        Result->AddChild(std::move(Child));
      }
    }
    EndRun();
  }
  Children.clear();
  if (Result->Element) Result->Element->AddRenderItem(Result.get());
  for (auto& Child : Result->Children) {
    if (std::unique_ptr<TMarroRenderItem> Replacement = Child->Init()) {
      Child = std::move(Replacement);
      Child->Parent = Result.get();
    }
  }
  return Result;
}

float TMarroRenderBlockContext::LayoutContent(float X, float Y, bool SecondPass,
                                              const TMarroContainingBlock& CB,
                                              TMarroFormattingContext* FC) {
  if (!FC) {
    TMarroFormattingContext Own;
    return LayoutContent(X, Y, SecondPass, CB, &Own);
  }
  const float RenderWidth = CB.RenderWidth.Value;
  float CurY = 0;
  float MaxWidth = 0;
  float PendingBottom = 0;
  bool First = true;
  TMarroRenderItem* Last = nullptr;
  TFloatsAlongside Floats;
  const bool CollapseTop = CollapseTopMargin();
  for (auto& Owned : Children) {
    TMarroRenderItem& Child = *Owned;
    if (!Child.Element) continue;
    const TMarroCssProperties& Css = CssOf(Child);
    float ParentTop = Margins.Top;
    if (SecondPass && IsOutOfFlowPosition(Css.Position)) continue;
    if (Child.Element->IsFloated()) {
      const float W = PlaceFloat(Child, CurY, CB, *FC);
      Floats.Clear(Css.Clear);
      Floats.Add(Css.Float, W);
      MaxWidth = std::max(MaxWidth, Floats.Left + Floats.Right);
      continue;
    }
    if (Css.Display == mdNone) continue;
    if (IsOutOfFlowPosition(Css.Position)) {
      // The static position (CSS 2.1 §10.3.7); positioned layout moves it.
      // An auto width is measured, then laid out once at the width taken.
      if (!Css.Width().IsPredefined()) {
        Child.Layout(0, CurY, CB, FC, false);
        continue;
      }
      const float W = Child.Measure(0, CurY, CB, FC, false);
      Child.Layout(0, CurY, W < MarginBoxWidth(Child) ? CB.NewWidth(W, 0) : CB, FC, false);
      continue;
    }

    CurY = FC->GetClearedTop(Css.Clear, mefNone, CurY);
    Floats.Clear(Css.Clear);
    const float Cleared = CurY;
    float Available = RenderWidth;
    float ChildX = 0;
    float Right = RenderWidth;
    Child.CalcOutlines(CB.Width.Value);
    const bool Avoids = AvoidsFloats(Child);
    if (Avoids) {
      float Left = 0;
      FC->GetLineLeftRight(CurY, RenderWidth, Left, Right);
      MarginBoxBetween(Child, Left, Right, RenderWidth, ChildX);
      if (Css.Width().IsPredefined()) Available = Right - ChildX;
    }
    // A box beside floats has only the room between them, but its
    // percentages are of its containing block (CSS 2.1 §10.2, §10.3.3).
    const bool Narrowed = Available != RenderWidth && Css.Width().IsPredefined() &&
                          Css.Display != mdTable && Css.Display != mdInlineTable &&
                          !HasContentSizedWidth(Child);

    const float MT = Child.Margins.Top;
    if (First && CollapseTop) {
      if (MT > 0) {
        CurY -= MT;
        if (MT > Margins.Top) ParentTop = MT;
      }
    } else if (MT > 0) {
      CurY -= std::min(MT, PendingBottom);
    }

    // Beside floats, a box that fills the room knows its width before it is
    // laid out: where it does not fit, it goes down to where it does first,
    // and is laid out once, in the room there. Laid out beside the floats
    // and again below them, such boxes nested in each other laid everything
    // under them out twice more per level.
    const bool FillsRoom = Narrowed && !(CB.SizeMode & msmMeasuring);
    float Width = FillsRoom ? WidthInRoom(Child, CB, Available) : 0;
    if (FillsRoom && Right < ChildX + Width + HorzEdges(Child)) {
      const float Outer = Width + HorzEdges(Child);
      const float NewTop = FC->FindNextLineTop(CurY, Outer, Outer);
      if (NewTop != CurY) {
        float Left = 0;
        FC->GetLineLeftRight(NewTop, RenderWidth, Left, Right);
        MarginBoxBetween(Child, Left, Right, RenderWidth, ChildX);
        Available = Right - ChildX;
        Width = WidthInRoom(Child, CB, Available);
        // The border box goes clear of the floats at NewTop; the running
        // position is its margin-box top.
        CurY = NewTop - Child.Margins.Top;
        if (First && CollapseTop) ParentTop = Margins.Top;
      }
    }

    // The text of an anonymous block shares its first line with the floats
    // placed just before it, as if they were its own.
    if (!Avoids && IsAnonymousBlock(Child))
      if (auto* Block = dynamic_cast<TMarroRenderBlock*>(&Child))
        Block->SetFloatsBefore(Floats.Left + Floats.Right);

    // A table of auto width is measured at the width available, then laid
    // out once at the width it takes.
    const TMarroContainingBlock Full = CB.NewWidth(Available, 0);
    float W = 0;
    if ((Css.Display == mdTable || Css.Display == mdInlineTable) && Css.Width().IsPredefined()) {
      W = Child.Measure(ChildX, CurY, Full, FC, false);
      Child.Layout(ChildX, CurY, W < Available ? CB.NewWidth(W, 0) : Full, FC, false);
    } else if (HasContentSizedWidth(Child)) {
      W = LayoutContentSized(Child, ChildX, CurY, Full, CB.Width.Value, *FC);
    } else if (FillsRoom) {
      W = LayoutInRoom(Child, ChildX, CurY, CB, Width, FC);
    } else if ((CB.SizeMode & msmMeasuring) && !Avoids && !IsAnonymousBlock(Child) &&
               FC->GetFloatsBottom(0) > CurY) {
      // The width a block of its own would like does not count the floats
      // before it, and its lines do not wrap for them either: it is
      // measured as if they were not there, so that a box of that width
      // (a table cell measured again at the width it took) does not come
      // out narrower than it measured before (CSS 2.1 §10.3.5).
      TMarroFormattingContext Apart;
      W = Child.Layout(ChildX, CurY, Full, &Apart, false);
    } else {
      W = Child.Layout(ChildX, CurY, Full, FC, false);
    }

    const float MT2 = Child.Margins.Top;
    if (MT2 > MT) {
      if (First && CollapseTop) {
        const float D = MT2 - MT;
        Child.Pos.Y -= D;
        CurY -= D;
        ParentTop = std::max(ParentTop, MT2);
      } else if (!First) {
        const float D = std::min(PendingBottom, MT2) - (MT > 0 ? std::min(PendingBottom, MT) : 0);
        if (D > 0) {
          Child.Pos.Y -= D;
          CurY -= D;
        }
      }
    }

    if (Avoids && !FillsRoom && Right < Child.Pos.X - Child.LeftEdge() + MarginBoxWidth(Child)) {
      const float Outer = MarginBoxWidth(Child);
      const float NewTop = FC->FindNextLineTop(CurY, Outer, Outer);
      if (NewTop != CurY) {
        float Left = 0;
        FC->GetLineLeftRight(NewTop, Outer, Left, Right);
        // The border box goes clear of the floats at NewTop; the running
        // position is its margin-box top.
        CurY = NewTop - Child.Margins.Top;
        Child.Pos.X = Child.LeftEdge() + Left;
        Child.Pos.Y = Child.TopEdge() + CurY;
        if (First && CollapseTop) ParentTop = Margins.Top;
      }
    }

    MaxWidth = std::max(MaxWidth, Avoids ? Floats.Beside(Child, W) : W);
    Floats = {};
    const float AutoLeft = Child.CalcAutoMargins(RenderWidth);
    if (AutoLeft != 0) Child.Pos.X += AutoLeft;
    Margins.Top = ParentTop;

    const bool Empty = Child.Pos.Height == 0 && BorderBoxExtraHeight(Child) == 0;
    if (Empty) {
      CurY = Cleared;
      PendingBottom = std::max(PendingBottom, std::max(Child.Margins.Top, Child.Margins.Bottom));
    } else {
      CurY += MarginBoxHeight(Child);
      PendingBottom = Child.Margins.Bottom;
      Last = &Child;
      First = false;
    }
    Child.ApplyRelativeShift(CB);
  }

  if (CB.Height.Kind == mskAuto || CB.Height.Value <= 0 ||
      (Element && CssOf(*this).Display == mdTableCell)) {
    Pos.Height = CurY;
    if (CollapseBottomMargin()) {
      Pos.Height -= PendingBottom;
      Margins.Bottom = std::max(Margins.Bottom, PendingBottom);
      if (Last) Last->Margins.Bottom = 0;
    }
  } else {
    Pos.Height = CB.Height.Value;
  }
  return MaxWidth;
}

void TMarroRenderBlockContext::ApplyVerticalAlign() {
  if (Children.empty() || !Element) return;
  float ContentBottom = 0;
  for (const auto& Child : Children) {
    // An absolute or fixed box is out of the flow: it moves with the
    // content (where it sits at its static place) but does not lengthen it.
    if (Child->Element && IsOutOfFlowPosition(CssOf(*Child).Position)) continue;
    ContentBottom = std::max(ContentBottom, Child->Pos.Y + MarginBoxHeight(*Child));
  }
  if (Pos.Height <= ContentBottom) return;
  const uint8_t Align = CssOf(*this).VerticalAlign;
  constexpr uint8_t kMiddle = 5, kBottom = 6;
  float Shift = 0;
  if (Align == kMiddle) {
    Shift = (Pos.Height - ContentBottom) * 0.5f;
  } else if (Align == kBottom) {
    Shift = Pos.Height - ContentBottom;
  } else {
    return;
  }
  for (const auto& Child : Children) Child->YShift(Shift);
}

namespace {

bool TakesPartInBaseline(const TMarroRenderItem& Item) {
  return Item.Element && CssOf(Item).Display != mdNone &&
         !IsOutOfFlowPosition(CssOf(Item).Position);
}

}  // namespace

float TMarroRenderBlockContext::GetFirstBaseline() const {
  if (float Remembered; RememberedBaseline(true, Remembered)) return Remembered;
  for (const auto& Child : Children) {
    if (!TakesPartInBaseline(*Child)) continue;
    return Child->GetFirstBaseline() + (Child->Pos.Y - Child->TopEdge()) + Margins.Top +
           Padding.Top + Borders.Top;
  }
  return MarginBoxHeight(*this) - Margins.Bottom;
}

float TMarroRenderBlockContext::GetLastBaseline() const {
  if (float Remembered; RememberedBaseline(false, Remembered)) return Remembered;
  for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
    const TMarroRenderItem& Child = **It;
    if (!TakesPartInBaseline(Child)) continue;
    return Child.GetLastBaseline() + (Child.Pos.Y - Child.TopEdge()) + Margins.Top + Padding.Top +
           Borders.Top;
  }
  return MarginBoxHeight(*this) - Margins.Bottom;
}

}  // namespace marro
