#include "marro/layout/line_box.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marro/dom/element.h"
#include "marro/layout/render_inline.h"
#include "marro/layout/render_item.h"

namespace marro {

namespace {

// text-align keyword indexes.
constexpr uint8_t kAlignRight = 1;
constexpr uint8_t kAlignCenter = 2;
constexpr uint8_t kAlignJustify = 3;
constexpr uint8_t kAlignWebkitCenter = 4;
constexpr uint8_t kAlignWebkitRight = 6;

// vertical-align keyword indexes.
enum : uint8_t {
  kVaBaseline,
  kVaSub,
  kVaSuper,
  kVaTop,
  kVaTextTop,
  kVaMiddle,
  kVaBottom,
  kVaTextBottom,
};

// white-space keyword indexes.
constexpr uint8_t kWhiteSpaceNowrap = 1;
constexpr uint8_t kWhiteSpacePre = 2;
constexpr uint8_t kWhiteSpacePreWrap = 4;

const TMarroCssProperties& CssOf(const TMarroLineBoxItem& Item) {
  return *Item.RenderItem->Element->GetCss();
}

float OuterWidth(const TMarroRenderItem& Item) {
  return Item.Pos.Width + Item.LeftEdge() + Item.RightEdge();
}

float OuterHeight(const TMarroRenderItem& Item) {
  return Item.Pos.Height + Item.TopEdge() + Item.BottomEdge();
}

bool IsBreakWithoutClear(const TMarroLineBoxItem& Item) {
  return Item.Element()->IsBreak() && CssOf(Item).Clear == mecNone;
}

bool IsWbr(const TMarroElement& Element) {
  return Element.GetTagName() == "wbr";
}

// An atomic inline, replaced box or line break with vertical-align top or
// bottom: it is aligned to the line box, not to a baseline (CSS 2.1 §10.8).
bool IsAlignedToLine(const TMarroLineBoxItem& Item) {
  if (Item.IsMarker()) return false;
  const TMarroCssProperties& Css = CssOf(Item);
  if (Css.Display == mdInline || Css.Display == mdInlineText) return false;
  return Css.VerticalAlign == kVaTop || Css.VerticalAlign == kVaBottom;
}

// The baseline, font and line height that the items of one inline box are
// aligned against.
struct TVaContext {
  float LineHeight = 0;
  float Baseline = 0;
  TMarroFontMetrics FontMetrics;
  TMarroLbiStart* StartItem = nullptr;

