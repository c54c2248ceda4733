#include "marro/layout/render_inline_context.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "marro/base/utf8.h"
#include "marro/dom/container.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/formatting_context.h"

namespace marro {

namespace {

std::unique_ptr<TMarroRenderItem> MakeInlineContext(TMarroElement* Element) {
  return std::make_unique<TMarroRenderInlineContext>(Element);
}

// white-space keyword indexes.
constexpr uint8_t kWhiteSpaceNormal = 0;
constexpr uint8_t kWhiteSpaceNowrap = 1;
constexpr uint8_t kWhiteSpacePre = 2;
constexpr uint8_t kWhiteSpacePreLine = 3;
// vertical-align keyword indexes.
constexpr uint8_t kVaMiddle = 5;
constexpr uint8_t kVaBottom = 6;
// overflow-wrap keyword indexes.
constexpr uint8_t kOverflowWrapNormal = 0;
constexpr uint8_t kOverflowWrapBreakWord = 1;
constexpr uint8_t kListStyleNone = 0;
constexpr uint8_t kListStyleInside = 0;

const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

float OuterWidth(const TMarroRenderItem& Item) {
  return Item.Pos.Width + Item.LeftEdge() + Item.RightEdge();
}

TMarroLineHeight LineHeightOf(const TMarroCssProperties& Css) {
  return {Css.LineHeight(), Css.LineHeightPx()};
}

bool IsAtomicOrText(uint8_t Display) {
  return Display == mdInlineBlock || Display == mdInlineTable || Display == mdInlineText ||
         Display == mdInlineFlex || Display == mdInlineGrid;
}

void ShiftInlineBoxes(TMarroRenderItem& Item, float Delta) {
  for (const auto& Child : Item.Children) {
    if (!Child->Element || CssOf(*Child).Display != mdInline) continue;
    Child->YShift(Delta);
    ShiftInlineBoxes(*Child, Delta);
  }
}

size_t NextCodePoint(std::string_view Text, size_t I) {
  ++I;
  while (I < Text.size() && (uint8_t(Text[I]) & 0xC0) == 0x80) ++I;
  return I;
}

// The end of the longest run of whole grapheme clusters from Start that is
// at most Width wide, at least one cluster; its width in Fitted. The run
// is found by doubling and then halving its length, so that a piece of k
// bytes costs measurements of O(k log k) bytes, not of the rest of the word.
size_t FitPrefix(TMarroContainer& Container, uint64_t Font, std::string_view Text, size_t Start,
                 float Width, float& Fitted) {
  const auto WidthTo = [&](size_t End) {
    return Container.TextWidth(Text.substr(Start, End - Start), Font);
  };
  const auto Snap = [&](size_t I) {
    while (I < Text.size() && (uint8_t(Text[I]) & 0xC0) == 0x80) ++I;
    return std::min(I, Text.size());
  };
  size_t Lo = NextCodePoint(Text, Start);
  Fitted = WidthTo(Lo);
  size_t Hi = SIZE_MAX;
  for (size_t Step = Lo - Start; Lo < Text.size(); Step *= 2) {
    const size_t Try = Snap(std::min(Text.size(), Lo + Step));
    const float W = WidthTo(Try);
    if (!(W <= Width)) {
      Hi = Try;
      break;
    }
    Lo = Try;
    Fitted = W;
  }
  while (Hi != SIZE_MAX) {
    size_t Mid = Snap(Lo + (Hi - Lo) / 2);
    if (Mid <= Lo) Mid = NextCodePoint(Text, Lo);
    if (Mid >= Hi) break;
    const float W = WidthTo(Mid);
    if (W <= Width) {
      Lo = Mid;
      Fitted = W;
    } else {
      Hi = Mid;
    }
  }
  // A word breaks between grapheme clusters only.
  size_t End = Start;
  for (size_t Next = NextGraphemeBoundary(Text, End); Next <= Lo && Next > End;
       Next = NextGraphemeBoundary(Text, End))
    End = Next;
  if (End == Start) End = NextGraphemeBoundary(Text, Start);
  if (End != Lo) Fitted = WidthTo(End);
  return End;
}

// Lines of measurements given back, most recent last, to be taken again by
// the next lines made on the thread while they are still in the caches; a
// few, since measurements of one box at a time give them back.
constexpr size_t kSpareLines = 64;

std::vector<std::unique_ptr<TMarroLineBox>>& SpareLines() {
  thread_local std::vector<std::unique_ptr<TMarroLineBox>> Lines;
  return Lines;
}

void GiveBackLines(std::vector<std::unique_ptr<TMarroLineBox>>& Lines) {
  auto& Spare = SpareLines();
  for (auto& Line : Lines) {
    if (Spare.size() >= kSpareLines) break;
    Spare.push_back(std::move(Line));
  }
  Lines.clear();
}

}  // namespace

// The block layout creates inline contexts through this slot.
TMarroRenderItemClass RenderInlineContextClass = &MakeInlineContext;

float TMarroRenderInlineContext::LayoutContent(float, float, bool,
                                               const TMarroContainingBlock& Block,
                                               TMarroFormattingContext* Context) {
  if (!Context) {
    TMarroFormattingContext Own;
    return LayoutContent(0, 0, false, Block, &Own);
  }
  // The lines of the last layout, or of a measurement while the box's own
  // are set aside, become the first ones this layout takes: a line made
  // again in its own memory costs no trip through the allocator.
  GiveBackLines(LineBoxes);
  LastLineOpen_ = false;
  OpenLineFloats_ = LastLineWidth_ = 0;
  NextLineFloats_ = FloatsBefore_;
  RemovePieces();
  MaxLineWidth = 0;
  if (!Element) return 0;
  const TMarroCssProperties& Css = CssOf(*this);
  const TMarroElement* ParentElement = Element->GetParent();
  const TMarroDocument* Document = Element->GetDocument();
  CollapseEmptyLines = (Css.Display == mdTableCell ||
                        (ParentElement && ParentElement->GetCss()->Display == mdTableCell)) &&
                       Document && Document->QuirksMode != 0;
  SkipSpaces = Css.WhiteSpace == kWhiteSpaceNormal || Css.WhiteSpace == kWhiteSpaceNowrap ||
               Css.WhiteSpace == kWhiteSpacePreLine;
  WasSpace = SkipSpaces;
  ContainingBlock = Block;
  FormattingContext = Context;

  IterateRenderItems(
      *this, true,
      [](TMarroRenderItem& Item) {
        return Item.Element && CssOf(Item).Display == mdInline && !Item.Element->IsFloated();
      },
      [](TMarroRenderItem& Item) {
        return Item.Element && (IsAtomicOrText(CssOf(Item).Display) || Item.Element->IsFloated());
      },
      [this](TMarroRenderItem& Item, int32_t Kind) { AddItem(Item, Kind); });
  FinishLastBox(true);
  // Floats after the last line stand on a line of their own.
  MaxLineWidth = std::max(MaxLineWidth, NextLineFloats_);
  for (const auto& Line : LineBoxes) Line->ReleaseItems();
  InsertPieces();

  if (!LineBoxes.empty()) {
    // The lines have no margins of their own to collapse with.
    if (CollapseTopMargin()) {
      const float Old = Margins.Top;
      Margins.Top = std::max(0.0f, Margins.Top);
      if (Margins.Top != Old) Context->UpdateFloats(Margins.Top - Old, this);
    }
    if (CollapseBottomMargin()) Margins.Bottom = std::max(0.0f, Margins.Bottom);
    Pos.Height = LineBoxes.back()->Bottom();
  }
  return MaxLineWidth;
}

void TMarroRenderInlineContext::AddItem(TMarroRenderItem& Item, int32_t Kind) {
  if (Kind == 1) {
    Item.ClearInlineBoxes();
    PlaceInline(std::make_unique<TMarroLbiStart>(&Item), false);
    return;
  }
  if (Kind == 2) {
    PlaceInline(std::make_unique<TMarroLbiEnd>(&Item), false);
    return;
  }
  if (SkipSpaces) {
    const TMarroElement& E = *Item.Element;
    // A preserved line feed (pre-line) ends the line even after a space.
    if (E.IsWhiteSpace() && !E.IsBreak()) {
      if (WasSpace) {
        Item.Skip = true;
        return;
      }
      WasSpace = true;
    } else {
      WasSpace = E.IsBreak();
    }
  }
  PlaceInline(std::make_unique<TMarroLineBoxItem>(&Item), false);
}

namespace {

struct TPendingLayout {
  float X;
  float Y;
  TMarroContainingBlock Block;
};

}  // namespace

void TMarroRenderInlineContext::PlaceInline(std::unique_ptr<TMarroLineBoxItem> Item,
                                            bool Retrying) {
  TMarroRenderItem& R = *Item->RenderItem;
  TMarroElement& E = *R.Element;
  const TMarroCssProperties& Css = *E.GetCss();
  TMarroFormattingContext& FC = *FormattingContext;
  const float RenderWidth = ContainingBlock.RenderWidth.Value;
  if (Css.Display == mdNone) return;

  if (E.IsFloated()) {
    float Top = 0;
    bool NextLine = true;
    float Taken = 0;
    float Below = 0;
    if (!LineBoxes.empty()) {
      const TMarroLineBox& Last = *LineBoxes.back();
      NextLine = Last.EndsWithBreak();
      Top = NextLine ? Last.Bottom() : Last.Top;
      // The words already on the open line keep their place: a float that
      // does not fit beside them goes below the line. A space that ends
      // them would hang past the line's end, and takes no room.
      if (const TMarroRenderItem* Word = Last.LastTextItem(); !NextLine && OpenLine() && Word) {
        Taken = Last.Width;
        if (SkipSpaces && Last.HaveLastSpace() && !Word->Element->IsBreak())
          Taken -= OuterWidth(*Word);
        Below = Last.Bottom();
      }
    }
    const float W = PlaceFloat(R, Top, ContainingBlock, FC, Taken, Below);
    const bool WentBelow = Taken > 0 && R.Pos.Y - R.TopEdge() >= Below;
    // Placing it may have wrapped the open line again, onto new lines.
    (!NextLine && !WentBelow && OpenLine() ? OpenLineFloats_ : NextLineFloats_) += W;
    return;
  }

  TMarroLineContext Line;
  // The final layout of an atomic inline, once its line is known.
  std::optional<TPendingLayout> Pending;
  Line.Top = LineBoxes.empty() ? 0 : LineBoxes.back()->Top;
  Line.Left = 0;
  Line.Right = RenderWidth;
  Line.FixTop();
  FC.GetLineLeftRight(Line.Top, RenderWidth, Line.Left, Line.Right);

  if (!Item->IsMarker()) {
    uint32_t PieceStart = 0;
    uint32_t PieceLength = 0;
    if (Css.Display == mdInlineText && R.GetTextPiece(PieceStart, PieceLength)) {
      // A piece placed again (a float narrowed its line) keeps its size.
      Item->NaturalWidth = R.Pos.Width;
    } else if (Css.Display == mdInlineText) {
      const TMarroSizeF Size = E.GetContentSize(Line.Right);
      // A new layout of the run: its relative offset applies again.
      R.Pos.Init(0, 0, Size.Width, Size.Height);
      R.RelativeShifted = false;
      Item->NaturalWidth = Size.Width;
      if (BreakInsideWord(Item)) return;
    } else if (E.IsAtomicInline()) {
      const TMarroContainingBlock Full = ContainingBlock.NewWidth(RenderWidth, 0);
      // Shrink-to-fit (CSS 2.1 §10.3.9): an auto width is measured at the
      // full width, then at the width taken. The available width is the
      // containing block's, not the room beside the floats of its line: a
      // box wider than that room moves down to where it fits, as wide as
      // its content would like, and is not squeezed into the room. The box
      // is laid out for good once, when its line is known. Laid out for
      // good at each step, inline-blocks and inline flex boxes nested in
      // each other laid everything under them out twice more per level.
      if (Css.Width().IsPredefined() && ShrinksToFitByItsContentAlone(R)) {
        // Its content's widths are its own whatever the room
        // (ShrinkToFitWidth).
        const float S = ShrinkToFitWidth(R, Line.Left, Line.Top, Full);
        Item->NaturalWidth = S + HorzEdges(R);
        Pending.emplace(TPendingLayout{
            Line.Left, Line.Top,
            ContainingBlock.NewWidth(LimitedWidth(R, S, ContainingBlock), msmFixedWidth)});
        R.Measure(Line.Left, Line.Top, Pending->Block, &FC, false);
      } else {
        const float W = R.Measure(Line.Left, Line.Top, Full, &FC, false);
        Pending.emplace(TPendingLayout{Line.Left, Line.Top, Full});
        if (W < OuterWidth(R) && Css.Width().IsPredefined()) {
          Pending->Block = ContainingBlock.NewWidth(W, 0);
          R.Measure(Line.Left, Line.Top, Pending->Block, &FC, false);
        }
        Item->NaturalWidth = W;
      }
    }
  }

  bool NewLine = true;
  TMarroLineBox* Last = OpenLine();
  if (!Retrying && Last) {
    if (Last->CanHold(*Item, CssOf(*this).WhiteSpace)) {
      NewLine = false;
    } else {
      TMarroLineItemList Carried;
      if (Last->KeepTogether(*Item, Carried)) {
        if (!Carried.empty()) {
          bool First = true;
          for (auto& Moved : Carried) {
            PlaceInline(std::move(Moved), First);
            First = false;
          }
          PlaceInline(std::move(Item), false);
          return;
        }
        const float Needed = Last->Width + Item->GetWidth();
        if (ContainingBlock.SizeMode & msmMeasuring) {
          NewLine = false;
        } else if (Needed <= RenderWidth) {
          // The run fills the line: the whole line moves down to where it
          // fits beside the floats.
          const float T = FC.FindNextLineTop(Last->Top, Needed, RenderWidth);
          if (T > Last->Top) {
            float OldLeft = 0, OldRight = 0, NewLeft = 0, NewRight = 0;
            FC.GetLineLeftRight(Last->Top, RenderWidth, OldLeft, OldRight);
            FC.GetLineLeftRight(T, RenderWidth, NewLeft, NewRight);
            Last->MoveTo(T, Last->Left + (NewLeft - OldLeft), NewRight);
            NewLine = false;
          }
        }
      }
    }
    if (!NewLine && !Last->LastTextItem()) {
      // The first item of a line that started with inline-box edges only:
      // when it does not fit beside the floats, the line moves down to
      // where it does, as a line started by the item itself would.
      const float Needed = Last->Width + std::max(Item->GetNaturalWidth(), Item->GetWidth());
      if (Last->Left + Needed > Last->Right + 0.5f) {
        const float T = FC.FindNextLineTop(Last->Top, Needed, RenderWidth);
        if (T > Last->Top) {
          float NewLeft = 0, NewRight = 0;
          FC.GetLineLeftRight(T, RenderWidth, NewLeft, NewRight);
          Last->MoveTo(T, NewLeft + (Last->Left - Line.Left), NewRight);
        }
      }
    }
    if (!NewLine && E.EstablishesFormattingContext() &&
        Item->GetNaturalWidth() > Last->Right - Last->Left)
      NewLine = true;
  }
  if (NewLine) NewLineBox(*Item, Line);
  if (Pending) R.Layout(Pending->X, Pending->Y, Pending->Block, &FC, false);
  LineBoxes.back()->AddItem(std::move(Item));
}

bool TMarroRenderInlineContext::BreakInsideWord(std::unique_ptr<TMarroLineBoxItem>& Item) {
  TMarroRenderItem& R = *Item->RenderItem;
  TMarroElement& E = *R.Element;
  const TMarroCssProperties& Css = *E.GetCss();
  // A word breaks inside only where it would overflow even a line of its
  // own (CSS Text 3 §5.5); break-word, unlike anywhere, leaves the
  // min-content width as it is.
  if (Css.OverflowWrap == kOverflowWrapNormal || E.IsSpace() || E.IsBreak()) return false;
  if (Css.WhiteSpace == kWhiteSpaceNowrap || Css.WhiteSpace == kWhiteSpacePre) return false;
  if (Css.OverflowWrap == kOverflowWrapBreakWord && (ContainingBlock.SizeMode & msmMeasuring))
    return false;
  const float Width = std::max(0.0f, ContainingBlock.RenderWidth.Value);
  if (!(R.Pos.Width > Width + 0.5f)) return false;
  TMarroContainer* Container = E.GetContainer();
  if (!Container || Css.Font == 0) return false;
  std::string Text;
  E.GetDisplayedText(Text);
  if (Text.empty() || Text.size() > UINT32_MAX) return false;

  R.Skip = true;
  const float Height = R.Pos.Height;
  for (size_t Start = 0; Start < Text.size();) {
    float PieceWidth = 0;
    const size_t End = FitPrefix(*Container, Css.Font, Text, Start, Width, PieceWidth);
    auto Piece =
        std::make_unique<TMarroRenderTextPiece>(&E, uint32_t(Start), uint32_t(End - Start));
    Piece->Pos.Init(0, 0, PieceWidth, Height);
    // Lines place a box against its parent's box; the parent takes the
    // piece among its children once the layout ends.
    Piece->Parent = R.Parent;
    auto PieceItem = std::make_unique<TMarroLineBoxItem>(Piece.get());
    PieceItem->NaturalWidth = PieceWidth;
    if (!Broken_) Broken_ = std::make_unique<TBrokenWords>();
    Broken_->Pieces.emplace_back(&R, std::move(Piece));
    PlaceInline(std::move(PieceItem), false);
    Start = End;
  }
  Item.reset();
  return true;
}

void TMarroRenderInlineContext::InsertPieces() {
  if (!Broken_ || Broken_->Pieces.empty()) return;
  auto& Pieces_ = Broken_->Pieces;
  auto& PieceParents_ = Broken_->Parents;
  // Each parent's children are rebuilt once, the pieces after their word.
  std::unordered_map<TMarroRenderItem*, std::vector<size_t>> ByWord;
  std::unordered_set<TMarroRenderItem*> Parents;
  for (size_t I = 0; I < Pieces_.size(); ++I) {
    TMarroRenderItem* Word = Pieces_[I].first;
    if (!Word->Parent) continue;
    ByWord[Word].push_back(I);
    if (Parents.insert(Word->Parent).second) PieceParents_.push_back(Word->Parent);
  }
  for (TMarroRenderItem* Parent : PieceParents_) {
    std::vector<std::unique_ptr<TMarroRenderItem>> Kids;
    Kids.reserve(Parent->Children.size());
    for (auto& Child : Parent->Children) {
      TMarroRenderItem* Word = Child.get();
      Kids.push_back(std::move(Child));
      const auto Found = ByWord.find(Word);
      if (Found == ByWord.end()) continue;
      for (size_t I : Found->second) {
        Pieces_[I].second->Parent = Parent;
        Kids.push_back(std::move(Pieces_[I].second));
      }
    }
    Parent->Children = std::move(Kids);
  }
  Pieces_.clear();
}

void TMarroRenderInlineContext::RemovePieces() {
  if (!Broken_) return;
  Broken_->Pieces.clear();
  for (TMarroRenderItem* Parent : Broken_->Parents) {
    auto& Kids = Parent->Children;
    Kids.erase(std::remove_if(Kids.begin(), Kids.end(),
                              [](const std::unique_ptr<TMarroRenderItem>& Kid) {
                                uint32_t Start = 0;
                                uint32_t Length = 0;
                                return Kid->GetTextPiece(Start, Length);
                              }),
               Kids.end());
  }
  Broken_.reset();
}

void TMarroRenderInlineContext::NewLineBox(const TMarroLineBoxItem& Item, TMarroLineContext& Line) {
  TMarroRenderItem& R = *Item.RenderItem;
  const TMarroElement& E = *R.Element;
  const TMarroCssProperties& ItemCss = *E.GetCss();
  TMarroFormattingContext& FC = *FormattingContext;
  const float RenderWidth = ContainingBlock.RenderWidth.Value;
  if (TMarroLineBox* Open = OpenLine(); Open && E.IsBreak() && ItemCss.Clear != mecNone)
    Open->NoJustify = true;
  TMarroLineItemList Carried = FinishLastBox(false);

  Line.Top = FC.GetClearedTop(ItemCss.Clear, ItemCss.Float,
                              LineBoxes.empty() ? 0 : LineBoxes.back()->Bottom());
  Line.Left = 0;
  Line.Right = RenderWidth;
  Line.FixTop();
  FC.GetLineLeftRight(Line.Top, RenderWidth, Line.Left, Line.Right);
  const float Needed = std::max(Item.GetNaturalWidth(), OuterWidth(R));
  if (Line.Width() < Needed) {
    Line.Top = FC.FindNextLineTop(Line.Top, Needed, RenderWidth);
    FC.GetLineLeftRight(Line.Top, RenderWidth, Line.Left, Line.Right);
  }
  float Marker = 0;
  float Indent = 0;
  if (LineBoxes.empty()) FirstLineIndent(Marker, Indent);
  const TMarroCssProperties& Css = CssOf(*this);
  auto& Spare = SpareLines();
  if (Spare.empty()) {
    LineBoxes.push_back(std::make_unique<TMarroLineBox>(
        Line.Top, Line.Left + Marker + Indent, Line.Right, LineHeightOf(Css), Css.FontMetrics(),
        Css.TextAlign, CollapseEmptyLines));
  } else {
    LineBoxes.push_back(std::move(Spare.back()));
    Spare.pop_back();
    LineBoxes.back()->Reset(Line.Top, Line.Left + Marker + Indent, Line.Right, LineHeightOf(Css),
                            Css.FontMetrics(), Css.TextAlign, CollapseEmptyLines);
  }
  LastLineOpen_ = true;
  OpenLineFloats_ = NextLineFloats_;
  NextLineFloats_ = 0;
  for (auto& Moved : Carried) LineBoxes.back()->AddItem(std::move(Moved));
}

TMarroLineItemList TMarroRenderInlineContext::FinishLastBox(bool LastBox) {
  TMarroLineBox* Line = OpenLine();
  if (!Line) return {};
  TMarroLineItemList Result = Line->Finish(LastBox, ContainingBlock);
  LastLineOpen_ = false;
  if (LastBox && Line->IsEmpty() && !Line->IsBreakOnly()) {
    // A last line of nothing but white space that goes away: its floats
    // end the line before it (a float after its last word whose space did
    // not fit beside it).
    LineBoxes.pop_back();
    MaxLineWidth = std::max(MaxLineWidth, LastLineWidth_ + OpenLineFloats_);
  } else {
    // Its content, its indent and the floats placed on it; not the floats
    // of other lines or of the blocks around it beside which it lies.
    float Marker = 0;
    float Indent = 0;
    if (LineBoxes.size() == 1) FirstLineIndent(Marker, Indent);
    LastLineWidth_ = Marker + Indent + Line->MinWidth + OpenLineFloats_;
    MaxLineWidth = std::max(MaxLineWidth, LastLineWidth_);
    Line->ReleaseItems();
  }
  OpenLineFloats_ = 0;
  return Result;
}

void TMarroRenderInlineContext::FirstLineIndent(float& Marker, float& Indent) const {
  const TMarroCssProperties& Css = CssOf(*this);
  Marker = Css.ListStyleType != kListStyleNone && Css.ListStylePosition == kListStyleInside
               ? Css.GetFontSize()
               : 0;
  Indent = 0;
  if (!Css.TextIndent().IsPredefined() && Css.TextIndent().Value() != 0)
    Indent = Css.TextIndent().Resolve(ContainingBlock.Width.Value);
}

void TMarroRenderInlineContext::UpdateFloats(uint8_t Side, const TMarroContainingBlock&,
                                             TMarroFormattingContext*) {
  TMarroLineBox* Line = OpenLine();
  if (!Line) return;
  TMarroFormattingContext& FC = *FormattingContext;
  const float RenderWidth = ContainingBlock.RenderWidth.Value;
  float L = 0;
  float R = RenderWidth;
  FC.GetLineLeftRight(Line->Top, RenderWidth, L, R);
  float Marker = 0;
  float Indent = 0;
  if (LineBoxes.size() == 1) FirstLineIndent(Marker, Indent);
  if (!(Line->Left - Marker - Indent < L || R < Line->Right)) return;
  if (L <= Line->Left && Line->Left + Line->NaturalWidth() <= R) {
    // The content still fits; the line ends at the float, which matters
    // for its alignment.
    Line->Right = std::min(Line->Right, R);
    return;
  }
  const TMarroRenderItem* First = Line->FirstTextItem();
  const uint8_t Clear = First ? CssOf(*First).Clear : uint8_t(mecNone);
  const bool Cleared = First && (Clear == mecBoth || (Clear == mecLeft && Side == mefLeft) ||
                                 (Clear == mecRight && Side == mefRight));
  if (!Cleared) {
    TMarroLineItemList Items = std::move(Line->Items);
    LineBoxes.pop_back();
    LastLineOpen_ = false;
    // Its floats go with its items to the line they start again on.
    NextLineFloats_ += OpenLineFloats_;
    OpenLineFloats_ = 0;
    for (auto& Item : Items) PlaceInline(std::move(Item), false);
    return;
  }
  FC.GetLineLeftRight(Line->Top, RenderWidth, L, R);
  TMarroLineItemList Back = Line->NewWidth(L + Marker + Indent, R);
  for (auto& Item : Back) PlaceInline(std::move(Item), false);
}

void TMarroRenderInlineContext::SetContentAside() {
  if (LinesAside_ || Broken_) return;
  AsideLines_.swap(LineBoxes);
  LineBoxes.clear();
  LastLineOpen_ = false;
  LinesAside_ = true;
}

void TMarroRenderInlineContext::TakeContentBack() {
  if (!LinesAside_) return;
  GiveBackLines(LineBoxes);
  LineBoxes.swap(AsideLines_);
  LastLineOpen_ = false;
  LinesAside_ = false;
}

void TMarroRenderInlineContext::ApplyVerticalAlign() {
  if (LineBoxes.empty() || !Element) return;
  const float Bottom = LineBoxes.back()->Bottom();
  if (Pos.Height <= Bottom) return;
  float Shift = 0;
  const uint8_t Align = CssOf(*this).VerticalAlign;
  if (Align == kVaMiddle) {
    Shift = (Pos.Height - Bottom) * 0.5f;
  } else if (Align == kVaBottom) {
    Shift = Pos.Height - Bottom;
  }
  if (Shift == 0) return;
  for (const auto& Line : LineBoxes) Line->YShift(Shift);
  ShiftInlineBoxes(*this, Shift);
}

float TMarroRenderInlineContext::GetFirstBaseline() const {
  if (float Remembered; RememberedBaseline(true, Remembered)) return Remembered;
  if (LineBoxes.empty()) return Pos.Height + TopEdge() + BottomEdge() - Margins.Bottom;
  const TMarroLineBox& Line = *LineBoxes.front();
  return Line.Bottom() - Line.Baseline + TopEdge();
}

float TMarroRenderInlineContext::GetLastBaseline() const {
  if (float Remembered; RememberedBaseline(false, Remembered)) return Remembered;
  if (LineBoxes.empty()) return Pos.Height + TopEdge() + BottomEdge();
  const TMarroLineBox& Line = *LineBoxes.back();
  return Line.Bottom() - Line.Baseline + TopEdge();
}

}  // namespace marro
