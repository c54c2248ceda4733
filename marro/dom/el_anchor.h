// The "a" element: anchors with a target carry the :link state and report
// their activation to the host.
#pragma once

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElAnchor : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  // An anchor with a non-empty href is a link from the first sheet on.
  void ApplyStylesheet(const TMarroStylesheet& Sheet) override;
  // The host's OnAnchorClick for a link, then the ordinary click path.
  bool OnClick() override;
};

}  // namespace marro
