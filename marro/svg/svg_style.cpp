// Style rules of style elements, declaration lists and the computation of an
// element's paint state from its parent's.
#include <algorithm>

#include "base/ascii.h"
#include "base/rounding.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Removes every "!important", in any letter case.
std::string RemoveImportant(std::string_view Text) {
  // The match is done on the spot where a '!' stands, so the text around it is copied unchanged:
  // "red !IMPORTANT;x:1" becomes "red ;x:1". The space left behind is trimmed later, when the
  // declarations are split.
  static constexpr std::string_view kImportant = "!important";
  std::string out;
  size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == '!' && base::StartsWithNoCase(Text.substr(i), kImportant)) {
      i += kImportant.size();
      continue;
    }
    out += Text[i++];
  }
  return out;
}

float Clamp01(float Value) {
  return std::clamp(Value, 0.0f, 1.0f);
}

}  // namespace

// Reads the text rule by rule and hands each selector of a rule to AddStyleRule with the rule's
// body. Rules add to those already in StyleRules. A comment or rule that is not closed ends the
// reading, and the rules stored before it stay.
void TMarroSvgRenderer::ParseStyleSheet(std::string_view Text) {
  const size_t n = Text.size();
  size_t pos = 0;
  while (pos < n) {
    // Skips spaces and control characters between rules. The cast matters where char is signed:
    // bytes of non-ASCII UTF-8 text would be negative there and be skipped as if they were blanks.
    if (static_cast<unsigned char>(Text[pos]) < '!') {
      ++pos;
      continue;
    }
    if (Text.substr(pos, 2) == "/*") {
      const size_t end = Text.find("*/", pos + 2);
      if (end == std::string_view::npos) return;
      pos = end + 2;
      continue;
    }
    const size_t open = Text.find('{', pos);
    if (open == std::string_view::npos) return;
    // An at-rule is either a statement ended by ';' or a block. Whichever of ';' and '{' comes
    // first decides: in "@import 'a'; g{fill:red}" the semicolon comes first, so just the
    // statement is skipped and the g rule is still read.
    if (Text[pos] == '@') {
      const size_t semicolon = Text.find(';', pos);
      if (semicolon != std::string_view::npos && semicolon < open) {
        pos = semicolon + 1;
        continue;
      }
      // The whole block, nested blocks included: rules under media queries
      // and the like are never applied.
      int32_t depth = 0;
      // Starting on the opening brace makes the depth 1 at once, so it returns to 0 exactly at the
      // matching brace. If the block is never closed, i ends at n and pos at n + 1, which ends the
      // outer loop.
      size_t i = open;
      for (; i < n; ++i) {
        if (Text[i] == '{')
          ++depth;
        else if (Text[i] == '}' && --depth == 0)
          break;
      }
      pos = i + 1;
      continue;
    }
    const size_t close = Text.find('}', open + 1);
    if (close == std::string_view::npos) return;
    // The copy is needed: Trim gives a view into the temporary string made by RemoveImportant, and
    // that string is gone after this statement.
    const std::string body(Trim(RemoveImportant(Text.substr(open + 1, close - open - 1))));
    if (!body.empty()) {
      const std::string_view selectors = Trim(Text.substr(pos, open - pos));
      size_t start = 0;
      // The last piece sets comma to the size, so start becomes size + 1 and the loop ends. With
      // "<=" an empty list or a trailing comma gives one more, empty piece, which is skipped
      // below.
      while (start <= selectors.size()) {
        size_t comma = selectors.find(',', start);
        if (comma == std::string_view::npos) comma = selectors.size();
        const std::string_view selector = Trim(selectors.substr(start, comma - start));
        if (!selector.empty()) AddStyleRule(selector, body);
        start = comma + 1;
      }
    }
    pos = close + 1;
  }
}

// Turns a selector into the key that GetElementStyleText looks up. "g .Big" gives "big",
// "Rect.Big" gives "@rect.big", "Rect" gives "@rect" and "#Logo" stays "#Logo". A selector that
// fits none of the branches, such as "*", stores nothing.
void TMarroSvgRenderer::AddStyleRule(std::string_view Selector, std::string_view Body) {
  // Pseudo-classes and attribute tests cannot be checked here. Dropping just that part would apply
  // the rule to elements it does not select, so the whole selector is dropped.
  if (Selector.find_first_of(":[") != std::string_view::npos) return;
  // Only the last compound selector counts; combinators are not matched.
  const size_t space = Selector.rfind(' ');
  const std::string_view part =
      space == std::string_view::npos ? Selector : Selector.substr(space + 1);
  if (part.size() > 1 && part[0] == '#') {
    // Ids keep their letter case, while class and type names are lowered. The lookup must do the
    // same or the keys no longer meet.
    StoreStyleRule(std::string(part), Body);
  } else if (part.size() > 1 && part[0] == '.') {
    // Class keys have no prefix. The '#' of ids and the '@' of types keep the three kinds apart
    // within one map.
    StoreStyleRule(base::ToAsciiLower(part.substr(1)), Body);
  } else if ((part.size() > 1 && part.find('.', 1) != std::string_view::npos) ||
             (!part.empty() && base::IsAsciiAlpha(part[0]))) {
    StoreStyleRule("@" + base::ToAsciiLower(part), Body);
  }
}

