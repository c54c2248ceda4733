#include "marro/css/stylesheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/tests/media_screen.h"
#include "marro/css/tests/selector_text.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;
using csstest::Screen;
using csstest::SelectorText;
using csstest::SpecificityText;

std::string Texts(const TMarroCssSelectorRefs* List) {
  if (!List) return "none";
  std::string Out;
  for (const TMarroCssSelector* S : *List) Out += SelectorText(*S) + ";";
  return Out;
}

std::vector<std::string> SelectorTexts(const TMarroStylesheet& Sheet) {
  std::vector<std::string> Out;
  for (const auto& S : Sheet.Selectors) Out.push_back(SelectorText(*S));
  return Out;
}

// ---------------------------------------------------------------------------
// Style rules and order numbers

TEST(Stylesheet, SelectorListsShareOneStyle) {
  TMarroStylesheet Sheet;
  Sheet.Parse("a, b { color: red } a, !b { color: blue } c{}", "", 0);
  ASSERT_EQ(SelectorTexts(Sheet), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Sheet.RuleStyles.size(), 2u);  // the invalid rule has none
  EXPECT_EQ(Sheet.Selectors[0]->Style, Sheet.Selectors[1]->Style);
  EXPECT_EQ(Sheet.Selectors[0]->Order, 0);
  EXPECT_EQ(Sheet.Selectors[1]->Order, 1);
  EXPECT_EQ(Sheet.Selectors[2]->Order, 2);
  EXPECT_EQ(Sheet.Selectors[0]->Style->GetProperty(msid_color).Kind, pvkColor);
  EXPECT_TRUE(Sheet.Selectors[2]->Style->Values.empty());

  Sheet.Parse("d, e {}", "", 0);
  ASSERT_EQ(Sheet.Selectors.size(), 5u);
  EXPECT_EQ(Sheet.Selectors[3]->Order, 3);
  EXPECT_EQ(Sheet.Selectors[4]->Order, 4);
}

// Rule styles live in blocks: those made before later rules and texts
// filled more blocks must stay where their selectors point.
TEST(Stylesheet, RuleStylesStayWhereTheirSelectorsPointAsTheSheetGrows) {
  TMarroStylesheet Sheet;
  std::string Text;
  for (int I = 0; I < 150; ++I) Text += "a { top: " + std::to_string(I) + "px }\n";
  Sheet.Parse(Text, "", 0);
  Sheet.Parse(Text, "", 0);
  ASSERT_EQ(Sheet.RuleStyles.size(), 300u);
  ASSERT_EQ(Sheet.Selectors.size(), 300u);
  for (size_t I = 0; I < 300; ++I) {
    ASSERT_EQ(Sheet.Selectors[I]->Style, &Sheet.RuleStyles[I]);
    EXPECT_EQ(csstest::DescribeStyle(*Sheet.Selectors[I]->Style),
              "top: length " + std::to_string(I % 150) + "px");
  }
}

// A sheet's selectors sit in its arena: they come with their specificity,
// a rule dropped for an invalid selector leaves no selector of it behind
// (nested lists included), and the sheet frees them all when it goes.
TEST(Stylesheet, SelectorsKeptInTheSheetCarryTheirSpecificity) {
  TMarroStylesheet Sheet;
  Sheet.Parse(
      ":is(#a, .b:hover) > p:not(.c)::before, li:nth-child(2n+1 of .d) {}\n"
      ":is(.e) f, :where(g) h, i:unknown { color: red }\n"
      "j:not(:is(#k, .l)) {}",
      "", 0);
  ASSERT_EQ(SelectorTexts(Sheet),
            (std::vector<std::string>{":is(#a, .b:hover) > p:not(.c)::before",
                                      "li:nth-child(2n+1 of .d)", "j:not(:is(#k, .l))"}));
  EXPECT_EQ(SpecificityText(Sheet.Selectors[0]->Specificity), "(0,1,1,2)");
  EXPECT_EQ(SpecificityText(Sheet.Selectors[0]->Left->Specificity), "(0,1,0,0)");
  EXPECT_EQ(SpecificityText(Sheet.Selectors[1]->Specificity), "(0,0,2,1)");
  EXPECT_EQ(SpecificityText(Sheet.Selectors[2]->Specificity), "(0,1,0,1)");
  EXPECT_TRUE(Sheet.Selectors[0]->StateDependent);  // through its nested list
  EXPECT_FALSE(Sheet.Selectors[1]->StateDependent);
  EXPECT_EQ(Sheet.RuleStyles.size(), 2u);
  EXPECT_EQ(Sheet.Selectors[2]->Order, 2);
  Sheet.SortAndIndex();
  EXPECT_EQ(SelectorText(*Sheet.Selectors[0]), "li:nth-child(2n+1 of .d)");
}

