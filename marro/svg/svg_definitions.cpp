// The definitions pass over a loaded document (ids, gradients, style
// elements, animation elements) and the resolution of references to them.
#include <algorithm>

#include "base/ascii.h"
#include "base/rounding.h"
#include "base/utf.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Links followed from one gradient through href; a cycle stops here too.
constexpr int32_t kMaxGradientLinks = 10;

// Accepts null, so callers can pass on any node of a child list and test only the result.
TDOMElement* AsElement(TDOMNode* Node) {
  return Node && Node->NodeType == ntElement ? static_cast<TDOMElement*>(Node) : nullptr;
}

// Text nodes of blanks alone are left out, while others are added whole, with the blanks around
// them. The text of desc, title and metadata is passed over at every depth.
void AppendTextContent(const TDOMNode* Node, std::string& Text) {
  for (const TDOMNode* child = Node->FirstChild; child; child = child->NextSibling) {
    if (child->NodeType == ntText) {
      const std::string text = base::Utf16ToUtf8Lossy(child->NodeValue);
      if (!Trim(text).empty()) Text += text;
    } else if (child->NodeType == ntElement) {
      const std::string name = TMarroSvgRenderer::LowerNodeName(child);
      if (name == "desc" || name == "title" || name == "metadata") continue;
      AppendTextContent(child, Text);
    }
  }
}

}  // namespace

// Goes through the tree depth first, in document order. Ids of all elements go into Elements,
// while gradients, sheets and animations are handled as children of the element being visited,
// before the descent into them.
void TMarroSvgRenderer::CollectDefinitions(TDOMElement* Element) {
  if (!Element) return;
  const std::string id = Element->GetAttributeAnsi("id");
  // Of several elements with one id, the last in the document wins here. ParseGradient does the
  // opposite and keeps the first.
  if (!id.empty()) Elements[id] = Element;
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    TDOMElement* child = AsElement(node);
    if (!child) continue;
    const std::string name = LowerNodeName(child);
    if (name == "defs") {
      // Takes the gradients directly inside defs. The descent below meets them again, which does
      // nothing, as ParseGradient returns for an id it already holds.
      CollectGradients(child);
    } else if (name == "lineargradient") {
      ParseGradient(child, 0);
    } else if (name == "radialgradient") {
      ParseGradient(child, 1);
    } else if (name == "style") {
      // SVG 2 "The 'style' element": a sheet of another language than CSS
      // is not applied; no type means CSS.
      const std::string type(Trim(GetAttr(child, "type")));
      const std::string text = GetTextContent(child);
      if (!text.empty() && (type.empty() || base::SameTextAscii(type, "text/css")))
        ParseStyleSheet(text);
    } else if (name == "animate") {
      // The element that holds the animation goes along with it, as the animation element is
      // reached here only as a child.
      ParseAnimationElement(child, Element, akAnimate);
    } else if (name == "animatetransform") {
      ParseAnimationElement(child, Element, akAnimateTransform);
    } else if (name == "set") {
      ParseAnimationElement(child, Element, akSet);
    }
    CollectDefinitions(child);
  }
}

void TMarroSvgRenderer::CollectGradients(TDOMElement* Element) {
  if (!Element) return;
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    TDOMElement* child = AsElement(node);
    if (!child) continue;
    const std::string name = LowerNodeName(child);
    if (name == "lineargradient")
      ParseGradient(child, 0);
    else if (name == "radialgradient")
      ParseGradient(child, 1);
  }
}

