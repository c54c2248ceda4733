#include "marro/base/simple_xml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/utf.h"
#include "marro/base/data_uri.h"

namespace marro {
namespace {

std::unique_ptr<TXMLDocument> Read(const std::string& text) {
  TReadOnlyStream stream(text.data(), text.size());
  return ReadXmlDocument(&stream);
}

const TDOMElement* Root(const std::unique_ptr<TXMLDocument>& doc) {
  return doc ? doc->DocumentElement.get() : nullptr;
}

const TDOMElement* AsElement(const TDOMNode* node) {
  return node != nullptr && node->NodeType == ntElement ? static_cast<const TDOMElement*>(node)
                                                        : nullptr;
}

std::string Tag(const TDOMNode* node) {
  const TDOMElement* e = AsElement(node);
  return e ? base::Utf16ToUtf8Lossy(e->TagName) : std::string("#text");
}

// The children of a node as "tag" for elements and "'text'" for text nodes.
std::string Children(const TDOMNode* node) {
  std::string out;
  for (const TDOMNode* c = node->FirstChild; c != nullptr; c = c->NextSibling) {
    if (c != node->FirstChild) out += ' ';
    out += c->NodeType == ntText ? "'" + base::Utf16ToUtf8Lossy(c->NodeValue) + "'" : Tag(c);
  }
  return out;
}

TEST(SimpleXml, SkipsTheProlog) {
  const auto doc = Read(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a <comment> -->\n"
      "<!DOCTYPE svg [ <!ENTITY e \"x\"> <!ELEMENT svg ANY> ]>\n"
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"10\"><svg:rect/></svg:svg>"
      "<after/> trailing junk <");
  ASSERT_NE(Root(doc), nullptr);
  EXPECT_EQ(Tag(Root(doc)), "svg");
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("width"), "10");
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("svg"), "http://www.w3.org/2000/svg");
  EXPECT_EQ(Children(Root(doc)), "rect");
  EXPECT_EQ(Root(doc)->ParentNode, nullptr);  // not linked under the document
  EXPECT_EQ(doc->FirstChild, nullptr);
}

TEST(SimpleXml, NoRootGivesNoDocument) {
  for (const char* text : {"", "   \n", "<?xml version=\"1.0\"?>", "<!-- only -->", "just text",
                           "< svg>", "</svg>", "<!DOCTYPE x [ <!ENTITY a 'b'>", "<!-- open"}) {
    EXPECT_EQ(Read(text), nullptr) << text;
  }
  EXPECT_EQ(ReadXmlDocument(nullptr), nullptr);
}

TEST(SimpleXml, ReadsFromTheStreamPosition) {
  std::istringstream stream("garbage<r a='1'/>");
  stream.seekg(7);
  const auto doc = ReadXmlDocument(&stream);
  ASSERT_NE(Root(doc), nullptr);
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("a"), "1");
}

TEST(SimpleXml, LinksChildrenBothWays) {
  const auto doc = Read("<g><a/>t<b/></g>");
  const TDOMElement* g = Root(doc);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Children(g), "a 't' b");
  const TDOMNode* a = g->FirstChild;
  const TDOMNode* b = g->LastChild;
  EXPECT_EQ(a->PreviousSibling, nullptr);
  EXPECT_EQ(a->NextSibling->NextSibling, b);
  EXPECT_EQ(b->PreviousSibling->PreviousSibling, a);
  EXPECT_EQ(b->NextSibling, nullptr);
  for (const TDOMNode* c = a; c != nullptr; c = c->NextSibling) EXPECT_EQ(c->ParentNode, g);
}

struct AttrCase {
  const char* source;  // an attribute list of element "e"
  const char* name;
  const char* want;
};