  // The baseline of a box with vertical-align Align inside this context
  // (CSS 2.1 §10.8.1); E is the box's own font.
  float GetShift(uint8_t Align, const TMarroFontMetrics& E, float Top, float Bottom) const {
    const TMarroFontMetrics& M = FontMetrics;
    switch (Align) {
      case kVaSub:
        return Baseline + M.SubShift;
      case kVaSuper:
        return Baseline - M.SuperShift;
      case kVaTop:
        return Top + E.Height - E.Descent;
      case kVaTextTop:
        return Baseline - (M.Height - M.Descent) + E.Height - E.Descent;
      case kVaMiddle:
        return Baseline - M.XHeight * 0.5f;
      case kVaBottom:
        return Bottom - E.Descent;
      case kVaTextBottom:
        return Baseline + M.Descent - E.Descent;
      default:
        return Baseline;
    }
  }
};

// Equal to the bit, so that a shared rectangle reads back exactly as the
// one it stands for (-0 and NaN included).
bool SameBits(const TMarroPosition& A, const TMarroPosition& B) {
  return std::memcmp(&A, &B, sizeof(TMarroPosition)) == 0;
}

struct TInlineItemBox {
  TMarroRenderItem* RenderItem;
  TMarroPosition Box;
  float ShiftX;      // the box's relative offset, already in Box.X
  size_t ItemIndex;  // of the marker that opened it on this line
};

// The work lists of closing a line, kept from line to line: closing lines
// inside deep nests of boxes would otherwise take and give back memory for
// them on every line.
std::vector<TVaContext>& ContextStack() {
  thread_local std::vector<TVaContext> Stack;
  Stack.clear();
  return Stack;
}

}  // namespace

// --- line-box items ---------------------------------------------------------

TMarroElement* TMarroLineBoxItem::Element() const {
  return RenderItem->Element;
}

TMarroPosition& TMarroLineBoxItem::GetPos() {
  return RenderItem->Pos;
}

void TMarroLineBoxItem::PlaceTo(float X, float Y) {
  RenderItem->Pos.X = X + RenderItem->LeftEdge();
  RenderItem->Pos.Y = Y + RenderItem->TopEdge();
}

float TMarroLineBoxItem::GetWidth() const {
  return OuterWidth(*RenderItem);
}

float TMarroLineBoxItem::GetHeight() const {
  return OuterHeight(*RenderItem);
}

float TMarroLineBoxItem::GetTop() const {
  return RenderItem->Pos.Y - RenderItem->TopEdge();
}

float TMarroLineBoxItem::GetBottom() const {
  return GetTop() + OuterHeight(*RenderItem);
}

float TMarroLineBoxItem::GetRight() const {
  return GetLeft() + OuterWidth(*RenderItem);
}

float TMarroLineBoxItem::GetLeft() const {
  return RenderItem->Pos.X - RenderItem->LeftEdge();
}

void TMarroLineBoxItem::YShift(float Delta) {
  RenderItem->YShift(Delta);
}

float TMarroLineBoxItem::GetElementNaturalWidth() const {
  return RenderItem->GetNaturalWidth();
}

TMarroLbiStart::TMarroLbiStart(TMarroRenderItem* ARenderItem) : TMarroLineBoxItem(ARenderItem) {
  Pos.Height = RenderItem->Element->GetCss()->FontMetrics().Height;
  Pos.Width = RenderItem->LeftEdge();
}

void TMarroLbiStart::PlaceTo(float X, float Y) {
  Pos.X = X + RenderItem->LeftEdge();
  Pos.Y = Y;
}

float TMarroLbiStart::GetLeft() const {
  return Pos.X - RenderItem->LeftEdge();
}

TMarroLbiEnd::TMarroLbiEnd(TMarroRenderItem* ARenderItem) : TMarroLbiStart(ARenderItem) {
  Pos.Width = RenderItem->RightEdge();
}

TMarroLbiContinue::TMarroLbiContinue(TMarroRenderItem* ARenderItem) : TMarroLbiStart(ARenderItem) {
  Pos.Width = 0;
}

void TMarroLbiContinue::Reset() {
  Pos = TMarroPosition();
  Pos.Height = RenderItem->Element->GetCss()->FontMetrics().Height;
  ItemsTop = 0;
  ItemsBottom = 0;
  NaturalWidth = 0;
}

void TMarroLineExtent::Add(const TMarroLineBoxItem& Item) {
  Top = std::min(Top, Item.GetTop());
  Bottom = std::max(Bottom, Item.GetBottom());
  MaxHeight = std::max(MaxHeight, Item.GetHeight());
  ++Count;
}

// --- the line box -----------------------------------------------------------

TMarroLineBox::TMarroLineBox(float ATop, float ALeft, float ARight,
                             const TMarroLineHeight& ALineHeight,
                             const TMarroFontMetrics& AFontMetrics, uint8_t ATextAlign,
                             bool ACollapseEmpty)
    : Top(ATop),
      Left(ALeft),
      Right(ARight),
      LineHeight(ALineHeight),
      FontMetrics(AFontMetrics),
      TextAlign(ATextAlign),
      CollapseEmpty(ACollapseEmpty) {}

void TMarroLineBox::Reset(float ATop, float ALeft, float ARight,
                          const TMarroLineHeight& ALineHeight,
                          const TMarroFontMetrics& AFontMetrics, uint8_t ATextAlign,
                          bool ACollapseEmpty) {
  Top = ATop;
  Left = ALeft;
  Right = ARight;
  Height = 0;
  Width = 0;
  LineHeight = ALineHeight;
  FontMetrics = AFontMetrics;
  Baseline = 0;
  TextAlign = ATextAlign;
  MinWidth = 0;
  CollapseEmpty = ACollapseEmpty;
  NoJustify = false;
  Items.clear();
  KeepTogetherFrom = 0;
  Placed_.clear();
  Released_ = false;
  EndedWithBreak_ = false;
  FirstPlain_ = -1;
  LastPlain_ = -1;
  PlainIndexesFor_ = 0;
}

float TMarroLineBox::NaturalWidth() const {
  double Sum = 0;
  for (const auto& Item : Items) Sum += Item->GetElementNaturalWidth();
  return float(Sum);
}

void TMarroLineBox::FindPlainItems() const {
  if (PlainIndexesFor_ == Items.size()) return;
  const auto Plain = [](const auto& Item) { return !Item->IsMarker(); };
  const auto First = std::find_if(Items.begin(), Items.end(), Plain);
  FirstPlain_ = First == Items.end() ? -1 : First - Items.begin();
  const auto Last = std::find_if(Items.rbegin(), Items.rend(), Plain);
  LastPlain_ = Last == Items.rend() ? -1 : Items.rend() - Last - 1;
  PlainIndexesFor_ = Items.size();
}

const TMarroLineBoxItem* TMarroLineBox::LastPlainItem() const {
  FindPlainItems();
  return LastPlain_ < 0 ? nullptr : Items[size_t(LastPlain_)].get();
}

bool TMarroLineBox::IsEmpty() const {
  const auto Counts = [](const TMarroLineBoxItem& Item) {
    return !Item.IsMarker() && !Item.RenderItem->Skip && !Item.Element()->IsBreak();
  };
  // The last plain item settles nearly every call without a walk.
  const TMarroLineBoxItem* Last = LastPlainItem();
  if (!Last) return true;
  if (Counts(*Last)) return false;
  return std::none_of(Items.begin(), Items.end(), [&](const auto& Item) { return Counts(*Item); });
}

bool TMarroLineBox::IsBreakOnly() const {
  bool Result = false;
  for (auto It = Items.rbegin(); It != Items.rend(); ++It) {
    const TMarroLineBoxItem& Item = **It;
    if (Item.IsMarker()) continue;
    if (Item.Element()->IsBreak()) {
      Result = true;
    } else if (!Item.RenderItem->Skip) {
      return false;
    }
  }
  return Result;
}

bool TMarroLineBox::HaveLastSpace() const {
  const TMarroLineBoxItem* Last = LastPlainItem();
  return Last && (Last->Element()->IsWhiteSpace() || Last->Element()->IsBreak());
}

bool TMarroLineBox::EndsWithBreak() const {
  if (Released_) return EndedWithBreak_;
  const TMarroLineBoxItem* Last = LastPlainItem();
  return Last && IsBreakWithoutClear(*Last);
}

TMarroRenderItem* TMarroLineBox::FirstTextItem() const {
  FindPlainItems();
  return FirstPlain_ < 0 ? nullptr : Items[size_t(FirstPlain_)]->RenderItem;
}

TMarroRenderItem* TMarroLineBox::LastTextItem() const {
  const TMarroLineBoxItem* Last = LastPlainItem();
  return Last ? Last->RenderItem : nullptr;
}

void TMarroLineBox::AddItem(std::unique_ptr<TMarroLineBoxItem> Item) {
  Item->RenderItem->Skip = false;
  // A preserved line feed (pre-line) is white space too, but it stays.
  const TMarroElement& E = *Item->Element();
  if (!Item->IsMarker() && E.IsWhiteSpace() && !E.IsBreak() && (IsEmpty() || HaveLastSpace())) {
    Item->RenderItem->Skip = true;
    return;
  }
  Item->PlaceTo(Left + Width, Top);
  Width += Item->GetWidth();
  Height = std::max(Height, OuterHeight(*Item->RenderItem));
  FindPlainItems();
  if (!Item->IsMarker()) {
    LastPlain_ = ptrdiff_t(Items.size());
    if (FirstPlain_ < 0) FirstPlain_ = LastPlain_;
  }
  Items.push_back(std::move(Item));
  PlainIndexesFor_ = Items.size();
}

bool TMarroLineBox::CanHold(const TMarroLineBoxItem& Item, uint8_t WhiteSpace) const {
  const TMarroElement& Element = *Item.Element();
  if (!Element.IsInlineLevel()) return false;
  if (Item.IsMarker()) return true;
  if (Element.IsBreak() && Element.GetCss()->Clear != mecNone) return false;
  const TMarroLineBoxItem* Last = LastPlainItem();
  if (!Last) return true;
  if (IsBreakWithoutClear(*Last)) return false;
  if (Element.IsBreak() || WhiteSpace == kWhiteSpaceNowrap || WhiteSpace == kWhiteSpacePre)
    return true;
  if (WhiteSpace == kWhiteSpacePreWrap && Element.IsSpace()) return true;
  // Half a pixel of tolerance against rounding; NaN fits.
  return !(Right + 0.5f < Left + Width + Item.GetWidth());
}

bool TMarroLineBox::KeepTogether(const TMarroLineBoxItem& Item, TMarroLineItemList& Carried) {
  Carried.clear();
  if (Item.IsMarker()) return false;
  const TMarroElement* Following = Item.Element();
  ptrdiff_t Remembered = -1;
  bool WentBelow = true;
  for (ptrdiff_t I = ptrdiff_t(Items.size()) - 1; I >= ptrdiff_t(KeepTogetherFrom); --I) {
    const TMarroLineBoxItem& Current = *Items[size_t(I)];
    if (Current.IsMarker()) {
      if (IsWbr(*Current.Element())) {
        WentBelow = false;
        break;
      }
      continue;
    }
    // Two pieces of one broken word meet where it was broken.
    if (Current.Element() == Following || !Following->KeepsWithPrevious(Current.Element())) {
      WentBelow = false;
      break;
    }
    Following = Current.Element();
    Remembered = I;
  }
  if (Remembered < 0) return false;
  FindPlainItems();
  const bool PlainBefore = FirstPlain_ >= 0 && FirstPlain_ < Remembered;
  if (WentBelow || !PlainBefore) {
    KeepTogetherFrom = Items.size();
    return true;
  }
  for (size_t I = size_t(Remembered); I < Items.size(); ++I) Width -= Items[I]->GetWidth();
  SplitAt(size_t(Remembered), Carried);
  return true;
}

void TMarroLineBox::SplitAt(size_t Index, TMarroLineItemList& Target) {
  for (size_t I = Index; I < Items.size(); ++I) Target.push_back(std::move(Items[I]));
  Items.resize(std::min(Index, Items.size()));
  ForgetPlainItems();
  KeepTogetherFrom = 0;
}

void TMarroLineBox::MoveTo(float ATop, float ALeft, float ARight) {
  Top = ATop;
  Left = ALeft;
  Right = ARight;
  float X = Left;
  for (const auto& Item : Items) {
    Item->PlaceTo(X, Top);
    X += Item->GetWidth();
  }
}

TMarroLineItemList TMarroLineBox::NewWidth(float ALeft, float ARight) {
  TMarroLineItemList Result;
  if (ALeft == Left) return Result;
  const float Shift = ALeft - Left;
  Left = ALeft;
  Right = ARight;
  Width = 0;
  for (size_t I = 1; I < Items.size(); ++I) {
    TMarroLineBoxItem& Item = *Items[I];
    if (Item.RenderItem->Skip) continue;
    if (Right + 0.5f >= Left + Width + Item.GetWidth()) {
      Item.GetPos().X += Shift;
      Width += OuterWidth(*Item.RenderItem);
      continue;
    }
    for (size_t J = I; J < Items.size(); ++J) Result.push_back(std::move(Items[J]));
    Items.resize(I);
    ForgetPlainItems();
    break;
  }
  return Result;
}

void TMarroLineBox::YShift(float Delta) {
  Top += Delta;
  for (const auto& Item : Items) Item->YShift(Delta);
  for (TMarroRenderItem* Item : Placed_) Item->YShift(Delta);
}

void TMarroLineBox::ReleaseItems() {
  if (Released_) return;
  EndedWithBreak_ = EndsWithBreak();
  Released_ = true;
  // A marker's own geometry is read only until the line is closed.
  size_t Plain = 0;
  for (const auto& Item : Items) Plain += Item->IsMarker() ? 0 : 1;
  Placed_.reserve(Placed_.size() + Plain);
  for (const auto& Item : Items) {
    if (!Item->IsMarker()) Placed_.push_back(Item->RenderItem);
  }
  Items.clear();
  Items.shrink_to_fit();
  ForgetPlainItems();
}

void TMarroLineBox::TrimTrailing(bool LastBox, TMarroLineItemList& Carried) {
  ForgetPlainItems();
  if (!LastBox) {
    // Spaces and breaks at the end go; boxes opened at the very end start
    // the next line instead.
    while (!Items.empty()) {
      TMarroLineBoxItem& Last = *Items.back();
      if (!Last.IsMarker() && (Last.Element()->IsBreak() || Last.Element()->IsWhiteSpace())) {
        Width -= Last.GetWidth();
        Last.RenderItem->Skip = true;
        Items.pop_back();
      } else if (Last.GetType() == 1) {
        Width -= Last.GetWidth();
        Carried.push_back(std::move(Items.back()));
        Items.pop_back();
      } else {
        break;
      }
    }
    // Taken from the end; the next line opens them in their order here.
    std::reverse(Carried.begin(), Carried.end());
    return;
  }
  for (size_t I = Items.size(); I-- > 0;) {
    TMarroLineBoxItem& Item = *Items[I];
    if (Item.IsMarker()) continue;
    if (!Item.Element()->IsWhiteSpace()) break;
    const float W = Item.GetWidth();
    Item.RenderItem->Skip = true;
    Width -= W;
    for (size_t J = I + 1; J < Items.size(); ++J) Items[J]->GetPos().X -= W;
    Items.erase(Items.begin() + ptrdiff_t(I));
  }
}

TMarroLineItemList TMarroLineBox::Finish(bool LastBox, const TMarroContainingBlock& Block) {
  TMarroLineItemList Carried;
  bool NoJustifyLine = LastBox || NoJustify;
  if (TextAlign == kAlignJustify && !NoJustifyLine)
    NoJustifyLine = std::any_of(Items.begin(), Items.end(),
                                [](const auto& Item) { return IsBreakWithoutClear(*Item); });
  TrimTrailing(LastBox, Carried);

  if (IsEmpty()) {
    Height = LineHeight.Computed;
    Baseline = FontMetrics.Descent;
    if (CollapseEmpty) {
      Height = 0;
      Baseline = 0;
      for (const auto& Item : Items) {
        if (Item->IsMarker() || !Item->Element()->IsBreak()) continue;
        Height = CssOf(*Item).LineHeightPx();
        Baseline = CssOf(*Item).FontMetrics().Descent;
        break;
      }
    }
    return Carried;
  }

  AlignItems(NoJustifyLine);
  float TopShift = 0;
  PlaceVertically(TopShift);
  PlaceOnLine(TopShift, Block, Carried);
  return Carried;
}

// Horizontal alignment (CSS 2.1 §16.2): moves the items along the line.
void TMarroLineBox::AlignItems(bool NoJustifyLine) {
  const float Available = Right - Left;
  const float Free = Width < Available ? Available - Width : 0;
  float AddX = 0;
  float Spare = 0;
  switch (TextAlign) {
    case kAlignRight:
    case kAlignWebkitRight:
      AddX = Free;
      break;
    case kAlignCenter:
    case kAlignWebkitCenter:
      AddX = Free * 0.5f;
      break;
    case kAlignJustify:
      // A line that would open up by more than a quarter of its content
      // stays as it is.
      if (!NoJustifyLine) Spare = Free > Width * 0.25f ? 0 : Free;
      break;
    default:
      break;
  }
  const size_t Count = Items.size();
  const double Step = Count >= 2 ? double(Spare) / double(Count - 1) : 0;
  double Acc = 0;
  for (size_t K = 0; K < Count; ++K) {
    TMarroLineBoxItem& Item = *Items[K];
    TMarroPosition& P = Item.GetPos();
    float X = P.X;
    const bool LastItem = K + 1 == Count;
    if (Spare != 0 && K > 0) {
      Acc += Step;
      if (LastItem) Acc += 0.99;
      X += float(std::trunc(Acc));
    }
    if (LastItem && ((TextAlign == kAlignRight && AddX != 0) || Spare != 0)) {
      // Flush with the right edge: the item's right end (for a plain item
      // its margin-box right, for a marker its own) meets the line's.
      X = Right - (Item.GetRight() - P.X);
    } else if (AddX != 0) {
      X += AddX;
    }
    P.X = X;
  }
}

// Vertical alignment against baseline 0 (CSS 2.1 §10.8.1), then the line
// height and baseline from the groups of items; TopShift is the distance
// from the line's top to the baseline of the normal items.
void TMarroLineBox::PlaceVertically(float& TopShift) {
  MinWidth = 0;
  bool LineHeightGiven = !LineHeight.IsNormal();
  float MaxLineHeight = LineHeightGiven ? LineHeight.Computed : 0;
  TVaContext Current{LineHeight.Computed, 0, FontMetrics, nullptr};
  std::vector<TVaContext>& Stack = ContextStack();
  TMarroLineExtent Normal, Atomic, TopAligned, BottomAligned;
  bool HasPlain = false;

  for (const auto& Owned : Items) {
    TMarroLineBoxItem& Item = *Owned;
    TMarroRenderItem& R = *Item.RenderItem;
    const TMarroCssProperties& Css = CssOf(Item);
    const int32_t Type = Item.GetType();
    MinWidth += Item.GetNaturalWidth();

    if (Type == 1 || Type == 2) {
      Stack.push_back(Current);
      if (Css.VerticalAlign == kVaTop || Css.VerticalAlign == kVaBottom) {
        // Start and continue markers are both TMarroLbiStart.
        TMarroLbiStart& Start = static_cast<TMarroLbiStart&>(Item);
        Current.Baseline = 0;
        Current.StartItem = &Start;
        Start.ItemsTop = 0;
        Start.ItemsBottom = 0;
      } else {
        const TMarroLbiStart* S = Current.StartItem;
        Current.Baseline = Current.GetShift(Css.VerticalAlign, Css.FontMetrics(), S ? S->ItemsTop : 0,
                                            S ? S->ItemsBottom : 0);
      }
      Current.FontMetrics = Css.FontMetrics();
      Current.LineHeight = Css.LineHeightPx();
    }

    float B = Current.Baseline;
    const TMarroFontMetrics& M = Current.FontMetrics;
    float Edges = 0;
    bool YSet = false;
    float Y = 0;
    if (Css.Display != mdInline && Css.Display != mdInlineText) {
      Edges = R.TopEdge();
      const float Outer = OuterHeight(R);
      switch (Css.VerticalAlign) {
        case kVaBaseline:
        case kVaSub:
        case kVaSuper:
          B = Current.GetShift(Css.VerticalAlign, Css.FontMetrics(), 0, 0);
          break;
        case kVaTop:
        case kVaBottom:
          B = 0;
          break;
        case kVaTextTop:
          Y = Edges + B - M.Ascent;
          YSet = true;
          break;
        case kVaMiddle:
          if (R.Element->IsReplaced()) {
            const float BorderBox = Outer - R.Margins.Top - R.Margins.Bottom;
            Y = Edges + (B - M.XHeight * 0.5f - BorderBox * 0.5f) - R.Margins.Top;
          } else {
            Y = Edges + (B - M.XHeight * 0.5f) - Outer * 0.5f;
          }
          YSet = true;
          break;
        case kVaTextBottom:
          Y = Edges + B + M.Descent - Outer;
          YSet = true;
          break;
        default:
          break;
      }
    }
    if (!YSet) Y = Edges + B - R.GetLastBaseline();
    Item.GetPos().Y = Y;

    if (IsAlignedToLine(Item)) {
      (Css.VerticalAlign == kVaTop ? TopAligned : BottomAligned).Add(Item);
    } else if (TMarroLbiStart* S = Current.StartItem) {
      S->ItemsTop = std::min(S->ItemsTop, Item.GetTop());
      S->ItemsBottom = std::max(S->ItemsBottom, Item.GetBottom());
      (CssOf(*S).VerticalAlign == kVaTop ? TopAligned : BottomAligned).Add(Item);
    } else if (R.Element->IsAtomicInline()) {
      Atomic.Add(Item);
    } else {
      Normal.Add(Item);
      if (!Item.IsMarker()) HasPlain = true;
    }

    if (!R.Element->IsAtomicInline() && !Css.LineHeight().IsPredefined()) {
      MaxLineHeight =
          LineHeightGiven ? std::max(MaxLineHeight, Css.LineHeightPx()) : Css.LineHeightPx();
      LineHeightGiven = true;
    }
    if (Type == 3 && !Stack.empty()) {
      Current = Stack.back();
      Stack.pop_back();
    }
  }

  // The line's height and baseline (CSS 2.1 §10.8).
  if (!LineHeightGiven) {
    if (!CollapseEmpty || HasPlain || Atomic.IsEmpty()) {
      if (!Atomic.IsEmpty()) {
        Normal.Top = std::min(Normal.Top, Atomic.Top);
        Normal.Bottom = std::max(Normal.Bottom, Atomic.Bottom);
      }
      Height = std::max({BottomAligned.Height(), TopAligned.Height(), Normal.Height()});
      TopShift = -std::min(Normal.Top, Normal.Bottom - BottomAligned.Height());
      Baseline = Normal.Bottom;
    } else {
      Height = std::max({BottomAligned.Height(), TopAligned.Height(), Atomic.Height()});
      TopShift = std::fabs(Atomic.Top);
      Baseline = Atomic.Bottom;
    }
  } else {
    Height = MaxLineHeight;
    if (Normal.IsEmpty() || (!HasPlain && CollapseEmpty)) {
      if (Atomic.IsEmpty()) {
        TopShift = 0;
        Baseline = 0;
      } else if (!CollapseEmpty) {
        const float Half = (MaxLineHeight - FontMetrics.Height) * 0.5f;
        TopShift = std::max(std::fabs(Atomic.Top), Half + FontMetrics.Ascent);
        Baseline = std::max(Atomic.Bottom, Half + FontMetrics.Descent);
        Height = Baseline + TopShift;
      } else {
        TopShift = std::fabs(Atomic.Top);
        Baseline = Atomic.Bottom;
        Height = Baseline + TopShift;
      }
    } else {
      // Half-leading around the normal items (CSS 2.1 §10.8.1).
      const float Half = (MaxLineHeight - Normal.Height()) * 0.5f;
      Baseline = Normal.Bottom + MaxLineHeight - (Normal.Height() + Half);
      TopShift = std::fabs(Normal.Top) + Half;
      if (!Atomic.IsEmpty()) {
        // A taller atomic inline grows the line above the baseline (the
        // baseline keeps its distance to the bottom) or below it (and the
        // bottom moves away from the baseline).
        const float Extra = std::fabs(Atomic.Top) - std::fabs(TopShift);
        if (Extra > 0) {
          Height += Extra;
          TopShift += Extra;
        }
        const float Below = Atomic.Bottom - (Half + Normal.Bottom);
        if (Below > 0) {
          Height += Below;
          Baseline += Below;
        }
      }
    }
    const float AlignedMax = std::max(TopAligned.MaxHeight, BottomAligned.MaxHeight);
    if (Height < AlignedMax) {
      if (!BottomAligned.IsEmpty()) TopShift = BottomAligned.Height() + TopShift - Height;
      Height = AlignedMax;
    }
  }
}

// Moves every item to its place in the line and records the rectangles of
// the inline boxes; boxes still open continue on the next line.
void TMarroLineBox::PlaceOnLine(float TopShift, const TMarroContainingBlock& Block,
                                TMarroLineItemList& Carried) {
  TVaContext Current{LineHeight.Computed, 0, FontMetrics, nullptr};
  std::vector<TVaContext>& Stack = ContextStack();
  thread_local std::vector<TInlineItemBox> Open;
  Open.clear();
  // Where the line's items end before any relative offset moves them.
  const float LineEnd = Items.empty() ? Left : Items.back()->GetRight();
  for (size_t Index = 0; Index < Items.size(); ++Index) {
    TMarroLineBoxItem& Item = *Items[Index];
    TMarroRenderItem& R = *Item.RenderItem;
    const TMarroCssProperties& Css = CssOf(Item);
    const int32_t Type = Item.GetType();
    if (Type == 1 || Type == 2) {
      Stack.push_back(Current);
      Current.FontMetrics = Css.FontMetrics();
      TMarroLbiStart& Start = static_cast<TMarroLbiStart&>(Item);
      if (Css.VerticalAlign == kVaTop) {
        Current.Baseline = Top - Start.ItemsTop;
        Current.StartItem = &Start;
      } else if (Css.VerticalAlign == kVaBottom) {
        Current.Baseline = Top + Height - Start.ItemsBottom;
        Current.StartItem = &Start;
      }
    } else if (Type == 3 && !Stack.empty()) {
      Current = Stack.back();
      Stack.pop_back();
    }

    TMarroPosition& P = Item.GetPos();
    if (Current.StartItem) {
      P.Y = R.TopEdge() + Current.Baseline - R.GetLastBaseline();
    } else if (IsAlignedToLine(Item) && Css.VerticalAlign == kVaTop) {
      P.Y = Top + R.TopEdge();
    } else if (IsAlignedToLine(Item)) {
      P.Y = Top + Height - (Item.GetBottom() - Item.GetTop()) + R.TopEdge();
    } else {
      P.Y = TopShift + Top + P.Y;
    }

    // CSS 2.1 §9.4.3: a relative offset moves a box without resizing it. An
    // inline box moves through its markers, both edges alike, and so do its
    // rectangles; its content moves by itself, so the render item stays.
    float DX = 0;
    if (Item.IsMarker()) {
      float DY = 0;
      R.GetRelativeOffset(Block, DX, DY);
      P.X += DX;
      P.Y += DY;
    } else {
      R.ApplyRelativeShift(Block);
    }

    if (Type == 1) R.ClearInlineBoxes();
    if (Type == 1 || Type == 2) {
      TMarroPosition Box;
      Box.Init(Item.GetLeft(), Item.GetTop() - R.TopEdge(), 0,
               R.TopEdge() + R.BottomEdge() + (Item.GetBottom() - Item.GetTop()));
      Open.push_back({&R, Box, DX, Index});
    } else if (Type == 3 && !Open.empty()) {
      TInlineItemBox& Last = Open.back();
      Last.Box.Width = Item.GetRight() - Last.Box.X;
      Last.RenderItem->AddInlineBox(Last.Box);
      Open.pop_back();
    }
  }
  if (Open.empty()) return;
  // The boxes still open continue on the next line, outermost first, ahead
  // of any box opened at the very end of this one; put there in one go, so
  // that deep nesting costs its depth per line, not the square of it. A box
  // whose rectangle here is its enclosing box's, as in a nest of boxes that
  // add no edge, shares that one rather than holding a copy.
  TMarroLineItemList Continued;
  Continued.reserve(Open.size() + Carried.size());
  const TMarroRenderInline* Owner = nullptr;
  uint32_t OwnerIndex = 0;
  const TMarroPosition* Enclosing = nullptr;
  for (TInlineItemBox& Box : Open) {
    Box.Box.Width = LineEnd + Box.ShiftX - Box.Box.X;
    auto* Inline = dynamic_cast<TMarroRenderInline*>(Box.RenderItem);
    if (Inline && Owner && SameBits(Box.Box, *Enclosing)) {
      Inline->ShareInlineBox(*Owner, OwnerIndex);
    } else {
      Box.RenderItem->AddInlineBox(Box.Box);
      Owner = Inline;
      if (Inline) OwnerIndex = Inline->OwnInlineBoxCount() - 1;
    }
    Enclosing = &Box.Box;
    // A box that continued onto this line hands its marker on, as new: the
    // marker has done its work here, and the closed line lets go of its
    // markers anyway.
    std::unique_ptr<TMarroLineBoxItem>& Opening = Items[Box.ItemIndex];
    if (Opening->GetType() == 2) {
      static_cast<TMarroLbiContinue&>(*Opening).Reset();
      Continued.push_back(std::move(Opening));
    } else {
      Continued.push_back(std::make_unique<TMarroLbiContinue>(Box.RenderItem));
    }
  }
  Items.erase(std::remove(Items.begin(), Items.end(), nullptr), Items.end());
  ForgetPlainItems();
  for (auto& Item : Carried) Continued.push_back(std::move(Item));
  Carried = std::move(Continued);
}

void IterateRenderItems(TMarroRenderItem& Root, bool WithEnterLeave,
                        const TMarroRenderItemTest& GoInside, const TMarroRenderItemTest& Select,
                        const std::function<void(TMarroRenderItem&, int32_t Kind)>& Callback) {
  for (const auto& Owned : Root.Children) {
    TMarroRenderItem& Child = *Owned;
    if (GoInside && GoInside(Child)) {
      if (WithEnterLeave) Callback(Child, 1);
      IterateRenderItems(Child, WithEnterLeave, GoInside, Select, Callback);
      if (WithEnterLeave) Callback(Child, 2);
    } else if (!Select || Select(Child)) {
      Callback(Child, 0);
    }
  }
}

}  // namespace marro
