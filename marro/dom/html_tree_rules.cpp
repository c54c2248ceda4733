/*
 * Supplies the tables and small helpers behind tree building: turning tag names into codes,
 * testing text for whitespace, restoring the case of foreign attribute names, and comparing or
 * merging attribute lists. Tag lookup rests on a hash table that is built and checked at compile
 * time, so a name that cannot be found stops the build. Apart from one shared marker node, nothing
 * is kept between calls.
 */
#include "marro/dom/html_tree_rules.h"

#include <array>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace marro::html_rules {

namespace {

// The names the rules know, in an open-addressed table keyed by a cheap hash
// of the length and three letters: a name is found with one or two probes.
constexpr size_t kTagTableSize = 512;

// The name must not be empty, as its first and last characters are read. For "p" the sum is 131 +
// 3472 + 784 + 112 = 4499, which gives slot 403.
constexpr size_t TagHash(std::string_view name) {
  const size_t n = name.size();
  return (n * 131 + static_cast<uint8_t>(name[0]) * 31 + static_cast<uint8_t>(name[n - 1]) * 7 +
          static_cast<uint8_t>(name[n / 2])) %
         kTagTableSize;
}

constexpr std::array<uint8_t, kTagTableSize> kTagTable = [] {
  // Zero marks a free slot, which relies on tgOther being 0, so real codes start at 1. Codes must
  // fit in uint8_t, so at most 255 of the 512 slots are taken and a probe always reaches a free
  // one.
  std::array<uint8_t, kTagTableSize> table{};
  for (int code = 1; code < tgCount; ++code) {
    size_t slot = TagHash(kTagInfo[code].Name);
    while (table[slot] != tgOther) slot = (slot + 1) % kTagTableSize;
    table[slot] = static_cast<uint8_t>(code);
  }
  return table;
}();

constexpr TMarroTagCode FindTag(std::string_view name) {
  // This test also keeps the empty name away from TagHash. A longer tag name in kTagInfo needs a
  // higher limit here, or the static_assert below fails.
  if (name.empty() || name.size() > 14) return tgOther;  // "annotation-xml" is the longest
  for (size_t slot = TagHash(name);; slot = (slot + 1) % kTagTableSize) {
    const uint8_t code = kTagTable[slot];
    // Names are stored in the first free slot from their hash onwards, so a free slot proves that
    // the name is unknown. The probing here must step exactly as it does in kTagTable.
    if (code == tgOther) return tgOther;
    if (kTagInfo[code].Name == name) return static_cast<TMarroTagCode>(code);
  }
}

// Also catches two codes that share a name, since the lookup would return the first for both. The
// last line pins the misses: an upper-case name is unknown, so callers have to pass lower case.
constexpr bool EveryNameFindsItsCode() {
  for (int code = 1; code < tgCount; ++code)
    if (FindTag(kTagInfo[code].Name) != code) return false;
  return FindTag("") == tgOther && FindTag("blink") == tgOther && FindTag("H1") == tgOther;
}
static_assert(EveryNameFindsItsCode());

}  // namespace

// All unknown names share tgOther, so equal codes do not prove equal names.
TMarroTagCode LookupTag(std::string_view name) {
  return FindTag(name);
}

// Empty text counts as all space; a caller that cares has to test for it first, as
// FlushPendingText does.
bool IsAllSpace(std::string_view text) {
  for (char c : text)
    if (!base::IsAsciiWhitespace(static_cast<unsigned char>(c))) return false;
  return true;
}

// The marker entries of every list of active formatting elements.
TMarroHtmlNode* Marker() {
  static TMarroHtmlNode* const node = [] {
    // Each call returns the same address, so a marker can be recognised by comparing pointers. No
    // tree owns this static node, so it must not be inserted into one or deleted.
    static TMarroHtmlNode markerNode(nkComment);
    markerNode.Name = "#marker";
    return &markerNode;
  }();
  return node;
}

