// The HTML view as windows place it: the view control with its source text.
#pragma once

#include <string>
#include <vector>

#include "marro/control/html_view_base.h"

namespace marro {

class TMarroHtmlView : public TMarroHtmlViewBase {
 public:
  using TMarroHtmlViewBase::TMarroHtmlViewBase;

  const widgets::TStrings& Lines() const { return Core->Lines; }
  // Throws EMarroBinaryContent ("Binary content") for binary text.
  void SetLines(const std::vector<std::string>& Value) { Core->SetLines(Value); }
};

}  // namespace marro
