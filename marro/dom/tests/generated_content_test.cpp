#include "marro/dom/generated_content.h"

#include <gtest/gtest.h>

#include <string>

#include "marro/dom/el_details.h"
#include "marro/dom/tests/document_fixture.h"

namespace marro {
namespace {

// The text of every child of a generated element, and the number of children.
std::string GeneratedText(TMarroElement* Generated, size_t* Count = nullptr) {
  std::string text;
  if (!Generated) return "<none>";
  for (const TMarroElement* child : Generated->GetChildren()) child->AppendText(text);
  if (Count) *Count = Generated->GetChildren().size();
  return text;
}

TEST_F(DocumentTest, ContentValuesGiveTheirTexts) {
  const struct {
    const char* Html;
    const char* Id;
    bool After;
    const char* Text;
    size_t Children;
  } cases[] = {
      // The master sheet's quotation marks and disclosure triangle; the blank
      // after a hexadecimal escape belongs to the escape.
      {"<q id=e>x</q>", "e", false, "\u201C", 1},
      {"<q id=e>x</q>", "e", true, "\u201D", 1},
      {"<details><summary id=e>s</summary></details>", "e", false, "\u25B8", 1},
      {"<details open><summary id=e>s</summary></details>", "e", false, "\u25BE", 1},
      {"<style>p::before { content: 'a b' }</style><p id=e>x</p>", "e", false, "a b", 3},
      {"<style>p::before { content: '\\41 B\\\"' }</style><p id=e>x</p>", "e", false, "AB\"", 1},
      // Neighbouring items join into words: " ", "[Go", " ", "on]".
      {"<style>p::after { content: ' [' attr(TITLE) ']' }</style><p id=e title='Go on'>x</p>", "e",
       true, " [Go on]", 4},
      {"<style>p { counter-reset: c 7 } p::before { content: 'a' counter(c) '-' counter(c, "
       "upper-roman) url(i.png) 'b' counter(c) }</style><p id=e>x</p>",
       "e", false, "a7-VIIb7", 3},
      {"<style>p::after { content: attr(lang) }</style><p id=e>x</p>", "e", true, "", 0},
      {"<style>p::before { content: open-quote }</style><p id=e>x</p>", "e", false, "", 0},
      {"<style>p::before { content: url() }</style><p id=e>x</p>", "e", false, "", 0},
      {"<style>p::before { content: nosuch('x') }</style><p id=e>x</p>", "e", false, "", 0},
      // The rule matches the generated element too, which gets none of its
      // own (they used to nest without end).
      {"<style>*:only-of-type::before { content: 'g' }</style><p id=e>x</p>", "e", false, "g", 1},
  };
  for (const auto& c : cases) {
    Load(std::string("<!DOCTYPE html>") + c.Html);
    TMarroHtmlTag& owner = ById(c.Id);
    size_t count = 0;
    TMarroElement* generated = c.After ? owner.GetAfter(false) : owner.GetBefore(false);
    EXPECT_EQ(GeneratedText(generated, &count), c.Text) << c.Html;
    EXPECT_EQ(count, c.Children) << c.Html;
  }
}

TEST(GeneratedContentStrings, EscapesAndEnds) {
  const struct {
    const char* Source;  // after the opening double quote
    const char* Text;
    size_t End;
  } cases[] = {
      {"\\201C\"", "\u201C", 6},
      {"\\41 B\" tail", "AB", 6},
      {"\\41\r\nB\"", "AB", 7},
      {"\\0\"", "\uFFFD", 3},
      {"\\D800\"", "\uFFFD", 6},
      {"\\110000\"", "\uFFFD", 8},
      {"\\1234567\"",  // six digits at most: 0x123456 is out of range
       "\uFFFD7", 9},
      {"a\\\r\nb\"", "ab", 6},
      {"\\\"q\\'\"", "\"q'", 6},
      {"abc\\", "abc", 4},
      {"unterminated 'x'", "unterminated 'x'", 16},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(ReadCssStringContent(c.Source, pos, '"'), c.Text) << c.Source;
    EXPECT_EQ(pos, c.End) << c.Source;
  }
}

TEST_F(DocumentTest, CountersNumberGeneratedContent) {
  Load(
      "<!DOCTYPE html><style>ol { counter-reset: item } li { counter-increment: item }"
      " li::before { content: counter(item) \". \" }"
      " .roman li::before { content: counter(item, upper-roman) }"
      " .nested li::before { content: counters(item, \".\") }</style>"
      "<ol><li id=a>x<li id=b>y<li id=c>z</ol>"
      "<ol class=roman><li>x<li>y<li id=r>z</ol>"
      "<ol class=nested><li>x<li>y<ol><li>p<li id=n>q</ol></ol>");
  EXPECT_EQ(GeneratedText(ById("a").GetBefore(false)), "1. ");
  EXPECT_EQ(GeneratedText(ById("b").GetBefore(false)), "2. ");
  EXPECT_EQ(GeneratedText(ById("c").GetBefore(false)), "3. ");
  EXPECT_EQ(GeneratedText(ById("r").GetBefore(false)), "III");
  EXPECT_EQ(GeneratedText(ById("n").GetBefore(false)), "2.2");
}

// Content items that a doubling chain of custom properties inserts: every
// paragraph gets its own counters in one run of text, whether its chain is
// read from its own rule or from its ancestors', and whatever the
// paragraphs beside it read (the substitutions they share are kept by what
// they read).
TEST_F(DocumentTest, CountersFromCustomPropertyChainsKeepTheirText) {
  std::string Css = "p { counter-increment: c; --a0: counter(c) '.'";
  for (int I = 1; I <= 6; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": " + Below + " " + Below;
  }
  Css += " } p::before { content: var(--a6) }";
  Load("<!DOCTYPE html><style>" + Css +
       "</style><p id=a>x<p id=b>y<div><p id=c>z</div>");
  const auto Expected = [](const std::string& Item) {
    std::string Text;
    for (int I = 0; I < 64; ++I) Text += Item;
    return Text;
  };
  size_t Count = 0;
  EXPECT_EQ(GeneratedText(ById("a").GetBefore(false), &Count), Expected("1."));
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(GeneratedText(ById("b").GetBefore(false)), Expected("2."));
  EXPECT_EQ(GeneratedText(ById("c").GetBefore(false)), Expected("3."));

  // The chain declared on the paragraphs' ancestors, one of which changes
  // its first link.
  Css = "section { --a0: 's'";
  for (int I = 1; I <= 6; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": " + Below + Below;
  }
  Css += " } #t { --a0: 't' } p::before { content: var(--a6) }";
  Load("<!DOCTYPE html><style>" + Css +
       "</style><section><p id=a>x<p id=b>y</section><section id=t><p id=c>z</section>"
       "<section><p id=d>w</section>");
  EXPECT_EQ(GeneratedText(ById("a").GetBefore(false)), Expected("s"));
  EXPECT_EQ(GeneratedText(ById("b").GetBefore(false)), Expected("s"));
  EXPECT_EQ(GeneratedText(ById("c").GetBefore(false)), Expected("t"));
  EXPECT_EQ(GeneratedText(ById("d").GetBefore(false)), Expected("s"));
}

// var() in content reads the custom properties the whole cascade gives the
// generated element: its own, then those of the element it belongs to,
// whichever rule (earlier or later than the content's, of either) or style
// attribute sets them.
TEST_F(DocumentTest, ContentVarReadsTheFinalCustomProperties) {
  const struct {
    const char* Html;
    const char* Text;
  } cases[] = {
      // Its own value beats the inherited ones, the style attribute's too.
      {"<style>p::before { content: var(--x) } p.b::before { --x: 'B' } p { --x: 'A' }</style>"
       "<p id=e class=b style='--x: \"S\"'>t</p>",
       "B"},
      {"<style>p::before { content: var(--x) }</style><p id=e style='--x: \"S\"'>t</p>", "S"},
      {"<style>p::before { content: var(--x) } p { --x: 'A' }</style>"
       "<p id=e style='--x: \"S\"'>t</p>",
       "S"},
      // The element's later (more specific) rule.
      {"<style>p::before { content: var(--x) } p.late { --x: 'L' } p { --x: 'A' }</style>"
       "<p id=e class=late>t</p>",
       "L"},
      {"<style>p::before { --x: 'P' } p::before { content: var(--x) } p.c { --x: 'E' }</style>"
       "<p id=e class=c>t</p>",
       "P"},
      // An earlier rule, an ancestor's rule or style attribute, a fallback.
      {"<style>p { --x: 'E' } p::before { content: var(--x) }</style><p id=e>t</p>", "E"},
      {"<style>div { --x: 'D' } p::before { content: 'a' var(--x) }</style><div><p id=e>t</div>",
       "aD"},
      {"<style>p::before { content: var(--x) }</style><div style='--x: \"DS\"'><p id=e>t</div>",
       "DS"},
      {"<style>p::before { content: var(--x, 'f') }</style><p id=e>t</p>", "f"},
      // Only blanks in a string differ from what the rules gave.
      {"<style>p::before { content: var(--x) } p { --x: 'a b' }</style>"
       "<p id=e style='--x: \"a  b\"'>t</p>",
       "a  b"},
      // A later content rule without var() wins as any other.
      {"<style>p::before { content: var(--x) } p.s::before { content: 's' } p { --x: 'A' }</style>"
       "<p id=e class=s>t</p>",
       "s"},
  };
  for (const auto& c : cases) {
    Load(std::string("<!DOCTYPE html>") + c.Html);
    EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), c.Text) << c.Html;
  }
}