TEST(Stylesheet, QuirksModeReachesTheSelectors) {
  TMarroStylesheet Sheet;
  Sheet.Parse(".Foo {}", "", 1);
  Sheet.Parse(".Foo {}", "", 0);
  ASSERT_EQ(Sheet.Selectors.size(), 2u);
  EXPECT_EQ(SelectorText(*Sheet.Selectors[0]), ".foo");
  EXPECT_EQ(SelectorText(*Sheet.Selectors[1]), ".Foo");
}

TEST(Stylesheet, BaseUrlReachesTheDeclarations) {
  TMarroStylesheet Sheet;
  Sheet.Parse("p { --img: url(a.png) }", "http://x/s.css", 0);
  ASSERT_EQ(Sheet.Selectors.size(), 1u);
  const TMarroPropertyValue& V = Sheet.Selectors[0]->Style->GetProperty(InternStringId("--img"));
  EXPECT_EQ(V.Kind, pvkTokens);
  EXPECT_EQ(V.Text(), "http://x/s.css");
}

// ---------------------------------------------------------------------------
// At-rules

TEST(Stylesheet, AtRulesThatContributeNothingOrTheirRules) {
  const struct {
    const char* Text;
    const char* Selectors;
  } kCases[] = {
      {"@charset \"utf-8\"; a {}", "a;"},
      {"@import url(x.css); @import 'y.css' screen; a {}", "a;"},
      {"@IMPORT url(x.css) { b {} } a {}", "a;"},
      {"@layer base { a {} @layer inner { b {} } } c {}", "a;b;c;"},
      {"@layer a, b; c {}", "c;"},
      {"@page { margin: 1cm } @page :first { b {} } a {}", "a;"},
      {"@keyframes spin { from { color: red } to { color: blue } } a {}", "a;"},
      {"@font-face { font-family: x; src: url(x.ttf) } a {}", "a;"},
      {"@unknown foo { b {} } a {}", "a;"},
      {"@media screen { a {} } @media print { b {} }", "a;b;"},
      {"@supports (display: flex) { a {} } @supports (display: nope) { b {} }", "a;"},
      {"@media screen { @supports (color: red) { @layer { a {} } } }", "a;"},
      {"@media;  a {}", "a;"},
  };
  for (const auto& C : kCases) {
    TMarroStylesheet Sheet;
    Sheet.Parse(C.Text, "", 0);
    std::string Out;
    for (const auto& S : Sheet.Selectors) Out += SelectorText(*S) + ";";
    EXPECT_EQ(Out, C.Selectors) << C.Text;
  }
}

// Every selector with its media lists and declared style, then the font faces.
std::string DescribeSheet(const TMarroStylesheet& Sheet, const TMarroFontFaceRegistry& Fonts) {
  std::string Out;
  for (const auto& S : Sheet.Selectors) {
    Out += SelectorText(*S) + " @" + std::to_string(S->Media ? S->Media->Lists.size() : 0) + " {" +
           csstest::DescribeStyle(*S->Style) + "}\n";
  }
  Out += std::to_string(Sheet.MediaQueryLists.size()) + " media lists";
  for (const auto& Face : Fonts.Entries) Out += "; font " + Face->Family;
  return Out;
}

std::string Nested(const std::string& Open, const std::string& Inner, const std::string& Close,
                   int Times) {
  std::string Text;
  for (int I = 0; I < Times; ++I) Text += Open;
  Text += Inner;
  for (int I = 0; I < Times; ++I) Text += Close;
  return Text;
}