// A second rule for the same key is appended, not substituted: "fill:red" and then "fill:blue;x:1"
// give "fill:red;fill:blue;x:1". Readers of the list let the last declaration win, so the later
// rule overrides fill and leaves the earlier rule's other properties in force.
void TMarroSvgRenderer::StoreStyleRule(const std::string& Key, std::string_view Body) {
  auto [it, added] = StyleRules.try_emplace(Key, Body);
  if (!added) {
    it->second += ';';
    it->second += Body;
  }
}

// Joins what applies to the element into one declaration list. The order of the pieces is the
// whole precedence scheme, because ParseDeclarations and GetStyleProperty both let a later
// declaration replace an earlier one.
std::string TMarroSvgRenderer::GetElementStyleText(const TDOMElement* Element) const {
  std::string text;
  // Stored bodies need not end in ';', so one is put between pieces; without it the last
  // declaration of one piece would run into the first of the next.
  const auto append = [&text](std::string_view piece) {
    if (piece.empty()) return;
    if (!text.empty()) text += ';';
    text += piece;
  };
  const auto rule = [this, &append](const std::string& key) {
    const auto it = StyleRules.find(key);
    if (it != StyleRules.end()) append(it->second);
  };
  // Type rules, then class rules, then id rules, then the style attribute:
  // later declarations replace earlier ones.
  if (!StyleRules.empty()) {
    const std::string type = LowerNodeName(Element);
    rule("@" + type);
    const std::string classes = GetAttr(Element, "class");
    size_t i = 0;
    while (i < classes.size()) {
      while (i < classes.size() && base::IsAsciiWhitespace(classes[i])) ++i;
      const size_t start = i;
      while (i < classes.size() && !base::IsAsciiWhitespace(classes[i])) ++i;
      // Blanks at the end of the attribute leave no name to read.
      if (i == start) break;
      const std::string name =
          base::ToAsciiLower(std::string_view(classes).substr(start, i - start));
      rule(name);
      // Looked up after the plain class, so "rect.big" overrides ".big" for the same property.
      rule("@" + type + "." + name);
    }
    const std::string id = GetAttr(Element, "id");
    if (!id.empty()) rule("#" + id);
  }
  append(GetAttr(Element, "style"));
  return text;
}

namespace {

// CSS Syntax Level 3 "Consume comments": a comment counts as nothing, also
// inside a declaration; one that is not closed runs to the end. Text without
// comments is used as it is.
std::string_view WithoutComments(std::string_view Text, std::string& Buffer) {
  // When a comment is found, the result is a view into Buffer, otherwise into Text. The caller
  // must keep both alive as long as it uses the result.
  size_t open = Text.find("/*");
  if (open == std::string_view::npos) return Text;
  Buffer.clear();
  size_t from = 0;
  while (open != std::string_view::npos) {
    Buffer.append(Text.substr(from, open - from));
    const size_t close = Text.find("*/", open + 2);
    if (close == std::string_view::npos) return Buffer;
    from = close + 2;
    open = Text.find("/*", from);
  }
  Buffer.append(Text.substr(from));
  return Buffer;
}

}  // namespace

// Adds to Dictionary without clearing it, and a name that is already there gets the new value.
// Names are lowered, values keep their case because they may hold ids or font names.
void TMarroSvgRenderer::ParseDeclarations(std::unordered_map<std::string, std::string>& Dictionary,
                                          std::string_view Text) {
  std::string buffer;
  const std::string_view text = WithoutComments(Text, buffer);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = Trim(text.substr(start, end - start));
    // The first colon separates name and value, so a value may contain further colons. A piece
    // without a colon is ignored.
    const size_t colon = part.find(':');
    if (colon != std::string_view::npos) {
      Dictionary[base::ToAsciiLower(Trim(part.substr(0, colon)))] =
          std::string(Trim(part.substr(colon + 1)));
    }
    start = end + 1;
  }
}