// Counters that a var() of content reads show the values of their place in
// the document, whichever rule or style attribute gives the custom property,
// and the content is built once when the var() gives what it gave while the
// rules were applied.
TEST_F(DocumentTest, ContentVarCountersKeepTheirPlace) {
  Load(
      "<!DOCTYPE html><style>ol { counter-reset: i } li { counter-increment: i }"
      " li::before { content: var(--m) } li { --m: '*' } li.n { --m: counter(i) '.' }"
      " li.r { --m: counter(i, lower-roman) var(--s) } li { --s: ']' }"
      " li.l { --m: counters(i, '-') }</style>"
      "<ol><li id=a class=n>x<li id=b class=n style='--m: counter(i) \")\"'>x<li id=c>x"
      "<li id=d class=r>x<li id=e class=n>x"
      "<li>y<ol><li>z<li id=f class=l style='--m: counters(i, \".\") \")\"'>z</ol>"
      "<li id=g class=n>x</ol>");
  EXPECT_EQ(GeneratedText(ById("a").GetBefore(false)), "1.");
  EXPECT_EQ(GeneratedText(ById("b").GetBefore(false)), "2)");
  EXPECT_EQ(GeneratedText(ById("c").GetBefore(false)), "*");
  EXPECT_EQ(GeneratedText(ById("d").GetBefore(false)), "iv]");
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "5.");
  EXPECT_EQ(GeneratedText(ById("f").GetBefore(false)), "6.2)");
  EXPECT_EQ(GeneratedText(ById("g").GetBefore(false)), "7.");
  for (const char* Id : {"a", "c", "d", "e"}) {
    auto* Generated = dynamic_cast<TMarroElBeforeAfterBase*>(ById(Id).GetBefore(false));
    ASSERT_NE(Generated, nullptr);
    EXPECT_TRUE(Generated->RetiredContent.empty()) << Id;
  }
}

