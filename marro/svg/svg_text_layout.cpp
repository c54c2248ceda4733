// Text layout: text and tspan content split into runs along one line of
// positions, with the XML space rules, absolute and relative positions,
// per-character x lists, text-anchor over a chunk and baseline shifts.
#include <limits>

#include "base/utf.h"
#include "marro/base/utf8.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Limits the walk in DropsTrailingSpace; when it is used up, the space is kept.
constexpr int32_t kMaxSpaceWalk = 64;

// Accepts null, so a parent pointer can be passed without a check.
bool IsTspan(const TDOMNode* Node) {
  return Node && Node->NodeType == ntElement && TMarroSvgRenderer::LowerNodeName(Node) == "tspan";
}

std::string NodeText(const TDOMNode* Node) {
  return base::Utf16ToUtf8Lossy(Node->NodeValue);
}

// An empty attribute counts as absent: x="" does not start a new chunk.
bool HasAttr(const TMarroSvgRenderer& R, const TDOMElement* E, std::string_view Name) {
  return !R.GetAttr(E, Name).empty();
}

// Where a text element's first run starts.
void TextStart(const TMarroSvgRenderer& R, const TDOMElement* Element, const TMarroSvgState& State,
               float& X, float& Y) {
  const float size = State.FontSize;
  // Missing coordinates count as 0, and dx and dy are added on top: x="10" dx="5" starts at 15.
  X = R.ParseFontSizeValue(R.GetAttr(Element, "x", "0"), size);
  Y = R.ParseFontSizeValue(R.GetAttr(Element, "y", "0"), size);
  if (HasAttr(R, Element, "dx")) X += R.ParseFontSizeValue(R.GetAttr(Element, "dx"), size);
  if (HasAttr(R, Element, "dy")) Y += R.ParseFontSizeValue(R.GetAttr(Element, "dy"), size);
}

}  // namespace

// Returns true with the inverted, empty box when there is no text, and otherwise whether the
// extent is known. The box starts and ends in the same coordinates as the element, since no
// transform is applied here.
bool TMarroSvgRenderer::TextBox(TDOMElement* Element, const TMarroSvgState& State,
                                std::array<float, 4>& Box) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  Box = {kInfinity, kInfinity, -kInfinity, -kInfinity};
  if (!HoldsText(Element)) return true;
  // A measurement is already running. Starting another would redirect its runs to this extent and
  // clear the pointer too early.
  if (MeasuredText) return false;  // text does not hold text
  float x = 0, y = 0;
  TextStart(*this, Element, State, x, y);
  // The layout as drawn, its runs measured instead of painted.
  TTextExtent extent;
  extent.Box = Box;
  MeasuredText = &extent;
  // MeasuredText points to a local variable, so it must be reset on an exception too; otherwise it
  // would dangle and later text would be measured instead of drawn.
  try {
    RenderAnchoredChunk(Element, State, x, y);
  } catch (...) {
    MeasuredText = nullptr;
    throw;
  }
  MeasuredText = nullptr;
  Box = extent.Box;
  return extent.Known;
}

void TMarroSvgRenderer::RenderTextElement(TDOMElement* Element, const TMarroSvgState& State) {
  if (!HoldsText(Element)) return;
  float x = 0, y = 0;
  TextStart(*this, Element, State, x, y);
  // The transform, clip, mask and opacity below apply within this saved state. RestoreState is
  // reached even when ApplyClipPath returns false and nothing is drawn.
  SaveState();
  ApplyElementTransform(Element);
  if (ApplyClipPath(Element)) {
    bool maskPushed = false;
    bool opacityPushed = false;
    ApplyMask(Element, maskPushed);
    BeginBoundedOpacity(Element, State, opacityPushed);
    RenderAnchoredChunk(Element, State, x, y);
    // Closed in the reverse order of opening, and only if the flag says that the group was really
    // opened.
    if (opacityPushed) EndOpacityGroup();
    if (maskPushed) PopMask();
  }
  RestoreState();
}

// X and Y come in as the anchor point and go out as the position after the text. With X = 100 and
// a width of 80, "middle" starts the text at 60 and "end" at 20.
void TMarroSvgRenderer::RenderAnchoredChunk(TDOMElement* Element, const TMarroSvgState& State,
                                            float& X, float& Y) {
  const float width = MeasureChunk(Element, State);
  if (State.TextAnchor == 2)
    X -= width / 2;
  else if (State.TextAnchor == 1)
    X -= width;
  RenderTextRuns(Element, State, X, Y);
}