// Reads one property by the same splitting rules as ParseDeclarations, without building a
// dictionary. It goes on to the end of the text because the last match counts. The result is empty
// if the property is missing.
std::string TMarroSvgRenderer::GetStyleProperty(std::string_view Text, std::string_view Name) {
  std::string buffer;
  const std::string_view text = WithoutComments(Text, buffer);
  const std::string name = base::ToAsciiLower(Name);
  std::string value;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = Trim(text.substr(start, end - start));
    const size_t colon = part.find(':');
    if (colon != std::string_view::npos && base::ToAsciiLower(Trim(part.substr(0, colon))) == name)
      value = Trim(part.substr(colon + 1));
    start = end + 1;
  }
  return value;
}

// Name must be in lower case, as the keys are. An empty result means "not set" to the callers,
// whether the property is missing or has an empty value.
std::string TMarroSvgRenderer::LookupProperty(
    const std::unordered_map<std::string, std::string>& Dictionary, std::string_view Name) {
  const auto it = Dictionary.find(std::string(Name));
  return it == Dictionary.end() ? std::string() : it->second;
}

// Finds the colour in force at an element by climbing from the element itself up to Root. It reads
// the style texts directly, so the Properties of the element being computed are not disturbed.
TMarroWebColor TMarroSvgRenderer::InheritedColor(const TDOMElement* Element) const {
  for (const TDOMNode* node = Element; node; node = node->ParentNode) {
    if (node->NodeType != ntElement) break;
    const TDOMElement* element = static_cast<const TDOMElement*>(node);
    std::string value = GetStyleProperty(GetElementStyleText(element), "color");
    if (value.empty()) value = GetAttr(element, "color");
    TMarroWebColor color;
    // "inherit", a colour that cannot be read and currentColor all defer to the parent, so the
    // climb goes on.
    if (!value.empty() && value != "inherit" && ParseColor(value, color) && !color.IsCurrentColor)
      return color;
    if (element == Root) break;
  }
  return RootState.Color;
}

// Paint, HasPaint and Url hold the inherited paint on entry. Leaving them untouched is how a
// missing value, "inherit" and an unreadable colour keep the parent's paint.
void TMarroSvgRenderer::ApplyPaint(std::string_view Value, TMarroWebColor& Paint, bool& HasPaint,
                                   std::string& Url, const TMarroWebColor& CurrentColor) const {
  if (Value.empty()) return;
  if (Value == "none") {
    HasPaint = false;
    Url.clear();
    return;
  }
  // The lowered copy serves just for the test; the id is taken from Value itself, so its case is
  // kept.
  if (base::ToAsciiLower(Value).find("url(") != std::string::npos) {
    Url = ExtractUrlId(Value);
    HasPaint = true;
    const size_t close = Value.find(')');
    const std::string_view fallback =
        close == std::string_view::npos ? std::string_view() : Trim(Value.substr(close + 1));
    // The colour after the url steps in when no element has that id: with no element "g", "url(#g)
    // red" clears Url and sets Paint to red. A fallback that is not a colour turns the paint off.
    // Without a fallback Url stays set, known or not.
    if (!fallback.empty() && !Elements.contains(Url)) {
      Url.clear();
      TMarroWebColor color;
      if (ParseColor(fallback, color))
        Paint = color.IsCurrentColor ? CurrentColor : color;
      else
        HasPaint = false;
    }
    return;
  }
  TMarroWebColor color;
  // Resolved to a real colour here, so children inherit that colour even if they set another
  // "color" of their own.
  if (base::SameTextAscii(Value, "currentColor")) {
    color = CurrentColor;
  } else if (base::SameTextAscii(Value, "context-stroke") ||
             base::SameTextAscii(Value, "context-fill")) {
    // SVG 2 "Specifying paint": without a context element (or a colour it
    // lends) the keywords name no paint, rather than leaving the inherited
    // one in place.
    const bool stroke = base::SameTextAscii(Value, "context-stroke");
    // Counted before the test, so a read that finds no context paint counts too.
    ++ContextPaintReads;
    if (!(stroke ? HasContextStroke : HasContextFill)) {
      HasPaint = false;
      Url.clear();
      return;
    }
    color = stroke ? ContextStroke : ContextFill;
  } else if (Value == "inherit" || !ParseColor(Value, color)) {
    return;
  }
  // A plain colour must also drop an inherited Url, or the element would still refer to the
  // parent's paint server.
  Paint = color;
  HasPaint = true;
  Url.clear();
}