// A sheet reads the common selectors straight from its views and leaves
// the others to the general parser: both must understand a list alike.
TEST(Stylesheet, SelectorsReadFromViewsAreWhatTheGeneralParserReads) {
  const char* const kLists[] = {
      "a",
      "*",
      "div.card",
      "#main",
      "#Main.Item",
      "A.B#C",
      ".a.b.c",
      "a > b + c ~ d",
      "a   b",
      " a , b ",
      "a\n>\tb",
      "a:hover",
      "a:HOVER:focus-visible",
      "a:first-child.b",
      "a::before",
      "a:before",
      "a::after:hover",
      "a:hover::before",
      "p::before::after",
      "P::BEFORE",
      ".a::before.b",
      "input[type=\"text\"]",
      "a[href^='http']",
      "[data-toggle]",
      "[aria-hidden=true]",
      "[lang|=en]",
      "[x=\"Y\" i]",
      "[x=y s]",
      "[TYPE=Text]",
      "[ x ~= y ]",
      "[ns|x]",
      "[*|x]",
      "[|x]",
      "[x=]",
      "a[x]b",
      "[x=y z]",
      "a [x] b",
      "#1a",
      "a >",
      "> a",
      "a,,b",
      "a,",
      ",a",
      "a, :not(.b)",
      "a:nth-child(2n+1), b",
      ".a:not(.b) .c",
      "*|a",
      "a|b",
      "a:unknown",
      "a::marker",
      "a:hover(x)",
      ":not(a, b)",
      "a:nth-child(2n+1 of .x)",
      ":is(a, b) > c",
      ":where(.a)",
      "p:lang(en)",
      "a:not()",
      "a:nth-child(odd):hover",
      "a:NOT(.b)",
      "a::before:not(.x)",
      "a:not(::before)",
      "a:nth-child(x)",
      "a: not(.b)",
      "a::slotted(b)",
      "\\41 bc",
      ".\\31 23",
      "#\\31 a",
      "a!",
      "a b!",
      "a (b)",
      "",
  };
  for (const char* List : kLists) {
    for (const uint8_t Quirks : {uint8_t{0}, uint8_t{1}}) {
      TMarroStylesheet Sheet;
      Sheet.Parse(std::string(List) + " {}", "", Quirks);
      const TMarroCssSelectorList General =
          ParseSelectorList(ParseComponentValues(List, kCssBuildComponentValues), 0, Quirks);
      const auto Describe = [](const TMarroCssSelector& S) {
        return SelectorText(S) + " " + SpecificityText(S.Specificity) +
               (S.StateDependent ? " state" : "");
      };
      std::vector<std::string> FromSheet, FromGeneral;
      for (const auto& S : Sheet.Selectors) FromSheet.push_back(Describe(*S));
      for (const auto& S : General) FromGeneral.push_back(Describe(*S));
      EXPECT_EQ(FromSheet, FromGeneral) << List << " quirks " << int(Quirks);
    }
  }
}