// A class, style attribute or state that changes a custom property shows
// in the content once styles are applied again.
TEST_F(DocumentTest, ContentVarFollowsChangedCustomProperties) {
  const std::string Css =
      "<!DOCTYPE html><style>p::before { content: var(--x) } p { --x: 'A' }"
      " p.b::before { --x: 'B' } p:hover { --x: 'H' }</style>";
  Load(Css + "<p id=e>t</p>");
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "A");
  ById("e").SetAttr("class", "b");
  Doc->RequestRestyle();
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "B");
  ById("e").SetAttr("class", "");
  ById("e").SetAttr("style", "--x: 'S'");
  Doc->RequestRestyle();
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "S");

  Load(Css + "<p id=e>t</p>");
  ById("e").OnMouseOver();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "H");
  ById("e").OnMouseLeave();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(GeneratedText(ById("e").GetBefore(false)), "A");
}

// Each paragraph's counter is found on the body past all the paragraphs
// before it (a walk back over every one of them for each).
TEST_F(DocumentTest, CountersOverManySiblingsKeepTheirScope) {
  std::string Html =
      "<!DOCTYPE html><style>p { counter-increment: n } p::before { content: counter(n) }"
      " .r { counter-reset: n 100 }</style><body>";
  for (int I = 1; I <= 3000; ++I) Html += I == 2000 ? "<p class=r id=r>" : "<p>";
  Html += "<p id=last>x</p>";
  Load(Html);
  // The reset comes after the increment and the content (its rule is more
  // specific); the later paragraphs then count on from it.
  EXPECT_EQ(GeneratedText(ById("r").GetBefore(false)), "2000");
  EXPECT_EQ(GeneratedText(ById("last").GetBefore(false)), "1101");
}

