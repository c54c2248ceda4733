// What each element of a drawing reaches, measured once a walk for every
// parent state that draws it alike, and the skipping of repeated content
// that the clip hides: a texture shared by many clipped regions, through
// use or a pattern, draws and costs in each region only what shows there.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

// Remembers for each element, under a key of the inherited properties that can change its reach,
// the box it paints in. InkReads finds which properties matter, GeometryKeyId turns their values
// into a number, and ElementExtent measures under that number within BoundsBudget.
// SkippedOutsideClip uses the extents to pass over hidden elements, while ContentIndex and
// IndexedChildren sort the children of large containers into a grid, so that a query looks only at
// cells near the clip. Unknown extents are never skipped, so a missing measure costs time, not
// content.
constexpr float kFar = std::numeric_limits<float>::infinity();

// The box of the four corners of Box mapped by M; left above right when
// Box is empty.
std::array<float, 4> MappedBox(const TMarroMatrix& M, const std::array<float, 4>& Box) {
  std::array<float, 4> out = {kFar, kFar, -kFar, -kFar};
  // Corners of an empty box are infinite and could map to NaN, so the empty result is returned
  // before any mapping.
  if (!(Box[0] <= Box[2] && Box[1] <= Box[3])) return out;
  const float xs[4] = {Box[0], Box[2], Box[2], Box[0]};
  const float ys[4] = {Box[1], Box[1], Box[3], Box[3]};
  for (int i = 0; i < 4; ++i) {
    float x = 0, y = 0;
    MatrixTransformPoint(M, xs[i], ys[i], x, y);
    out[0] = std::fmin(out[0], x);
    out[1] = std::fmin(out[1], y);
    out[2] = std::fmax(out[2], x);
    out[3] = std::fmax(out[3], y);
  }
  return out;
}

// The shifted seed takes part in the sum, so equal values hashed one after another do not cancel
// as they would under a plain exclusive or, and the order of fields matters.
void HashInto(size_t& Seed, size_t Value) {
  Seed ^= Value + 0x9E3779B97F4A7C15ull + (Seed << 6) + (Seed >> 2);
}

}  // namespace

size_t TMarroSvgRenderer::TGeometryKeyHash::operator()(const TGeometryKey& K) const {
  size_t seed = 0;
  // Each flag has its own bit, and the three wider fields start at bits 8, 16 and 24, so they do
  // not overlap while each fits in eight bits.
  HashInto(seed, size_t(K.HasFill) | size_t(K.HasStroke) << 1 | size_t(K.Italic) << 2 |
                     size_t(K.PreserveSpace) << 3 | size_t(K.HasContextFill) << 4 |
                     size_t(K.HasContextStroke) << 5 | size_t(K.FillIsUrl) << 6 |
                     size_t(K.StrokeIsUrl) << 7 | size_t(K.TextAnchor) << 8 |
                     size_t(K.DominantBaseline) << 16 | size_t(K.TextDecoration) << 24);
  // The casts to uint32_t keep a negative number from spreading its sign over the upper half.
  HashInto(seed, size_t(uint32_t(K.FontWeight)) | size_t(uint32_t(K.MarkerDepth)) << 32);
  const std::hash<float> number;
  for (const float v :
       {K.StrokeWidth, K.FontSize, K.LetterSpacing, K.ViewportWidth, K.ViewportHeight})
    HashInto(seed, number(v));
  const std::hash<std::string> text;
  for (const std::string* s : {&K.FontFamily, &K.MarkerStart, &K.MarkerMid, &K.MarkerEnd})
    HashInto(seed, text(*s));
  return seed;
}