// A sheet is read from its token views without building the component
// values it does not keep; what it stores must be what reading the built
// component values stores.
TEST(Stylesheet, ReadingTokenViewsStoresWhatComponentValuesGive) {
  const std::string kTexts[] = {
      "a { color: red !important; margin: 1px ! IMPORTANT; padding: 2px !important 3px }",
      "a{color:red!important;width:!important;height: important}",
      "a { --x: a  b ; --Y: { c; d } ; width: var(--x) ; --e: ; --f:!important }",
      "a { color red; margin: 2px; important; ; ;; padding: 1px }",
      "a { & b { color: red } color: blue; @media screen { x: y } ; margin: 1px; @x y; top: 1px }",
      "a { foo { color: red; } color: blue; [x;] color: green; (y;) top: 2px }",
      "a { color: rgb(1 2 3; margin: 1px } b { color: red }",
      "a { margin: calc(1px + (2px * [3]) ) } b { -WEBKIT-User-Select: none; COLOR: Red }",
      "@media screen { a { color: red } @media (min-width: 10px) { b { margin: 1px } } c {} }",
      "@supports (display: grid) { a { display: grid } } @supports (foo: bar) { b { top: 0 } }",
      "@layer base { a { color: red } } @layer x; @import url(x.css); c { color: blue }",
      "@unknown foo { a { color: red } } @charset \"utf-8\"; b { color: blue }",
      "<!-- a { color: red } --> b { color: blue } <!-- c { top: 0 }",
      "a, b:hover > c, d[x=\"y\"] { color: red } e f { color: blue",
      "a { color: red } junk ; ( ) x { top: 0 } trailing",
      "@media screen { a { color: red }",
      "a { content: \"x\\41\"; font-family: 'A B', \\66oo, bar; background: url( a.png ) }",
      "a {\r\n color: red\f; top:\0 1px }\r",
      "@font-face { font-family: One; src: url(one.woff2) } @media print { @font-face "
      "{ font-family: Two; src: url(two.ttf) } }",
      "a { grid-template-columns: repeat(2, 10px) [name] 1fr; transform: rotate(1deg) }",
      Nested("@media screen {", "a { width: calc(1px + 2px) }", "}", 300),
      Nested("@media screen {", "a { width: calc(1px + 2px) }", "}", 255),
      Nested("@media screen {", "a { width: var(--w, " + Nested("(", "1", ")", 200) + ") }", "}",
             100),
      Nested("@supports (display: block) {", "a { top: 1px }", "}", 130),
      "a { width: " + Nested("calc(", "1px", ")", 300) + "; top: 1px }",
      "a { width: " + Nested("(", "1px", ")", 300) + "; top: 1px }",
      Nested("a { & b {", "color: red", "}}", 200),
      // Where one rule ends and the next begins.
      "} a { color: red } ) ] b { top: 0 }",
      "a; b { color: red } c { top: 1px }",
      "@import url(x.css) (a;b) screen; a { color: red } @x { ; } ; b { top: 0 }",
      "@media screen ; a { color: red } @media print { b { top: 0 } ; c { color: blue } } d {}",
      "a [ { ] } b { color: red } c { top: 1px }",
      "a ( } { ) { color: red } b /* } */ { top: 0 }",
      "a { x: \7d; y: '}' } b { color: url(}) }",
  };
  for (const std::string& Text : kTexts) {
    for (const bool TopLevel : {true, false}) {
      TMarroFontFaceRegistry ViewFonts, ListFonts;
      TMarroStylesheet FromViews, FromList;
      FromViews.FontFaceTarget = &ViewFonts;
      FromList.FontFaceTarget = &ListFonts;
      FromViews.Parse(Text, "http://host/", 0, nullptr, TopLevel);
      FromList.AddRules(TokenizeCss(Text), "http://host/", 0, nullptr, TopLevel);
      EXPECT_EQ(DescribeSheet(FromViews, ViewFonts), DescribeSheet(FromList, ListFonts))
          << Text << (TopLevel ? "" : " (not top level)");
    }
  }
}

// A std::string that needs no preprocessing is tokenized where it lies, with
// only its terminating zero byte after it: a text that stops inside any
// token must read as its copy does, and never past that byte (each text is
// longer than the string's inline buffer, so AddressSanitizer guards the
// byte after the zero).
TEST(Stylesheet, TextReadInPlaceReadsAsItsCopy) {
  const std::string kPrefix = "a { color: red } b { margin: 1px 2px } c { top: ";
  const char* kTails[] = {
      "",    "1",        "1.",   "1.5",   "1e",    "1e+",    "1e-5",   "-",    "+",
      ".",   "-1",       "--",   "-x",    "-\\",   "5px",    "5%",     "#",    "#a",
      "#\\", "@",        "@m",   "\\",    "\\41",  "'",      "'ab",    "'a\\", "\"",
      "u",   "url",      "url(", "url( ", "url(a", "url(a ", "url(\\", "<",    "<!",
      "<!-", "<!--",     "-->",  "--",    "/",     "/*",     "/* x *", "*",    "f(",
      "f(1", "calc(1px", "é",    "\xC3",  "a\xC3", " ",      "\n",     "{",    "[",
  };
  for (const char* Tail : kTails) {
    const std::string Text = kPrefix + Tail;
    TMarroStylesheet InPlace, Copied;
    InPlace.Parse(Text, "http://host/", 0);
    Copied.Parse(std::string_view(Text), "http://host/", 0);
    TMarroFontFaceRegistry NoFonts;
    EXPECT_EQ(DescribeSheet(InPlace, NoFonts), DescribeSheet(Copied, NoFonts)) << Text;
  }
}