TEST(SimpleXml, AttributesAndReferences) {
  const AttrCase cases[] = {
      {"v=\"a &lt; b\"", "v", "a < b"},
      {"v='&gt;&amp;&quot;&apos;'", "v", ">&\"'"},
      {"v=\"&#x1F600;\"", "v", "\xF0\x9F\x98\x80"},
      {"v=\"&#xD800;\"", "v", "\xEF\xBF\xBD"},
      {"v=\"&#x110000;\"", "v", "\xEF\xBF\xBD"},
      {"v=\"&#99999999999999999999;\"", "v", "\xEF\xBF\xBD"},
      {"v=\"&nbsp;\"", "v", "&nbsp;"},
      {"v=\"&LT;\"", "v", "&LT;"},  // names are case-sensitive
      {"v=\"&#65;&#X42;&#x63;\"", "v", "ABc"},
      {"v=\"&#0;&#;&#x;&#6A;&#xG;\"", "v", "&#0;&#;&#x;&#6A;&#xG;"},
      {"v=\"a & b\"", "v", "a & b"},
      {"v=\"&amp\"", "v", "&amp"},  // the quote ends the reference
      {"v=\"x<y\"", "v", "x<y"},
      {"v = 'single \"quoted\"'", "v", "single \"quoted\""},
      {"checked", "checked", "checked"},
      {"a=b", "a", ""},
      {"a=b", "b", "b"},
      {"= v='1'", "v", "1"},
      {"xlink:href=\"#p\"", "href", "#p"},
      {"xml:space=\"preserve\"", "space", "preserve"},
      {"v=\"1\" v=\"2\"", "v", "1"},
      {"v=\"unterminated", "v", "unterminated/>"},  // runs to the end
  };
  for (const AttrCase& c : cases) {
    const auto doc = Read(std::string("<e ") + c.source + "/>");
    ASSERT_NE(Root(doc), nullptr) << c.source;
    EXPECT_EQ(Root(doc)->GetAttributeAnsi(c.name), c.want) << c.source;
  }
}

TEST(SimpleXml, ReferenceNamesUpTo33Characters) {
  // "#", 30 zeros and "65" make 33 characters; one zero more is too long.
  const std::string fits = "&#" + std::string(30, '0') + "65;";
  const std::string too_long = "&#" + std::string(31, '0') + "65;";
  const auto doc = Read("<e a=\"" + fits + "\" b=\"" + too_long + "\">" + fits + too_long + "</e>");
  ASSERT_NE(Root(doc), nullptr);
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("a"), "A");
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("b"), too_long);
  EXPECT_EQ(Children(Root(doc)), "'A" + too_long + "'");
}

TEST(SimpleXml, GetAttributeGivesUtf16AndEmptyWhenMissing) {
  const auto doc = Read("<e v=\"&#x1F600;\xC3\xA9\" v=\"second\"/>");
  ASSERT_NE(Root(doc), nullptr);
  EXPECT_EQ(Root(doc)->GetAttribute("v"), u"\U0001F600\u00E9");
  EXPECT_EQ(Root(doc)->GetAttribute("v").size(), 3u);  // a surrogate pair and one unit
  EXPECT_EQ(Root(doc)->GetAttribute("V"), u"");
  EXPECT_EQ(Root(doc)->GetAttributeAnsi("missing"), "");
  EXPECT_EQ(Root(doc)->AttrValues.size(), 2u);  // duplicates are kept
}

TEST(SimpleXml, TextNodes) {
  struct Case {
    const char* source;
    const char* want;  // children of the root
  };
  const Case cases[] = {
      {"<svg><rect/> \n\t<rect/></svg>", "rect rect"},
      {"<text><tspan>a</tspan> <tspan>b</tspan></text>", "tspan ' ' tspan"},
      {"<TEXT> </TEXT>", "' '"},
      {"<svg:tspan>\n</svg:tspan>", "'\n'"},
      {"<g>&#32;</g>", ""},  // blank once decoded
      {"<g> a &amp; b </g>", "' a & b '"},
      {"<g>x<!-- c -->y</g>", "'x' 'y'"},
      {"<g><![CDATA[<&amp;>]]></g>", "'<&amp;>'"},
      {"<g><![CDATA[ ]]><![CDATA[]]></g>", "' '"},
      {"<g><![CDATA[open", "'open'"},
      {"<g>a<?pi x?>b<!ELEMENT x>c</g>", "'a' 'b' 'c'"},
      {"<g>1 < 2</g>", "'1 ' ' 2'"},  // "< " is no element: only the "<" goes
  };
  for (const Case& c : cases) {
    const auto doc = Read(c.source);
    ASSERT_NE(Root(doc), nullptr) << c.source;
    EXPECT_EQ(Children(Root(doc)), c.want) << c.source;
  }
}

