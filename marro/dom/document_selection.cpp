// Text selection over the document's word and blank runs: the two ends the
// user made (the end may lie before the start), the set of runs between
// them, the selected byte range of each run for painting, and the plain
// text of the selection for the clipboard.
#include <algorithm>
#include <string>

#include "marro/dom/container.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {
namespace {

// Keyword indexes of white-space, visibility and user-select.
constexpr uint8_t kWhiteSpaceNormal = 0;
constexpr uint8_t kWhiteSpacePreLine = 3;
constexpr uint8_t kVisibilityVisible = 0;
constexpr uint8_t kUserSelectNone = 2;

bool IsInHiddenSubtree(const TMarroElement* El) {
  for (const TMarroElement* E = El; E; E = E->GetParent()) {
    if (E->GetCss()->Display == mdNone) return true;
  }
  return false;
}

// Starts at the parent, so a run never answers for itself, and gives null when no block encloses
// it. GetSelectedText only compares the pointers of successive runs.
const TMarroElement* NearestBlockAncestor(const TMarroElement* El) {
  for (const TMarroElement* E = El->GetParent(); E; E = E->GetParent()) {
    if (E->IsBlockLevel()) return E;
  }
  return nullptr;
}

// The document x where an item's content box is painted: every box on
// the way moves its content by its own offset and back by its scroll.
float GetAbsoluteX(const TMarroRenderItem* Item) {
  // For example, a run at 10 inside a block at 20 that is scrolled by 5 gives 10 + 20 - 5 = 25.
  double X = 0;
  for (const TMarroRenderItem* I = Item; I; I = I->Parent) {
    X += I->Pos.X;
    if (I->ScrollView) X -= I->ScrollView->GetScrollX();
  }
  return static_cast<float>(X);
}

// The run as written holds a line feed (its displayed text is one blank).
bool HoldsLineFeed(const TMarroElement& Run) {
  std::string Raw;
  Run.AppendText(Raw);
  return Raw.find('\n') != std::string::npos;
}

// Counted in bytes of the displayed text, the same measure as the selection offsets, not in
// characters.
int32_t DisplayedLength(const TMarroElement* El) {
  std::string Text;
  El->GetDisplayedText(Text);
  return static_cast<int32_t>(Text.size());
}

}  // namespace

// Falls back to the nearest run, so a drag through a margin still lands on text. The caller must
// have checked RootRenderItem, and must expect null.
TMarroElement* TMarroDocument::TextRunAt(float X, float Y) {
  if (TMarroElement* Run = RootRenderItem->GetTextElementAtPoint(X, Y)) return Run;
  return RootRenderItem->GetNearestTextElement(X, Y);
}

// Turns a document x into an x inside the run by taking off the run's painted position, then lets
// the container measure the text. The font comes from the parent element. Without a render item,
// parent, font or container the offset is 0.
int32_t TMarroDocument::CharOffsetAt(const TMarroElement* El, float X) {
  const TMarroRenderItem* Item = El->GetRenderItem();
  const TMarroElement* Parent = El->GetParent();
  if (!Item || !Parent || Parent->GetCss()->Font == 0 || !Container) return 0;
  std::string Text;
  El->GetDisplayedText(Text);
  return FindCharIndexAtX(*Container, Text, Parent->GetCss()->Font, X - GetAbsoluteX(Item));
}

// Drops the old end and set, so nothing counts as selected until SelectionExtend supplies a new
// end. If no run is found SelStart stays null, and later extensions return false.
void TMarroDocument::SelectionStart(float X, float Y) {
  if (!Root || !RootRenderItem) return;
  TMarroElement* Run = TextRunAt(X, Y);
  SelStart = Run;
  SelEnd = nullptr;
  SelStartOffset = SelEndOffset = 0;
  Selected.clear();
  Selecting = true;
  if (Run) SelStartOffset = CharOffsetAt(Run, X);
}

