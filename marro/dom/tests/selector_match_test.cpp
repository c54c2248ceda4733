// Matching selectors against documents: which elements each selector picks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/css/stylesheet.h"
#include "marro/dom/tests/document_fixture.h"

namespace marro {
namespace {

struct MatchCase {
  const char* Body;
  const char* Selector;
  const char* Ids;  // the ids of the matching elements, in document order
};

// The ids of the elements SelectAll picks for the first selector of Text.
std::string MatchingIds(TMarroDocument& Doc, const std::string& Selector) {
  TMarroStylesheet Sheet;
  Sheet.Parse(Selector + " {}", std::string(), Doc.QuirksMode);
  if (Sheet.Selectors.empty()) return "(invalid)";
  std::vector<TMarroElement*> Found;
  Doc.Root->SelectAll(*Sheet.Selectors[0], Found);
  std::string Ids;
  for (TMarroElement* Element : Found) {
    const std::string Id = Element->GetAttr("id");
    if (Id.empty()) continue;
    if (!Ids.empty()) Ids += ' ';
    Ids += Id;
  }
  return Ids;
}

constexpr const char* kList =
    "<ul><li id=a class=x>1</li> <li id=b>2</li> <li id=c class=x>3</li> <li id=d class=x>4</li> "
    "<li id=e>5</li></ul>";

TEST_F(DocumentTest, SelectorsPickTheirElements) {
  const MatchCase Cases[] = {
      {kList, "li:nth-child(2n+1)", "a c e"},
      {kList, "li:nth-child(odd)", "a c e"},
      {kList, "li:nth-child(0n+0)", ""},
      {kList, "li:nth-child(-n+3)", "a b c"},
      {kList, "li:nth-last-child(2)", "d"},
      {kList, "li:nth-child(2 of .x)", "c"},
      {kList, "li:nth-child(odd of .x)", "a d"},
      {kList, "li:nth-last-child(1 of .x)", "d"},
      {kList, ":nth-child(1 of .x):not(.y)", "a"},
      {kList, "li:first-child, li:last-child", "a"},
      {kList, "li:last-child", "e"},
      {kList, "li:only-child", ""},
      {"<p id=p><span id=s>x</span></p>", "span:only-child", "s"},
      {"<div><h1 id=h>t</h1> text <p id=p>x</p></div>", "h1 + p", "p"},
      {"<div><h1>t</h1><div></div><p id=p>x</p></div>", "h1 + p", ""},
      {"<div><a id=a1></a><i></i><b id=b1></b></div>", "a ~ b", "b1"},
      {"<div><b id=b0></b><a></a></div>", "a ~ b", ""},
      {"<div id=o><section><p id=p><em id=e>x</em></p></section></div>", "div em", "e"},
      {"<div id=o><section><p id=p><em id=e>x</em></p></section></div>", "div > em", ""},
      {"<div id=o><section><p id=p><em id=e>x</em></p></section></div>", "section > p > em", "e"},
      {"<p id=p1 lang=en></p><p id=p2 lang=en-US></p><p id=p3 lang=english></p>", "[lang|=en]",
       "p1 p2"},
      {"<p id=p1 title='a b c'></p><p id=p2 title='ab c'></p>", "[title~=b]", "p1"},
      {"<p id=p1 title=abc></p>", "[title^=''], [title*='']", ""},
      {"<p id=p1 title=abc></p><p id=p2 title=xbc></p>", "[title^=a]", "p1"},
      {"<p id=p1 title=abc></p><p id=p2 title=xbd></p>", "[title$=bc]", "p1"},
      {"<p id=p1 title=abc></p><p id=p2 title=xyz></p>", "[title*=b]", "p1"},
      {"<p id=p1 title=ABC></p><p id=p2 title=abc></p>", "[title=abc i]", "p1 p2"},
      {"<p id=p1 title=ABC></p><p id=p2 title=abc></p>", "[title=abc]", "p2"},
      {"<p id=p1 title='A b C'></p><p id=p2 title='ab c'></p>", "[title~=c i]", "p1 p2"},
      {"<p id=p1 title='A b C'></p><p id=p2 title='ab c'></p>", "[title~=a i]", "p1"},
      // A quoted run is one word, as in a class list.
      {"<p id=p1 title='a \"b c\" d'></p><p id=p2 title='\"b\" c'></p>", "[title~=c]", "p2"},
      {"<p id=p1 title='a \"b c\" d'></p>", "[title~='\"b c\"']", "p1"},
      {"<p id=p1 title=' \tx\n'></p>", "[title~=x]", "p1"},
      {"<p id=p1 title=' '></p><p id=p2 title=''></p>", "[title~='']", ""},
      {"<p id=p1 title=ABC></p><p id=p2 title=xbc></p>", "[title^=a i]", "p1"},
      {"<p id=p1 title=ABC></p><p id=p2 title=xbd></p>", "[title$=bc i]", "p1"},
      {"<p id=p1 title=xABCx></p><p id=p2 title=AB></p>", "[title*=abc i]", "p1"},
      {"<p id=p1 lang=EN-us></p><p id=p2 lang=ENglish></p>", "[lang|=en i]", "p1"},
      {"<div id=d1> </div><div id=d2><!--c--></div><div id=d3></div>", "div:empty", "d2 d3"},
      {"<p id=p1 class=a></p><p id=p2 class=b></p>", "p:is(.a, .c)", "p1"},
      {"<p id=p1 class=a></p><p id=p2 class=b></p>", "p:where(.b)", "p2"},
      {"<p id=p1 class=a></p><p id=p2 class=b></p>", "p:not(.a)", "p2"},
      {"<fieldset disabled><input id=i1><legend><input id=i2></legend></fieldset>",
       "input:disabled", "i1"},
      {"<fieldset disabled><legend><input id=i2></legend></fieldset>", "input:enabled", "i2"},
      {"<fieldset disabled><fieldset><legend><input id=i3></legend></fieldset></fieldset>",
       "input:disabled", "i3"},
      {"<p id=p class='b a b'></p>", ".a.b", "p"},
      {"<p id=p class=Foo></p>", ".foo", ""},
      // An element styled as a text run does not count as a sibling.
      {"<div><i id=a></i><b style='display:inline-text'></b><i id=b></i></div>", "i:nth-child(2)",
       "b"},
      {"<div><i id=a></i><i id=b></i><b></b><i id=c></i></div>", "i:nth-last-of-type(2)", "b"},
      {"<div><i id=a></i><b id=b></b><i id=c></i></div>", "b:only-of-type, i:only-of-type", "b"},
      // A failure at one candidate may rule out the candidates after it,
      // never one that can still match: each of these needs a later one.
      // The nearest .b's parent is not .a; the next .b's is.
      {"<div class=a><div class=b><div class=b><i id=c></i></div></div></div>", ".a > .b i", "c"},
      // The nearest .b has no .a before it; the outer one has.
      {"<div><b class=a></b><div class=b><div class=b><i id=c></i></div></div></div>", ".a ~ .b i",
       "c"},
      // The first <i> has no sibling before it; the second has <em>.
      {"<div><i></i><em></em><i></i><s id=s></s></div>", "em + i ~ s", "s"},
      {"<div><i></i><em></em><i></i><s id=s></s></div>", "span > em + i ~ s", ""},
      {"<span><i></i><em></em><i></i><s id=s></s></span>", "span > em + i ~ s", "s"},
      {"<div class=x><em></em><i></i></div><div><em></em><i><s id=s></s></i></div>", ".x em + i s",
       ""},
      {"<div class=x><div><em></em><i><s id=s></s></i></div></div>", ".x em + i s", "s"},
      {"<div class=y><p><b id=b></b></p></div>", ":is(:is(.y p) b)", "b"},
      {"<div class=y><p><b id=b></b></p></div>", ":not(:is(.z p) b)", "b"},
  };
  for (const MatchCase& Case : Cases) {
    Load(std::string("<!DOCTYPE html><body>") + Case.Body);
    EXPECT_EQ(MatchingIds(*Doc, Case.Selector), Case.Ids) << Case.Selector << " in " << Case.Body;
  }
}

// Selectors that fail only at their far end, against long chains of
// candidates: each used to try every ancestor or sibling again with the whole
// rest of the selector (minutes for these pages).
TEST_F(DocumentTest, FailingLongSelectorChainsAreAnsweredOnce) {
  std::string Nest;
  for (int I = 0; I < 40; ++I) Nest += "<div>";
  Nest += "<p id=p>x</p>";
  const std::string Descendants = "section div div div div div div div div p";
  Load("<!DOCTYPE html><body>" + Nest);
  EXPECT_EQ(MatchingIds(*Doc, Descendants), "");
  EXPECT_EQ(MatchingIds(*Doc, ":is(:is(:is(:is(section div) div) div) div) div p"), "");
  Load("<!DOCTYPE html><body><section>" + Nest);
  EXPECT_EQ(MatchingIds(*Doc, Descendants), "p");

  std::string Siblings = "<div>";
  for (int I = 0; I < 40; ++I) Siblings += "<p></p>";
  Siblings += "<span id=s></span></div>";
  const std::string Chain = "h1 ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ span";
  Load("<!DOCTYPE html><body>" + Siblings);
  EXPECT_EQ(MatchingIds(*Doc, Chain), "");
  Load("<!DOCTYPE html><body><div><h1></h1>" + Siblings.substr(5));
  EXPECT_EQ(MatchingIds(*Doc, Chain), "s");
}

// A long attribute against many [attr~=word] rules, plain and with the i
// flag: each rule and element used to split (and lower-case) the whole
// value again, seconds for this page.
TEST_F(DocumentTest, WordMatchesOfALongAttributeScanItInPlace) {
  std::string Words;
  for (int I = 0; I < 100000; ++I) Words += (I % 2 ? " W" : " w") + std::to_string(I);
  std::string Css;
  for (int I = 0; I < 40; ++I) Css += "[title~=w" + std::to_string(I) + "x] { color: red }";
  for (int I = 0; I < 40; ++I) Css += "[title~=w" + std::to_string(I) + "x i] { color: red }";
  Css += "[title~=w99998] { width: 7px } [title~=w99999 i] { height: 9px }";
  Css += "[title~=w99999] { width: 1px } [title~=w100000 i] { height: 1px }";
  Load("<!DOCTYPE html><style>" + Css + "</style><body><p id=p title='" + Words + "'>x</p>");
  EXPECT_EQ(CssOf("p").Width().Value(), 7);
  EXPECT_EQ(CssOf("p").Height().Value(), 9);
  EXPECT_EQ(MatchingIds(*Doc, "[title~=w7x]"), "");
  EXPECT_EQ(MatchingIds(*Doc, "[title~=w50000]"), "p");
}

// Positions among siblings are computed once per parent, and computed again
// after what they count changes.
TEST_F(DocumentTest, SiblingPositionsFollowChanges) {
  Load(std::string("<!DOCTYPE html><body>") + kList);
  EXPECT_EQ(MatchingIds(*Doc, "li:nth-child(1 of .x)"), "a");
  EXPECT_EQ(MatchingIds(*Doc, "li:nth-last-child(2)"), "d");
  ById("a").SetAttr("class", "y");
  EXPECT_EQ(MatchingIds(*Doc, "li:nth-child(1 of .x)"), "c");
  TMarroHtmlTag& List = ById("e").GetParent() ? dynamic_cast<TMarroHtmlTag&>(*ById("e").GetParent())
                                              : ById("e");
  List.RemoveChild(&ById("e"));
  EXPECT_EQ(MatchingIds(*Doc, "li:nth-last-child(2)"), "c");
}

TEST_F(DocumentTest, LangMatchesTheRootLanguage) {
  struct {
    const char* Html;
    const char* Lang;
    bool Matches;
  } const Cases[] = {
      {"<html lang=en-US><p>x", "en", true}, {"<html lang=EN><p>x", "en", true},
      {"<html lang=en><p>x", "en", true},    {"<html lang=eng><p>x", "en", false},
      {"<html lang=''><p>x", "", false},     {"<html><p lang=en>x", "en", false},
  };
  for (const auto& Case : Cases) {
    Load(Case.Html);
    EXPECT_EQ(Doc->MatchLang(Case.Lang), Case.Matches)
        << Case.Html << " :lang(" << Case.Lang << ")";
  }
  Load("<html lang=de-CH><body><p id=p>x");
  EXPECT_EQ(MatchingIds(*Doc, "p:lang(de)"), "p");
  EXPECT_EQ(MatchingIds(*Doc, "p:lang(fr)"), "");
}

TEST_F(DocumentTest, QuirksModeFoldsClassAndIdCase) {
  Load("<p id=Main class=Foo>x</p>");  // no doctype: quirks
  ASSERT_EQ(Doc->QuirksMode, 1);
  EXPECT_EQ(ById("MAIN").GetClassNames(), std::vector<std::string>{"foo"});
  EXPECT_EQ(MatchingIds(*Doc, ".FOO"), "Main");
  Load("<!DOCTYPE html><p id=Main class=Foo>x</p>");
  EXPECT_EQ(ById("Main").GetClassNames(), std::vector<std::string>{"Foo"});
  EXPECT_EQ(MatchingIds(*Doc, ".foo"), "");
}

}  // namespace
}  // namespace marro
