#include "marro/layout/render_inline.h"

#include "marro/dom/element.h"

namespace marro {

float TMarroRenderInline::GetFirstBaseline() const {
  if (!Element) return 0;
  const TMarroFontMetrics& M = Element->GetCss()->FontMetrics;
  return M.Height - M.Descent;
}

float TMarroRenderInline::GetLastBaseline() const {
  return GetFirstBaseline();
}

void TMarroRenderInline::GetInlineBoxes(std::vector<TMarroPosition>& List) const {
  List = InlineBoxes;
}

void TMarroRenderInline::YShift(float Delta) {
  if (Element && Element->GetCss()->Display == mdInlineText) TMarroRenderItem::YShift(Delta);
  for (TMarroPosition& Box : InlineBoxes) Box.Y += Delta;
}

}  // namespace marro