bool TMarroDocument::SelectionExtend(float X, float Y) {
  if (!Selecting || !SelStart || !Root || !RootRenderItem) return false;
  TMarroElement* Run = TextRunAt(X, Y);
  if (!Run) return false;
  const int32_t Offset = CharOffsetAt(Run, X);
  // The same run and offset mean the selection has not changed: skipping it saves rebuilding the
  // set, and false tells the caller so. After a fresh start SelEnd is null, so the first move
  // always gets past this test.
  if (Run == SelEnd && Offset == SelEndOffset) return false;
  SelEnd = Run;
  SelEndOffset = Offset;
  UpdateSelection();
  return true;
}

// Needs a direct hit on a word. A blank or a miss returns before ClearSelection, which leaves the
// previous selection as it was.
bool TMarroDocument::SelectWordAt(float X, float Y) {
  if (!Root || !RootRenderItem) return false;
  TMarroElement* Run = RootRenderItem->GetTextElementAtPoint(X, Y);
  if (!Run || Run->IsSpace()) return false;
  ClearSelection();
  // Must follow ClearSelection, which resets these fields. WordAnchor keeps the word that
  // SelectionExtendByWord grows from.
  SelStart = SelEnd = WordAnchor = Run;
  SelStartOffset = 0;
  SelEndOffset = DisplayedLength(Run);
  Selecting = true;
  // The stored indexes stay at -1 here. That does no harm, since GetSelectionRange does not read
  // them when both ends are the same run.
  Selected.insert(Run);
  return true;
}

bool TMarroDocument::SelectionExtendByWord(float X, float Y) {
  if (!Selecting || !WordAnchor || !Root || !RootRenderItem) return false;
  TMarroElement* Run = TextRunAt(X, Y);
  if (!Run) return false;
  const ptrdiff_t RunIndex = IndexOfElement(Run);
  const ptrdiff_t AnchorIndex = IndexOfElement(WordAnchor);
  if (RunIndex < 0 || AnchorIndex < 0) return false;
  // The ends are put in element order so that offsets 0 and full length cover whole words on
  // either side. With the anchor at index 9 and the pointer over run 4, the selection goes from
  // run 4 to the end of run 9.
  SelStart = RunIndex < AnchorIndex ? Run : WordAnchor;
  SelEnd = RunIndex < AnchorIndex ? WordAnchor : Run;
  SelStartOffset = 0;
  SelEndOffset = DisplayedLength(SelEnd);
  UpdateSelection();
  return true;
}

// The first and last text runs become the ends even if they are hidden; UpdateSelection then
// leaves hidden runs out of the set. With no text at all the current selection is kept.
void TMarroDocument::SelectAll() {
  TMarroElement* First = nullptr;
  TMarroElement* Last = nullptr;
  for (const auto& Element : Elements) {
    if (!Element->IsText()) continue;
    if (!First) First = Element.get();
    Last = Element.get();
  }
  if (!First) return;
  SelStart = First;
  SelEnd = Last;
  SelStartOffset = 0;
  SelEndOffset = DisplayedLength(Last);
  UpdateSelection();
}

void TMarroDocument::ClearSelection() {
  Selected.clear();
  SelStart = SelEnd = nullptr;
  SelStartOffset = SelEndOffset = 0;
  Selecting = false;
  WordAnchor = nullptr;
  SelStartIndex = SelEndIndex = -1;
}

// Rebuilds the set from the two ends and must run after either of them changes. The indexes are
// kept for GetSelectionRange to tell the direction. Ends at 12 and 7 walk runs 7 to 12. If an end
// is missing or no longer in Elements, the set stays empty.
void TMarroDocument::UpdateSelection() {
  Selected.clear();
  if (!SelStart || !SelEnd) return;
  const ptrdiff_t StartIndex = IndexOfElement(SelStart);
  const ptrdiff_t EndIndex = IndexOfElement(SelEnd);
  if (StartIndex < 0 || EndIndex < 0) return;
  SelStartIndex = static_cast<int32_t>(StartIndex);
  SelEndIndex = static_cast<int32_t>(EndIndex);
  const ptrdiff_t Last = std::max(StartIndex, EndIndex);
  for (ptrdiff_t I = std::min(StartIndex, EndIndex); I <= Last; ++I) {
    const TMarroElement* Run = Elements[I].get();
    const TMarroElement* Parent = Run->GetParent();
    if (!Run->IsText() || !Parent) continue;
    if (Run->GetCss()->UserSelect == kUserSelectNone) continue;
    if (Parent->GetCss()->Visibility != kVisibilityVisible) continue;
    if (IsInHiddenSubtree(Parent)) continue;
    Selected.insert(Run);
  }
}

