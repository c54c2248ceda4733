// The settings of the tree: option sets and how the tree reacts to them, the
// colour set, and the plain properties with their setter side effects.
#include <algorithm>

#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

// --- option sets ---

void TCustomVorelTreeOptions::SetPaintOptions(TVRPaintOptions Value) {
  // The set may be widened before the comparison, so the owner hears about the value really
  // stored. toShowRoot is added at the moment toFixedIndent switches on; a later call may drop
  // toShowRoot while toFixedIndent stays set.
  const TVRPaintOptions old = paintOptions_;
  // A fixed indent needs the root level's indentation.
  if (Value.Contains(toFixedIndent) && !old.Contains(toFixedIndent)) Value.Include(toShowRoot);
  if (Value == old) return;
  paintOptions_ = Value;
  if (owner_ != nullptr) owner_->PaintOptionsChanged(old, Value);
}

void TCustomVorelTreeOptions::SetAnimationOptions(TVRAnimationOptions Value) {
  // Stored without a comparison or a call to the owner, unlike the other option sets here.
  // SetAnimationDuration writes toAnimatedToggle through this setter.
  animationOptions_ = Value;
}

void TCustomVorelTreeOptions::SetAutoOptions(TVRAutoOptions Value) {
  const TVRAutoOptions old = autoOptions_;
  if (Value == old) return;
  autoOptions_ = Value;
  // The new set is stored before the owner is told, so whatever the owner runs from its handler
  // already reads the new options. The old set travels as an argument because it can no longer be
  // read back.
  if (owner_ != nullptr) owner_->AutoOptionsChanged(old, Value);
}

void TCustomVorelTreeOptions::SetSelectionOptions(TVRSelectionOptions Value) {
  const TVRSelectionOptions old = selectionOptions_;
  if (Value == old) return;
  selectionOptions_ = Value;
  if (owner_ != nullptr) owner_->SelectionOptionsChanged(old, Value);
}

void TCustomVorelTreeOptions::SetMiscOptions(TVRMiscOptions Value) {
  const TVRMiscOptions old = miscOptions_;
  if (Value == old) return;
  miscOptions_ = Value;
  if (owner_ != nullptr) owner_->MiscOptionsChanged(old, Value);
}

void TBaseVorelTree::RepaintIfShown() {
  // Before the window exists, or while the tree is loading, the setters just keep their value and
  // no repaint is requested.
  if (HandleAllocated() && !Loading()) Invalidate();
}

void TBaseVorelTree::PaintOptionsChanged(TVRPaintOptions Old, TVRPaintOptions New) {
  // Options are assigned while the tree is still being built.
  if (root_ == nullptr) return;
  const bool filteredChanged =
      Old.Contains(toShowFilteredNodes) != New.Contains(toShowFilteredNodes);
  // Filtered rows enter or leave the layout, so their heights go into or out of the branch totals.
  // For a filtered node with NodeHeight 18, showing adds 18 and hiding adds -18.
  if (filteredChanged && !Loading()) {
    const bool show = New.Contains(toShowFilteredNodes);
    const bool bracket = HandleAllocated();
    if (bracket) BeginUpdate();
    // Stopped before the heights change, so that positions are not computed from half-updated
    // totals. InvalidateCache after the loop discards what was cached earlier.
    StopCacheValidation();
    for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false)) {
      if (!run->States.Contains(vsFiltered)) continue;
      AddToBranchHeight(run, show ? int64_t{run->NodeHeight} : -int64_t{run->NodeHeight}, true);
      if (FullyVisible(run)) {
        // The row counter follows nodes on a fully visible path. The test for zero keeps it from
        // dropping below that.
        if (show)
          ++visibleCount_;
        else if (visibleCount_ > 0)
          --visibleCount_;
      }
    }
    InvalidateCache();
    if (bracket) EndUpdate();
  }
  // tsUseThemes mirrors this option, and painting reads the state: see CheckImageSize and
  // PaintSelectionRectangle. RDW_FRAME repaints the border too, which lies outside the client
  // area.
  if (Old.Contains(toThemeAware) != New.Contains(toThemeAware)) {
    if (New.Contains(toThemeAware))
      DoStateChange({tsUseThemes});
    else
      DoStateChange({}, {tsUseThemes});
    if (HandleAllocated())
      widgets::RedrawWindow(HandleIfAllocated(), nullptr,
                            widgets::RDW_INVALIDATE | widgets::RDW_FRAME);
  }
  if (Old.Contains(toChildrenAbove) != New.Contains(toChildrenAbove)) {
    InvalidateCache();
    // Row positions differ between the two layouts. Inside an update the cache is left invalid;
    // otherwise it is rebuilt at once.
    if (updateCount_ == 0) ValidateCache();
  }
  RepaintIfShown();
}