TEST(Stylesheet, FontFaceRulesOnlyWithATarget) {
  const char* kText =
      "@font-face { font-family: Body; src: url(body.woff2) format('woff2') }"
      "@font-face { font-family: NoSource }"
      "@media screen { @font-face { font-family: Inner; src: url(i.ttf) } }";
  TMarroStylesheet Master;
  Master.Parse(kText, "", 0);  // no target: master and user sheets
  TMarroFontFaceRegistry Registry;
  TMarroStylesheet Author;
  Author.FontFaceTarget = &Registry;
  Author.Parse(kText, "http://host/css/site.css", 0);
  ASSERT_EQ(Registry.Entries.size(), 2u);
  EXPECT_EQ(Registry.Entries[0]->Family, "Body");
  EXPECT_EQ(Registry.Entries[0]->BaseUrl, "http://host/css/site.css");
  EXPECT_EQ(Registry.Entries[1]->Family, "Inner");
}

TEST(Stylesheet, NestedMediaRulesCombineTheirLists) {
  TMarroStylesheet Sheet;
  Sheet.Parse(
      "@media (min-width: 500px) { a {} @media (max-width: 900px) { b {} } }"
      "@media (min-width: 700px) { c {} }",
      "", 0);
  ASSERT_EQ(SelectorTexts(Sheet), (std::vector<std::string>{"a", "b", "c"}));
  const TMarroCssSelector& A = *Sheet.Selectors[0];
  const TMarroCssSelector& B = *Sheet.Selectors[1];
  ASSERT_TRUE(A.Media && B.Media);
  ASSERT_EQ(A.Media->Lists.size(), 1u);
  ASSERT_EQ(B.Media->Lists.size(), 2u);
  EXPECT_EQ(B.Media->Lists[0], A.Media->Lists[0]);  // the outer rule's list, then its own
  EXPECT_EQ(Sheet.MediaLists.size(), 3u);
  EXPECT_EQ(Sheet.MediaQueryLists.size(), 3u);

  const struct {
    float Width;
    bool A, B, C;
  } kWidths[] = {{400, false, false, false},
                 {600, true, true, false},
                 {800, true, true, true},
                 {1000, true, false, true}};
  for (const auto& W : kWidths) {
    Sheet.UpdateMedia(Screen(W.Width));
    EXPECT_EQ(A.Media->IsMatching(), W.A) << W.Width;
    EXPECT_EQ(B.Media->IsMatching(), W.B) << W.Width;
    EXPECT_EQ(Sheet.Selectors[2]->Media->IsMatching(), W.C) << W.Width;
  }
}

TEST(Stylesheet, AMediaQueryMetAgainIsARuleOwnCopyReadAtItsDepth) {
  // 200 parentheses fit below the nesting limit at the top, not 60 blocks
  // down, where the innermost feature is lost and the query never holds.
  const std::string Deep = Nested("(", "min-width: 500px", ")", 200);
  TMarroStylesheet Sheet;
  Sheet.Parse(
      "@media (min-width: 500px), print { a {} } @media (min-width: 500px), print { b {} }"
      "@media " +
          Deep + " { c {} } " + Nested("@media screen {", "@media " + Deep + " { d {} }", "}", 60),
      "", 0);
  ASSERT_EQ(SelectorTexts(Sheet), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Sheet.MediaQueryLists.size(), 64u);
  const TMarroMediaQueryList& A = *Sheet.Selectors[0]->Media->Lists.back();
  const TMarroMediaQueryList& B = *Sheet.Selectors[1]->Media->Lists.back();
  const TMarroMediaQueryList& C = *Sheet.Selectors[2]->Media->Lists.back();
  const TMarroMediaQueryList& D = *Sheet.Selectors[3]->Media->Lists.back();
  EXPECT_NE(&A, &B);
  TMarroMediaValues Print = Screen(400);
  Print.MediaType = kMediaTypePrint;
  for (const TMarroMediaValues& Values : {Screen(400), Screen(600), Print}) {
    const bool Holds = Values.MediaType == kMediaTypePrint || Values.Width >= 500;
    EXPECT_EQ(A.Evaluate(Values), Holds) << Values.Width;
    EXPECT_EQ(B.Evaluate(Values), Holds) << Values.Width;
  }
  EXPECT_TRUE(C.Evaluate(Screen(600)));
  EXPECT_FALSE(D.Evaluate(Screen(600)));
}

