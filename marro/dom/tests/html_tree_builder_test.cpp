// Tree construction: the node operations, the shape ParseHtml guarantees,
// and the cases where the parser's limits and rules decide the tree (nesting
// guard, capped formatting list, adoption agency, foster parenting, foreign
// content, quirks decisions, frameset and template handling).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/html_parser.h"
#include "tools/html-tree/html5lib_format.h"

namespace marro {
namespace {

std::string Tree(const std::string& Html) {
  return htmltree::FormatHtml5libTree(*ParseHtml(Html));
}

// The tree below "body" (its lines without the html/head/body lines),
// re-indented to start at the left.
std::string BodyTree(const std::string& Html) {
  const std::string Full = Tree(Html);
  const std::string Marker = "|   <body>\n";
  const size_t At = Full.find(Marker);
  if (At == std::string::npos) return "no body:\n" + Full;
  std::string Out;
  size_t Pos = At + Marker.size();
  while (Pos < Full.size()) {
    size_t End = Full.find('\n', Pos);
    if (End == std::string::npos) End = Full.size();
    std::string Line = Full.substr(Pos, End - Pos);
    if (Line.rfind("|     ", 0) == 0)
      Out += "| " + Line.substr(6) + "\n";
    else if (Line.rfind("| ", 0) == 0)
      break;  // a sibling of body
    else
      Out += Line + "\n";  // a continuation line of multi-line text
    Pos = End + 1;
  }
  return Out;
}

const TMarroHtmlNode* FindElement(const TMarroHtmlNode& Node, const std::string& Name) {
  if (Node.Kind == nkElement && Node.Name == Name) return &Node;
  for (const auto& Child : Node.Children)
    if (const TMarroHtmlNode* Found = FindElement(*Child, Name)) return Found;
  return nullptr;
}

const TMarroHtmlNode* Body(const TMarroHtmlNode& Root) {
  return FindElement(Root, "body");
}

std::string Repeat(const std::string& Text, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) Out += Text;
  return Out;
}

// ---------------------------------------------------------------------------
// Node operations

std::unique_ptr<TMarroHtmlNode> Element(const std::string& Name) {
  auto Node = std::make_unique<TMarroHtmlNode>(nkElement);
  Node->Name = Name;
  return Node;
}

std::string ChildNames(const TMarroHtmlNode& Node) {
  std::string Names;
  for (const auto& Child : Node.Children) {
    Names += Names.empty() ? "" : ",";
    Names += Child->Name;
    EXPECT_EQ(Child->Parent, &Node);
  }
  return Names;
}

TEST(HtmlNode, AppendInsertRemoveAndMove) {
  TMarroHtmlNode Root(nkElement);
  TMarroHtmlNode* A = Root.AppendChild(Element("a"));
  TMarroHtmlNode* C = Root.AppendChild(Element("c"));
  Root.InsertBefore(Element("b"), C);
  EXPECT_EQ(ChildNames(Root), "a,b,c");
  // A reference that is not a child appends.
  TMarroHtmlNode Stranger(nkElement);
  Root.InsertBefore(Element("d"), &Stranger);
  EXPECT_EQ(ChildNames(Root), "a,b,c,d");

  std::unique_ptr<TMarroHtmlNode> Taken = Root.RemoveChild(A);
  ASSERT_NE(Taken, nullptr);
  EXPECT_EQ(Taken->Parent, nullptr);
  EXPECT_EQ(ChildNames(Root), "b,c,d");
  EXPECT_EQ(Root.RemoveChild(A), nullptr);  // no longer a child
  C->AppendChild(std::move(Taken));
  EXPECT_EQ(ChildNames(*C), "a");

  TMarroHtmlNode Target(nkElement);
  Root.MoveChildrenTo(&Target);
  EXPECT_TRUE(Root.Children.empty());
  EXPECT_EQ(ChildNames(Target), "b,c,d");
  Target.MoveChildrenTo(&Target);  // no effect
  Target.MoveChildrenTo(nullptr);
  EXPECT_EQ(ChildNames(Target), "b,c,d");
}

TEST(HtmlNode, AttributesAndClone) {
  TMarroHtmlNode Node(nkElement);
  Node.Name = "a";
  Node.Namespace = nsSvg;
  Node.Attributes = {{"href", "x"}, {"title", ""}};
  Node.AppendChild(Element("child"));
  EXPECT_EQ(Node.GetAttribute("href"), "x");
  EXPECT_EQ(Node.GetAttribute("HREF"), "");  // names are compared exactly
  EXPECT_TRUE(Node.HasAttribute("title"));
  EXPECT_FALSE(Node.HasAttribute("TITLE"));

  std::unique_ptr<TMarroHtmlNode> Copy = Node.Clone();
  EXPECT_EQ(Copy->Kind, nkElement);
  EXPECT_EQ(Copy->Name, "a");
  EXPECT_EQ(Copy->Namespace, nsSvg);
  ASSERT_EQ(Copy->Attributes.size(), 2u);
  EXPECT_EQ(Copy->Attributes[1].Name, "title");
  EXPECT_TRUE(Copy->Children.empty());
  EXPECT_EQ(Copy->Parent, nullptr);
}

TEST(HtmlNode, FreesAVeryDeepDetachedChain) {
  // Freed without recursion: a chain far deeper than any parsed tree.
  auto Root = std::make_unique<TMarroHtmlNode>(nkElement);
  TMarroHtmlNode* Tip = Root.get();
  for (int I = 0; I < 200000; ++I) Tip = Tip->AppendChild(Element("div"));
  Root.reset();
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Document shape

TEST(HtmlTree, EmptyTextIsAQuirksDocumentWithHeadAndBody) {
  auto Root = ParseHtml("");
  EXPECT_EQ(Root->Kind, nkDocument);
  EXPECT_EQ(Root->QuirksMode, qmQuirks);
  EXPECT_EQ(htmltree::FormatHtml5libTree(*Root), "| <html>\n|   <head>\n|   <body>\n");
  const TMarroHtmlNode& Html = *Root->Children.at(0);
  EXPECT_EQ(Html.Parent, Root.get());
  EXPECT_EQ(Html.Namespace, nsHtml);
}

TEST(HtmlTree, DoctypeAloneIsANoQuirksDocument) {
  auto Root = ParseHtml("<!DOCTYPE html>");
  EXPECT_EQ(Root->QuirksMode, qmNoQuirks);
  EXPECT_EQ(htmltree::FormatHtml5libTree(*Root), "| <html>\n|   <head>\n|   <body>\n");
}

TEST(HtmlTree, LeadingByteOrderMarkIsAnOrdinaryCharacter) {
  auto Root = ParseHtml("\xEF\xBB\xBF<!DOCTYPE html>");
  EXPECT_EQ(Root->QuirksMode, qmQuirks);
  EXPECT_EQ(BodyTree("\xEF\xBB\xBFx"), "| \"\xEF\xBB\xBFx\"\n");
}

TEST(HtmlTree, TextKindsAndLineBreaks) {
  auto Root = ParseHtml("a\r\nb\rc");
  const TMarroHtmlNode& Text = *Body(*Root)->Children.at(0);
  EXPECT_EQ(Text.Kind, nkText);
  EXPECT_EQ(Text.Text, "a\nb\nc");
  EXPECT_EQ(Body(*Root)->Children.size(), 1u);

  Root = ParseHtml("<body> \n\t\n ");
  ASSERT_EQ(Body(*Root)->Children.size(), 1u);
  EXPECT_EQ(Body(*Root)->Children[0]->Kind, nkWhitespace);

  // White space joined by text turns the node into ordinary text.
  Root = ParseHtml("<body>  <!---->  x");
  ASSERT_EQ(Body(*Root)->Children.size(), 3u);
  EXPECT_EQ(Body(*Root)->Children[0]->Kind, nkWhitespace);
  EXPECT_EQ(Body(*Root)->Children[2]->Kind, nkText);
  Root = ParseHtml("<body>  <b></b>  &#120;");
  EXPECT_EQ(Body(*Root)->Children.back()->Kind, nkText);
  // A CR from a character reference stays.
  Root = ParseHtml("<body>&#13;");
  EXPECT_EQ(Body(*Root)->Children.at(0)->Text, "\r");
  EXPECT_EQ(Body(*Root)->Children.at(0)->Kind, nkWhitespace);
}

TEST(HtmlTree, CommentsAroundTheHtmlElement) {
  auto Root = ParseHtml("<!--a--><html><body></body><!--b--></html><!--c-->");
  ASSERT_EQ(Root->Children.size(), 3u);
  EXPECT_EQ(Root->Children[0]->Kind, nkComment);
  EXPECT_EQ(Root->Children[0]->Text, "a");
  EXPECT_EQ(Root->Children[1]->Name, "html");
  EXPECT_EQ(Root->Children[2]->Text, "c");
  const TMarroHtmlNode& Html = *Root->Children[1];
  EXPECT_EQ(Html.Children.back()->Kind, nkComment);
  EXPECT_EQ(Html.Children.back()->Text, "b");
}

TEST(HtmlTree, FirstOfRepeatedAttributesStands) {
  auto Root = ParseHtml("<a x=1 X=2 y=3>");
  const TMarroHtmlNode* A = FindElement(*Root, "a");
  ASSERT_NE(A, nullptr);
  ASSERT_EQ(A->Attributes.size(), 2u);
  EXPECT_EQ(A->Attributes[0].Name, "x");
  EXPECT_EQ(A->Attributes[0].Value, "1");
  EXPECT_EQ(A->Attributes[1].Name, "y");
}

TEST(HtmlTree, HtmlAndBodyStartTagsAddMissingAttributes) {
  EXPECT_EQ(Tree("<html a=1><body b=2><html a=9 c=3><body b=9 d=4>"),
            "| <html>\n|   a=\"1\"\n|   c=\"3\"\n|   <head>\n|   <body>\n|     b=\"2\"\n"
            "|     d=\"4\"\n");
}

TEST(HtmlTree, ManyAttributesMergeAndCompare) {
  // Long attribute lists take the hashed paths: the merge keeps the first
  // value of every name, and elements equal in all 100 attributes count as
  // equal for the list of active formatting elements.
  std::string First = "<html", Second = "<html", Bold = "<b";
  for (int I = 0; I < 100; ++I) {
    First += " a" + std::to_string(I) + "=1";
    Second += " a" + std::to_string(I + 50) + "=2";
    Bold += " n" + std::to_string(99 - I) + "=" + std::to_string(I);
  }
  auto Root = ParseHtml(First + ">" + Second + ">");
  const TMarroHtmlNode& Html = *Root->Children.at(0);
  ASSERT_EQ(Html.Attributes.size(), 150u);
  EXPECT_EQ(Html.GetAttribute("a99"), "1");
  EXPECT_EQ(Html.GetAttribute("a149"), "2");

  Root = ParseHtml("<p>" + Repeat(Bold + ">", 4) + "</p>x");
  // Three of the four equal b elements are reconstructed around the text.
  const TMarroHtmlNode* Node = Body(*Root);
  int Depth = 0;
  while (Node->Children.back()->Kind == nkElement) {
    Node = Node->Children.back().get();
    if (Node->Name == "b") ++Depth;
  }
  EXPECT_EQ(Depth, 3);
  EXPECT_EQ(Node->Attributes.size(), 100u);
}

// ---------------------------------------------------------------------------
// Nesting guard

int DivDepth(const TMarroHtmlNode* Node, const TMarroHtmlNode** Deepest) {
  int Depth = 0;
  while (true) {
    const TMarroHtmlNode* Next = nullptr;
    for (const auto& Child : Node->Children)
      if (Child->Kind == nkElement && Child->Name == "div") Next = Child.get();
    if (Next == nullptr) break;
    Node = Next;
    ++Depth;
  }
  *Deepest = Node;
  return Depth;
}

TEST(HtmlTree, NestingGuardCapsOpenElements) {
  // html and body, then 510 divs reach 512 open elements; the next 90 are
  // dropped and the first 64 of them recorded, so the first 64 end tags go
  // with them and the next 510 close the divs.
  const std::string Html = "<body>" + Repeat("<div>", 600) + "<img><br><span>s</span>deep" +
                           Repeat("</div>", 64 + 510) + "after";
  auto Root = ParseHtml(Html);
  const TMarroHtmlNode* Deepest;
  EXPECT_EQ(DivDepth(Body(*Root), &Deepest), 510);
  // Void elements still open past the cap; the span does not.
  ASSERT_EQ(Deepest->Children.size(), 3u);
  EXPECT_EQ(Deepest->Children[0]->Name, "img");
  EXPECT_EQ(Deepest->Children[1]->Name, "br");
  EXPECT_EQ(Deepest->Children[2]->Text, "sdeep");
  EXPECT_EQ(Body(*Root)->Children.back()->Text, "after");

  // With one end tag less, "after" is still in the outermost div.
  Root = ParseHtml("<body>" + Repeat("<div>", 600) + Repeat("</div>", 64 + 509) + "after");
  ASSERT_EQ(Body(*Root)->Children.size(), 1u);
  EXPECT_EQ(Body(*Root)->Children[0]->Children.back()->Kind, nkText);
}

TEST(HtmlTree, TextContentElementsStillWorkAtTheCap) {
  auto Root = ParseHtml("<body>" + Repeat("<div>", 520) + "<textarea><b>x</b></textarea>");
  const TMarroHtmlNode* Textarea = FindElement(*Root, "textarea");
  ASSERT_NE(Textarea, nullptr);
  ASSERT_EQ(Textarea->Children.size(), 1u);
  EXPECT_EQ(Textarea->Children[0]->Text, "<b>x</b>");
}

TEST(HtmlTree, EndOfFileClosesEveryNestedTemplate) {
  auto Root = ParseHtml(Repeat("<template><i>", 250) + "x");
  const TMarroHtmlNode* Node = FindElement(*Root, "template");
  int Templates = 0;
  while (Node != nullptr) {
    ++Templates;
    ASSERT_FALSE(Node->Children.empty());
    const TMarroHtmlNode* I = Node->Children[0].get();
    EXPECT_EQ(I->Name, "i");
    Node = I->Children.empty() ? nullptr : I->Children.back().get();
    if (Node != nullptr && Node->Kind != nkElement) {
      EXPECT_EQ(Node->Text, "x");
      Node = nullptr;
    }
  }
  EXPECT_EQ(Templates, 250);
  EXPECT_NE(Body(*Root), nullptr);

  Root = ParseHtml(Repeat("<template>", 500));
  EXPECT_NE(Body(*Root), nullptr);
  int Depth = 0;
  for (Node = FindElement(*Root, "template"); Node != nullptr;
       Node = Node->Children.empty() ? nullptr : Node->Children[0].get())
    ++Depth;
  EXPECT_EQ(Depth, 500);
}

TEST(HtmlTree, TemplateKeepsItsContentAsChildrenAndTheBodyFollows) {
  EXPECT_EQ(Tree("<template><div>"),
            "| <html>\n|   <head>\n|     <template>\n|       content\n|         <div>\n"
            "|   <body>\n");
}

// ---------------------------------------------------------------------------
// Formatting elements

TEST(HtmlTree, MisnestedFormattingIsCloned) {
  EXPECT_EQ(BodyTree("<b><i>x</b>y"), "| <b>\n|   <i>\n|     \"x\"\n| <i>\n|   \"y\"\n");
  EXPECT_EQ(BodyTree("<a href=1>x<div>y</a>z"),
            "| <a>\n|   href=\"1\"\n|   \"x\"\n| <div>\n|   <a>\n|     href=\"1\"\n"
            "|     \"y\"\n|   \"z\"\n");
}

TEST(HtmlTree, NoahsArkKeepsThreeEqualFormattingElements) {
  // The fourth equal "b" pushes the first out of the list: only three are
  // reconstructed after the paragraph.
  EXPECT_EQ(BodyTree("<p><b><b><b><b>x</p>y"),
            "| <p>\n|   <b>\n|     <b>\n|       <b>\n|         <b>\n|           \"x\"\n"
            "| <b>\n|   <b>\n|     <b>\n|       \"y\"\n");
}

TEST(HtmlTree, ListOfActiveFormattingElementsHoldsSixteen) {
  // 17 formatting elements that differ in name or attributes, "b" first:
  // pushing the 17th drops "b" from the list, so "</b>" is ignored and the b
  // element stays open.
  std::string Html = "<b>";
  for (int I = 1; I <= 16; ++I) Html += "<i n=" + std::to_string(I) + ">";
  Html += "</b>z";
  auto Root = ParseHtml(Html);
  const TMarroHtmlNode* Node = Body(*Root)->Children.at(0).get();
  EXPECT_EQ(Node->Name, "b");
  int Depth = 0;
  while (!Node->Children.empty() && Node->Children[0]->Kind == nkElement) {
    Node = Node->Children[0].get();
    ++Depth;
  }
  EXPECT_EQ(Depth, 16);
  ASSERT_EQ(Node->Children.size(), 1u);
  EXPECT_EQ(Node->Children[0]->Text, "z");
  EXPECT_EQ(Body(*Root)->Children.size(), 1u);
}

TEST(HtmlTree, AnchorInsideAnchorClosesTheFirst) {
  EXPECT_EQ(BodyTree("<a id=1>x<a id=2>y"),
            "| <a>\n|   id=\"1\"\n|   \"x\"\n| <a>\n|   id=\"2\"\n|   \"y\"\n");
}

TEST(HtmlTree, FormattingEndTagWithoutListEntryIsIgnored) {
  // The fourth "b" pushed the first out of the list; with "i" open inside
  // it, the last end tag finds no entry for the outermost b, which stays
  // open.
  EXPECT_EQ(BodyTree("<b><b><b><b></b></b></b><i></b>x"),
            "| <b>\n|   <b>\n|     <b>\n|       <b>\n|   <i>\n|     \"x\"\n");
}

// ---------------------------------------------------------------------------
// Tables

TEST(HtmlTree, TextInTables) {
  EXPECT_EQ(BodyTree("<table>x<tr><td>y"),
            "| \"x\"\n| <table>\n|   <tbody>\n|     <tr>\n|       <td>\n|         \"y\"\n");
  // White space stays inside the table.
  EXPECT_EQ(BodyTree("<table> <tr>"), "| <table>\n|   \" \"\n|   <tbody>\n|     <tr>\n");
  // Foster-parented text is a node of its own in front of the table.
  auto Root = ParseHtml("a<table>b</table>");
  const TMarroHtmlNode& B = *Body(*Root);
  ASSERT_EQ(B.Children.size(), 3u);
  EXPECT_EQ(B.Children[0]->Text, "a");
  EXPECT_EQ(B.Children[1]->Text, "b");
  EXPECT_EQ(B.Children[2]->Name, "table");
}

TEST(HtmlTree, FosterParentedElements) {
  EXPECT_EQ(BodyTree("<table><div>x</div><tr><td>y"),
            "| <div>\n|   \"x\"\n| <table>\n|   <tbody>\n|     <tr>\n|       <td>\n"
            "|         \"y\"\n");
}

TEST(HtmlTree, SelectAndTables) {
  // In a cell, a table start tag closes the select and opens a nested table.
  EXPECT_EQ(BodyTree("<table><tr><td><select><option>a<table>"),
            "| <table>\n|   <tbody>\n|     <tr>\n|       <td>\n|         <select>\n"
            "|           <option>\n|             \"a\"\n|         <table>\n");
  // Outside a table it is ignored.
  EXPECT_EQ(BodyTree("<select><table><option>a"), "| <select>\n|   <option>\n|     \"a\"\n");
}

// ---------------------------------------------------------------------------
// Foreign content

TEST(HtmlTree, SvgAndMathMl) {
  auto Root = ParseHtml(
      "<svg viewbox='0 0 1 1' xlink:href=x><foreignObject><p>x</p>"
      "</foreignObject></svg><math definitionurl='u'><mi><b>y</b></mi></math>");
  const TMarroHtmlNode* Svg = FindElement(*Root, "svg");
  ASSERT_NE(Svg, nullptr);
  EXPECT_EQ(Svg->Namespace, nsSvg);
  ASSERT_EQ(Svg->Attributes.size(), 2u);
  EXPECT_EQ(Svg->Attributes[0].Name, "viewBox");
  EXPECT_EQ(Svg->Attributes[1].Name, "xlink:href");
  const TMarroHtmlNode* Foreign = FindElement(*Root, "foreignobject");
  ASSERT_NE(Foreign, nullptr);
  EXPECT_EQ(Foreign->Namespace, nsSvg);
  EXPECT_EQ(Foreign->Children.at(0)->Name, "p");
  EXPECT_EQ(Foreign->Children.at(0)->Namespace, nsHtml);

  const TMarroHtmlNode* Math = FindElement(*Root, "math");
  ASSERT_NE(Math, nullptr);
  EXPECT_EQ(Math->Namespace, nsMathMl);
  EXPECT_EQ(Math->Attributes.at(0).Name, "definitionURL");
  const TMarroHtmlNode* B = FindElement(*Root, "b");
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(B->Namespace, nsHtml);
  EXPECT_EQ(B->Parent->Name, "mi");
  EXPECT_EQ(B->Parent->Namespace, nsMathMl);
}

TEST(HtmlTree, ForeignContentDetails) {
  // Attribute names past viewBox in the standard's table keep their case.
  auto Root = ParseHtml("<svg zoomandpan=x><clippath/><p>");
  const TMarroHtmlNode* Svg = FindElement(*Root, "svg");
  EXPECT_EQ(Svg->Attributes.at(0).Name, "zoomandpan");
  // A self-closing foreign element is closed; "p" leaves SVG content.
  EXPECT_EQ(BodyTree("<svg><clipPath/><p>"), "| <svg svg>\n|   <svg clippath>\n| <p>\n");
  // "font" leaves only with one of its presentational attributes.
  EXPECT_EQ(BodyTree("<svg><font><font color=red>"),
            "| <svg svg>\n|   <svg font>\n| <font>\n|   color=\"red\"\n");
  // CDATA sections only inside foreign content.
  EXPECT_EQ(BodyTree("<svg><![CDATA[a<b]]></svg><![CDATA[c]]>"),
            "| <svg svg>\n|   \"a<b\"\n| <!-- [CDATA[c]] -->\n");
  // NUL becomes U+FFFD in foreign content, and disappears in HTML content.
  EXPECT_EQ(BodyTree(std::string("<svg>a\0b</svg>c\0d", 17)),
            "| <svg svg>\n|   \"a\xEF\xBF\xBD"
            "b\"\n| \"cd\"\n");
}

// ---------------------------------------------------------------------------
// Insertion-mode details

TEST(HtmlTree, NewlineAfterPreListingAndTextareaIsDropped) {
  EXPECT_EQ(BodyTree("<p><listing>\nx"), "| <p>\n| <listing>\n|   \"x\"\n");
  EXPECT_EQ(BodyTree("<pre>\n\ny"), "| <pre>\n|   \"\ny\"\n");
  EXPECT_EQ(BodyTree("<textarea>\nz</textarea>"), "| <textarea>\n|   \"z\"\n");
}

TEST(HtmlTree, QuirksModeDecidesWhetherTableClosesParagraph) {
  EXPECT_EQ(BodyTree("<p><table>"), "| <p>\n|   <table>\n");
  EXPECT_EQ(BodyTree("<!DOCTYPE html><p><table>"), "| <p>\n| <table>\n");
}

TEST(HtmlTree, FramesetReplacesTheImpliedBody) {
  EXPECT_EQ(Tree("<div></div><frameset>"), "| <html>\n|   <head>\n|   <frameset>\n");
  EXPECT_EQ(Tree("<div><b><form><frameset><frame></frameset>"),
            "| <html>\n|   <head>\n|   <frameset>\n|     <frame>\n");
  // After body text or an explicit body tag, frameset is ignored.
  EXPECT_EQ(Tree("x<frameset>"), "| <html>\n|   <head>\n|   <body>\n|     \"x\"\n");
  EXPECT_EQ(Tree("<body><frameset>"), "| <html>\n|   <head>\n|   <body>\n");
}

TEST(HtmlTree, HeadElementsAndRawText) {
  EXPECT_EQ(Tree("<title>a<b></title><style>b<i></style><script>c<d</script>"
                 "<noscript><link></noscript><p>"),
            "| <html>\n|   <head>\n|     <title>\n|       \"a<b>\"\n|     <style>\n"
            "|       \"b<i>\"\n|     <script>\n|       \"c<d\"\n|     <noscript>\n"
            "|       <link>\n|   <body>\n|     <p>\n");
  // Head elements after the head go back into it.
  EXPECT_EQ(Tree("<head></head> <meta>x"),
            "| <html>\n|   <head>\n|     <meta>\n|   \" \"\n|   <body>\n|     \"x\"\n");
  // Unterminated text content ends at end of file.
  EXPECT_EQ(BodyTree("<xmp>a<b>"), "| <xmp>\n|   \"a<b>\"\n");
  EXPECT_EQ(BodyTree("<plaintext>a</plaintext>"), "| <plaintext>\n|   \"a</plaintext>\"\n");
}

TEST(HtmlTree, ListsAndParagraphs) {
  EXPECT_EQ(BodyTree("<ul><li>a<li>b</ul><dl><dt>c<dd>d</dl></p>"),
            "| <ul>\n|   <li>\n|     \"a\"\n|   <li>\n|     \"b\"\n| <dl>\n|   <dt>\n"
            "|     \"c\"\n|   <dd>\n|     \"d\"\n| <p>\n");
  EXPECT_EQ(BodyTree("<h1>a<h2>b</h1>c"), "| <h1>\n|   \"a\"\n| <h2>\n|   \"b\"\n| \"c\"\n");
}

// ---------------------------------------------------------------------------
// Quirks mode

struct QuirksCase {
  const char* Doctype;
  TMarroQuirksMode Expected;
};

class QuirksModeTest : public ::testing::TestWithParam<QuirksCase> {};

TEST_P(QuirksModeTest, DoctypeDecides) {
  auto Root = ParseHtml(std::string(GetParam().Doctype) + "<p>");
  EXPECT_EQ(Root->QuirksMode, GetParam().Expected) << GetParam().Doctype;
}

INSTANTIATE_TEST_SUITE_P(
    Doctypes, QuirksModeTest,
    ::testing::Values(
        QuirksCase{"<!DOCTYPE html>", qmNoQuirks}, QuirksCase{"<!doctype HTML>", qmNoQuirks},
        QuirksCase{"", qmQuirks}, QuirksCase{"<!DOCTYPE>", qmQuirks},
        QuirksCase{"<!DOCTYPE htm>", qmQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", qmQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                   "\"http://www.w3.org/TR/html4/loose.dtd\">",
                   qmLimitedQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">",
                   qmQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", qmNoQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">",
                   qmLimitedQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", qmQuirks},
        QuirksCase{"<!DOCTYPE html PUBLIC \"HTML\">", qmQuirks},
        QuirksCase{"<!DOCTYPE html SYSTEM "
                   "\"http://www.IBM.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">",
                   qmQuirks},
        QuirksCase{"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", qmNoQuirks},
        // Anything before the DOCTYPE makes the document quirky.
        QuirksCase{"<!--c--><!DOCTYPE html>", qmNoQuirks},
        QuirksCase{"x<!DOCTYPE html>", qmQuirks}));

}  // namespace
}  // namespace marro
