/*
 * Turns an svg subtree of the document back into SVG text and paints it through a renderer.
 * Measuring or drawing calls BuildRenderer, which serializes the nodes recursively, loads the text
 * and, for an animated picture, starts a cursor on the container. The work is done once, so later
 * changes to the subtree do not reach the picture; only the current colour and the animation time
 * are passed on at each draw.
 */
#include "marro/dom/el_svg.h"

#include <cstdint>
#include <string>

#include "marro/base/string_id.h"
#include "marro/canvas/svg_renderer.h"
#include "marro/css/style_vars.h"
#include "marro/decoders/animated_image.h"
#include "marro/dom/container.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_image.h"

namespace marro {

namespace {

// Presentation properties whose declared text values travel into the SVG
// text as attributes.
constexpr struct {
  int32_t PropId;
  const char* Name;
} kCarriedProperties[] = {
    {msid_fill, "fill"},
    {msid_stroke, "stroke"},
    {msid_stroke_width, "stroke-width"},
    {msid_fill_opacity, "fill-opacity"},
    {msid_stroke_opacity, "stroke-opacity"},
    {msid_fill_rule, "fill-rule"},
};

// Variables are substituted before escaping, so that quotes or ampersands they bring in are
// escaped too and cannot end the attribute early.
void WriteAttribute(std::string& Text, std::string_view Name, std::string_view Value,
                    const TMarroHtmlTag& Node) {
  Text += ' ';
  Text += Name;
  Text += "=\"";
  Text += TMarroElSvg::XmlEscape(SubstituteVarsInText(Value, &Node));
  Text += '"';
}

}  // namespace

TMarroElSvg::TMarroElSvg(TMarroDocument* ADocument) : TMarroHtmlTag(ADocument) {
  // Until the first style computation replaces it.
  Css->Display = mdInlineBlock;
}

TMarroElSvg::~TMarroElSvg() {
  // The view owns the cursor, so it is stopped through the container and not deleted here, and
  // this happens before the renderer goes.
  if (AnimationCursor) {
    if (TMarroContainer* Container = GetContainer()) Container->StopAnimation(AnimationCursor);
    AnimationCursor = nullptr;
  }
  Renderer.reset();
}

// Apostrophes can stay as they are because WriteAttribute uses double quotes. Bytes of multi-byte
// UTF-8 characters pass through unchanged, since the four escaped characters are ASCII.
std::string TMarroElSvg::XmlEscape(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (const char C : Text) {
    switch (C) {
      case '"':
        Result += "&quot;";
        break;
      case '&':
        Result += "&amp;";
        break;
      case '<':
        Result += "&lt;";
        break;
      case '>':
        Result += "&gt;";
        break;
      default:
        Result += C;
        break;
    }
  }
  return Result;
}

void TMarroElSvg::SerializeSvgNode(const TMarroElement& Node, std::string& Text) {
  // Nodes that are not TMarroHtmlTag, such as text, add only their displayed text, escaped.
  const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(&Node);
  if (!Tag) {
    std::string Shown;
    Node.GetDisplayedText(Shown);
    Text += XmlEscape(Shown);
    return;
  }
  const std::string Name = Tag->GetTagName();
  // A tag without a name is dropped together with its children.
  if (Name.empty()) return;
  Text += '<';
  Text += Name;
  for (const auto& [AttrName, Value] : Tag->GetAttributes())
    WriteAttribute(Text, AttrName, Value, *Tag);
  for (const auto& Carried : kCarriedProperties) {
    // The node's own attribute wins over the declared style; writing both would repeat an
    // attribute name, which XML does not allow.
    if (Tag->HasAttr(Carried.Name)) continue;
    const TMarroPropertyValue& Declared = Tag->DeclaredStyle.GetProperty(Carried.PropId);
    if (Declared.Kind == pvkString && !Declared.Text().empty())
      WriteAttribute(Text, Carried.Name, Declared.Text(), *Tag);
  }
  const std::vector<TMarroElement*>& Children = Tag->GetChildren();
  if (Children.empty()) {
    Text += "/>";
    return;
  }
  Text += '>';
  for (const TMarroElement* Child : Children) SerializeSvgNode(*Child, Text);
  Text += "</";
  Text += Name;
  Text += '>';
}

void TMarroElSvg::BuildRenderer() {
  if (RendererBuilt) return;
  // Set before the early returns, so that a failure also counts as the one attempt.
  RendererBuilt = true;
  auto* Container = dynamic_cast<TMarroNativeContainer*>(GetContainer());
  // Without a native container and its canvas there is no renderer, and the intrinsic size stays 0
  // x 0.
  if (!Container || !Container->Canvas) return;
  std::string Text;
  SerializeSvgNode(*this, Text);
  if (Text.empty()) return;
  if (Text.find("xmlns") == std::string::npos) {
    // HTML source may omit the namespace that standalone SVG needs. The search string is five
    // characters long, so the insertion lands just before the first attribute.
    const size_t At = Text.find("<svg ");
    if (At != std::string::npos) Text.insert(At + 5, "xmlns=\"http://www.w3.org/2000/svg\" ");
  }
  std::unique_ptr<TMarroSvgRendererBase> Made = CreateSvgCanvasRenderer(*Container->Canvas);
  if (!Made) return;
  if (!Made->LoadFromText(Text.data(), static_cast<int32_t>(Text.size()), IntrinsicWidth,
                          IntrinsicHeight))
    return;
  // Assigned only after loading succeeded, so a non-null Renderer has a picture to draw.
  Renderer = std::move(Made);
  if (Renderer->HasAnimations())
    AnimationCursor = Container->StartTimedAnimation(this, Renderer->GetAnimationStartTime(),
                                                     Renderer->GetAnimationEndTime());
}

TMarroSizeF TMarroElSvg::GetContentSize(float) {
  // The size is known only after the text has been loaded, so building comes first.
  BuildRenderer();
  return {IntrinsicWidth, IntrinsicHeight};
}

void TMarroElSvg::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                       TMarroRenderItem* Item) {
  // The base class draws first, which puts the picture on top of whatever it paints.
  TMarroHtmlTag::Draw(Handle, X, Y, Clip, Item);
  BuildRenderer();
  if (!Renderer || !Item) return;
  // A copy: the offset and the pixel snapping must not change the layout's own position.
  TMarroPosition Pos = Item->Pos;
  Pos.X += X;
  Pos.Y += Y;
  Pos.SnapToPixels();
  if (Clip && !Pos.Intersects(*Clip)) return;
  if (!(Pos.Width > 0) || !(Pos.Height > 0)) return;
  // Passed at every draw because the computed colour can change after the renderer was built.
  Renderer->SetCurrentColor(Css->Color);
  // The cast gives null when there is no cursor, and the time is then left alone.
  if (const auto* Timed = dynamic_cast<const TMarroTimedAnimationCursor*>(AnimationCursor))
    Renderer->SetAnimationTime(Timed->ElapsedSeconds());
  Renderer->DrawInRect(Pos.X, Pos.Y, Pos.Width, Pos.Height);
}

std::unique_ptr<TMarroRenderItem> TMarroElSvg::CreateRenderItem(TMarroRenderItem* ParentItem) {
  if (Css->Display == mdNone) return nullptr;
  auto Item = std::make_unique<TMarroRenderImage>(this);
  Item->Parent = ParentItem;
  return Item;
}

}  // namespace marro
