// Any input gives a well-formed tree: very deep nesting of every kind of
// element, random bytes and random tag soup are parsed and the result checked
// against the shape ParseHtml promises (one html element with head and body or
// frameset, consistent parent links, lower-case names, unique attributes,
// text kinds that match their text) and against the depth bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "marro/dom/html_parser.h"

namespace marro {
namespace {

// Elements are never nested much deeper than the 520 open elements the
// nesting guard allows.
constexpr int kMaxElementDepth = 530;

bool AllSpace(const std::string& Text) {
  for (char C : Text)
    if (C != ' ' && C != '\t' && C != '\n' && C != '\r' && C != '\f') return false;
  return true;
}

// Checks the tree; returns its element depth (html is 1).
int CheckTree(const TMarroHtmlNode& Root, const std::string& What) {
  EXPECT_EQ(Root.Kind, nkDocument) << What;
  EXPECT_EQ(Root.Parent, nullptr) << What;
  EXPECT_LE(Root.QuirksMode, qmLimitedQuirks) << What;
  const TMarroHtmlNode* Html = nullptr;
  for (const auto& Child : Root.Children) {
    if (Child->Kind == nkElement) {
      EXPECT_EQ(Html, nullptr) << What << ": a second root element";
      Html = Child.get();
    } else {
      EXPECT_EQ(Child->Kind, nkComment) << What << ": only comments beside html";
    }
  }
  if (Html == nullptr) {
    ADD_FAILURE() << What << ": no html element";
    return 0;
  }
  EXPECT_EQ(Html->Name, "html") << What;
  EXPECT_EQ(Html->Namespace, nsHtml) << What;
  bool Head = false, BodyOrFrameset = false;
  for (const auto& Child : Html->Children) {
    if (Child->Kind != nkElement || Child->Namespace != nsHtml) continue;
    Head = Head || Child->Name == "head";
    BodyOrFrameset = BodyOrFrameset || Child->Name == "body" || Child->Name == "frameset";
  }
  EXPECT_TRUE(Head) << What << ": no head";
  EXPECT_TRUE(BodyOrFrameset) << What << ": no body or frameset";

  int MaxDepth = 0;
  std::vector<std::pair<const TMarroHtmlNode*, int>> Work = {{Html, 1}};
  int Problems = 0;
  auto Check = [&](bool Ok, const char* Message) {
    if (!Ok && Problems++ < 5) ADD_FAILURE() << What << ": " << Message;
  };
  while (!Work.empty()) {
    auto [Node, Depth] = Work.back();
    Work.pop_back();
    MaxDepth = std::max(MaxDepth, Depth);
    for (const auto& Child : Node->Children) {
      Check(Child->Parent == Node, "parent link");
      switch (Child->Kind) {
        case nkElement:
          Work.push_back({Child.get(), Depth + 1});
          break;
        case nkText:
        case nkWhitespace:
          Check(!Child->Text.empty(), "empty text node");
          Check((Child->Kind == nkWhitespace) == AllSpace(Child->Text), "text kind");
          Check(Child->Children.empty(), "text with children");
          break;
        case nkComment:
          Check(Child->Children.empty(), "comment with children");
          break;
        default:
          Check(false, "document node inside the tree");
      }
    }
    if (Node->Kind != nkElement) continue;
    Check(!Node->Name.empty(), "element without a name");
    for (char C : Node->Name) Check(!(C >= 'A' && C <= 'Z'), "upper-case element name");
    Check(Node->Namespace <= nsMathMl, "namespace");
    for (size_t I = 0; I < Node->Attributes.size(); ++I)
      for (size_t J = I + 1; J < Node->Attributes.size(); ++J)
        Check(Node->Attributes[I].Name != Node->Attributes[J].Name, "repeated attribute");
  }
  EXPECT_LE(MaxDepth, kMaxElementDepth) << What;
  return MaxDepth;
}

std::string Repeat(const std::string& Text, int Count) {
  std::string Out;
  Out.reserve(Text.size() * static_cast<size_t>(Count));
  for (int I = 0; I < Count; ++I) Out += Text;
  return Out;
}

TEST(HtmlTreeRobustness, HundredThousandNestedTags) {
  const char* const kOpenings[] = {
      "<div>",
      "<b>",
      "<a>",
      "<p>",
      "<li>",
      "<table>",
      "<td>",
      "<tr>",
      "<select>",
      "<option>",
      "<svg>",
      "<math><mi>",
      "<template>",
      "<object>",
      "<b><div>",
      "<i><p>",
      "<table><td>",
      "<svg><foreignObject>",
      "<font color=x><table>",
      "<nobr>",
      "<button>",
      "<dl><dd>",
      "<ruby><rt>",
      "<frameset>",
      "<span a=1>",
      "<b x>x",
      "<a><table><tr><td>",
      "<caption>",
      "<colgroup>",
  };
  for (const char* Opening : kOpenings) {
    const std::string What = std::string("100,000 x ") + Opening;
    const int Depth = CheckTree(*ParseHtml(Repeat(Opening, 100000) + "text"), What);
    // And closed again, twice over.
    CheckTree(*ParseHtml(Repeat(Opening, 100000) + "x" +
                         Repeat("</b></div></a></td></table></svg></template>", 20000)),
              What + " with end tags");
    if (std::string(Opening) == "<div>") {
      EXPECT_GE(Depth, 500) << What;
    }
  }
}

TEST(HtmlTreeRobustness, NestingIsBoundedForEveryElementTheGuardLetsThrough) {
  // Past the guard only void and text-content elements open, and only up to
  // the second cap.
  const std::string Html = "<body>" + Repeat("<div>", 511) + Repeat("<title>", 20) +
                           Repeat("<xmp>", 20) + Repeat("<img>", 20);
  EXPECT_LE(CheckTree(*ParseHtml(Html), "guard"), 524);
}

TEST(HtmlTreeRobustness, RandomBytes) {
  std::mt19937 Random(20240601);
  for (int Round = 0; Round < 300; ++Round) {
    std::uniform_int_distribution<int> Length(0, Round < 200 ? 256 : 8192);
    std::string Text(static_cast<size_t>(Length(Random)), '\0');
    // Bias towards markup characters now and then, so that tags do form.
    const bool Markup = Round % 2 == 1;
    static const char kMarkup[] = "<>/=\"' !-?[]&;#abcdeiprstvlmhgfo\n";
    for (char& C : Text) {
      const unsigned Byte = Random() & 0xFF;
      C = static_cast<char>(Markup && Byte < 200 ? kMarkup[Byte % (sizeof kMarkup - 1)] : Byte);
    }
    CheckTree(*ParseHtml(Text), "random bytes, round " + std::to_string(Round));
  }
}

TEST(HtmlTreeRobustness, RandomTagSoup) {
  static const char* const kNames[] = {
      "a",
      "b",
      "i",
      "u",
      "font",
      "nobr",
      "em",
      "strong",
      "p",
      "div",
      "span",
      "li",
      "ul",
      "ol",
      "dl",
      "dd",
      "dt",
      "h1",
      "h3",
      "table",
      "tbody",
      "thead",
      "tr",
      "td",
      "th",
      "caption",
      "col",
      "colgroup",
      "form",
      "input",
      "select",
      "option",
      "optgroup",
      "textarea",
      "title",
      "style",
      "script",
      "template",
      "svg",
      "math",
      "mi",
      "mo",
      "annotation-xml",
      "foreignobject",
      "desc",
      "path",
      "html",
      "head",
      "body",
      "frameset",
      "frame",
      "noscript",
      "noframes",
      "pre",
      "listing",
      "plaintext",
      "xmp",
      "iframe",
      "object",
      "applet",
      "marquee",
      "button",
      "br",
      "hr",
      "img",
      "image",
      "ruby",
      "rt",
      "rp",
      "center",
      "address",
      "main",
      "meta",
      "link",
      "base",
      "area",
      "embed",
      "keygen",
      "mglyph",
      "zzz",
  };
  constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
  std::mt19937 Random(77);
  for (int Round = 0; Round < 400; ++Round) {
    std::string Html;
    if (Round % 3 == 0) Html = "<!DOCTYPE html>";
    const int Tokens = Round < 300 ? 60 : 3000;
    for (int T = 0; T < Tokens; ++T) {
      const char* Name = kNames[Random() % kNameCount];
      switch (Random() % 8) {
        case 0:
        case 1:
        case 2:
          Html += std::string("<") + Name;
          if (Random() % 4 == 0) Html += " color=red encoding=text/html type=hidden";
          if (Random() % 6 == 0) Html += "/";
          Html += ">";
          break;
        case 3:
        case 4:
          Html += std::string("</") + Name + ">";
          break;
        case 5:
          Html += Random() % 2 ? "x" : " ";
          break;
        case 6:
          Html += Random() % 2 ? "<!--c-->" : "&amp;\n";
          break;
        default:
          Html += Random() % 2 ? std::string("\0", 1) : "<![CDATA[d]]>";
          break;
      }
    }
    CheckTree(*ParseHtml(Html),
              "tag soup, round " + std::to_string(Round) + ": " + Html.substr(0, 300));
  }
}

}  // namespace
}  // namespace marro