// False means there is nothing to paint or copy in this run, and then the range should not be
// used.
bool TMarroDocument::GetSelectionRange(const TMarroElement* El, int32_t& Start,
                                       int32_t& End) const {
  Start = End = 0;
  if (!SelStart || !SelEnd || !Selected.count(El)) return false;
  const int32_t Length = DisplayedLength(El);
  // Offsets beyond the text (it changed since they were taken) end at its end.
  const auto Clamp = [Length](int32_t Offset) { return std::clamp(Offset, 0, Length); };
  if (SelStart == SelEnd) {
    if (El != SelStart) {
      End = Length;
      return Start < End;
    }
    // A press at 5 dragged back to 2 gives 2 to 5; equal offsets select nothing.
    Start = Clamp(std::min(SelStartOffset, SelEndOffset));
    End = Clamp(std::max(SelStartOffset, SelEndOffset));
    return Start != End;
  }
  // When dragged backwards the ends swap roles. With the start in run 12 at offset 3 and the end
  // in run 7 at offset 4, run 7 is selected from 4 to its end, run 12 from 0 to 3, and the runs
  // between them whole.
  const bool Reversed = SelEndIndex < SelStartIndex;
  const TMarroElement* First = Reversed ? SelEnd : SelStart;
  const TMarroElement* Last = Reversed ? SelStart : SelEnd;
  if (El == First) {
    Start = Clamp(Reversed ? SelEndOffset : SelStartOffset);
    End = Length;
  } else if (El == Last) {
    End = Clamp(Reversed ? SelStartOffset : SelEndOffset);
  } else {
    End = Length;
  }
  return Start < End;
}

void TMarroDocument::GetSelectedText(std::string& Text) const {
  Text.clear();
  int32_t PendingBreaks = 0;
  const TMarroElement* PreviousBlock = nullptr;
  std::string Shown;
  for (const auto& Owned : Elements) {
    const TMarroElement* El = Owned.get();
    if (El->IsBreak()) {
      // Breaks are only counted here and written when a later selected run follows, so those
      // before or after the selection are not copied.
      if (!Text.empty()) ++PendingBreaks;
      continue;
    }
    int32_t Start = 0;
    int32_t End = 0;
    if (!El->IsText() || !GetSelectionRange(El, Start, End)) continue;
    Text.append(static_cast<size_t>(PendingBreaks), '\n');
    PendingBreaks = 0;
    const TMarroElement* Block = NearestBlockAncestor(El);
    // A change of block starts a new line unless a break has just done so; a break followed by a
    // new block gives one line feed, not two.
    if (PreviousBlock && Block != PreviousBlock && !Text.empty() && Text.back() != '\n')
      Text += '\n';
    PreviousBlock = Block;
    const TMarroElement* Parent = El->GetParent();
    const uint8_t WhiteSpace = Parent ? Parent->GetCss()->WhiteSpace : kWhiteSpaceNormal;
    El->GetDisplayedText(Shown);
    // Blanks under pre and pre-wrap do not collapse: they are copied as
    // they stand below, like words.
    if (El->IsWhiteSpace()) {
      // In pre-line text a line feed survives and replaces a blank already written before it.
      // Other collapsible blanks add one space, and none at the start or after a space or line
      // feed.
      if (WhiteSpace == kWhiteSpacePreLine && HoldsLineFeed(*El)) {
        if (!Text.empty() && Text.back() == ' ') Text.pop_back();
        Text += '\n';
      } else if (!Text.empty() && Text.back() != ' ' && Text.back() != '\n') {
        Text += ' ';
      }
    } else if (Start == 0 && End >= static_cast<int32_t>(Shown.size())) {
      // A run selected whole is copied as written. A partial one is cut from the displayed text,
      // because its offsets were measured there.
      El->AppendText(Text);
    } else {
      Text.append(Shown, static_cast<size_t>(Start), static_cast<size_t>(End - Start));
    }
  }
}

}  // namespace marro