// Kind is 1 for a radial gradient and 0 for a linear one. The Has flags record which attributes
// were written on the element, so that ResolveGradient can tell a default from a given value and
// take only the missing ones through href.
void TMarroSvgRenderer::ParseGradient(TDOMElement* Element, uint8_t Kind) {
  if (!Element) return;
  const std::string id = Element->GetAttributeAnsi("id");
  // Without an id nothing could refer to the gradient, so it is not kept.
  if (id.empty() || Gradients.contains(id)) return;
  auto gradient = std::make_unique<TMarroSvgGradient>(id, Kind);
  TMarroSvgGradient& g = *gradient;

  const std::string units = GetAttr(Element, "gradientUnits");
  g.HasUnits = !units.empty();
  g.UserSpaceOnUse = base::ToAsciiLower(std::string_view(units)) == "userspaceonuse";
  const std::string href = GetHref(Element);
  // Only a reference within the document is followed; any other leaves Href empty and ends the
  // chain here.
  if (!href.empty() && href[0] == '#') g.Href = href.substr(1);
  g.Transform = GetAttr(Element, "gradientTransform");
  g.HasTransform = !g.Transform.empty();
  const std::string spread = base::ToAsciiLower(std::string_view(GetAttr(Element, "spreadMethod")));
  g.HasSpread = !spread.empty();
  // A value other than repeat or reflect becomes 0 but still counts as given, so it is not
  // replaced through href.
  g.Spread = spread == "repeat" ? 1 : spread == "reflect" ? 2 : 0;

  // An absent attribute leaves the field at its initial value. A single given one sets
  // HasGeometry, and then ResolveGradient takes no coordinate from a linked gradient.
  const auto geometry = [&](std::string_view name, float& field) {
    const std::string text = GetAttr(Element, name);
    if (text.empty()) return;
    field = ParseLength(text);
    g.HasGeometry = true;
  };
  if (Kind == 1) {
    geometry("cx", g.Cx);
    geometry("cy", g.Cy);
    geometry("r", g.R);
    // An absent focus is stored as -1.
    g.Fx = ParseLength(GetAttr(Element, "fx", "-1"));
    g.Fy = ParseLength(GetAttr(Element, "fy", "-1"));
  } else {
    geometry("x1", g.X1);
    geometry("y1", g.Y1);
    geometry("x2", g.X2);
    geometry("y2", g.Y2);
  }

  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    TDOMElement* stop = AsElement(node);
    if (!stop || LowerNodeName(stop) != "stop") continue;
    TMarroSvgGradientStop entry;
    // Offsets are held to 0 to 1 one by one; stops keep their document order and are not sorted.
    entry.Offset = std::clamp(ParseLength(GetAttr(stop, "offset")), 0.0f, 1.0f);
    const std::string style = GetAttr(stop, "style");
    std::string colorText = GetAttr(stop, "stop-color");
    // The attribute comes first, then the style declaration, then black. A text that cannot be
    // parsed gives black too, so a stop is not lost through a bad color.
    if (colorText.empty()) colorText = GetStyleProperty(style, "stop-color");
    if (colorText.empty()) colorText = "black";
    if (!ParseColor(colorText, entry.Color)) entry.Color = TMarroWebColor::Black();
    // Must come before the opacity is applied below, or replacing the color would throw the scaled
    // alpha away.
    if (entry.Color.IsCurrentColor) entry.Color = InheritedColor(stop);
    std::string opacityText = GetAttr(stop, "stop-opacity");
    if (opacityText.empty()) opacityText = GetStyleProperty(style, "stop-opacity");
    const float opacity =
        opacityText.empty() ? 1.0f : std::clamp(ParseLength(opacityText), 0.0f, 1.0f);
    // The stop's opacity scales the alpha of the color itself: an alpha of 200 with an opacity of
    // 0.25 gives 50. The opacity is held to 0 to 1, so the product cannot pass the range of a
    // byte.
    entry.Color.Alpha =
        static_cast<uint8_t>(base::Round(entry.Color.Alpha * static_cast<double>(opacity)));
    g.Stops.push_back(entry);
  }
  Gradients.emplace(id, std::move(gradient));
}