// Paragraphs and their ::before elements are computed in turn: each still
// shares the storage of the equal values its predecessor of the same kind
// settled (they used to hold a copy each).
TEST_F(DocumentTest, GeneratedElementsOfSiblingsShareTheirComputedGroups) {
  Load(
      "<!DOCTYPE html><style>p { width: 50px } p::before { content: 'a'; margin-left: 3px;"
      " width: 7px }</style><p id=a>x<p id=b>y<p id=c>z");
  const TMarroElement* Before[] = {ById("a").GetBefore(false), ById("b").GetBefore(false),
                                   ById("c").GetBefore(false)};
  ASSERT_TRUE(Before[0] && Before[1] && Before[2]);
  for (const TMarroElement* Generated : Before) {
    EXPECT_EQ(Generated->GetCss()->Width().Value(), 7);
    EXPECT_EQ(Generated->GetCss()->Margins().Left.Value(), 3);
    EXPECT_EQ(&Generated->GetCss()->Width(), &Before[0]->GetCss()->Width());
  }
  EXPECT_EQ(CssOf("c").Width().Value(), 50);
  EXPECT_EQ(&CssOf("c").Width(), &CssOf("a").Width());
}

TEST_F(DocumentTest, GeneratedContentIsRebuiltOnlyWhenItChanges) {
  Load(
      "<!DOCTYPE html><style>p::before { content: 'one' } p::before { content: 'one';"
      " color: red } .two::before { content: 'two' } .img::before { content: url('pic.png') }"
      " p::after { content: normal }</style>"
      "<p id=a>x</p><p id=b class=two>y</p><p id=c class=img>z</p>");
  auto* a = dynamic_cast<TMarroElBeforeAfterBase*>(ById("a").GetBefore(false));
  auto* b = dynamic_cast<TMarroElBeforeAfterBase*>(ById("b").GetBefore(false));
  auto* c = dynamic_cast<TMarroElBeforeAfterBase*>(ById("c").GetBefore(false));
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->RetiredContent.empty());  // same text: the children stay
  EXPECT_EQ(a->GetCss()->Color, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(GeneratedText(b), "two");
  EXPECT_EQ(b->RetiredContent.size(), 1u);  // "one" replaced
  // content: normal keeps what was there (here nothing: no ::after made).
  ASSERT_EQ(c->GetChildren().size(), 1u);
  EXPECT_EQ(c->GetChildren()[0]->GetTagName(), "img");
  EXPECT_EQ(c->GetChildren()[0]->GetAttr("src"), "pic.png");
  EXPECT_EQ(c->GetChildren()[0]->GetCss()->Display, mdInlineBlock);
  // A changed attribute shows after the next restyle.
  Load("<!DOCTYPE html><style>p::before { content: attr(title) }</style><p id=t title=old>x</p>");
  ById("t").SetAttr("title", "new");
  Doc->RequestRestyle();
  EXPECT_EQ(GeneratedText(ById("t").GetBefore(false)), "new");
}

TEST_F(DocumentTest, DetailsShowOnlySummariesWhileClosed) {
  Load(
      "<!DOCTYPE html><details id=d><summary id=s1>one</summary>text"
      "<p id=p style='display: block'>body</p><summary id=s2>two</summary></details>"
      "<summary id=alone>free</summary>");
  auto* details = dynamic_cast<TMarroElDetails*>(&ById("d"));
  ASSERT_NE(details, nullptr);
  EXPECT_FALSE(details->Open);
  EXPECT_EQ(CssOf("p").Display, mdNone);
  EXPECT_EQ(CssOf("s1").Display, mdBlock);
  EXPECT_EQ(CssOf("s2").Display, mdBlock);
  for (TMarroElement* child : details->GetChildren()) {
    if (child->IsText()) {
      EXPECT_EQ(child->GetCss()->Display, mdNone);
    }
  }

  // Either summary toggles the same details.
  EXPECT_TRUE(ById("s2").OnClick());
  EXPECT_TRUE(details->Open);
  EXPECT_TRUE(details->HasAttr("open"));
  EXPECT_EQ(CssOf("p").Display, mdBlock);
  EXPECT_TRUE(ById("s1").OnClick());
  EXPECT_FALSE(details->Open);
  EXPECT_FALSE(details->HasAttr("open"));
  EXPECT_EQ(CssOf("p").Display, mdNone);

  // A summary elsewhere clicks like any element: on to the host.
  Host.Log.clear();
  ById("alone").OnClick();
  ASSERT_FALSE(Host.Log.empty());
  EXPECT_EQ(Host.Log.front(), "OnElementClick summary");
}

}  // namespace
}  // namespace marro