// Returns the mask of inherited properties that can change what the element and its content reach.
// A bit too many only causes repeated measuring, but a missing bit would let parents share an
// extent that differs between them, so a new kind of element measured from inherited state needs
// its bits here.
uint8_t TMarroSvgRenderer::InkReads(TDOMElement* Element) {
  // irAll is entered first, so content met again while it is being read gets the widest answer and
  // the recursion ends.
  const auto [found, added] = InkReadsMemo.try_emplace(Element, irAll);
  if (!added) return found->second;  // known, or being read: content that uses itself
  const std::string name = LowerNodeName(Element);
  uint8_t reads = 0;
  const auto children = [&](TDOMElement* Parent) {
    for (TDOMNode* node = Parent->FirstChild; node; node = node->NextSibling) {
      if (node->NodeType == ntElement) reads |= InkReads(static_cast<TDOMElement*>(node));
    }
  };
  if (name == "rect" || name == "circle" || name == "ellipse" || name == "polygon") {
    reads = irPen;
  } else if (name == "line" || name == "path" || name == "polyline") {
    reads = irPen | irPaint | irMarkers;
  } else if (name == "text" || name == "tspan") {
    // Its tspans' runs read the pen and font it passes down, and may set a
    // stroke of their own where it sets none.
    reads = irPen | irPaint | irFont;
    for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
      if (node->NodeType == ntElement && LowerNodeName(node) == "tspan")
        reads |= InkReads(static_cast<TDOMElement*>(node));
    }
  } else if (name == "g" || name == "a" || name == "svg" || name == "switch" || name == "symbol") {
    // For a switch this covers all children and not only the chosen one, which can only add bits.
    children(Element);
  } else if (name == "use") {
    const std::string href = GetHref(Element);
    if (href.size() > 1 && href[0] == '#') {
      // A reference that leads nowhere reads nothing, as it draws nothing.
      if (const auto target = Elements.find(href.substr(1)); target != Elements.end())
        reads = InkReads(target->second);
    }
  }
  // The properties that give a pen where the parent has none. Animated
  // properties are not looked for: with animations, every content may.
  if (reads & (irPen | irMarkers)) {
    const std::string style = GetElementStyleText(Element);
    for (const char* property : {"stroke", "marker", "marker-start", "marker-mid", "marker-end"}) {
      if (AnimationSet || !GetAttr(Element, property).empty() ||
          !GetStyleProperty(style, property).empty()) {
        reads |= irSetsPen;
        break;
      }
    }
  }
  // The map may have grown: look the element up again.
  InkReadsMemo[Element] = reads;
  return reads;
}

// Only the properties named in Reads are copied; the others keep their defaults, so states that
// differ elsewhere get the same number. Two parents that differ only in font size share one key
// for a rect.
uint32_t TMarroSvgRenderer::GeometryKeyId(const TMarroSvgState& S, uint8_t Reads) {
  TGeometryKey key;
  key.HasContextFill = HasContextFill;
  key.HasContextStroke = HasContextStroke;
  // Always part of the key, because lengths given in percent depend on the viewport and not on the
  // inherited state.
  key.ViewportWidth = ViewportWidth;
  key.ViewportHeight = ViewportHeight;
  const bool placesMarkers =
      (Reads & irMarkers) && !(S.MarkerStart.empty() && S.MarkerMid.empty() && S.MarkerEnd.empty());
  if (Reads & irPen) {
    key.HasStroke = S.HasStroke;
    // The pen's width moves ink where something strokes, and scales the
    // markers placed.
    if (S.HasStroke || placesMarkers || (Reads & irSetsPen)) key.StrokeWidth = S.StrokeWidth;
  }
  if (Reads & irPaint) key.HasFill = S.HasFill;
  if (Reads & irFont) {
    key.Italic = S.Italic;
    key.PreserveSpace = S.PreserveSpace;
    key.TextAnchor = S.TextAnchor;
    key.DominantBaseline = S.DominantBaseline;
    key.FontWeight = S.FontWeight;
    key.TextDecoration = S.TextDecoration;
    key.FontSize = S.FontSize;
    key.LetterSpacing = S.LetterSpacing;
    key.FontFamily = S.FontFamily;
  }
  if (Reads & irMarkers) {
    key.HasFill = S.HasFill;
    key.FillIsUrl = !S.FillUrl.empty();
    key.StrokeIsUrl = !S.StrokeUrl.empty();
    key.MarkerDepth = MarkerDepth;
    key.MarkerStart = S.MarkerStart;
    key.MarkerMid = S.MarkerMid;
    key.MarkerEnd = S.MarkerEnd;
  }
  // The size before the insertion becomes the number of a new key, so numbers run 0, 1, 2 and so
  // on. The value UINT32_MAX that callers use for "not asked yet" stays out of reach.
  const auto [found, added] =
      GeometryKeys.try_emplace(std::move(key), uint32_t(GeometryKeys.size()));
  return found->second;
}

