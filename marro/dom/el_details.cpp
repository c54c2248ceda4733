/*
 * Styles the children of a disclosure element according to its open state. A summary click flips
 * the flag and the attribute and requests a restyle, whose style pass then hides or computes each
 * child.
 */
#include "marro/dom/el_details.h"

#include "marro/dom/document.h"
#include "marro/dom/html_tag.h"

namespace marro {

void TMarroElDetails::ComputeStyles(bool Recurse) {
  // Not recursive, because the loop below must decide for each child first.
  TMarroHtmlTag::ComputeStyles(false);
  if (!Recurse) return;
  for (TMarroElement* child : Children) {
    if (IsChildHidden(child)) {
      // A hidden text run counts as a sibling for the structural selectors.
      if (child->GetCss()->Display == mdInlineText) NoteSelectorInputChange();
      child->GetCssWritable().Display = mdNone;
    } else {
      child->ComputeStyles(true);
    }
  }
}

void TMarroElDetails::ParseAttributes() {
  Open = HasAttr("open");
  TMarroHtmlTag::ParseAttributes();
}

bool TMarroElDetails::IsChildHidden(const TMarroElement* Child) const {
  if (Open) return false;
  // The cast rules out text runs and other children that are not tags.
  return !(dynamic_cast<const TMarroHtmlTag*>(Child) && Child->GetTagId() == msid_summary);
}

void TMarroElDetails::Toggle() {
  const bool wasOpen = Open;
  Open = !wasOpen;
  if (wasOpen) {
    RemoveAttr("open");
  } else {
    SetAttr("open", "");
  }
  if (Document) Document->RequestRestyle();
}

bool TMarroElSummary::OnClick() {
  if (auto* details = dynamic_cast<TMarroElDetails*>(GetParent())) {
    details->Toggle();
    return true;
  }
  return TMarroHtmlTag::OnClick();
}

}  // namespace marro