TEST(Stylesheet, MediaOfTheWholeText) {
  TMarroStylesheet Sheet;
  auto Media = std::make_unique<TMarroMediaQueryListList>();
  Media->Add(ParseMediaQueryList("print"));
  const TMarroMediaQueryListList* Given = Media.get();
  Sheet.Parse("a {} @media (min-width: 500px) { b {} }", "", 0, std::move(Media));
  Sheet.Parse("c {}", "", 0);
  ASSERT_EQ(SelectorTexts(Sheet), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Sheet.Selectors[0]->Media, Given);
  ASSERT_TRUE(Sheet.Selectors[1]->Media);
  ASSERT_EQ(Sheet.Selectors[1]->Media->Lists.size(), 2u);
  EXPECT_EQ(Sheet.Selectors[1]->Media->Lists[0], Given->Lists[0]);
  EXPECT_EQ(Sheet.Selectors[2]->Media, nullptr);
  // The sheet owns the given object and its lists now.
  EXPECT_EQ(Sheet.MediaLists[0].get(), Given);
  EXPECT_EQ(Sheet.MediaQueryLists[0].get(), Given->Lists[0]);

  TMarroMediaValues Print = Screen(800);
  Print.MediaType = kMediaTypePrint;
  Sheet.UpdateMedia(Screen(800));
  EXPECT_FALSE(Sheet.Selectors[0]->Media->IsMatching());
  EXPECT_FALSE(Sheet.Selectors[1]->Media->IsMatching());
  Sheet.UpdateMedia(Print);
  EXPECT_TRUE(Sheet.Selectors[0]->Media->IsMatching());
  EXPECT_TRUE(Sheet.Selectors[1]->Media->IsMatching());
}

TEST(Stylesheet, MediaChanged) {
  TMarroStylesheet Sheet;
  Sheet.Parse("@media (min-width: 600px) { a {} } @media screen { b {} }", "", 0);
  EXPECT_TRUE(Sheet.MediaChanged(Screen(500), Screen(700)));
  EXPECT_TRUE(Sheet.MediaChanged(Screen(700), Screen(500)));
  EXPECT_FALSE(Sheet.MediaChanged(Screen(700), Screen(900)));
  EXPECT_FALSE(Sheet.MediaChanged(Screen(700, 100), Screen(700, 2000)));
  // Nothing is changed by asking.
  EXPECT_FALSE(Sheet.Selectors[0]->Media->IsMatching());
}

// ---------------------------------------------------------------------------
// Supports conditions

bool Supports(const std::string& Condition) {
  TMarroStylesheet Sheet;
  Sheet.Parse("@supports " + Condition + " { a {} }", "", 0);
  return !Sheet.Selectors.empty();
}

TEST(StylesheetSupports, Conditions) {
  const struct {
    const char* Condition;
    bool Holds;
  } kCases[] = {
      {"(display: flex)", true},
      {"(display: no-such-value)", false},
      {"(no-such-property: 1)", false},
      {"not (display: flex)", false},
      {"not (display: nope)", true},
      {"(display: flex) and (color: red)", true},
      {"(display: flex) and (color: nope)", false},
      {"(display: nope) or (color: red)", true},
      {"(display: flex) and (color: red) and (width: 1px)", true},
      {"(a: b) and (display: flex) or (color: red)", false},  // mixed operators
      {"((display: flex) and (color: red)) or (a: b)", true},
      {"selector(a > b)", true},
      {"selector(::marker)", false},
      {"SELECTOR(p::before)", true},
      {"((display: flex))", true},
      {"(DISPLAY: FLEX)", true},
      {"( display : flex )", true},
      {"(display: flex !important)", true},
      {"(display: flex) (color: red)", false},
      {"(display: flex) and", false},
      {"not (display: flex) and (color: red)", false},
      {"not", false},
      {"()", false},
      {"( )", false},
      {"(display)", false},
      {"(display:)", false},
      {"display: flex", false},
      {"[display: flex]", false},
      {"foo(display: flex)", false},
      {"", false},
      {"(--custom: anything [at] all)", true},
      {"(--x:)", true},
      // Properties the table reads besides the plain CSS names.
      {"(aspect-ratio: 16 / 9)", true},
      {"(aspect-ratio: 1)", true},
      {"(aspect-ratio: nope)", false},
      {"(-webkit-user-select: none)", true},
      {"(-moz-user-select: none)", true},
      {"(-ms-user-select: text)", true},
      {"(-webkit-user-select: nope)", false},
      // An unknown name stores an inherit marker under its interned id; it is
      // still not a property.
      {"(no-such-property: inherit)", false},
      {"(color: inherit)", true},
      {"(word-wrap: break-word)", true},
  };
  for (const auto& C : kCases) EXPECT_EQ(Supports(C.Condition), C.Holds) << C.Condition;
}

