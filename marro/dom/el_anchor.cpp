/*
 * Gives anchors with a target their link state and tells the host when one is clicked.
 */
#include "marro/dom/el_anchor.h"

#include "marro/base/string_id.h"

namespace marro {

void TMarroElAnchor::ApplyStylesheet(const TMarroStylesheet& Sheet) {
  // Set before the base call, so that :link rules can match in it.
  if (!GetAttr("href").empty()) SetPseudoClass(msid_link, true);
  TMarroHtmlTag::ApplyStylesheet(Sheet);
}

bool TMarroElAnchor::OnClick() {
  const std::string Href = GetAttr("href");
  if (!Href.empty()) {
    if (TMarroContainer* Container = GetContainer()) Container->OnAnchorClick(Href, this);
  }
  return TMarroHtmlTag::OnClick();
}

}  // namespace marro