float TMarroSvgRenderer::MeasureChunk(TDOMElement* Element, const TMarroSvgState& State) {
  // A tspan with its own x starts a new chunk, for the enclosing levels too:
  // the walk is iterative so that it can stop at once.
  float width = 0;
  bool stopped = false;
  // The lambda gets itself as an argument because it cannot name itself. All levels share stopped,
  // so an x found deep inside also ends the loops of the enclosing levels.
  auto walk = [&](auto&& self, TDOMElement* E, const TMarroSvgState& S) -> void {
    for (TDOMNode* node = E->FirstChild; node && !stopped; node = node->NextSibling) {
      if (node->NodeType == ntText) {
        // The same cached text that RenderTextRuns draws, so the measured and the drawn width
        // agree.
        const std::string& text = TextRun(node, S.PreserveSpace);
        if (!text.empty()) width += MeasureText(text, S);
      } else if (IsTspan(node)) {
        auto* tspan = static_cast<TDOMElement*>(node);
        if (HasAttr(*this, tspan, "x")) {
          stopped = true;
          return;
        }
        // The width depends on the tspan's own font and spacing, so its state is computed as it
        // will be for drawing.
        TMarroSvgState child;
        ComputeState(child, tspan, S);
        self(self, tspan, child);
      }
    }
  };
  walk(walk, Element, State);
  return width;
}

// X and Y are the pen position, shared by reference with nested tspans, so text after a tspan goes
// on where the tspan ended.
void TMarroSvgRenderer::RenderTextRuns(TDOMElement* Element, const TMarroSvgState& State, float& X,
                                       float& Y) {
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    if (node->NodeType == ntText) {
      const std::string& text = TextRun(node, State.PreserveSpace);
      if (text.empty()) continue;
      if (Shows(State)) DrawTextRun(text, X, Y, State);
      // Hidden text is not drawn but still takes up its width.
      X += MeasureText(text, State);
      continue;
    }
    if (!IsTspan(node)) continue;
    auto* tspan = static_cast<TDOMElement*>(node);
    TMarroSvgState child;
    ComputeState(child, tspan, State);
    const float size = child.FontSize;
    // Taken back at the end of the pass, so that the next sibling is on the old baseline. For a
    // "super" tspan of size 20 without y or dy, Y goes from 100 to 92 and back to 100.
    Y += child.BaselineShift;
    const bool hasY = HasAttr(*this, tspan, "y");
    const bool hasDx = HasAttr(*this, tspan, "dx");
    const bool hasDy = HasAttr(*this, tspan, "dy");
    if (HasAttr(*this, tspan, "x")) {
      const TMarroSingleArray xs = ParseNumberList(GetAttr(tspan, "x"));
      // One x, or none that can be read, positions the tspan as a whole. It is a chunk of its own
      // and is anchored by its own width, and the text after it follows from its end.
      if (xs.size() < 2) {
        float nx = xs.empty() ? 0 : xs[0];
        float ny = hasY ? ParseFontSizeValue(GetAttr(tspan, "y"), size) : Y;
        if (hasDx) nx += ParseFontSizeValue(GetAttr(tspan, "dx"), size);
        if (hasDy) ny += ParseFontSizeValue(GetAttr(tspan, "dy"), size);
        RenderAnchoredChunk(tspan, child, nx, ny);
        X = nx;
        Y = ny;
      } else {
        // Without a y list the current line is the single entry, which DrawPositionedChars repeats
        // for all characters.
        const TMarroSingleArray ys =
            hasY ? ParseNumberList(GetAttr(tspan, "y")) : TMarroSingleArray{Y};
        const float dx = hasDx ? ParseFontSizeValue(GetAttr(tspan, "dx"), size) : 0;
        const float dy = hasDy ? ParseFontSizeValue(GetAttr(tspan, "dy"), size) : 0;
        DrawPositionedChars(tspan, child, xs, ys, dx, dy, X, Y);
      }
    } else {
      if (hasY) Y = ParseFontSizeValue(GetAttr(tspan, "y"), size);
      if (hasDx) X += ParseFontSizeValue(GetAttr(tspan, "dx"), size);
      if (hasDy) Y += ParseFontSizeValue(GetAttr(tspan, "dy"), size);
      RenderTextRuns(tspan, child, X, Y);
    }
    Y -= child.BaselineShift;
  }
}

// Places one character per entry of Xs. The text is the whole content of the element, so nested
// tspans are drawn with this State too. X and Y are left unchanged if there is no text.
void TMarroSvgRenderer::DrawPositionedChars(TDOMElement* Element, const TMarroSvgState& State,
                                            const TMarroSingleArray& Xs,
                                            const TMarroSingleArray& Ys, float DX, float DY,
                                            float& X, float& Y) {
  const std::string text = GetTextContent(Element);
  if (text.empty()) return;
  size_t pos = 0;
  size_t i = 0;
  float lastX = 0;
  float lastWidth = 0;
  float lastY = Y;
  bool drewAny = false;
  while (pos < text.size() && i < Xs.size()) {
    const size_t start = pos;
    // Called to move pos past one whole character, so that a character of several bytes is drawn
    // as a unit.
    DecodeUtf8Char(text, pos);
    const std::string ch = text.substr(start, pos - start);
    const float cx = DX + Xs[i];
    // When Ys is shorter than Xs its last entry repeats: with Ys {10, 20} the third character has
    // i = 2, takes index 1 and lands on 20.
    const float cy = DY + (Ys.empty() ? Y : Ys[std::min(i, Ys.size() - 1)]);
    if (Shows(State)) DrawTextRun(ch, cx, cy, State);
    lastX = cx;
    lastY = cy;
    lastWidth = MeasureText(ch, State);
    drewAny = true;
    ++i;
  }
  // Characters left over after the last x follow as one run. With Xs {0, 10} and "abcd", "a" is at
  // 0, "b" at 10 and "cd" at 10 plus the width of "b".
  if (pos < text.size()) {
    const std::string rest = text.substr(pos);
    const float rx = lastX + lastWidth;
    if (Shows(State)) DrawTextRun(rest, rx, lastY, State);
    X = rx + MeasureText(rest, State);
  } else {
    X = drewAny ? lastX + lastWidth : 0;
  }
  Y = lastY;
}