// SVG attribute names that take a mixed-case form: the standard's table up to
// "viewBox".
constexpr std::string_view kSvgAttributeNames[] = {
    "attributeName",
    "attributeType",
    "baseFrequency",
    "baseProfile",
    "calcMode",
    "clipPathUnits",
    "diffuseConstant",
    "edgeMode",
    "filterUnits",
    "glyphRef",
    "gradientTransform",
    "gradientUnits",
    "kernelMatrix",
    "kernelUnitLength",
    "keyPoints",
    "keySplines",
    "keyTimes",
    "lengthAdjust",
    "limitingConeAngle",
    "markerHeight",
    "markerUnits",
    "markerWidth",
    "maskContentUnits",
    "maskUnits",
    "numOctaves",
    "pathLength",
    "patternContentUnits",
    "patternTransform",
    "patternUnits",
    "pointsAtX",
    "pointsAtY",
    "pointsAtZ",
    "preserveAlpha",
    "preserveAspectRatio",
    "primitiveUnits",
    "refX",
    "refY",
    "repeatCount",
    "repeatDur",
    "requiredExtensions",
    "requiredFeatures",
    "specularConstant",
    "specularExponent",
    "spreadMethod",
    "startOffset",
    "stdDeviation",
    "stitchTiles",
    "surfaceScale",
    "systemLanguage",
    "tableValues",
    "targetX",
    "targetY",
    "textLength",
    "viewBox",
};
// Catches an entry lost or added by mistake, but not a misspelt one.
static_assert(std::size(kSvgAttributeNames) == 54);

// For SVG, "viewbox" becomes "viewBox"; names outside the table and attributes of HTML elements
// stay as they are. The MathML comparison is exact and expects the name in lower case.
void AdjustForeignAttributes(std::vector<TMarroHtmlAttribute>& attributes,
                             TMarroHtmlNamespace elementNamespace) {
  for (TMarroHtmlAttribute& a : attributes) {
    if (elementNamespace == nsMathMl) {
      if (a.Name == "definitionurl") a.Name = "definitionURL";
    } else if (elementNamespace == nsSvg) {
      for (std::string_view mixed : kSvgAttributeNames) {
        if (base::SameTextAscii(mixed, a.Name)) {
          a.Name.assign(mixed);
          break;
        }
      }
    }
  }
}

// Attribute lists are compared and merged by linear scans while they are
// short, through a hash table when they are long, so that tags with
// thousands of attributes stay cheap.
constexpr size_t kLinearAttributeScan = 16;

// Order does not matter: class then id equals id then class. Finding each attribute of one list in
// the other is enough because the sizes are equal and names are expected to be unique within a
// list.
bool SameAttributes(const TMarroHtmlNode& a, const TMarroHtmlNode& b) {
  if (a.Attributes.size() != b.Attributes.size()) return false;
  if (a.Attributes.size() <= kLinearAttributeScan) {
    for (const TMarroHtmlAttribute& attribute : a.Attributes) {
      bool found = false;
      for (const TMarroHtmlAttribute& other : b.Attributes) {
        if (other.Name == attribute.Name) {
          found = other.Value == attribute.Value;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, std::string_view> values;
  // If a name did occur twice, emplace would keep the first value, just as the linear scan stops
  // at the first match.
  for (const TMarroHtmlAttribute& other : b.Attributes) values.emplace(other.Name, other.Value);
  for (const TMarroHtmlAttribute& attribute : a.Attributes) {
    auto it = values.find(attribute.Name);
    if (it == values.end() || it->second != attribute.Value) return false;
  }
  return true;
}

// Attributes already on the element win and are not overwritten. If a name occurs twice in the
// added list, both paths take the first one only.
void AddMissingAttributes(TMarroHtmlNode& element, const std::vector<TMarroHtmlAttribute>& added) {
  if (element.Attributes.size() <= kLinearAttributeScan && added.size() <= kLinearAttributeScan) {
    for (const TMarroHtmlAttribute& a : added)
      if (!element.HasAttribute(a.Name)) element.Attributes.push_back(a);
    return;
  }
  // The set holds copies, not views: push_back may reallocate the element's attributes, which
  // would leave views into their names dangling.
  std::unordered_set<std::string> names;
  for (const TMarroHtmlAttribute& a : element.Attributes) names.insert(a.Name);
  for (const TMarroHtmlAttribute& a : added)
    if (names.insert(a.Name).second) element.Attributes.push_back(a);
}

// The first type attribute decides, ignoring ASCII case, so "HIDDEN" counts. The tag name is not
// checked here; that is up to the caller.
bool IsHiddenInput(const TMarroToken& token) {
  for (const TMarroHtmlAttribute& a : token.Attributes)
    if (a.Name == "type") return base::SameTextAscii(a.Value, "hidden");
  return false;
}

}  // namespace marro::html_rules
