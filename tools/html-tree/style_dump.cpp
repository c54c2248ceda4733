#include "tools/html-tree/style_dump.h"

#include <cstdio>
#include <string_view>

#include "marro/base/string_id.h"
#include "marro/css/background.h"
#include "marro/css/css_properties.h"
#include "marro/css/style.h"
#include "marro/dom/el_text.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"

namespace htmltree {
namespace {

using namespace marro;

std::string Keyword(int32_t PropertyId, int32_t Index) {
  const std::string_view List = GetKeywordList(PropertyId);
  size_t Start = 0;
  for (int32_t I = 0; Start <= List.size(); ++I) {
    size_t End = List.find(';', Start);
    if (End == std::string_view::npos) End = List.size();
    if (I == Index) return std::string(List.substr(Start, End - Start));
    Start = End + 1;
  }
  return std::to_string(Index);
}

std::string Number(double Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%g", Value);
  return Buffer;
}

std::string Length(const TMarroCssLength& L) {
  if (L.IsPredefined()) return "auto";
  if (L.Units() == cssUnitsPercentage) return Number(L.Value()) + "%";
  if (L.IsCalc() || L.IsMathFunction()) return "calc";
  return Number(L.Value());
}

std::string Sides(const TMarroCssMargins& M) {
  return Length(M.Top) + " " + Length(M.Right) + " " + Length(M.Bottom) + " " + Length(M.Left);
}

std::string Color(const TMarroWebColor& C) {
  char Buffer[16];
  if (C.Alpha == 255) {
    std::snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x", C.Red, C.Green, C.Blue);
  } else {
    std::snprintf(Buffer, sizeof Buffer, "#%02x%02x%02x%02x", C.Red, C.Green, C.Blue, C.Alpha);
  }
  return Buffer;
}

void AppendElement(const TMarroElement& Element, size_t Depth, std::string& Out);

void AppendChildren(const TMarroElement& Element, size_t Depth, std::string& Out) {
  std::string Text;
  bool InText = false;
  const auto FlushText = [&] {
    if (!InText) return;
    if (Text.find_first_not_of(" \t\n\r\f") != std::string::npos) {
      Out.append(2 * Depth, ' ');
      Out += '"' + EscapeRunText(Text) + "\"\n";
    }
    Text.clear();
    InText = false;
  };
  for (const TMarroElement* Child : Element.GetChildren()) {
    if (Child->IsText()) {
      std::string Piece;
      Child->AppendText(Piece);
      Text += Piece;
      InText = true;
      continue;
    }
    FlushText();
    if (!Child->IsComment()) AppendElement(*Child, Depth, Out);
  }
  FlushText();
}

void AppendElement(const TMarroElement& Element, size_t Depth, std::string& Out) {
  Out.append(2 * Depth, ' ');
  const std::string Tag = Element.GetTagName();
  Out += Tag.empty() ? "anon" : Tag;
  const auto* Html = dynamic_cast<const TMarroHtmlTag*>(&Element);
  if (Html) {
    if (Html->HasAttr("id")) Out += "#" + Html->GetAttr("id");
    for (const std::string& Class : Html->GetClassNames()) Out += "." + Class;
  }
  const TMarroCssProperties& Css = *Element.GetCss();
  Out += " display=" + Keyword(msid_display, Css.Display);
  if (Html) {
    Out += " position=" + Keyword(msid_position, Css.Position);
    Out += " float=" + Keyword(msid_float, Css.Float);
    Out += " margin=" + Sides(Css.Margins());
    Out += " padding=" + Sides(Css.Paddings());
    Out += " font-size=" + Number(Css.GetFontSize());
    Out += " color=" + Color(Css.Color);
    const TMarroBackground* Background = Css.Background.get();
    Out += " background=";
    Out += Background && Background->Color.Alpha != 0 ? Color(Background->Color) : "none";
  }
  Out += '\n';
  AppendChildren(Element, Depth + 1, Out);
}

}  // namespace

std::string FormatStyledTree(const TMarroDocument& Document) {
  std::string Out;
  if (Document.Root) AppendElement(*Document.Root, 0, Out);
  return Out;
}

}  // namespace htmltree