// Parent is the state the element inherits, and Key must come from GeometryKeyId for that state
// and the element's InkReads; otherwise the result would be kept under the wrong key. The
// reference is good only until a later measure may erase the entry, so keep a copy to hold on to
// it.
const TMarroSvgRenderer::TElementExtent& TMarroSvgRenderer::ElementExtent(
    TDOMElement* Element, const TMarroSvgState& Parent, uint32_t Key) {
  static const TElementExtent kUnknown;
  const std::pair<const TDOMElement*, uint32_t> at{Element, Key};
  if (const auto found = Extents.find(at); found != Extents.end()) return found->second;
  // The refusal is counted so that the measures around this one, still running, can see that they
  // were cut short.
  if (BoundsBudget <= 0) {
    ++BoundsRefused;
    return kUnknown;
  }
  --BoundsBudget;
  // Entered before it is measured: content that reaches itself again
  // finds it not known.
  TElementExtent& extent = Extents[at];
  // Compared after measuring: a changed count means that something below was refused, and then
  // each enclosing measure drops its entry too. An element that reaches itself is not counted, so
  // it stays unknown for good.
  const int64_t refused = BoundsRefused;
  const std::string name = LowerNodeName(Element);
  extent.Defines = name == "defs" || name == "lineargradient" || name == "radialgradient";
  std::array<float, 4> box = {kFar, kFar, -kFar, -kFar};
  bool measured = true;
  // An element with display none keeps the empty box and counts as measured, so it ends up known
  // to paint nothing.
  if (!DisplayNone(Element)) {
    TMarroSvgState state;
    ComputeState(state, Element, Parent);
    float bounds[4] = {box[0], box[1], box[2], box[3]};
    measured = AddElementBounds(Element, state, TMarroMatrix(), bounds);
    box = {bounds[0], bounds[1], bounds[2], bounds[3]};
  }
  if (BoundsRefused != refused) {
    // Cut short by the budget, not unknown by nature: a measure with
    // budget to spare (a clip's own small one ended) may tell.
    Extents.erase(at);
    return kUnknown;
  }
  // The entry stays in the map as unknown, so that later calls do not spend budget on it again.
  if (!measured) return extent;
  TMarroMatrix own;
  extent.Box = box;
  // Box is in the element's inner coordinates, Outer in its parent's, with the element's transform
  // applied.
  extent.Outer = GetElementTransform(Element, own) ? MappedBox(own, box) : box;
  const std::array<float, 4>& outer = extent.Outer;
  // An empty box is known although its sides are infinite. One that paints needs four finite sides
  // after the transform.
  extent.Known = !(box[0] <= box[2] && box[1] <= box[3]) ||
                 (std::isfinite(outer[0]) && std::isfinite(outer[1]) && std::isfinite(outer[2]) &&
                  std::isfinite(outer[3]));
  return extent;
}

// Without culling nothing is measured and nothing skipped.
bool TMarroSvgRenderer::SkippedOutsideClip(TDOMElement* Element, const TMarroSvgState& Parent,
                                           uint32_t Key) {
  if (!Culling) return false;
  return SkippedOutsideClip(ElementExtent(Element, Parent, Key));
}

bool TMarroSvgRenderer::SkippedOutsideClip(const TElementExtent& Extent) {
  // Definitions draw nothing and would pass the test below, but they are still to be visited.
  if (!Extent.Known || Extent.Defines) return false;
  const std::array<float, 4>& box = Extent.Outer;
  // What draws nothing is outside any clip.
  if (box[0] <= box[2] && box[1] <= box[3] &&
      !BoxOutsideClip(box[0], box[1], box[2] - box[0], box[3] - box[1])) {
    return false;
  }
  // Skipping is not free either: inside nested content each skip uses up SkipBudget, and after
  // that it is charged as a nested draw.
  if (NestedContent()) {
    if (SkipBudget > 0)
      --SkipBudget;
    else
      SpendNestedDraw();
  }
  return true;
}