void TBaseVorelTree::AutoOptionsChanged(TVRAutoOptions Old, TVRAutoOptions New) {
  if (Old.Contains(toAutoSpanColumns) != New.Contains(toAutoSpanColumns)) RepaintIfShown();
}

void TBaseVorelTree::SelectionOptionsChanged(TVRSelectionOptions Old, TVRSelectionOptions New) {
  const bool multiChanged = Old.Contains(toMultiSelect) != New.Contains(toMultiSelect);
  const bool levelAdded =
      New.Contains(toLevelSelectConstraint) && !Old.Contains(toLevelSelectConstraint);
  const bool siblingAdded =
      New.Contains(toSiblingSelectConstraint) && !Old.Contains(toSiblingSelectConstraint);
  // A selection made under the old rules may break the new ones, for example nodes of several
  // levels once toLevelSelectConstraint is on. Lifting a constraint keeps the selection, because
  // what was valid before stays valid.
  if ((multiChanged || levelAdded || siblingAdded) && root_ != nullptr) ClearSelectionNotify();
  // Without toExtendedFocus the focus belongs to the main column. The field is set directly, so
  // DoFocusChanging and DoFocusChanged are not called as they are in SetFocusedColumn.
  if (!New.Contains(toExtendedFocus)) {
    const TColumnIndex main = header_->MainColumn();
    if (Old.Contains(toExtendedFocus) && focusedColumn_ != main && HandleAllocated()) Invalidate();
    focusedColumn_ = main;
  }
}

void TBaseVorelTree::MiscOptionsChanged(TVRMiscOptions Old, TVRMiscOptions New) {
  // Recreating the window for toFullRepaintOnResize is not needed here: the
  // window layer always repaints what a resize uncovers.
  if (Old.Contains(toCheckSupport) != New.Contains(toCheckSupport)) RepaintIfShown();
}

// --- colours ---

void TVRColors::SetColor(TIndex Index, widgets::TColor Value) {
  if (colors_[Index] == Value) return;
  colors_[Index] = Value;
  if (owner_ == nullptr || !owner_->HandleAllocated() || owner_->Loading()) return;
  // The border is drawn in the window frame, which Invalidate does not reach, so a change of
  // BorderColor asks for the frame explicitly.
  if (Index == BorderColor)
    widgets::RedrawWindow(owner_->HandleIfAllocated(), nullptr,
                          widgets::RDW_INVALIDATE | widgets::RDW_FRAME | widgets::RDW_NOERASE |
                              widgets::RDW_NOCHILDREN);
  else
    owner_->Invalidate();
}

void TVRColors::Assign(const TVRColors& Source) {
  // Copies the values in one go and leaves owner_ alone, so one repaint serves the whole set.
  colors_ = Source.colors_;
  if (owner_ != nullptr && owner_->UpdateCount() == 0 && owner_->HandleAllocated())
    owner_->Invalidate();
}

// --- properties ---