TEST(SimpleXml, MalformedStructure) {
  struct Case {
    const char* source;
    const char* want;  // children of the root
  };
  const Case cases[] = {
      // Any end tag closes the innermost open element.
      {"<svg><g><rect/></a><circle/></svg>", "g circle"},
      {"<svg><g><rect/>", "g"},  // closed at the end of the input
      {"<svg><g x=\"1\"", "g"},
      {"<svg><g / x><rect/></svg>", "g ' x>' rect"},
      {"<svg><g attr='a>b'><rect/></g></svg>", "g"},
      {"<svg><svg:></svg:><g/></svg>", " g"},  // a prefix with nothing after it
      {"<svg>&</svg>", "'&'"},
      {"<svg>\x01\x02<g/>\xFF\xFE</svg>", "g '\xEF\xBF\xBD\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    const auto doc = Read(c.source);
    ASSERT_NE(Root(doc), nullptr) << c.source;
    EXPECT_EQ(Children(Root(doc)), c.want) << c.source;
  }
  EXPECT_EQ(Children(Root(Read("<svg><g><rect/></a><circle/></svg>"))->FirstChild), "rect");
}

// Depth of the chain of first-child elements below (and including) e.
int ChainDepth(const TDOMNode* e) {
  int depth = 0;
  for (; e != nullptr && e->NodeType == ntElement; e = e->FirstChild) ++depth;
  return depth;
}

TEST(SimpleXml, NestingIsCappedAndParsingGoesOn) {
  std::string text = "<r>";
  for (int i = 0; i < 299; ++i) text += "<e n='" + std::to_string(i + 2) + "'>";
  text += "<!-- <e> --><![CDATA[<e>]]><?pi <e>?><e a='/>'><leaf/>";  // all inside the skipped part
  text += "</e>";
  for (int i = 0; i < 299; ++i) text += "</e>";
  text += "<after/></r>";

  const auto doc = Read(text);
  ASSERT_NE(Root(doc), nullptr);
  const TDOMElement* r = Root(doc);
  EXPECT_EQ(ChainDepth(r), 257);
  const TDOMNode* deepest = r;
  for (int i = 1; i < 257; ++i) deepest = deepest->FirstChild;
  EXPECT_EQ(AsElement(deepest)->GetAttributeAnsi("n"), "257");
  EXPECT_EQ(deepest->FirstChild, nullptr);
  EXPECT_EQ(Tag(r->LastChild), "after");
  EXPECT_EQ(Children(r), "e after");
}

TEST(SimpleXml, SkippedContentCountsSelfClosingAndQuotedTags) {
  std::string open, close;
  for (int i = 0; i < 256; ++i) {
    open += "<e>";
    close += "</e>";
  }
  // Inside the skipped level-257 element: a self-closing tag, a tag whose
  // quoted value holds "/>" and ">", and an unclosed comment-like text.
  const std::string text = open + "<deep><x/><y v='/>'  w=\">\"></y>text</deep><back/>" + close;
  const auto doc = Read(text);
  ASSERT_NE(Root(doc), nullptr);
  const TDOMNode* level256 = Root(doc);
  for (int i = 1; i < 256; ++i) level256 = level256->FirstChild;
  EXPECT_EQ(Children(level256), "deep back");
  EXPECT_EQ(level256->FirstChild->FirstChild, nullptr);
}

TEST(SimpleXml, HugeFlatAndDeepInputsDoNotExhaustTheStack) {
  std::string flat = "<r>";
  for (int i = 0; i < 200000; ++i) flat += "<a/>";
  flat += "</r>";
  const auto flat_doc = Read(flat);
  ASSERT_NE(Root(flat_doc), nullptr);
  size_t count = 0;
  for (const TDOMNode* c = Root(flat_doc)->FirstChild; c != nullptr; c = c->NextSibling) ++count;
  EXPECT_EQ(count, 200000u);

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const auto deep_doc = Read(deep);
  ASSERT_NE(Root(deep_doc), nullptr);
  EXPECT_EQ(ChainDepth(Root(deep_doc)), 257);
}

TEST(SimpleXml, AppendChildLinksAtTheEnd) {
  TDOMElement parent;
  auto first = std::make_unique<TDOMNode>(ntText);
  TDOMNode* first_ptr = first.get();
  parent.AppendChild(std::move(first));
  auto second = std::make_unique<TDOMElement>();
  TDOMNode* second_ptr = second.get();
  parent.AppendChild(std::move(second));
  EXPECT_EQ(parent.FirstChild, first_ptr);
  EXPECT_EQ(parent.LastChild, second_ptr);
  EXPECT_EQ(first_ptr->NextSibling, second_ptr);
  EXPECT_EQ(second_ptr->PreviousSibling, first_ptr);
  EXPECT_EQ(second_ptr->ParentNode, &parent);
  EXPECT_EQ(parent.Attributes.OwnerElement, &parent);
}

}  // namespace
}  // namespace marro