// Parent is the state that the children inherit. The result belongs to ContentIndexes; null means
// that the children are not indexed and must be gone through one by one.
TMarroSvgRenderer::TContentIndex* TMarroSvgRenderer::ContentIndex(TDOMElement* Element,
                                                                  const TMarroSvgState& Parent) {
  const std::pair<const TDOMElement*, uint32_t> at{Element, ExtentKeyId(Element, Parent)};
  if (const auto found = ContentIndexes.find(at); found != ContentIndexes.end())
    return found->second.get();
  auto index = std::make_unique<TContentIndex>();
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    if (node->NodeType == ntElement) index->Children.push_back(static_cast<TDOMElement*>(node));
  }
  const size_t count = index->Children.size();
  if (count < size_t(kIndexedChildren) || int64_t(count) > IndexBudget) {
    // The refusal is stored too, so the children are not counted again at the next visit.
    ContentIndexes.emplace(at, nullptr);
    return nullptr;
  }
  IndexBudget -= int64_t(count);
  // Every child's extent, and the box of them all.
  std::array<uint32_t, irAll + 1> keys;
  keys.fill(UINT32_MAX);
  std::array<float, 4> all = {kFar, kFar, -kFar, -kFar};
  index->Extents.reserve(count);
  for (TDOMElement* child : index->Children) {
    const uint8_t reads = InkReads(child);
    if (keys[reads] == UINT32_MAX) keys[reads] = GeometryKeyId(Parent, reads);
    // Stored as a copy, since the entry behind the returned reference may be erased by a later
    // measure.
    index->Extents.push_back(ElementExtent(child, Parent, keys[reads]));
    const TElementExtent& e = index->Extents.back();
    if (e.Known && e.Outer[0] <= e.Outer[2] && e.Outer[1] <= e.Outer[3]) {
      all = {std::fmin(all[0], e.Outer[0]), std::fmin(all[1], e.Outer[1]),
             std::fmax(all[2], e.Outer[2]), std::fmax(all[3], e.Outer[3])};
    }
  }
  // About one cell a child, in the shape of the box of them all.
  const double width = double(all[2]) - all[0], height = double(all[3]) - all[1];
  if (all[0] <= all[2] && all[1] <= all[3] && std::isfinite(width) && std::isfinite(height)) {
    // The floor on height avoids a division by zero for children in one flat line, and the limits
    // keep a thin box from getting extreme grids.
    const double aspect = std::clamp(width / std::max(height, 1e-9), 1e-3, 1e3);
    // For 100 children over 400 by 100 the aspect is 4, which gives the root of 400, or 20
    // columns, then 100 / 20 = 5 rows, with cells of 20 by 20.
    index->Columns = int32_t(std::clamp(std::sqrt(double(count) * aspect), 1.0, 1024.0));
    index->Rows = int32_t(std::clamp(double(count) / index->Columns, 1.0, 1024.0));
    index->Left = all[0];
    index->Top = all[1];
    // A size above zero keeps the divisions by it valid when all children lie on one line or
    // point.
    index->CellWidth = float(std::max(width / index->Columns, 1e-6));
    index->CellHeight = float(std::max(height / index->Rows, 1e-6));
  }
  // A child across many cells is visited wherever the clip is, as one of
  // unknown extent or a definition is: the cells hold a few entries each.
  constexpr int64_t kMaxCellsAChild = 16;
  // Each span holds first and last column, then first and last row. The start value ends before it
  // begins, so the loops over it do nothing.
  std::vector<std::array<int32_t, 4>> spans(count, {0, -1, 0, -1});
  // The extra slot at the end stays zero and makes room for the total in CellStart.
  std::vector<uint32_t> perCell(size_t(index->Columns) * index->Rows + 1, 0);
  const auto cell = [](double V, float Origin, float Size, int32_t Cells) {
    // The right edge of the whole box falls one past the last column, as 400 / 20 = 20 does in a
    // grid of 20, and is held to column 19.
    return int32_t(std::clamp(std::floor((V - Origin) / Size), 0.0, double(Cells - 1)));
  };
  for (size_t i = 0; i < count; ++i) {
    const TElementExtent& e = index->Extents[i];
    if (!e.Known || e.Defines) {
      index->Always.push_back(uint32_t(i));
      continue;
    }
    if (!(e.Outer[0] <= e.Outer[2] && e.Outer[1] <= e.Outer[3])) continue;  // draws nothing
    std::array<int32_t, 4>& span = spans[i];
    span = {cell(e.Outer[0], index->Left, index->CellWidth, index->Columns),
            cell(e.Outer[2], index->Left, index->CellWidth, index->Columns),
            cell(e.Outer[1], index->Top, index->CellHeight, index->Rows),
            cell(e.Outer[3], index->Top, index->CellHeight, index->Rows)};
    // A child over 5 by 4 cells covers 20, more than 16, and goes to Always. Its span is emptied
    // so that the filling loop below does not enter it as well.
    if (int64_t(span[1] - span[0] + 1) * (span[3] - span[2] + 1) > kMaxCellsAChild) {
      index->Always.push_back(uint32_t(i));
      span = {0, -1, 0, -1};
      continue;
    }
    for (int32_t y = span[2]; y <= span[3]; ++y)
      for (int32_t x = span[0]; x <= span[1]; ++x) ++perCell[size_t(y) * index->Columns + x];
  }
  index->CellStart.assign(perCell.size(), 0);
  // Turns counts into starting places: counts of 2, 0 and 3 give starts of 0, 2, 2 and a final 5.
  // The entries of cell c lie from CellStart[c] up to but not including CellStart[c + 1].
  for (size_t c = 1; c < perCell.size(); ++c)
    index->CellStart[c] = index->CellStart[c - 1] + perCell[c - 1];
  index->Cells.resize(index->CellStart.back());
  // A copy serves as the writing position of each cell, so that CellStart itself stays unchanged
  // for queries.
  std::vector<uint32_t> fill(index->CellStart.begin(), index->CellStart.end() - 1);
  for (size_t i = 0; i < count; ++i) {
    const std::array<int32_t, 4>& span = spans[i];
    for (int32_t y = span[2]; y <= span[3]; ++y)
      for (int32_t x = span[0]; x <= span[1]; ++x)
        index->Cells[fill[size_t(y) * index->Columns + x]++] = uint32_t(i);
  }
  index->Seen.assign(count, 0);
  return ContentIndexes.emplace(at, std::move(index)).first->second.get();
}