// Starts from a copy of the parent's state and overwrites what the element sets, so a property
// that is not set or not understood is inherited. Properties that are not inherited are reset
// explicitly: opacity, baseline shift and blend mode. Properties is shared by all calls and
// afterwards describes the element computed last.
void TMarroSvgRenderer::ComputeState(TMarroSvgState& State, const TDOMElement* Element,
                                     const TMarroSvgState& Parent) {
  State = Parent;
  Properties.clear();
  ParseDeclarations(Properties, GetElementStyleText(Element));
  if (AnimationSet) AddAnimatedProperties(Element);
  // A declaration wins over the presentation attribute of the same name.
  const auto value = [this, Element](std::string_view name) {
    // An empty declaration counts as missing and lets the attribute through.
    std::string v = LookupProperty(Properties, name);
    if (v.empty()) v = GetAttr(Element, name);
    return v;
  };
  float number = 0;
  std::string v;

  // Must come before fill and stroke, which take State.Color for currentColor: color="red"
  // fill="currentColor" has to fill with the element's own red, not with its parent's colour.
  v = value("color");
  if (v != "inherit") {
    TMarroWebColor color;
    if (ParseColor(v, color)) State.Color = color;
  }
  ApplyPaint(value("fill"), State.Fill, State.HasFill, State.FillUrl, State.Color);
  ApplyPaint(value("stroke"), State.Stroke, State.HasStroke, State.StrokeUrl, State.Color);
  if (TryParseNumberValue(value("stroke-width"), number)) State.StrokeWidth = number;

  v = value("visibility");
  if (v == "visible")
    State.Hidden = false;
  else if (v == "hidden" || v == "collapse")
    State.Hidden = true;

  // A word that matches no branch, or no value at all, keeps the parent's cap. The join below
  // works the same way.
  v = value("stroke-linecap");
  if (v == "round")
    State.LineCap = 1;
  else if (v == "square")
    State.LineCap = 2;
  else if (v == "butt")
    State.LineCap = 0;

  v = value("stroke-linejoin");
  if (v == "round")
    State.LineJoin = 1;
  else if (v == "bevel")
    State.LineJoin = 2;
  else if (v == "miter")
    State.LineJoin = 0;

  v = std::string(Trim(value("stroke-dasharray")));
  if (v == "none" || v == "inherit")
    State.DashArray.clear();
  else if (!v.empty())
    State.DashArray = ParseDashArray(v);

  if (TryParseNumberValue(value("stroke-dashoffset"), number)) State.DashOffset = number;
  // Reset because opacity belongs to the element as a group; inherited, it would fade the children
  // a second time. The fill and stroke opacities below are inherited and so have no reset.
  State.Opacity = 1;
  if (TryParseNumberValue(value("opacity"), number)) State.Opacity = Clamp01(number);
  if (TryParseNumberValue(value("fill-opacity"), number)) State.FillOpacity = Clamp01(number);
  if (TryParseNumberValue(value("stroke-opacity"), number)) State.StrokeOpacity = Clamp01(number);

  // Read from declarations alone, since there is no attribute of this name to ask. It is applied
  // before the single font properties so that they can replace parts of it.
  v = LookupProperty(Properties, "font");
  if (!v.empty()) ParseFontShorthand(v, State);
  v = value("font-family");
  if (!v.empty()) State.FontFamily = NormalizeFontFamily(v);
  v = value("font-size");
  // State.FontSize is here still the parent's size, or the one the shorthand has just set, and
  // serves as the base for the new one.
  if (!v.empty()) State.FontSize = ParseFontSizeProperty(v, State.FontSize);
  v = value("font-weight");
  if (v == "bold")
    State.FontWeight = 700;
  else if (v == "normal")
    State.FontWeight = 400;
  else if (TryParseNumberValue(v, number))
    State.FontWeight = static_cast<int32_t>(base::Round(number));
  v = value("font-style");
  if (!v.empty()) State.Italic = v == "italic" || v == "oblique";
  v = value("letter-spacing");
  if (v == "normal")
    State.LetterSpacing = 0;
  else if (TryParseNumberValue(v, number))
    State.LetterSpacing = number;

  // CSS Inline Layout "baseline-shift" is not inherited: each tspan shifts
  // from its parent's baseline, which the text layout has already moved, so
  // an inherited value would raise nested text twice.
  State.BaselineShift = 0;
  // Font size has to be final by now, since the shifts are fractions of it. Y grows downwards, so
  // a raised baseline is a negative shift: at size 20 "super" gives -8 and "sub" gives 4.
  v = base::ToAsciiLower(std::string_view(value("baseline-shift")));
  if (v == "super") {
    State.BaselineShift = State.FontSize * -0.4f;
  } else if (v == "sub") {
    State.BaselineShift = State.FontSize * 0.2f;
  } else if (v.size() > 1 && v.back() == '%') {
    // At size 20, "25%" gives 20 * 25 / -100 = -5, a shift upwards.
    State.BaselineShift =
        State.FontSize * ParseLength(std::string_view(v).substr(0, v.size() - 1)) / -100;
  } else if (!v.empty() && v != "baseline") {
    State.BaselineShift = -ParseLength(v);
  }

  v = base::ToAsciiLower(std::string_view(value("dominant-baseline")));
  // "inherit" and SVG 1.1's "no-change" keep the parent's baseline, as
  // "inherit" does for the other properties here.
  if (!v.empty() && v != "inherit" && v != "no-change") {
    // The position in this table plus one is the stored code, so reordering it changes the codes.
    // 0 stands for any other word.
    static constexpr std::string_view kBaselines[] = {
        "hanging",     "middle",           "central",        "mathematical",
        "ideographic", "text-before-edge", "text-after-edge"};
    State.DominantBaseline = 0;
    for (uint8_t i = 0; i < std::size(kBaselines); ++i)
      if (v == kBaselines[i]) State.DominantBaseline = i + 1;
    // Same codes as "text-before-edge" and "text-after-edge", which are sixth and seventh in the
    // table.
    if (v == "text-top") State.DominantBaseline = 6;
    if (v == "text-bottom") State.DominantBaseline = 7;
  }

  v = value("text-anchor");
  // RenderAnchoredChunk reads these codes: 2 moves the text back by half its width, 1 by all of
  // it.
  if (v == "middle")
    State.TextAnchor = 2;
  else if (v == "end")
    State.TextAnchor = 1;
  else if (v == "start")
    State.TextAnchor = 0;

  v = base::ToAsciiLower(std::string_view(value("text-decoration")));
  if (!v.empty()) {
    // A value replaces the inherited lines instead of adding to them. Several may be named at
    // once: "underline line-through" gives 1 | 4 = 5.
    State.TextDecoration = 0;
    if (v != "none") {
      if (v.find("underline") != std::string::npos) State.TextDecoration |= 1;
      if (v.find("overline") != std::string::npos) State.TextDecoration |= 2;
      if (v.find("line-through") != std::string::npos) State.TextDecoration |= 4;
    }
  }

  v = value("fill-rule");
  if (v == "evenodd")
    State.EvenOdd = true;
  else if (v == "nonzero")
    State.EvenOdd = false;

  v = base::ToAsciiLower(Trim(value("paint-order")));
  if (!v.empty()) {
    const size_t stroke = v.find("stroke");
    const size_t fill = v.find("fill");
    // Position in the text decides: "stroke" and "stroke fill" put the stroke first, "fill stroke"
    // does not. A part that is not named comes after the named ones, hence the test for a missing
    // fill.
    State.StrokeFirst = v != "normal" && stroke != std::string::npos &&
                        (fill == std::string::npos || fill > stroke);
  }

  // "none" is stored as an empty string, which also removes a marker inherited from the parent.
  const auto marker = [](const std::string& text) { return text == "none" ? std::string() : text; };
  v = value("marker");
  // The shorthand goes first so that the three single properties can override it.
  if (!v.empty()) State.MarkerStart = State.MarkerMid = State.MarkerEnd = marker(v);
  v = value("marker-start");
  if (!v.empty()) State.MarkerStart = marker(v);
  v = value("marker-mid");
  if (!v.empty()) State.MarkerMid = marker(v);
  v = value("marker-end");
  if (!v.empty()) State.MarkerEnd = marker(v);

  // An attribute and not a style property, so Properties is not asked. The flag later selects how
  // TextRun treats white space.
  v = GetAttr(Element, "space");
  if (v == "preserve")
    State.PreserveSpace = true;
  else if (v == "default")
    State.PreserveSpace = false;

  State.BlendMode = 0;
  v = value("mix-blend-mode");
  if (!v.empty()) {
    // As with the baselines, position plus one is the code, from 1 for "multiply" to 15 for
    // "luminosity". The 0 set above remains for "normal" and unknown words.
    static constexpr std::string_view kModes[] = {
        "multiply",    "screen",     "overlay",    "darken",     "lighten",
        "color-dodge", "color-burn", "hard-light", "soft-light", "difference",
        "exclusion",   "hue",        "saturation", "color",      "luminosity"};
    for (uint8_t i = 0; i < std::size(kModes); ++i)
      if (v == kModes[i]) State.BlendMode = i + 1;
  }
}

}  // namespace marro