// A gradient not parsed yet is parsed now if Elements knows it by its id. An id of another kind of
// element, or of none, gives null.
TMarroSvgGradient* TMarroSvgRenderer::FindGradient(const std::string& Id) {
  if (!Gradients.contains(Id)) {
    const auto it = Elements.find(Id);
    if (it != Elements.end()) {
      const std::string name = LowerNodeName(it->second);
      if (name == "lineargradient")
        ParseGradient(it->second, 0);
      else if (name == "radialgradient")
        ParseGradient(it->second, 1);
    }
  }
  const auto it = Gradients.find(Id);
  return it == Gradients.end() ? nullptr : it->second.get();
}

// Fills the gaps of the gradient in place from the gradients it links to, nearest first. The
// pointers stay good while FindGradient adds others, because the map holds each gradient through a
// unique_ptr. A gradient left without stops at the end gives null.
TMarroSvgGradient* TMarroSvgRenderer::ResolveGradient(const std::string& Id) {
  TMarroSvgGradient* g = FindGradient(Id);
  if (!g) return nullptr;
  TMarroSvgGradient* current = g;
  for (int32_t link = 0; link < kMaxGradientLinks && !current->Href.empty(); ++link) {
    TMarroSvgGradient* parent = FindGradient(current->Href);
    if (!parent) break;
    // The flag is copied along with the value. If the parent had no units either, the flag stays
    // false and a gradient further along the chain can still supply them.
    if (!g->HasUnits) {
      g->UserSpaceOnUse = parent->UserSpaceOnUse;
      g->HasUnits = parent->HasUnits;
    }
    // Coordinates are taken as one set, linear and radial alike.
    if (!g->HasGeometry) {
      g->X1 = parent->X1;
      g->Y1 = parent->Y1;
      g->X2 = parent->X2;
      g->Y2 = parent->Y2;
      g->Cx = parent->Cx;
      g->Cy = parent->Cy;
      g->R = parent->R;
      g->Fx = parent->Fx;
      g->Fy = parent->Fy;
      g->HasGeometry = parent->HasGeometry;
    }
    if (!g->HasTransform) {
      g->Transform = parent->Transform;
      g->HasTransform = parent->HasTransform;
    }
    if (!g->HasSpread) {
      g->Spread = parent->Spread;
      g->HasSpread = parent->HasSpread;
    }
    // Stops are taken as a whole list and not mixed: from a to b to c, where only c has stops, a
    // gets all of c's.
    if (g->Stops.empty() && !parent->Stops.empty()) g->Stops = parent->Stops;
    if (g->HasUnits && g->HasGeometry && g->HasTransform && g->HasSpread && !g->Stops.empty())
      break;
    current = parent;
  }
  return g->Stops.empty() ? nullptr : g;
}

// For "url( '#a' )" the argument is cut at the bracket, trimmed to '#a' with its quotes, and
// unquoted, which leaves a as the id. A plain "#a" gives a as well, and a text without # gives an
// empty string.
std::string TMarroSvgRenderer::ExtractUrlId(std::string_view Text) {
  std::string_view text = Text;
  // The argument of url(...), without one pair of quotes around all of it:
  // url('#a') and url("#a") name the same element as url(#a).
  size_t open = std::string_view::npos;
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if (base::StartsWithNoCase(text.substr(i), "url(")) {
      open = i + 4;
      break;
    }
  }
  if (open != std::string_view::npos) {
    text = text.substr(open);
    const size_t close = text.find(')');
    if (close != std::string_view::npos) text = text.substr(0, close);
    text = Trim(text);
    if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0])
      text = text.substr(1, text.size() - 2);
  }
  // Whatever stands before the # is dropped.
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) return {};
  std::string_view id = text.substr(hash + 1);
  // Matters for a text without url(, since the argument of one was cut at its bracket above.
  const size_t close = id.find(')');
  if (close != std::string_view::npos) id = id.substr(0, close);
  id = Trim(id);
  if (id.size() >= 2 && id[0] == '\'') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

std::string TMarroSvgRenderer::GetTextContent(const TDOMNode* Element) {
  std::string text;
  if (Element) AppendTextContent(Element, text);
  return text;
}

}  // namespace marro
