/*
 * Feeds selector text through the tokenizer and ParseSelectorList, then checks the resulting
 * object model, mostly by printing it back with the csstest helpers and comparing strings. A
 * selector is a chain: Right holds the last compound and Left the rest, linked by Combinator, so
 * the tests walk from the matching element outwards. The Parse helper also runs CalcSpecificity on
 * its results; tests that need to control token lifetime, nesting depth or that extra step call
 * ParseSelectorList themselves. Sorting, specificity arithmetic and An+B parsing are checked at
 * the end or next to the tests that depend on them.
 */
#include "marro/css/css_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/css_parser.h"
#include "marro/css/tests/selector_text.h"

namespace {

using namespace marro;
using csstest::SelectorListText;
using csstest::SelectorText;
using csstest::SpecificityText;

// The tokens are local and gone when the list is returned, so the tests that use this helper also
// rely on selectors keeping their own text. Invalid text comes back as an empty list. Quirks is 0
// for none, 1 for quirks mode and 2 for limited quirks.
TMarroCssSelectorList Parse(const std::string& Text, uint32_t Flags = 0, uint8_t Quirks = 0) {
  const TMarroCssTokenList Tokens = ParseComponentValues(Text, kCssBuildComponentValues);
  TMarroCssSelectorList List = ParseSelectorList(Tokens, Flags, Quirks);
  for (auto& Selector : List) Selector->CalcSpecificity();
  return List;
}

// The one selector of Text, or a failure.
std::unique_ptr<TMarroCssSelector> ParseOne(const std::string& Text) {
  TMarroCssSelectorList List = Parse(Text);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // The function therefore goes on after a failure: an empty list gives null, which callers check
  // before use, and a longer list gives its first selector.
  EXPECT_EQ(List.size(), 1u) << Text;
  return List.empty() ? nullptr : std::move(List[0]);
}

// Text that doesn't parse gives "invalid", which can't equal an expected "(...)" string, so a
// rejected case shows up as a mismatch and not as a null dereference.
std::string Spec(const std::string& Text) {
  const auto Selector = ParseOne(Text);
  return Selector ? SpecificityText(Selector->Specificity) : "invalid";
}

// ---------------------------------------------------------------------------
// Specificity

TEST(CssSelectorSpecificity, SelectorsLevel4Examples) {
  // The worked examples of the specificity section of Selectors Level 4,
  // with the extra leading counter of ours (always 0).
  const struct {
    const char* Selector;
    // After the leading counter come ids, then classes, attributes and pseudo-classes, then types
    // and pseudo-elements. "UL OL LI.red" has one class and three types, hence (0,0,1,3).
    const char* Specificity;
  } kCases[] = {
      {"*", "(0,0,0,0)"},
      {"LI", "(0,0,0,1)"},
      {"UL LI", "(0,0,0,2)"},
      {"UL OL+LI", "(0,0,0,3)"},
      {"H1 + *[REL=up]", "(0,0,1,1)"},
      {"UL OL LI.red", "(0,0,1,3)"},
      {"LI.red.level", "(0,0,2,1)"},
      {"#x34y", "(0,1,0,0)"},
      {"#s12:not(FOO)", "(0,1,0,1)"},
      {".foo :is(.bar, #baz)", "(0,1,1,0)"},
      {":is(em, #foo)", "(0,1,0,0)"},
      {".qux:where(em, #foo#bar#baz)", "(0,0,1,0)"},
      {":nth-child(even of li, .item)", "(0,0,2,0)"},
      {":not(em, strong#foo)", "(0,1,0,1)"},
  };
  for (const auto& C : kCases) EXPECT_EQ(Spec(C.Selector), C.Specificity) << C.Selector;
}

// :is() and :not() count as their most specific argument and add nothing themselves, while
// :where() counts as zero. :nth-child() adds its own pseudo-class to its list's maximum, so
// ":nth-child(2n+1 of .a)" gives 1 + 1 = 2 in the third counter. Combinators add nothing, and the
// row with 23 types shows that a counter runs past 9 without carrying into the next.
TEST(CssSelectorSpecificity, PseudoElementsNestingAndCombinators) {
  const struct {
    const char* Selector;
    const char* Specificity;
  } kCases[] = {
      {"div.a#b:hover", "(0,1,2,1)"},
      {"p::before", "(0,0,0,2)"},
      {"::before", "(0,0,0,1)"},
      {":before", "(0,0,0,1)"},
      {":is(.a, #b)", "(0,1,0,0)"},
      {":where(#b)", "(0,0,0,0)"},
      {":not(.a.b)", "(0,0,2,0)"},
      {":nth-child(2n+1 of .a)", "(0,0,2,0)"},
      {":nth-child(odd)", "(0,0,1,0)"},
      {":nth-last-of-type(3)", "(0,0,1,0)"},
      {":is()", "(0,0,0,0)"},
      {"[lang|=en]", "(0,0,1,0)"},
      {":lang(en)", "(0,0,1,0)"},
      {"a:is(:is(:is(#deep)))", "(0,1,0,1)"},
      {"ul > li + li ~ li .x", "(0,0,1,4)"},
      {"#a b b b b b b b b b b b b b b b b b b b b b b b > .c", "(0,1,1,23)"},
  };
  for (const auto& C : kCases) EXPECT_EQ(Spec(C.Selector), C.Specificity) << C.Selector;
}

// StateDependent is set when a pseudo-class such as :hover, :checked, :link or :disabled occurs in
// the selector, including inside a nested list or in a compound other than the last: "a:is(.x,
// :hover) b" is true although b itself has no state. Structural pseudo-classes, :root, :empty and
// :lang() leave it false.
TEST(CssSelectorSpecificity, StateDependence) {
  const struct {
    const char* Selector;
    bool StateDependent;
  } kCases[] = {
      {"div.a#b:hover", true},
      {":first-child", false},
      {"a:is(.x, :hover) b", true},
      {":nth-child(2 of :focus)", true},
      {":not(:checked)", true},
      {":root :empty :lang(en)", false},
      {"a:link", true},
      {":any-link", true},
      {"p:only-of-type + q", false},
      {":where(:active)", true},
      {"li:nth-last-child(2n)", false},
      {"input:disabled", true},
  };
  for (const auto& C : kCases) {
    const auto Selector = ParseOne(C.Selector);
    ASSERT_TRUE(Selector) << C.Selector;
    EXPECT_EQ(Selector->StateDependent, C.StateDependent) << C.Selector;
  }
}

TEST(CssSelectorSpecificity, CompareAndAdd) {
  // Counters compare from the left, so a single id in A outranks the nines of B. The comparisons
  // must come before AddSpecificity, which changes its first argument in place.
  TMarroSpecificity A{0, 1, 0, 0}, B{0, 0, 9, 9};
  EXPECT_GT(CompareSpecificity(A, B), 0);
  EXPECT_LT(CompareSpecificity(B, A), 0);
  EXPECT_EQ(CompareSpecificity(A, A), 0);
  AddSpecificity(A, B);
  EXPECT_EQ(SpecificityText(A), "(0,1,9,9)");
}

// ---------------------------------------------------------------------------
// Object model

TEST(CssSelectorParse, CompoundParts) {
  const auto Selector = ParseOne("div.a#b:hover");
  ASSERT_TRUE(Selector);
  // A single compound has no Left. The type goes into TagId and not into Parts, so "div.a#b:hover"
  // has three parts, kept in source order.
  EXPECT_FALSE(Selector->Left);
  const TMarroCompoundSelector& C = *Selector->Right;
  EXPECT_EQ(C.TagId, msid_div);
  ASSERT_EQ(C.Parts.size(), 3u);
  EXPECT_EQ(C.Parts[0]->Kind, askClass);
  EXPECT_EQ(C.Parts[0]->Value, "a");
  EXPECT_EQ(C.Parts[0]->NameId, InternStringId("a"));
  EXPECT_EQ(C.Parts[1]->Kind, askId);
  EXPECT_EQ(C.Parts[1]->NameId, InternStringId("b"));
  EXPECT_EQ(C.Parts[2]->Kind, askPseudoClass);
  EXPECT_EQ(C.Parts[2]->NameId, msid_hover);
}

TEST(CssSelectorParse, CaseOfTypesClassesAndIds) {
  // Type names fold case in any mode, so DIV and div share an id. The temporary selectors live
  // until the end of the full expression, which is long enough to read the ids through them.
  EXPECT_EQ(ParseOne("DIV")->Right->TagId, ParseOne("div")->Right->TagId);
  EXPECT_NE(ParseOne(".Foo")->Right->Parts[0]->NameId, ParseOne(".foo")->Right->Parts[0]->NameId);
  EXPECT_NE(ParseOne("#Foo")->Right->Parts[0]->NameId, ParseOne("#foo")->Right->Parts[0]->NameId);

  // Quirks mode folds class and id names; limited quirks does not.
  for (const char* Text : {".Foo", "#Foo"}) {
    const auto Quirks = Parse(Text, 0, 1);
    const auto Limited = Parse(Text, 0, 2);
    ASSERT_EQ(Quirks.size(), 1u);
    ASSERT_EQ(Limited.size(), 1u);
    // Value and NameId must fold together: if only one did, printing and id comparison would
    // disagree about the name.
    EXPECT_EQ(Quirks[0]->Right->Parts[0]->Value, "foo") << Text;
    EXPECT_EQ(Quirks[0]->Right->Parts[0]->NameId, InternStringId("foo")) << Text;
    EXPECT_EQ(Limited[0]->Right->Parts[0]->Value, "Foo") << Text;
  }
}

// The text is rebuilt from the parsed fields, so it shows the normal form and not the input. "[
// TYPE = Text ]" prints a lowered value with the i flag because type is matched without case, and
// an explicit s turns that off. ":any-link" and ":focus-visible" print as the pseudo-classes they
// are stored as. The argument of :lang() keeps its spaces.
TEST(CssSelectorParse, RoundTripsThroughTheObjectModel) {
  const struct {
    const char* Input;
    const char* Text;
  } kCases[] = {
      {"a  b", "a b"},
      {"a b ", "a b"},
      {" a>b+c~d", "a > b + c ~ d"},
      {"svg|rect", "svg|rect"},
      {"*|*", "*|*"},
      {"|p", "p"},
      {"*.x", ".x"},
      {"[lang|=en]", "[lang|=\"en\" i]"},
      {"[ TYPE = Text ]", "[type=\"text\" i]"},
      {"[data-x=Y]", "[data-x=\"Y\"]"},
      {"[data-x=Y i]", "[data-x=\"y\" i]"},
      {"[data-x=Y s]", "[data-x=\"Y\"]"},
      {"[type=Text s]", "[type=\"Text\"]"},
      {"[xlink|href]", "[xlink|href]"},
      {"[*|title^='a b']", "[*|title^=\"a b\"]"},
      {"[a~=b][c$=d][e*=f]", "[a~=\"b\"][c$=\"d\"][e*=\"f\"]"},
      {"p::before:hover", "p::before:hover"},
      {"q::AFTER", "q::after"},
      {":any-link:focus-visible", ":link:focus"},
      {":nth-child(-n+3)", ":nth-child(-1n+3)"},
      {":nth-child( 2n - 1 of .a , p )", ":nth-child(2n-1 of .a, p)"},
      {":NTH-OF-TYPE(EVEN)", ":nth-of-type(2n+0)"},
      {":where(.a, b)", ":where(.a, b)"},
      {":is(.a, ::before, .b)", ":is(.a, .b)"},
      {":is(::before)", ":is()"},
      {":lang( de-CH )", ":lang( de-CH )"},
      {"a:not(.b, c > d)", "a:not(.b, c > d)"},
      {"#a1", "#a1"},
      // Nested lists between compounds, and a list whose selectors differ
      // in length: every compound keeps exactly its own parts.
      {"a.x:is(.p .q, .r) > b.y ~ :not(i, .s.t) .u", "a.x:is(.p .q, .r) > b.y ~ :not(i, .s.t) .u"},
      {"a .b.c d, e, :is(f g h) i.j", "a .b.c d, e, :is(f g h) i.j"},
  };
  for (const auto& C : kCases) {
    // No flags are passed, yet ":is(.a, ::before, .b)" still loses only its bad entry: the list
    // inside :is() is forgiving regardless of how the outer list is parsed.
    const TMarroCssSelectorList List = Parse(C.Input);
    EXPECT_EQ(SelectorListText(List), C.Text) << C.Input;
  }
}

TEST(CssSelectorParse, AttributeSelectorFields) {
  const auto Selector = ParseOne("[lang|=en]");
  ASSERT_TRUE(Selector);
  const TMarroAttrSelector& Part = *Selector->Right->Parts[0];
  EXPECT_EQ(Part.Kind, askAttribute);
  EXPECT_EQ(Part.NameId, msid_lang);
  // The bar in "[lang|=en]" belongs to the operator and doesn't start a namespace prefix, so the
  // namespace id stays empty.
  EXPECT_EQ(Part.NamespaceId, EmptyStringId);
  EXPECT_EQ(Part.Operator, '|');
  EXPECT_EQ(Part.Value, "en");
  EXPECT_TRUE(Part.CaseInsensitive);  // lang is in the HTML list

  const auto Presence = ParseOne("[ hidden ]");
  ASSERT_TRUE(Presence);
  // An attribute selector without a value test has operator 0, which keeps "[hidden]" distinct
  // from a comparison with some value.
  EXPECT_EQ(Presence->Right->Parts[0]->Operator, 0);
}

TEST(CssSelectorParse, ValuesOutliveTheTokensAndTheNextSelectors) {
  // Values are views into text the selector keeps: they stay valid after
  // the tokens are gone and while further selectors are parsed.
  TMarroCssSelectorList List;
  {
    const TMarroCssTokenList Tokens = ParseComponentValues(
        "[data-long-name='a value longer than any small-string room'] :lang(de-CH) .Cls, "
        ":is([title=x], #Y) :nth-child(odd of [rel=next])",
        kCssBuildComponentValues);
    List = ParseSelectorList(Tokens, 0, 0);
  }
  // These parses allocate and free text of their own, so a value still pointing at released token
  // memory would probably read something else by the time the list is printed.
  for (int I = 0; I < 50; ++I) Parse("[a='overwrite " + std::to_string(I) + "'] :lang(xx)");
  EXPECT_EQ(SelectorListText(List),
            "[data-long-name=\"a value longer than any small-string room\"] :lang(de-CH) .Cls, "
            ":is([title=\"x\"], #Y) :nth-child(2n+1 of [rel=\"next\" i])");
  EXPECT_EQ(List[0]->Right->Parts[0]->Value, "Cls");
}

TEST(CssSelectorParse, TokenViewsReadAsTheComponentValuesBuiltFromThem) {
  // A style sheet's selectors are read straight from its token views; each
  // list must be what the component values built from the same views at
  // the same depth give, near the deepest nesting too.
  const char* kTexts[] = {
      "a.b#c[d=e i] > f:hover::before, g ~ h + i, *|* , ns|a, |a.b",
      "#\\31 23, #123, .x#y",
      "[a=(b)], [a=b (], [x|y=z], [ *|y ], [|a], [a|=b s], [ a = 'b' I ]",
      ":nth-child(2n+1 of .a, b), :not(.x, :is(p q)), :lang(de-CH), :where(), :is(::before)",
      ":NTH-CHILD( odd ), :-moz-any(a), :unknown(x), a:not(), :nth-of-type(2n of p)",
      "a/**/b, a /* c */ b, a\\62 c, A:Hover:FOCUS-VISIBLE",
      ":is(:is(:not(:nth-last-child(3 of :is(a, [b])))))",
      "a { b }, c",
      "a[b",
      "p:lang(en",
  };
  for (const char* Text : kTexts) {
    TMarroCssTokenViews Views;
    TokenizeCssViews(Text, Views);
    TMarroCssViewReader Reader(Views);
    // The depth is the level at which the text is taken to start. At the limit and one below it,
    // nested blocks may be cut off, and both ways of reading must cut at the same place.
    for (const int32_t Depth : {0, kCssMaxNesting - 1, kCssMaxNesting}) {
      // The uint32_t{0} gives both list elements the same type, which the braced range needs in
      // order to be deduced.
      for (const uint32_t Flags : {uint32_t{0}, kSelectorForgiving}) {
        for (const uint8_t Quirks : {0, 1}) {
          TMarroCssTokenList Built;
          Reader.BuildComponentValues(0, Reader.Size(), Depth, false, Built);
          const std::string Expected = SelectorListText(ParseSelectorList(Built, Flags, Quirks));
          // The reader overload takes the same token range and depth as BuildComponentValues
          // above. Quirks is printed as an int because a uint8_t would be streamed as a character.
          EXPECT_EQ(
              SelectorListText(ParseSelectorList(Reader, 0, Reader.Size(), Depth, Flags, Quirks)),
              Expected)
              << Text << " at depth " << Depth << ", flags " << Flags << ", quirks " << int{Quirks};
        }
      }
    }
  }
}

TEST(CssSelectorParse, InvalidSelectors) {
  const char* kInvalid[] = {
      "a > > b",
      "a >",
      "a b c >",
      "#1a",
      "::marker",
      ":first-line",
      ":not()",
      ":not(::before)",
      ":not(:foo)",
      "[data-x=Y q]",
      "[data-x=1]",
      "[data-x=Y i j]",
      "[=x]",
      "[|=x]",
      "[a=]",
      "[a==b]",
      "a:foo",
      ":nth-child(2n+)",
      ":nth-child(3.5)",
      ":nth-child(foo)",
      ":nth-of-type(2n of p)",
      ":hover()",
      ":unknown(x)",
      "a|",
      ".",
      "..a",
      "a.",
      "a ! b",
      "> a",
      "",
      "  ",
      "a#b#",
      "p::before::after::foo",
      "div:is",
      "::before(x)",
  };
  // Strict parsing reports failure just by an empty list. Some rows have valid neighbours that
  // mark the boundary: ":not()" fails while ":is()" is accepted, and "#1a" fails while "#a1" is
  // accepted, since an id must be an identifier.
  for (const char* Text : kInvalid) EXPECT_TRUE(Parse(Text).empty()) << Text;
}

// In a strict list one bad selector discards the whole list; a forgiving one drops just the bad
// entry, so "a, b:foo, c" becomes "a, c". kSelectorNoPseudoElements only makes "p::before" count
// as bad, and the forgiving flag then decides what that costs.
TEST(CssSelectorParse, StrictAndForgivingLists) {
  EXPECT_TRUE(Parse("a, b:foo, c").empty());
  EXPECT_EQ(SelectorListText(Parse("a, b:foo, c", kSelectorForgiving)), "a, c");
  EXPECT_TRUE(Parse("a, p::before", kSelectorNoPseudoElements).empty());
  EXPECT_EQ(SelectorListText(Parse("a, p::before", kSelectorForgiving | kSelectorNoPseudoElements)),
            "a");
  EXPECT_EQ(SelectorListText(Parse("a,,b", kSelectorForgiving)), "a, b");
}

TEST(CssSelectorParse, NestedListsAndAnPlusB) {
  const auto Selector = ParseOne(":nth-child(2n+1 of .a, ::after, b)");
  ASSERT_TRUE(Selector);
  const TMarroAttrSelector& Part = *Selector->Right->Parts[0];
  EXPECT_EQ(Part.NameId, msid_nth_child);
  EXPECT_EQ(Part.A, 2);
  EXPECT_EQ(Part.B, 1);
  // Nested is null when there is no "of" list and non-null but empty when each entry was dropped.
  // Code that reads it must keep the two apart, as the cases below do.
  ASSERT_TRUE(Part.Nested);
  EXPECT_EQ(SelectorListText(*Part.Nested), ".a, b");

  const auto Plain = ParseOne(":nth-last-child(3)");
  ASSERT_TRUE(Plain);
  EXPECT_FALSE(Plain->Right->Parts[0]->Nested);  // none, not empty

  const auto Empty = ParseOne(":is(::before)");
  ASSERT_TRUE(Empty);
  ASSERT_TRUE(Empty->Right->Parts[0]->Nested);
  EXPECT_TRUE(Empty->Right->Parts[0]->Nested->empty());

  const auto Where = ParseOne(":where(p)");
  ASSERT_TRUE(Where);
  // :where() is stored under the id of :is() with IsWhere set. Code that checks NameId alone
  // treats both alike; anything concerning specificity has to look at IsWhere too.
  EXPECT_EQ(Where->Right->Parts[0]->NameId, msid_is);
  EXPECT_TRUE(Where->Right->Parts[0]->IsWhere);
}

TEST(CssSelectorParse, HasSimpleSelectorOfKind) {
  const auto Selector = ParseOne("p::before > a.x :is(::after)");
  ASSERT_TRUE(Selector);
  // The search covers the whole chain, here reaching the leftmost compound, but doesn't enter
  // nested lists. Without a name any part of the kind will do, and the name of a pseudo-element is
  // compared without case.
  EXPECT_TRUE(HasSimpleSelectorOfKind(*Selector, askPseudoElement));
  EXPECT_TRUE(HasSimpleSelectorOfKind(*Selector, askPseudoElement, "BEFORE"));
  EXPECT_FALSE(HasSimpleSelectorOfKind(*Selector, askPseudoElement, "after"));  // nested only
  EXPECT_TRUE(HasSimpleSelectorOfKind(*Selector, askClass, "x"));
  EXPECT_FALSE(HasSimpleSelectorOfKind(*Selector, askId));
}

// The names a proper ancestor of a matching element must carry, as the
// selector is built (style application passes over rules whose names no
// ancestor has): only compounds reached through descendant and child
// combinators count, and nested lists never do.
TEST(CssSelectorParse, AncestorNamesComeFromDescendantAndChildCompounds) {
  // Classes and ids come before types, nearer compounds before farther ones, duplicates are
  // dropped, and at most four names are kept: ".a .b .c .d .e span" loses a. In "section div.x +
  // p.y span", p.y contains span and counts, div.x is only its sibling and is skipped, and section
  // contains both and counts, giving "y p section".
  const struct {
    const char* Selector;
    const char* Names;
  } kCases[] = {
      {"span", ""},
      {"div div div .c1 span", "c1 div"},
      {"div > div > .c1 > span", "c1 div"},
      {"#main .item a", "item main"},
      {"DIV.a#i > p span", "a i p div"},
      // A sibling of the element or of an ancestor is not an ancestor; what
      // contains that sibling is.
      {"h1 + p", ""},
      {"h1 ~ p span", "p"},
      {"section div.x + p.y span", "y p section"},
      {"ul > li.a ~ li b", "li ul"},
      {":is(.x) span", ""},
      {"div:not(.x) :where(#y) span", "div"},
      {"*.a * span", "a"},
      {".a .b .c .d .e span", "e d c b"},
      {"a b c d .e span", "e d c b"},
  };
  for (const auto& Case : kCases) {
    // As a style sheet builds them, without computing anything again.
    const TMarroCssTokenList Tokens = ParseComponentValues(Case.Selector, kCssBuildComponentValues);
    const TMarroCssSelectorList List = ParseSelectorList(Tokens, 0, 0);
    ASSERT_EQ(List.size(), 1u) << Case.Selector;
    std::string Names;
    // Only the first AncestorNameCount entries are read. They are joined in stored order, so the
    // expected strings fix the order as well as the set.
    for (uint8_t I = 0; I < List[0]->AncestorNameCount; ++I)
      Names += (I ? " " : "") + StringIdToName(List[0]->AncestorNames[I]);
    EXPECT_EQ(Names, Case.Names) << Case.Selector;
  }
}

// Each Left is a selector in its own right whose specificity covers itself and what lies further
// left, not the compound to its right. For "#a .b c" the links give (0,1,1,1), then (0,1,1,0) for
// "#a .b", then (0,1,0,0) for "#a".
TEST(CssSelectorParse, ChainLinksCarryTheirOwnSpecificity) {
  const auto Selector = ParseOne("#a .b c");
  ASSERT_TRUE(Selector);
  EXPECT_EQ(SpecificityText(Selector->Specificity), "(0,1,1,1)");
  ASSERT_TRUE(Selector->Left);
  EXPECT_EQ(Selector->Combinator, ' ');
  EXPECT_EQ(SpecificityText(Selector->Left->Specificity), "(0,1,1,0)");
  ASSERT_TRUE(Selector->Left->Left);
  EXPECT_EQ(SpecificityText(Selector->Left->Left->Specificity), "(0,1,0,0)");
  EXPECT_FALSE(Selector->Left->Left->Left);
}

TEST(CssSelectorParse, VeryLongChainsAndDeepNesting) {
  // 100,000 compounds: parsing, specificity and freeing walk the chain
  // without one stack frame per link.
  std::string Long;
  for (int I = 0; I < 100000; ++I) Long += "a ";
  Long += ".x";
  const TMarroCssSelectorList List = Parse(Long);
  ASSERT_EQ(List.size(), 1u);
  // The type count of 100000 doesn't fit in 16 bits, so this also fails if a counter is made that
  // narrow.
  EXPECT_EQ(SpecificityText(List[0]->Specificity), "(0,0,1,100000)");

  // :is() nested as deep as the parser builds blocks; the innermost levels
  // are cut off by the parser and leave empty lists.
  std::string Deep;
  for (int I = 0; I < 300; ++I) Deep += ":is(";
  Deep += "#x";
  for (int I = 0; I < 300; ++I) Deep += ")";
  const TMarroCssSelectorList Nested = Parse(Deep);
  ASSERT_EQ(Nested.size(), 1u);
  // The selector stays valid, but #x lies beyond the nesting limit and is lost. Had it survived,
  // the id would have come up through the :is() levels as (0,1,0,0).
  EXPECT_EQ(SpecificityText(Nested[0]->Specificity), "(0,0,0,0)");
}

// ---------------------------------------------------------------------------
// Sorting

TEST(CssSelectorSort, BySpecificityThenOrderAndStable) {
  TMarroCssSelectorList List = Parse("#a, b, .c, d, .e, f#g", 0);
  ASSERT_EQ(List.size(), 6u);
  for (size_t I = 0; I < List.size(); ++I) List[I]->Order = 10;  // all ties on order
  List[3]->Order = 5;                                            // d before b
  TMarroCssSelectorRefs Refs;
  // The raw pointers are taken before the list is sorted, so Refs still has source order for the
  // second sort. Sorting List moves the owning pointers and not the selectors, so the pointers in
  // Refs stay valid as long as List lives.
  for (auto& S : List) Refs.push_back(S.get());
  // b and d tie on specificity, and d goes first with order 5 against 10. The pair .c and .e ties
  // on both keys and must keep its source order.
  SortSelectors(List);
  EXPECT_EQ(SelectorListText(List), "d, b, .c, .e, #a, f#g");

  // The non-owning form sorts the same way.
  SortSelectors(Refs);
  std::string Text;
  for (const TMarroCssSelector* S : Refs) Text += SelectorText(*S) + ";";
  EXPECT_EQ(Text, "d;b;.c;.e;#a;f#g;");
}

// ---------------------------------------------------------------------------
// An+B

TEST(CssSelectorAnPlusB, Forms) {
  // Spaces may surround the sign between the two terms but not split "2 n", and "n+-1" fails for
  // its second sign. Values outside int32_t are rejected, not clamped: 2147483648 is invalid,
  // while -2147483648n just fits.
  const struct {
    const char* Text;
    bool Valid;
    int32_t A, B;
  } kCases[] = {
      {"-n+3", true, -1, 3},
      {"2n - 1", true, 2, -1},
      {"+5", true, 0, 5},
      {"n", true, 1, 0},
      {"2n+", false, 0, 0},
      {"3.5", false, 0, 0},
      {" EVEN ", true, 2, 0},
      {"odd", true, 2, 1},
      {"-n", true, -1, 0},
      {"+n-\t 7", true, 1, -7},
      {"0n+0", true, 0, 0},
      {"n+-1", false, 0, 0},
      {"2 n", false, 0, 0},
      {"", false, 0, 0},
      {"2147483647", true, 0, 2147483647},
      {"2147483648", false, 0, 0},
      {"-2147483648n", true, INT32_MIN, 0},
      {"nn", false, 0, 0},
  };
  for (const auto& C : kCases) {
    const TMarroAnPlusB R = ParseAnPlusB(C.Text);
    EXPECT_EQ(R.Valid, C.Valid) << C.Text;
    // A and B are compared only when both sides are valid, so the zeros in the invalid rows are
    // placeholders and say nothing about what a failed parse leaves in the result.
    if (R.Valid && C.Valid) {
      EXPECT_EQ(R.A, C.A) << C.Text;
      EXPECT_EQ(R.B, C.B) << C.Text;
    }
  }
}

}  // namespace
