// The disclosure widget: a closed details element shows only its summary
// children; a click on a summary opens or closes its details parent by
// setting or removing the open attribute and restyling, so style sheets can
// react to details[open] too.
#pragma once

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElDetails : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  // Hidden children get display none and are not computed further.
  void ComputeStyles(bool Recurse) override;
  void ParseAttributes() override;
  // Everything but summary elements while closed.
  bool IsChildHidden(const TMarroElement* Child) const override;
  // Opens or closes, keeping the open attribute in step, and restyles.
  void Toggle();

  bool Open = false;
};

class TMarroElSummary : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  // Toggles a details parent and stops there; otherwise an ordinary click.
  bool OnClick() override;
};

}  // namespace marro
