// Pattern definitions: a pattern element and the patterns it inherits from
// through href, made into one record of tile, units, view box, transform,
// content and first image. Records are cached per id.
#include "base/ascii.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

// Also ends a circle of references: two patterns that name each other stop at ten entries.
constexpr size_t kMaxPatternChain = 10;
constexpr int32_t kMaxImageSearchDepth = 10;
// The depth limit alone does not bound the work in a wide tree; this caps the elements visited in
// one search.
constexpr int32_t kImageSearchBudget = 10000;

TDOMElement* AsElement(TDOMNode* Node) {
  return Node && Node->NodeType == ntElement ? static_cast<TDOMElement*>(Node) : nullptr;
}

// A tile needs an area and something to show in it.
bool Paintable(const TMarroSvgPatternInfo& Info) {
  return Info.Width > 0 && Info.Height > 0 && (Info.HasContent || !Info.ImageHref.empty());
}

}  // namespace

bool TMarroSvgRenderer::IsPatternRef(const std::string& Id) const {
  if (Id.empty()) return false;
  const auto found = Elements.find(Id);
  return found != Elements.end() && LowerNodeName(found->second) == "pattern";
}

// Collects the pattern and those it refers to, then merges them into Info. An id that is no
// pattern gives a reset Info and is not cached.
bool TMarroSvgRenderer::GetPatternInfo(const std::string& Id, TMarroSvgPatternInfo& Info) {
  Info = TMarroSvgPatternInfo();
  if (const auto cached = Patterns.find(Id); cached != Patterns.end()) {
    Info = cached->second;
    // Records that cannot be painted are cached too, so the answer is worked out again here.
    return Paintable(Info);
  }
  if (!IsPatternRef(Id)) return false;
  std::vector<TDOMElement*> chain{Elements.find(Id)->second};
  while (chain.size() < kMaxPatternChain) {
    const std::string href = GetHref(chain.back());
    // Only references within the document, "#" and at least one character, are followed.
    if (href.size() < 2 || href[0] != '#') break;
    const std::string next = href.substr(1);
    if (!IsPatternRef(next)) break;
    chain.push_back(Elements.find(next)->second);
  }
  // Runs from the farthest pattern to the one asked for, so nearer values win. If a has width 10
  // and refers to b with width 20 and height 5, the tile is 10 x 5.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) ApplyPatternAttributes(*it, Info);
  Patterns[Id] = Info;
  return Paintable(Info);
}

// Writes only what the element states itself; everything else in Info keeps the inherited value.
void TMarroSvgRenderer::ApplyPatternAttributes(TDOMElement* Element, TMarroSvgPatternInfo& Info) {
  auto number = [&](std::string_view name, float& field) {
    const std::string text = GetAttr(Element, name);
    if (!text.empty()) field = ParseLength(text);
  };
  number("x", Info.X);
  number("y", Info.Y);
  number("width", Info.Width);
  number("height", Info.Height);
  if (const std::string viewBox = GetAttr(Element, "viewBox"); !viewBox.empty()) {
    ParseViewBox(viewBox, Info.VbX, Info.VbY, Info.VbWidth, Info.VbHeight);
    Info.HasViewBox = Info.VbWidth > 0 && Info.VbHeight > 0;
  }
  if (const std::string units = GetAttr(Element, "patternUnits"); !units.empty())
    Info.UserSpaceUnits = base::SameTextAscii(units, "userSpaceOnUse");
  if (const std::string units = GetAttr(Element, "patternContentUnits"); !units.empty())
    Info.ContentBoxUnits = base::SameTextAscii(units, "objectBoundingBox");
  if (const std::string transform = GetAttr(Element, "patternTransform"); !transform.empty()) {
    Info.HasTransform = true;
    // A stated transform replaces the inherited one, so the matrix starts afresh instead of being
    // multiplied onto it.
    Info.Transform = MatrixIdentity();
    ParseTransform(Info.Transform, transform);
  }
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    // Text and comments do not count, so a pattern holding only blanks keeps the inherited
    // content.
    if (AsElement(node)) {
      Info.ContentElement = Element;
      Info.HasContent = true;
      break;
    }
  }
  if (TDOMElement* image = FindImageElement(Element, 0)) {
    Info.ImageHref = GetHref(image);
    Info.ImageX = ParseLengthPercent(GetAttr(image, "x", "0"), ViewportWidth);
    Info.ImageY = ParseLengthPercent(GetAttr(image, "y", "0"), ViewportHeight);
    Info.ImageWidth = ParseLengthPercent(GetAttr(image, "width", "0"), ViewportWidth);
    Info.ImageHeight = ParseLengthPercent(GetAttr(image, "height", "0"), ViewportHeight);
  }
}

// Depth-first search that returns the first image in document order, following use elements to
// their targets.
TDOMElement* TMarroSvgRenderer::FindImageElement(TDOMElement* Element, int32_t Depth) {
  if (!Element || Depth >= kMaxImageSearchDepth) return nullptr;
  // The outermost call refills the budget, which all nested calls then share; a search must
  // therefore start at depth 0.
  if (Depth == 0) ImageSearchBudget = kImageSearchBudget;
  if (ImageSearchBudget <= 0) return nullptr;
  --ImageSearchBudget;
  const std::string name = LowerNodeName(Element);
  if (name == "image") return Element;
  if (name == "use") {
    const std::string href = GetHref(Element);
    if (href.size() < 2 || href[0] != '#') return nullptr;
    const auto found = Elements.find(href.substr(1));
    // Following a reference costs a level too, so a use that leads back to itself ends at the
    // depth limit.
    return found == Elements.end() ? nullptr : FindImageElement(found->second, Depth + 1);
  }
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    if (TDOMElement* child = AsElement(node)) {
      if (TDOMElement* image = FindImageElement(child, Depth + 1)) return image;
    }
  }
  return nullptr;
}

}  // namespace marro
