// The renderer's side of SMIL animation: collecting animation elements,
// preparing the document's animation set after loading, the base values it
// composes with, and applying the host's document time before a draw.
#include <cmath>

#include "base/ascii.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

// Connects the animation set to the renderer's element tree and drawing. Elements are collected
// first, PrepareAnimations then resolves targets by id and compiles, and a later time change only
// sets a flag that ApplyAnimationTime consumes by evaluating the groups. The lookups answer from
// that latest evaluation, so it has to run before they are used. AnimationSet exists only once an
// animation element was accepted and is discarded again if none compiles, which is why the methods
// test it for null.
constexpr double kMaxAnimationTime = 10000000;

struct TMarroSvgPropertyDefault {
  std::string_view Name;
  bool Inherited;
  std::string_view Default;  // "color" takes the current colour instead
};

constexpr TMarroSvgPropertyDefault kPropertyDefaults[] = {
    {"fill", true, "black"},
    {"stroke", true, "none"},
    {"color", true, ""},
    {"fill-opacity", true, "1"},
    {"stroke-opacity", true, "1"},
    {"stroke-width", true, "1"},
    {"stroke-dashoffset", true, "0"},
    {"stroke-miterlimit", true, "4"},
    {"font-size", true, "16"},
    {"visibility", true, "visible"},
    {"opacity", false, "1"},
    {"stop-opacity", false, "1"},
    {"stop-color", false, "black"},
    {"flood-opacity", false, "1"},
    {"flood-color", false, "black"},
    {"display", false, "inline"},
};

const TMarroSvgPropertyDefault* FindPropertyDefault(std::string_view Name) {
  for (const TMarroSvgPropertyDefault& row : kPropertyDefaults)
    if (base::SameTextAscii(row.Name, Name)) return &row;
  return nullptr;
}

}  // namespace

// An href to an id is only recorded here, because the element it names may come later in the
// document; PrepareAnimations looks it up. A reference that does not start with "#" is ignored.
void TMarroSvgRenderer::ParseAnimationElement(TDOMElement* Element, TDOMElement* Parent,
                                              TMarroSvgAnimKind Kind) {
  if (!Element) return;
  const std::string href = GetHref(Element);
  TDOMElement* target = Parent;
  std::string targetId;
  if (!href.empty()) {
    if (href[0] != '#') return;
    targetId = href.substr(1);
    target = nullptr;
  }
  // Checked first so that a full set costs no attribute reads.
  if (AnimationSet && AnimationSet->Animations.size() >= TMarroSvgAnimationSet::kMaxAnimations)
    return;
  TMarroSvgAnimSource source;
  source.Kind = Kind;
  for (const TMarroSvgAnimSourceField& field : kMarroSvgAnimSourceFields)
    source.*field.Field = GetAttr(Element, field.Name);
  if (!AnimationSet) AnimationSet = std::make_unique<TMarroSvgAnimationSet>();
  AnimationSet->AddAnimation(target, std::move(targetId), source);
}

void TMarroSvgRenderer::PrepareAnimations() {
  if (!AnimationSet) return;
  for (const auto& animation : AnimationSet->Animations) {
    if (animation->TargetId.empty()) continue;
    const auto it = Elements.find(animation->TargetId);
    // An id that is not found leaves Target null, which makes CompileAnimation reject the
    // animation.
    if (it != Elements.end()) animation->Target = it->second;
  }
  // Both callbacks capture this and stay stored in the set, so the set must not outlive the
  // renderer.
  AnimationSet->Prepare(
      [this](std::string_view Text, TMarroWebColor& Color) {
        if (!ParseColor(Text, Color)) return false;
        // Compiled values hold plain colours: currentColor would otherwise
        // interpolate from the black that stands in for it.
        if (Color.IsCurrentColor) {
          Color = DefaultState.Color;
          Color.IsCurrentColor = false;
        }
        return true;
      },
      [this](TDOMElement* Element, std::string_view Name) { return GetBaseValue(Element, Name); });
  if (AnimationSet->Groups.empty()) {
    AnimationSet.reset();
    return;
  }
  PaintServersAnimated = false;
  for (const auto& group : AnimationSet->Groups) {
    const std::string name = LowerNodeName(group->Target);
    if (name == "stop" || name == "lineargradient" || name == "radialgradient" || name == "pattern")
      PaintServersAnimated = true;
  }
  // Makes the first ApplyAnimationTime evaluate even if the time was not changed.
  AnimationTimeChanged = true;
}

// Looks at the style first, then the attribute, and climbs to parent elements only for names
// listed as inherited. A stroke-width absent from a shape but 3 on its parent gives "3"; absent
// everywhere it gives "1". "inherit" counts as absent, and a name outside the table that is not
// set gives an empty string.
std::string TMarroSvgRenderer::GetBaseValue(const TDOMElement* Element,
                                            std::string_view AttributeName) const {
  const TMarroSvgPropertyDefault* row = FindPropertyDefault(AttributeName);
  const TDOMElement* element = Element;
  while (element) {
    std::string value = GetStyleProperty(GetElementStyleText(element), AttributeName);
    if (value.empty()) value = GetAttr(element, AttributeName);
    if (!value.empty() && !base::SameTextAscii(value, "inherit")) return value;
    if (!row || !row->Inherited) break;
    const TDOMNode* parent = element->ParentNode;
    element =
        parent && parent->NodeType == ntElement ? static_cast<const TDOMElement*>(parent) : nullptr;
  }
  if (!row) return {};
  if (row->Name == "color") {
    const TMarroWebColor& c = DefaultState.Color;
    return "rgb(" + std::to_string(c.Red) + "," + std::to_string(c.Green) + "," +
           std::to_string(c.Blue) + ")";
  }
  return std::string(row->Default);
}

void TMarroSvgRenderer::SetAnimationTime(double Seconds) {
  double seconds = Seconds;
  // NaN must be replaced before the equality test below: it equals nothing, so each call would
  // count as a change and raise Revision.
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  if (seconds > kMaxAnimationTime) seconds = kMaxAnimationTime;
  if (seconds == AnimationTime) return;
  AnimationTime = seconds;
  ++Revision;
  AnimationTimeChanged = true;
}

void TMarroSvgRenderer::ApplyAnimationTime() {
  if (!AnimationSet || !AnimationTimeChanged) return;
  AnimationTimeChanged = false;
  AnimationSet->ApplyAt(AnimationTime);
  // Entries built for an earlier time would show old values, so both caches are emptied when a
  // gradient, stop or pattern is animated.
  if (PaintServersAnimated) {
    Gradients.clear();
    Patterns.clear();
  }
  if (AnimationSet->HasAnimationsFor(Root)) ComputeState(RootState, Root, DefaultState);
}

double TMarroSvgRenderer::GetAnimationStartTime() const {
  return AnimationSet ? AnimationSet->EarliestBegin : 0;
}

double TMarroSvgRenderer::GetAnimationEndTime() const {
  return AnimationSet ? AnimationSet->LatestEnd : 0;
}

bool TMarroSvgRenderer::GetAnimatedValue(const TDOMElement* Element, std::string_view Name,
                                         std::string& Value) const {
  return AnimationSet && AnimationSet->GetAnimatedValue(Element, Name, Value);
}

// An animated value replaces an entry of the same name already in Properties.
void TMarroSvgRenderer::AddAnimatedProperties(const TDOMElement* Element) {
  if (AnimationSet) AnimationSet->CopyAnimatedProperties(Element, Properties);
}

}  // namespace marro