// Found gets the numbers of the children that may show in Box, in document order. It can hold some
// that miss Box but share a cell with it, so callers wanting an exact answer must still test the
// extents.
void TMarroSvgRenderer::IndexedChildren(TContentIndex& Index, const std::array<float, 4>& Box,
                                        std::vector<uint32_t>& Found) {
  Found.clear();
  // Each query has its own number, and Seen holds the last query that found a child. A child in
  // several cells is thus added once, without clearing Seen each time.
  const uint32_t query = ++Index.Queries;
  const auto add = [&](uint32_t I) {
    if (Index.Seen[I] == query) return;
    Index.Seen[I] = query;
    Found.push_back(I);
  };
  for (const uint32_t i : Index.Always) add(i);
  if (Index.Columns > 0 && Box[0] <= Box[2] && Box[1] <= Box[3]) {
    const auto first = [](double V, float Origin, float Size) {
      return std::floor((V - Origin) / Size);
    };
    // Kept as double and limited on one side only. For a box that ends 30 left of a grid with
    // cells 20 wide, x1 is floor(-1.5) = -2, below x0 = 0, and the loop does not run; limiting
    // both ends would visit the first column instead.
    const double x0 = std::max(0.0, first(Box[0], Index.Left, Index.CellWidth));
    const double x1 = std::min(Index.Columns - 1.0, first(Box[2], Index.Left, Index.CellWidth));
    const double y0 = std::max(0.0, first(Box[1], Index.Top, Index.CellHeight));
    const double y1 = std::min(Index.Rows - 1.0, first(Box[3], Index.Top, Index.CellHeight));
    for (double y = y0; y <= y1; ++y) {
      for (double x = x0; x <= x1; ++x) {
        const size_t c = size_t(y) * Index.Columns + size_t(x);
        for (uint32_t k = Index.CellStart[c]; k < Index.CellStart[c + 1]; ++k) add(Index.Cells[k]);
      }
    }
  }
  // Cells deliver children in grid order, but later siblings paint over earlier ones, so the
  // document order has to be restored.
  std::sort(Found.begin(), Found.end());
}

// Looks at the attribute, then the style attribute, then the element's style text, and stops at
// the first that gives a value. Thus display="inline" wins over a style that says none. Letter
// case and blanks around the value do not matter.
bool TMarroSvgRenderer::DisplayNone(const TDOMElement* Element) const {
  // The attribute wins over style declarations.
  std::string display = GetAttr(Element, "display");
  if (display.empty()) display = GetStyleProperty(GetAttr(Element, "style"), "display");
  if (display.empty()) display = GetStyleProperty(GetElementStyleText(Element), "display");
  return base::SameTextAscii(svg_internal::Trim(display), "none");
}

}  // namespace marro
