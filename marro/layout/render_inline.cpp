#include "marro/layout/render_inline.h"

#include "marro/dom/element.h"

namespace marro {

float TMarroRenderInline::GetFirstBaseline() const {
  if (!Element) return 0;
  const TMarroFontMetrics& M = Element->GetCss()->FontMetrics();
  return M.Height - M.Descent;
}

float TMarroRenderInline::GetLastBaseline() const {
  return GetFirstBaseline();
}

void TMarroRenderInline::GetInlineBoxes(std::vector<TMarroPosition>& List) const {
  if (InlineBoxes) {
    List = *InlineBoxes;
  } else {
    List.clear();
  }
}

void TMarroRenderInline::AddInlineBox(const TMarroPosition& Box) {
  if (!InlineBoxes) InlineBoxes = std::make_unique<std::vector<TMarroPosition>>();
  InlineBoxes->push_back(Box);
}

void TMarroRenderInline::YShift(float Delta) {
  if (Element && Element->GetCss()->Display == mdInlineText) TMarroRenderItem::YShift(Delta);
  if (!InlineBoxes) return;
  for (TMarroPosition& Box : *InlineBoxes) Box.Y += Delta;
}

}  // namespace marro
