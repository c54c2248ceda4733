/*
 * Keeps the rectangles an inline box gets from its lines: its own list and, once it shares one,
 * runs that each name an owner and a range of that owner's list. GetInlineBoxes reads the runs
 * afresh on each call, so a rectangle moved by its owner is seen moved by the boxes sharing it.
 */
#include "marro/layout/render_inline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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
  List.clear();
  const TMarroRenderItemExtra* Extra = GetExtra();
  if (!Extra) return;
  if (Extra->InlineBoxRuns.empty()) {
    List = Extra->InlineBoxes;
    return;
  }
  size_t Total = 0;
  for (const TMarroInlineBoxRun& Run : Extra->InlineBoxRuns) Total += Run.Count;
  List.reserve(Total);
  // Ranges are cut to the owner's present list: a run of 3 from 2 over 4 rectangles copies two,
  // and none once the owner has cleared its list.
  for (const TMarroInlineBoxRun& Run : Extra->InlineBoxRuns) {
    const TMarroRenderItemExtra* From = Run.Owner->GetExtra();
    if (!From) continue;
    const std::vector<TMarroPosition>& Boxes = From->InlineBoxes;
    const size_t Start = std::min<size_t>(Run.Start, Boxes.size());
    const size_t End = std::min<size_t>(size_t(Run.Start) + Run.Count, Boxes.size());
    List.insert(List.end(), Boxes.begin() + ptrdiff_t(Start), Boxes.begin() + ptrdiff_t(End));
  }
}

namespace {

void AppendRun(std::vector<TMarroInlineBoxRun>& Runs, const TMarroRenderItem* Owner,
               uint32_t Index) {
  if (!Runs.empty()) {
    TMarroInlineBoxRun& Last = Runs.back();
    // Index 2 after {Owner, 0, 2} extends that run to a count of 3; index 4 would open a new one.
    if (Last.Owner == Owner && Last.Start + Last.Count == Index) {
      ++Last.Count;
      return;
    }
  }
  Runs.push_back({Owner, Index, 1});
}

}  // namespace

void TMarroRenderInline::AddInlineBox(const TMarroPosition& Box) {
  TMarroRenderItemExtra& Extra = MutableExtra();
  Extra.InlineBoxes.push_back(Box);
  // Once runs exist they alone are read, so a rectangle of its own must be entered there too.
  if (!Extra.InlineBoxRuns.empty())
    AppendRun(Extra.InlineBoxRuns, this, uint32_t(Extra.InlineBoxes.size() - 1));
}

void TMarroRenderInline::ShareInlineBox(const TMarroRenderInline& Owner, uint32_t Index) {
  TMarroRenderItemExtra& Extra = MutableExtra();
  // The first share turns the rectangles already held into a run, which keeps the order of the
  // lines: two of its own, then index 5 of Owner, give {this, 0, 2} and {Owner, 5, 1}.
  if (Extra.InlineBoxRuns.empty() && !Extra.InlineBoxes.empty())
    Extra.InlineBoxRuns.push_back({this, 0, uint32_t(Extra.InlineBoxes.size())});
  AppendRun(Extra.InlineBoxRuns, &Owner, Index);
}

uint32_t TMarroRenderInline::OwnInlineBoxCount() const {
  const TMarroRenderItemExtra* Extra = GetExtra();
  return Extra ? uint32_t(Extra->InlineBoxes.size()) : 0;
}

void TMarroRenderInline::ClearInlineBoxes() {
  if (!GetExtra()) return;
  TMarroRenderItemExtra& Extra = MutableExtra();
  Extra.InlineBoxes.clear();
  Extra.InlineBoxRuns.clear();
}

void TMarroRenderInline::YShift(float Delta) {
  if (Element && Element->GetCss()->Display == mdInlineText) TMarroRenderItem::YShift(Delta);
  // Shared rectangles move with their owner.
  if (!GetExtra()) return;
  for (TMarroPosition& Box : MutableExtra().InlineBoxes) Box.Y += Delta;
}

}  // namespace marro