// With Preserve, tabs and line breaks become one space each. Otherwise line breaks vanish, tabs
// become spaces and runs of spaces shrink to one: "a\n  b\tc" gives "a b c". A space at either end
// stays, since it depends on the neighbouring nodes.
std::string TMarroSvgRenderer::NormalizeSpace(std::string_view Text, bool Preserve) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    if (Preserve) {
      out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
      continue;
    }
    if (c == '\n' || c == '\r') continue;
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Measuring and drawing both ask for a node's text, so it is worked out once. The flag has its own
// map because the same node gives different text under each setting. A later change to the node is
// not seen while the entry stands.
const std::string& TMarroSvgRenderer::TextRun(const TDOMNode* Node, bool Preserve) {
  auto& runs = TextRuns[Preserve ? 1 : 0];
  const auto [found, added] = runs.try_emplace(Node);
  if (added) found->second = ProcessTextNode(Node, Preserve);
  return found->second;
}

// The answer is cached per element. Text that is nothing but white space counts as none.
bool TMarroSvgRenderer::HoldsText(const TDOMElement* Element) {
  const auto [found, added] = TextHeld.try_emplace(Element);
  if (added) found->second = !Trim(GetTextContent(Element)).empty();
  return found->second;
}

std::string TMarroSvgRenderer::ProcessTextNode(const TDOMNode* Node, bool Preserve) {
  std::string text = NormalizeSpace(NodeText(Node), Preserve);
  if (Preserve) return text;
  // The trailing space goes first. A lone " " may be emptied here, and then the search for the
  // leading space is skipped.
  if (!text.empty() && text.back() == ' ' && DropsTrailingSpace(Node, text == " ")) text.pop_back();
  if (!text.empty() && text.front() == ' ') {
    // The text before this node decides whether its leading space stays: a
    // space there already separates the words, and at the start of the text
    // element there is nothing to separate.
    bool keep = false;
    // Walks backwards to the nearest text that is not empty, entering earlier elements by their
    // last child and leaving tspans through their parent. Reaching a parent that is not a tspan
    // means the start of the text, and keep stays false.
    const TDOMNode* node = Node;
    for (int32_t steps = 0; steps < 4096; ++steps) {
      const TDOMNode* previous = node->PreviousSibling;
      if (!previous) {
        const TDOMNode* parent = node->ParentNode;
        if (!IsTspan(parent)) break;
        node = parent;
        continue;
      }
      node = previous;
      while (node->NodeType == ntElement && node->LastChild) node = node->LastChild;
      if (node->NodeType == ntText) {
        const std::string before = NormalizeSpace(NodeText(node), false);
        if (!before.empty()) {
          // After "a" the space of " b" is kept; after "a " it is dropped, because that node keeps
          // its own trailing space and the words would otherwise be two spaces apart.
          keep = before.back() != ' ';
          break;
        }
      }
    }
    if (!keep) text.erase(0, 1);
  }
  return text;
}

// Walks forwards to learn whether anything visible follows in the same text element. If only
// blanks follow up to its end, the trailing space is dropped.
bool TMarroSvgRenderer::DropsTrailingSpace(const TDOMNode* Node, bool OnlySpace) {
  const TDOMNode* node = Node;
  for (int32_t step = 0; step < kMaxSpaceWalk; ++step) {
    if (node->NextSibling) {
      node = node->NextSibling;
      while (node->NodeType == ntElement) {
        // A lone space before an element with its own x separates nothing, as the text there
        // starts at a new position.
        if (OnlySpace && !static_cast<const TDOMElement*>(node)->GetAttributeAnsi("x").empty())
          return true;
        if (!node->FirstChild) break;
        node = node->FirstChild;
      }
      if (node->NodeType == ntText) {
        const std::string text = NormalizeSpace(NodeText(node), false);
        // Real text follows, so the space is needed between the words. A blank node decides
        // nothing and the walk goes on.
        if (!text.empty() && text != " ") return false;
      }
      continue;
    }
    const TDOMNode* parent = node->ParentNode;
    if (!parent || parent->NodeType != ntElement) return false;
    const std::string name = LowerNodeName(parent);
    if (name == "tspan") {
      node = parent;
      continue;
    }
    // The climb has left the tspans with nothing visible found. Within a text element this is its
    // end; under any other parent the space stays.
    return name == "text";
  }
  return false;
}

}  // namespace marro
