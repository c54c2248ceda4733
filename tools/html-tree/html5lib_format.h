// The node tree of ParseHtml in the html5lib tree-construction test format:
// one line per node, "| " and two spaces per level, elements as <name> (with
// "svg " or "math " before foreign names), their attributes sorted by name on
// the lines below, text in double quotes, comments as <!-- text -->. The
// children of an HTML "template" are its content, shown under a "content"
// line as the format wants.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "marro/dom/html_parser.h"

namespace htmltree {

inline void AppendHtml5libLines(const marro::TMarroHtmlNode& Node, size_t Depth, std::string& Out) {
  auto Indent = [&Out](size_t Level) {
    Out += "| ";
    Out.append(2 * Level, ' ');
  };
  switch (Node.Kind) {
    case marro::nkDocument:
      for (const auto& Child : Node.Children) AppendHtml5libLines(*Child, Depth, Out);
      return;
    case marro::nkText:
    case marro::nkWhitespace:
      Indent(Depth);
      Out += '"' + Node.Text + "\"\n";
      return;
    case marro::nkComment:
      Indent(Depth);
      Out += "<!-- " + Node.Text + " -->\n";
      return;
    case marro::nkElement:
      break;
  }
  Indent(Depth);
  Out += '<';
  if (Node.Namespace == marro::nsSvg) Out += "svg ";
  if (Node.Namespace == marro::nsMathMl) Out += "math ";
  Out += Node.Name + ">\n";
  std::vector<const marro::TMarroHtmlAttribute*> Attributes;
  for (const marro::TMarroHtmlAttribute& A : Node.Attributes) Attributes.push_back(&A);
  std::sort(Attributes.begin(), Attributes.end(),
            [](const auto* A, const auto* B) { return A->Name < B->Name; });
  for (const marro::TMarroHtmlAttribute* A : Attributes) {
    Indent(Depth + 1);
    Out += A->Name + "=\"" + A->Value + "\"\n";
  }
  size_t ChildDepth = Depth + 1;
  if (Node.Namespace == marro::nsHtml && Node.Name == "template") {
    Indent(Depth + 1);
    Out += "content\n";
    ChildDepth = Depth + 2;
  }
  for (const auto& Child : Node.Children) AppendHtml5libLines(*Child, ChildDepth, Out);
}

inline std::string FormatHtml5libTree(const marro::TMarroHtmlNode& Root) {
  std::string Out;
  AppendHtml5libLines(Root, 0, Out);
  return Out;
}

}  // namespace htmltree