void TBaseVorelTree::SetAlignment(widgets::TAlignment Value) {
  if (alignment_ == Value) return;
  alignment_ = Value;
  if (!Loading() && HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetAnimationDuration(uint32_t Value) {
  animationDuration_ = Value;
  // Duration and option are kept in step: 0 clears toAnimatedToggle, while another value such as
  // 200 sets it. The present set is changed and written back, so the other animation options
  // survive.
  TVRAnimationOptions options = options_->AnimationOptions();
  if (Value != 0)
    options.Include(toAnimatedToggle);
  else
    options.Exclude(toAnimatedToggle);
  options_->SetAnimationOptions(options);
}

void TBaseVorelTree::SetAutoScrollInterval(TAutoScrollInterval Value) {
  // Out-of-range values are pulled to the nearest limit: 0 becomes 1 and 5000 becomes 1000.
  autoScrollInterval_ = std::clamp<TAutoScrollInterval>(Value, 1, 1000);
}

void TBaseVorelTree::SetButtonStyle(TVRButtonStyle Value) {
  if (buttonStyle_ == Value) return;
  buttonStyle_ = Value;
  // The renderer holds its own copy of the style, so it must be updated before the repaint.
  renderer_->ButtonStyle = Value;
  RepaintIfShown();
}

void TBaseVorelTree::SetCheckImageKind(TCheckImageKind Value) {
  if (checkImageKind_ == Value) return;
  checkImageKind_ = Value;
  if (HandleAllocated() && updateCount_ == 0 && !Loading())
    widgets::RedrawWindow(HandleIfAllocated(), nullptr,
                          widgets::RDW_INVALIDATE | widgets::RDW_FRAME | widgets::RDW_ERASE);
}

void TBaseVorelTree::SetEmptyListMessage(const std::string& Value) {
  if (emptyListMessage_ == Value) return;
  emptyListMessage_ = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetImagesWidth(int32_t Value) {
  if (imagesWidth_ == Value) return;
  imagesWidth_ = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetStateImagesWidth(int32_t Value) {
  if (stateImagesWidth_ == Value) return;
  stateImagesWidth_ = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetIncrementalSearch(TVRIncrementalSearch Value) {
  if (incrementalSearch_ == Value) return;
  incrementalSearch_ = Value;
  // Turning the search off also ends a search in progress, so its timer cannot fire later and its
  // text does not carry over when the search is enabled again.
  if (Value == isNone) {
    StopTimer(SearchTimer);
    searchBuffer_.clear();
    lastSearchNode_ = nullptr;
  }
}

void TBaseVorelTree::SetIndent(uint32_t Value) {
  if (indent_ == Value) return;
  indent_ = Value;
  if (HandleAllocated() && !Loading() && updateCount_ == 0) {
    // Row widths include the indent, so the scroll range is refreshed before the repaint.
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVorelTree::SetLineMode(TVRLineMode Value) {
  if (lineMode_ == Value) return;
  lineMode_ = Value;
  RepaintIfShown();
}

void TBaseVorelTree::SetMargin(int32_t Value) {
  if (margin_ == Value) return;
  margin_ = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetTextMargin(int32_t Value) {
  if (textMargin_ == Value) return;
  textMargin_ = Value;
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::SetNodeAlignment(TVRNodeAlignment Value) {
  if (nodeAlignment_ == Value) return;
  nodeAlignment_ = Value;
  if (HandleAllocated() && !ComponentState().Contains(widgets::csReading)) Invalidate();
}

void TBaseVorelTree::SetSelectionCurveRadius(uint32_t Value) {
  if (selectionCurveRadius_ == Value) return;
  selectionCurveRadius_ = Value;
  RepaintIfShown();
}

void TBaseVorelTree::SetFocusedColumn(TColumnIndex Value) {
  if (focusedColumn_ == Value) return;
  // The node is passed as both old and new because just the column moves. A refusal leaves the
  // column, the screen and the change event untouched.
  if (!DoFocusChanging(focusedNode_, focusedNode_, focusedColumn_, Value)) return;
  focusedColumn_ = Value;
  if (HandleAllocated()) Invalidate();
  DoFocusChanged(focusedNode_, focusedColumn_);
}

void TBaseVorelTree::SetFocusedNode(PVorelNode Value) {
  PVorelNode old = focusedNode_;
  FocusNodeInternal(Value, true);
  // FocusNodeInternal may leave the focus elsewhere, so the event fires only if the focus really
  // arrived at Value and was not there before.
  if (focusedNode_ == Value && focusedNode_ != old) DoFocusChanged(focusedNode_, focusedColumn_);
}

}  // namespace vorel