TEST(StylesheetSupports, AConditionMetAgainHoldsAsItDidAtItsOwnDepth) {
  // 200 parentheses fit below the nesting limit at the top, not 60 blocks down.
  const std::string Deep = Nested("(", "display: flex", ")", 200);
  TMarroStylesheet Sheet;
  Sheet.Parse(
      "@supports (display: nope) { x {} } @supports (display: grid) { a {} } "
      "@supports (display: nope) { y {} } @supports (display: grid) { b {} } "
      "@supports " +
          Deep + " { c {} } " +
          Nested("@supports (display: grid) {", "@supports " + Deep + " { d {} } e {}", "}", 60),
      "", 0);
  EXPECT_EQ(SelectorTexts(Sheet), (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST(StylesheetSupports, NestingDepth) {
  const auto Nested = [](int Levels) {
    std::string S;
    for (int I = 0; I < Levels; ++I) S += "(";
    S += "display: flex";
    for (int I = 0; I < Levels; ++I) S += ")";
    return S;
  };
  EXPECT_TRUE(Supports(Nested(256)));
  EXPECT_FALSE(Supports(Nested(257)));  // the parser empties the 257th level

  // The depth limit itself, on component values built by hand.
  TMarroCssTokenList Condition;
  Condition.push_back(TMarroCssToken::Create(ctkParenBlock));
  TMarroCssToken* Inner = Condition.back().get();
  for (int I = 0; I < 300; ++I) {
    Inner->Children.push_back(TMarroCssToken::Create(ctkParenBlock));
    Inner = Inner->Children.back().get();
  }
  Inner->Children = ParseComponentValues("display: flex", kCssBuildComponentValues);
  EXPECT_FALSE(EvalSupportsCondition(Condition, 0));
  EXPECT_TRUE(EvalSupportsInParens(Inner, 256));
  EXPECT_FALSE(EvalSupportsInParens(Inner, 257));
}

// ---------------------------------------------------------------------------
// Indexes

TEST(StylesheetIndex, RightmostCompoundDecides) {
  TMarroStylesheet Sheet;
  Sheet.Parse("#x.y {} .y p {} * {} :hover {} p.c#i {} .a.b {} div {} [title] {} div .a {}", "", 0);
  EXPECT_EQ(Sheet.GetSelectorsById(InternStringId("x")), nullptr);  // not built yet
  Sheet.SortAndIndex();
  EXPECT_EQ(Texts(Sheet.GetSelectorsById(InternStringId("x"))), "#x.y;");
  EXPECT_EQ(Texts(Sheet.GetSelectorsById(InternStringId("i"))), "p.c#i;");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByClass(InternStringId("y"))), "none");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByClass(InternStringId("c"))), "none");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByClass(InternStringId("a"))), "div .a;.a.b;");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByClass(InternStringId("b"))), "none");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_p)), ".y p;");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_div)), "div;");
  EXPECT_EQ(Texts(Sheet.GetUniversalSelectors()), "*;:hover;[title];");

  Sheet.ClearIndex();
  EXPECT_FALSE(Sheet.Indexed);
  EXPECT_EQ(Sheet.GetUniversalSelectors(), nullptr);
  EXPECT_EQ(Sheet.GetSelectorsByTag(msid_div), nullptr);
}

}  // namespace
