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
  if (const TMarroRenderItemExtra* Extra = GetExtra()) {
    List = Extra->InlineBoxes;
  } else {
    List.clear();
  }
}

void TMarroRenderInline::AddInlineBox(const TMarroPosition& Box) {
  MutableExtra().InlineBoxes.push_back(Box);
}

void TMarroRenderInline::ClearInlineBoxes() {
  if (GetExtra()) MutableExtra().InlineBoxes.clear();
}

void TMarroRenderInline::YShift(float Delta) {
  if (Element && Element->GetCss()->Display == mdInlineText) TMarroRenderItem::YShift(Delta);
  if (!GetExtra()) return;
  for (TMarroPosition& Box : MutableExtra().InlineBoxes) Box.Y += Delta;
}

}  // namespace marro
