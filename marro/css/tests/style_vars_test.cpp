#include "marro/css/style_vars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/css_element.h"
#include "marro/css/style.h"
#include "marro/css/stylesheet.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;

// An element of a small tree: HTML element objects hold a declared style,
// other elements (text runs, comments) hold none.
class TTestElement : public TMarroCssElement {
 public:
  explicit TTestElement(TTestElement* AParent = nullptr, bool AHtml = true)
      : Parent(AParent), Html(AHtml) {}

  const TMarroStyle* GetDeclaredStyle() const override { return Html ? &Style : nullptr; }
  const TMarroCssElement* GetCssParent() const override { return Parent; }

  // Declarations as a "style" attribute would add them, then var() resolved.
  TTestElement& Declare(const std::string& Text, const std::string& BaseUrl = {}) {
    Style.ParseDeclarations(Text, BaseUrl);
    return *this;
  }
  void Resolve() { Style.ResolveVars(this); }

  const TMarroPropertyValue& Get(int32_t Id) const { return Style.GetProperty(Id); }
  const TMarroPropertyValue& Get(const std::string& Name) const {
    return Style.GetProperty(NameToStringId(Name));
  }

  TMarroStyle Style;
  TTestElement* Parent;
  bool Html;
};

float Px(const TMarroPropertyValue& V) {
  EXPECT_EQ(V.Kind, pvkLength);
  EXPECT_EQ(V.Length.Units(), cssUnitsPx);
  return V.Length.Value();
}

std::string TokensText(const TMarroPropertyValue& V) {
  return V.Kind == pvkTokens ? CssTokensToText(V.Tokens(), 0, -1, true) : "(not tokens)";
}

bool IsColor(const TMarroPropertyValue& V, uint8_t R, uint8_t G, uint8_t B) {
  return V.Kind == pvkColor && V.Color.Red == R && V.Color.Green == G && V.Color.Blue == B;
}

// ---------------------------------------------------------------------------
// Resolving a style

TEST(StyleVars, ShorthandLonghandsFromOneCustomProperty) {
  TTestElement E;
  E.Declare("--gap: 4px; margin: var(--gap) var(--gap)");
  EXPECT_EQ(E.Get(msid_margin).Kind, pvkTokens);
  EXPECT_TRUE(E.Get(msid_margin).HasVar);
  EXPECT_TRUE(E.Style.HasVarValues);
  E.Resolve();
  for (int32_t Id : {msid_margin_top, msid_margin_right, msid_margin_bottom, msid_margin_left})
    EXPECT_EQ(Px(E.Get(Id)), 4) << StringIdToName(Id);
}

TEST(StyleVars, InheritedThroughHtmlAncestorsOnly) {
  TTestElement Root;
  Root.Declare("--c: #010203");
  TTestElement Parent(&Root);
  TTestElement Sibling(&Root);
  Sibling.Declare("--s: red");
  TTestElement Child(&Parent);
  Child.Declare("color: var(--c); background-color: var(--s)");
  Child.Resolve();
  EXPECT_TRUE(IsColor(Child.Get(msid_color), 1, 2, 3));
  EXPECT_EQ(Child.Get(msid_background_color).Kind, pvkTokens);  // a sibling's is not seen

  // An element that is not an HTML element object ends the walk up.
  TTestElement Text(&Root, false);
  TTestElement Below(&Text);
  Below.Declare("color: var(--c)");
  Below.Resolve();
  EXPECT_EQ(Below.Get(msid_color).Kind, pvkTokens);
}

TEST(StyleVars, FallbacksAndMissingProperties) {
  TTestElement E;
  E.Declare("color: var(--missing, red); width: var(--missing); height: var(--missing,)");
  E.Declare("top: var(--missing, var(--also-missing, 5px))");
  E.Declare("left: var(--missing, var(--none))");
  E.Resolve();
  EXPECT_TRUE(IsColor(E.Get(msid_color), 255, 0, 0));
  EXPECT_EQ(E.Get(msid_width).Kind, pvkTokens);  // not declared
  EXPECT_EQ(TokensText(E.Get(msid_width)), "var(--missing)");
  EXPECT_EQ(E.Get(msid_height).Kind, pvkTokens);  // the empty value stores nothing new
  EXPECT_EQ(Px(E.Get(msid_top)), 5);
  EXPECT_EQ(E.Get(msid_left).Kind, pvkTokens);
  EXPECT_EQ(TokensText(E.Get(msid_left)), "var(--none)");
}

TEST(StyleVars, AValueThatDoesNotFitStaysUndeclared) {
  TTestElement E;
  E.Declare("--w: red; color: red; color: var(--missing); width: var(--w)");
  E.Resolve();
  EXPECT_EQ(E.Get(msid_color).Kind, pvkTokens);  // not red: the tokens value took its place
  EXPECT_EQ(E.Get(msid_width).Kind, pvkTokens);  // "red" is no width
}

TEST(StyleVars, InvalidReferencesStopSubstitution) {
  TTestElement E;
  E.Declare("--x: 3px; width: var(x); height: var(--x foo); left: var(--x) var()");
  E.Declare("top: var(--x, 1px");  // an unclosed function closes at the end
  E.Resolve();
  EXPECT_EQ(E.Get(msid_width).Kind, pvkTokens);
  EXPECT_EQ(E.Get(msid_height).Kind, pvkTokens);
  EXPECT_EQ(E.Get(msid_left).Kind, pvkTokens);
  EXPECT_EQ(TokensText(E.Get(msid_left)), "3px var()");  // substituted up to the bad one
  EXPECT_EQ(Px(E.Get(msid_top)), 3);
}

TEST(StyleVars, CascadePositionOfSubstitutedShorthands) {
  TTestElement A;
  A.Declare("--m: 4px; margin-left: 1px; margin: var(--m)");
  A.Resolve();
  EXPECT_EQ(Px(A.Get(msid_margin_left)), 4);

  TTestElement B;
  B.Declare("--m: 4px; margin: var(--m); margin-left: 1px");
  B.Resolve();
  EXPECT_EQ(Px(B.Get(msid_margin_left)), 1);
  EXPECT_EQ(Px(B.Get(msid_margin_top)), 4);

  TTestElement C;
  C.Declare("--m: 4px; margin-left: 1px !important; margin: var(--m)");
  C.Resolve();
  EXPECT_EQ(Px(C.Get(msid_margin_left)), 1);

  TTestElement D;
  D.Declare("--m: 4px; margin: var(--m) !important; margin-left: 1px");
  D.Resolve();
  EXPECT_EQ(Px(D.Get(msid_margin_left)), 4);
  EXPECT_TRUE(D.Get(msid_margin_left).Important);
}

TEST(StyleVars, NamesAreCaseSensitive) {
  TTestElement E;
  E.Declare("--Accent: blue; color: var(--accent); background-color: var(--Accent)");
  E.Resolve();
  EXPECT_EQ(E.Get(msid_color).Kind, pvkTokens);
  EXPECT_TRUE(IsColor(E.Get(msid_background_color), 0, 0, 255));
}

TEST(StyleVars, InheritMarkerFindsTheParentsValue) {
  TTestElement Parent;
  Parent.Declare("--x: 7px");
  TTestElement Child(&Parent);
  Child.Declare("--x: inherit; width: var(--x)");
  EXPECT_EQ(Child.Get("--x").Kind, pvkInherit);
  Child.Resolve();
  EXPECT_EQ(Px(Child.Get(msid_width)), 7);
}

TEST(StyleVars, CustomPropertiesResolveTheirOwnVar) {
  TTestElement Parent;
  Parent.Declare("--a: var(--b) 2px; --b: 1px");
  TTestElement Child(&Parent);
  // The child's --b applies to the parent's --a inserted here.
  Child.Declare("--b: 9px; margin: var(--a); --self: var(--b) var(--b)");
  Child.Resolve();
  EXPECT_EQ(Px(Child.Get(msid_margin_top)), 9);
  EXPECT_EQ(Px(Child.Get(msid_margin_right)), 2);
  const TMarroPropertyValue& Self = Child.Get("--self");
  EXPECT_EQ(TokensText(Self), "9px 9px");
  EXPECT_FALSE(Self.HasVar);
}

TEST(StyleVars, DeferredMathAfterSubstitution) {
  TTestElement E;
  E.Declare("--x: calc(1em + 1px); width: var(--x)");
  E.Resolve();
  const TMarroPropertyValue& W = E.Get(msid_width);
  EXPECT_EQ(W.Kind, pvkTokens);
  EXPECT_TRUE(W.Deferred);
  EXPECT_FALSE(W.HasVar);
  TMarroCalcContext Context;
  Context.FontSize = 10;
  E.Style.ResolveDeferred(Context);
  EXPECT_EQ(Px(E.Get(msid_width)), 11);
}

// A custom property that cannot be substituted (a var() in it finds nothing
// and has no fallback, or it lies on a cycle) holds no value at all, so a
// var() of it takes its fallback as a var() of an undeclared one does; a
// property on the cycle itself stays without a value even where its own
// references have fallbacks. The same with the links of a chain kept as
// what they are made of and with every link expanded at once.
TEST(StyleVars, AnUnsubstitutableCustomPropertyTakesTheFallbackOfItsReferences) {
  struct TCase {
    const char* What;
    std::string Parent;  // the parent's declarations
    std::string Own;
    const char* Width;  // "not declared" when width keeps its tokens
  };
  const std::string Undefined = "--v1: calc(var(--v0) + 1px); ";
  const std::string Cycle = "--a: var(--b); --b: var(--a); ";
  const std::vector<TCase> Cases = {
      {"an undefined name inside calc inside a custom property", "",
       Undefined + "width: var(--v1, 77px)", "length 77px"},
      {"the same without a fallback", "", Undefined + "width: var(--v1)", "not declared"},
      {"a property reading such a one without a fallback", "",
       Undefined + "--v2: calc(var(--v1) * 2); width: var(--v2, 5px)", "length 5px"},
      {"a cycle", "", Cycle + "width: var(--a, 5px)", "length 5px"},
      {"a cycle whose references have fallbacks", "",
       "--a: var(--b, 1px); --b: var(--a, 2px); width: var(--a, 9px)", "length 9px"},
      {"a property referring to itself", "", "--s: calc(var(--s, 3px) + 1px); width: var(--s, 4px)",
       "length 4px"},
      {"a property off the cycle reading it with a fallback", "",
       Cycle + "--c: var(--a, 6px); width: var(--c, 1px)", "length 6px"},
      {"an invalid fallback", "", Undefined + "width: var(--v1, red)", "not declared"},
      {"a fallback reading another that cannot be substituted", "",
       Undefined + "--v2: var(--v1); width: var(--v1, var(--v2))", "not declared"},
      {"nested fallbacks", "", Undefined + Cycle + "width: var(--v1, var(--a, var(--none, 8px)))",
       "length 8px"},
      {"nested fallbacks inside a custom property", "",
       Undefined + "--w: var(--v1, var(--none, 12px)); width: var(--w)", "length 12px"},
      {"one declared on the parent", Undefined, "width: var(--v1, 77px)", "length 77px"},
      {"one of the element's own over the parent's", "--x: 5px",
       "--x: var(--none); width: var(--x, 2px)", "length 2px"},
  };
  for (const bool Kept : {true, false}) {
    const bool Saved = VarLinksExpandWhenRead();
    SetVarLinksExpandWhenRead(Kept);
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.What) + (Kept ? ", links kept" : ", links expanded"));
      TTestElement Parent;
      Parent.Declare(Case.Parent);
      Parent.Resolve();
      TTestElement E(&Parent);
      E.Declare(Case.Own);
      E.Resolve();
      const TMarroPropertyValue& Width = E.Get(msid_width);
      EXPECT_EQ(Width.Kind == pvkTokens ? "not declared" : csstest::DescribeValue(Width),
                Case.Width);
    }
    SetVarLinksExpandWhenRead(Saved);
  }
}

// ---------------------------------------------------------------------------
// Limits

TEST(StyleVarLimits, Cycles) {
  TTestElement E;
  E.Declare(
      "--a: var(--b); --b: var(--a); width: var(--a); --self: var(--self); height: var(--self)");
  E.Declare("--c: 1px; top: var(--c) var(--c)");  // the same name twice side by side is no cycle
  E.Resolve();
  EXPECT_EQ(E.Get(msid_width).Kind, pvkTokens);
  EXPECT_EQ(E.Get(msid_height).Kind, pvkTokens);
  EXPECT_EQ(E.Get("--a").Kind, pvkTokens);
  EXPECT_TRUE(E.Get("--a").HasVar);
  EXPECT_EQ(E.Get(msid_top).Kind, pvkTokens);  // two lengths are no top, but no cycle either
  EXPECT_EQ(TokensText(E.Get(msid_top)), "1px 1px");

  // A cycle is no limit: --a has no value, so a reference to it stops where
  // it stands, or takes its fallback.
  TMarroCssTokenList Tokens = ParseComponentValues("var(--a)", kCssBuildComponentValues);
  std::vector<int32_t> Chain{msid_width};
  TMarroVarContext Context;
  EXPECT_FALSE(SubstituteVarTokens(Tokens, &E, Chain, 0, Context));
  EXPECT_FALSE(Context.Failed);
  EXPECT_EQ(CssTokensToText(Tokens), "var(--a)");
  EXPECT_EQ(Chain, std::vector<int32_t>{msid_width});  // the chain is left as it was
  Tokens = ParseComponentValues("var(--a, 1px)", kCssBuildComponentValues);
  EXPECT_TRUE(SubstituteVarTokens(Tokens, &E, Chain, 0, Context));
  EXPECT_EQ(CssTokensToText(Tokens), "1px");
}

// --p1 refers to --p2 and so on; the last one is 5px.
std::string Chain(int Length) {
  std::string Text;
  for (int I = 1; I < Length; ++I)
    Text += "--p" + std::to_string(I) + ": var(--p" + std::to_string(I + 1) + ");";
  return Text + "--p" + std::to_string(Length) + ": 5px; width: var(--p1)";
}

TEST(StyleVarLimits, ChainOfCustomProperties) {
  TTestElement Long;
  Long.Declare(Chain(300));
  Long.Resolve();
  EXPECT_EQ(Long.Get(msid_width).Kind, pvkTokens);  // stopped at 256 names

  // The chain holds the property being resolved and then each name:
  // width and 255 names fit, a 256th does not.
  TTestElement Fits;
  Fits.Declare(Chain(255));
  Fits.Resolve();
  EXPECT_EQ(Px(Fits.Get(msid_width)), 5);
  TTestElement TooLong;
  TooLong.Declare(Chain(256));
  TooLong.Resolve();
  EXPECT_EQ(TooLong.Get(msid_width).Kind, pvkTokens);
}

// 1,000 custom properties, each referring to the next, are substituted
// once each: declared first-to-last they once took a fresh expansion of the
// rest of the chain per property. The results do not depend on the order
// they are declared in, and the chain stops at 256 names either way.
TEST(StyleVarLimits, LongChainDeclaredInEitherOrder) {
  for (const bool LastFirst : {false, true}) {
    const std::string Prefix = LastFirst ? "--last" : "--first";
    const auto Name = [&](int I) { return Prefix + std::to_string(I); };
    std::vector<std::string> Declarations;
    for (int I = 1; I < 1000; ++I) Declarations.push_back(Name(I) + ": var(" + Name(I + 1) + ")");
    Declarations.push_back(Name(1000) + ": 3px");
    if (LastFirst) std::reverse(Declarations.begin(), Declarations.end());
    std::string Text;
    for (const std::string& Declaration : Declarations) Text += Declaration + ";";
    SCOPED_TRACE(Prefix);
    TTestElement E;
    E.Declare(Text + "width: var(" + Name(746) + "); height: var(" + Name(745) + ")");
    E.Resolve();
    // --n745 to --n1000 hold at most 256 names; from --n744 on a chain is longer.
    for (int I = 1; I <= 1000; ++I) {
      const std::string Expected = I >= 745 ? "3px" : "var(" + Name(I + 1) + ")";
      ASSERT_EQ(TokensText(E.Get(Name(I))), Expected) << Name(I);
      ASSERT_EQ(E.Get(Name(I)).HasVar, I < 745) << Name(I);
    }
    // width and 255 names fit; width and 256 do not.
    EXPECT_EQ(Px(E.Get(msid_width)), 3);
    EXPECT_EQ(E.Get(msid_height).Kind, pvkTokens);
  }
}

// What a reference to a substituted custom property costs is what expanding
// its declared value would: its own tokens and all that went into them.
TEST(StyleVarLimits, BudgetOfReferencesToSubstitutedProperties) {
  const auto Uses = [](const char* Use, int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += Use;
    return S;
  };
  // --hundred comes out empty, yet a reference to it costs 301 tokens: its
  // 200 declared (100 functions and their arguments), its 100 references to
  // --nothing and the reference itself. 217 of them fit, 218 do not.
  for (const auto& [Count, Fits] : {std::pair{217, true}, std::pair{218, false}}) {
    TTestElement E;
    E.Declare("--nothing: ; --hundred:" + Uses(" var(--nothing)", 100) +
              "; --uses:" + Uses(" var(--hundred)", Count));
    E.Resolve();
    EXPECT_FALSE(E.Get("--hundred").HasVar);
    EXPECT_TRUE(E.Get("--hundred").Tokens().empty());
    EXPECT_EQ(E.Get("--uses").HasVar, !Fits) << Count;
  }
}

// ---------------------------------------------------------------------------
// A rule's many custom properties, shared by the elements it matches

// Count custom properties "--Prefix1" to "--PrefixCount", each referring to
// the next, the last Last.
std::string ChainOf(const std::string& Prefix, int Count, const std::string& Last) {
  std::string S;
  for (int I = 1; I < Count; ++I)
    S += Prefix + std::to_string(I) + ": var(" + Prefix + std::to_string(I + 1) + "); ";
  return S + Prefix + std::to_string(Count) + ": " + Last + "; ";
}

TMarroStyle RuleStyle(const std::string& Text) {
  TMarroStyle Style;
  Style.ParseDeclarations(Text, "http://host/site.css");
  return Style;
}

// Every value the element reads under the names of Text's declarations
// (custom properties, and width, height and color), in words.
std::string ReadValues(const TTestElement& E, const std::vector<std::string>& Texts) {
  std::string S;
  for (const std::string& Text : Texts) {
    const TMarroStyle Rule = RuleStyle(Text);
    for (const auto& [Id, Value] : Rule.Values)
      S += StringIdToName(Id) + "=" + csstest::DescribeValue(E.Get(Id)) + "; ";
  }
  for (int32_t Id : {msid_width, msid_height, msid_color})
    S += StringIdToName(Id) + "=" + csstest::DescribeValue(E.Get(Id)) + "; ";
  return S;
}

// An element that takes a large rule's custom properties from the block the
// rule shares reads the values it would read from copies of them: the same
// substitution, cascade and limits, whether the rule is alone, followed by
// a rule or a "style" attribute that declares one of them again, or one of
// two large rules, and whatever parent it has.
TEST(StyleVarsSharedBlock, ReadsWhatCopiesWouldGive) {
  struct TCase {
    const char* What;
    std::vector<std::string> Rules;  // merged in this order
    std::string Inline;              // then declared as a "style" attribute
    std::string Parent;              // the parent's declarations
  };
  const std::string Chain40 = ChainOf("--c", 40, "5px");
  const std::string Chain300 = ChainOf("--c", 300, "5px");
  std::string FromParent;
  for (int I = 1; I <= 40; ++I) FromParent += "--a" + std::to_string(I) + ": var(--p); ";
  const std::vector<TCase> Cases = {
      {"a chain that resolves", {Chain40 + "width: var(--c1)"}, "", ""},
      {"a chain over the limit", {Chain300 + "width: var(--c1); height: var(--c100)"}, "", ""},
      {"references to the parent's", {FromParent + "width: var(--a7)"}, "", "--p: 7px"},
      {"references to a missing one", {FromParent + "width: var(--a7, 2px)"}, "", ""},
      {"a style attribute declaring one again",
       {Chain40 + "width: var(--c1)"},
       "--c40: 9px; --new: red; color: var(--new)",
       ""},
      {"a later rule losing to an important one",
       {Chain40 + "--c20: 6px !important; width: var(--c1)", "--c20: 1px; --c30: 3px"},
       "",
       ""},
      {"a second large rule",
       {Chain40 + "width: var(--c1)", ChainOf("--c", 40, "8px") + "height: var(--c39)"},
       "",
       ""},
      {"url() through the chain",
       {ChainOf("--c", 40, "url(a.png)") + "background-image: var(--c1)"},
       "",
       ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TTestElement Parent;
    Parent.Declare(Case.Parent);
    Parent.Resolve();
    TTestElement Copied(&Parent);
    for (const std::string& Text : Case.Rules) Copied.Declare(Text, "http://host/site.css");
    Copied.Declare(Case.Inline);
    Copied.Resolve();

    std::vector<TMarroStyle> Rules;
    for (const std::string& Text : Case.Rules) Rules.push_back(RuleStyle(Text));
    std::vector<std::unique_ptr<TTestElement>> Shared;
    for (int I = 0; I < 2; ++I) {
      Shared.push_back(std::make_unique<TTestElement>(&Parent));
      for (const TMarroStyle& Rule : Rules) Shared.back()->Style.Combine(Rule);
      Shared.back()->Declare(Case.Inline);
      Shared.back()->Resolve();
    }
    const std::string Expected = ReadValues(Copied, Case.Rules);
    for (const auto& E : Shared) EXPECT_EQ(ReadValues(*E, Case.Rules), Expected);
  }
}

// The block and its substitution are made once for elements whose custom
// properties come from the rule alone and refer only to each other, or read
// the same values of their ancestors (siblings); an element whose ancestors
// give other values substitutes the block for itself, or takes the custom
// properties in as its own where the last block served no other element.
TEST(StyleVarsSharedBlock, SubstitutedOnceForElementsReadingTheSame) {
  const TMarroStyle Own = RuleStyle(ChainOf("--c", 300, "5px") + "width: var(--c100)");
  std::string FromParent;
  for (int I = 1; I <= 40; ++I) FromParent += "--a" + std::to_string(I) + ": var(--p); ";
  const TMarroStyle Inherits = RuleStyle(FromParent + "width: var(--a1)");

  TTestElement Narrow, Wide;
  Narrow.Declare("--p: 3px");
  Wide.Declare("--p: 30px");
  TTestElement A(&Narrow), B(&Wide);
  for (TTestElement* E : {&A, &B}) {
    E->Style.Combine(Own);
    E->Resolve();
    EXPECT_EQ(Px(E->Get(msid_width)), 5);
    EXPECT_EQ(E->Style.Values.count(NameToStringId("--c1")), 0u);
  }
  ASSERT_TRUE(A.Style.CustomLayer);
  EXPECT_EQ(A.Style.CustomLayer, B.Style.CustomLayer);
  EXPECT_TRUE(A.Style.CustomLayer->Substituted);
  // A style merging A's takes the block's values as A reads them.
  TMarroStyle Merged;
  Merged.Combine(A.Style);
  EXPECT_EQ(csstest::DescribeValue(Merged.GetProperty(NameToStringId("--c200"))), "tokens 5px");
  EXPECT_EQ(Merged.Values.count(NameToStringId("--c200")), 1u);

  // In this order: C2 shares C's block, E shares D's, H takes them in.
  TTestElement C(&Narrow), C2(&Narrow), D(&Wide), E(&Wide), G(&Narrow), H(&Wide), F(&Wide);
  F.Declare("--p: 300px");  // its own, not the parent's
  for (TTestElement* Each : {&C, &C2, &D, &E, &G, &H, &F}) {
    Each->Style.Combine(Inherits);
    Each->Resolve();
  }
  for (TTestElement* Each : {&C, &C2, &G}) EXPECT_EQ(Px(Each->Get(msid_width)), 3);
  for (TTestElement* Each : {&D, &E, &H}) EXPECT_EQ(Px(Each->Get(msid_width)), 30);
  EXPECT_EQ(Px(F.Get(msid_width)), 300);
  EXPECT_EQ(TokensText(H.Get("--a40")), "30px");
  EXPECT_EQ(TokensText(F.Get("--a40")), "300px");
  EXPECT_EQ(C.Style.CustomLayer, C2.Style.CustomLayer);
  EXPECT_EQ(D.Style.CustomLayer, E.Style.CustomLayer);
  EXPECT_NE(C.Style.CustomLayer, D.Style.CustomLayer);
  EXPECT_FALSE(H.Style.CustomLayer);
  EXPECT_FALSE(F.Style.CustomLayer);

  // A rule with few custom properties is copied as before.
  TTestElement Small;
  Small.Style.Combine(RuleStyle("--x: 1px; width: var(--x)"));
  EXPECT_FALSE(Small.Style.CustomLayer);
  EXPECT_EQ(Small.Style.Values.count(NameToStringId("--x")), 1u);
}

// A rule of a few custom properties that double the one before: the
// elements it matches substitute them once between them and share what they
// expand to, where each used to expand the chain again and hold thousands
// of tokens of its own.
TEST(StyleVarsSharedBlock, FewCustomPropertiesReferringToEachOtherAreSubstitutedOnce) {
  std::string Text = "--a0: x; --px: 2px; --w: var(--px); width: var(--w);";
  for (int I = 1; I <= 11; ++I)
    Text += "--a" + std::to_string(I) + ": var(--a" + std::to_string(I - 1) + ") var(--a" +
            std::to_string(I - 1) + ");";
  const TMarroStyle Rule = RuleStyle(Text);
  TTestElement Parent;
  std::vector<std::unique_ptr<TTestElement>> Paragraphs;
  for (int I = 0; I < 20; ++I) {
    Paragraphs.push_back(std::make_unique<TTestElement>(&Parent));
    Paragraphs.back()->Style.Combine(Rule);
    Paragraphs.back()->Resolve();
  }
  ASSERT_TRUE(Paragraphs[0]->Style.CustomLayer);
  for (const auto& P : Paragraphs) {
    EXPECT_EQ(P->Style.CustomLayer, Paragraphs[0]->Style.CustomLayer);
    EXPECT_EQ(P->Get("--a11").Tokens().size(), 2048u);
    EXPECT_EQ(TokensText(P->Get("--w")), "2px");
    EXPECT_EQ(Px(P->Get(msid_width)), 2);
  }
}

// ---------------------------------------------------------------------------
// Links kept as what they are made of

// Every value a paragraph and its child read, as the switch has the links
// of a chain kept or expanded at once: Rule matches both, the paragraph's
// "style" attribute declares Own, the child's ChildOwn. LinkKept tells
// whether the paragraph keeps Link as what it is made of.
std::string ReadThroughChain(bool Kept, const std::string& Rule, const std::string& Own,
                             const std::string& ChildOwn, const std::vector<std::string>& Names,
                             const std::string& Link, bool& LinkKept) {
  const bool Saved = VarLinksExpandWhenRead();
  SetVarLinksExpandWhenRead(Kept);
  const TMarroStyle RuleValues = RuleStyle(Rule);
  TTestElement Root;
  Root.Declare("--root: 2px");
  Root.Resolve();
  TTestElement Paragraph(&Root);
  Paragraph.Style.Combine(RuleValues);
  Paragraph.Declare(Own);
  Paragraph.Resolve();
  TTestElement Child(&Paragraph);
  Child.Declare(ChildOwn + "; height: var(--v150); min-width: var(--v3, 1px)");
  Child.Resolve();
  LinkKept = Paragraph.Get(Link).ExpandsWhenRead();
  // The compute pass then works out what waits for the font.
  TMarroCalcContext Font;
  Font.FontSize = Font.RootFontSize = 10;
  Paragraph.Style.ResolveDeferred(Font);
  Child.Style.ResolveDeferred(Font);
  std::string S;
  for (const TTestElement* E : {&Paragraph, &Child}) {
    for (const std::string& Name : Names) {
      const TMarroPropertyValue& V = E->Get(Name);
      S += Name + "=" + csstest::DescribeValue(V) + (V.Deferred ? " (waits)" : "") +
           (V.HasVar ? " (var)" : "") + "; ";
    }
    for (int32_t Id : {msid_width, msid_height, msid_min_width})
      S += StringIdToName(Id) + "=" + csstest::DescribeValue(E->Get(Id)) + "; ";
    S += "text=" + SubstituteVarsInText("a var(--v3) b", E) + "\n";
  }
  SetVarLinksExpandWhenRead(Saved);
  return S;
}

// A rule's chain of links, each made of the one before, read by a paragraph
// that sets its first link or a middle one: kept as what they are made of,
// the links give every element the values that expanding each as it is
// substituted gives, for the paragraph itself, a child that sets a link of
// its own and a text. So do links that read the one before through a
// fallback, at the top level, whole, beside an ancestor's value or with
// another chain, and chains that the kept form does not take (a missing
// link, a URL) or that go past a limit (over 256 links, the token budget, a
// cycle); what waits for the font is worked out alike.
TEST(StyleVarsLinks, KeptLinksReadAsExpandedOnes) {
  // Links --v1 to --vLinks, each Link with @ standing for the one before
  // (and # for the one before of a second chain --w1 to --wLinks, each
  // Second), and a width reading the last.
  const auto Chain = [](int Links, const std::string& Link, const std::string& Second = "") {
    const auto Fill = [](std::string Text, int I) {
      for (const auto& [Mark, Name] : {std::pair{'@', "--v"}, std::pair{'#', "--w"}})
        for (size_t At; (At = Text.find(Mark)) != std::string::npos;)
          Text.replace(At, 1, "var(" + std::string(Name) + std::to_string(I - 1) + ")");
      return Text;
    };
    std::string S = "width: var(--v" + std::to_string(Links) + "); ";
    for (int I = 1; I <= Links; ++I) {
      S += "--v" + std::to_string(I) + ": " + Fill(Link, I) + "; ";
      if (!Second.empty()) S += "--w" + std::to_string(I) + ": " + Fill(Second, I) + "; ";
    }
    return S;
  };
  std::string EveryOtherWhole = "width: var(--v40); ";
  for (int I = 1; I <= 40; ++I)
    EveryOtherWhole += "--v" + std::to_string(I) + ": " +
                       (I % 2 ? "var(--v" + std::to_string(I - 1) + ")"
                              : "calc(var(--v" + std::to_string(I - 1) + ") + 1px)") +
                       "; ";
  struct TCase {
    const char* What;
    std::string Rule, Own, ChildOwn;
    bool Kept;  // Link is kept as what it is made of
    std::string Link = "--v199";
  };
  const std::string Px = Chain(200, "calc(@ + 1px)");
  const std::vector<TCase> Cases = {
      {"the first link set", Px, "--v0: 7px", "", true},
      {"a middle link set", Px + "--v0: 1px", "--v100: 7px", "", true},
      {"the child sets a link of its own", Px, "--v0: 7px", "--v100: 50px", true},
      {"the first link from an ancestor", Px + "--v0: var(--root)", "--x: 1px", "", true},
      {"the rule alone", Px + "--v0: 1px", "", "", true},
      {"links of several parts", Chain(200, "max(@ + 1px, 2px)"), "--v0: 3px", "", true},
      {"links in em", Chain(200, "calc(@ + 1em)"), "--v0: 7px", "", true},
      {"a first link in em", Px, "--v0: 1em", "", true},
      {"links read at the top level", Chain(40, "@ 1px"), "--v0: 7px", "", true, "--v39"},
      {"a list growing by a name a link", Chain(40, "@, f"), "--v0: a", "", true, "--v39"},
      {"every other link the one before whole", EveryOtherWhole, "--v0: 7px", "", true, "--v39"},
      {"links with a fallback", Chain(40, "calc(var(--missing, @) + 1px)"), "--v0: 7px", "", true,
       "--v39"},
      {"links through the fallback of an undeclared name",
       Chain(40, "var(--missing, calc(@ + 1px))"), "--v0: 7px", "", true, "--v39"},
      {"links through the fallback of one without value", Chain(40, "calc(var(--x, @) + 1px)"),
       "--v0: 7px; --x: var(--none)", "", true, "--v39"},
      {"links whose fallback is not taken", Chain(40, "var(--root, calc(@ + 1px))"), "--v0: 7px",
       "", true, "--v39"},
      {"links reading an ancestor's value", Chain(40, "calc(@ + var(--root))"), "--v0: 7px", "",
       true, "--v39"},
      {"two chains whose links read the link before of both", Chain(40, "max(@, #)", "min(#, @)"),
       "--v0: 7px; --w0: 3px", "", true, "--v13"},
      {"an empty first link", Px, "--v0: ;", "", true},
      {"no first link", Px, "--x: 1px", "", false},
      {"a link with a URL", Px, "--v0: url(a.png)", "", false},
      {"over 256 links", Chain(300, "calc(@ + 1px)"), "--v0: 7px", "", true},
      {"past the token budget", Chain(200, "calc(@ + @)"), "--v0: 7px", "", false},
      {"a cycle", Px, "--v0: var(--v200)", "", false},
  };
  std::vector<std::string> Names;
  for (int I = 0; I <= 300; I += 1) Names.push_back("--v" + std::to_string(I));
  for (int I = 0; I <= 40; I += 1) Names.push_back("--w" + std::to_string(I));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    bool Kept = false, Expanded = false;
    const std::string WithKept =
        ReadThroughChain(true, Case.Rule, Case.Own, Case.ChildOwn, Names, Case.Link, Kept);
    const std::string WithExpanded =
        ReadThroughChain(false, Case.Rule, Case.Own, Case.ChildOwn, Names, Case.Link, Expanded);
    EXPECT_EQ(WithKept, WithExpanded);
    EXPECT_EQ(Kept, Case.Kept);
    EXPECT_FALSE(Expanded);
  }
}

std::string Nest(int Levels, const std::string& Inner) {
  std::string S;
  for (int I = 0; I < Levels; ++I) S += "(";
  S += Inner;
  for (int I = 0; I < Levels; ++I) S += ")";
  return S;
}

TEST(StyleVarLimits, Depth) {
  // The var() sits 200 levels down; its value nests another 100.
  TTestElement Deep;
  Deep.Declare("--v: " + Nest(100, "1px") + "; --w: " + Nest(200, "var(--v)"));
  Deep.Resolve();
  EXPECT_EQ(Deep.Get("--w").Kind, pvkTokens);
  EXPECT_TRUE(Deep.Get("--w").HasVar);  // stopped

  TTestElement Shallow;
  Shallow.Declare("--v: " + Nest(50, "1px") + "; --w: " + Nest(200, "var(--v)"));
  Shallow.Resolve();
  EXPECT_FALSE(Shallow.Get("--w").HasVar);
  int32_t Deepest = 0;
  EXPECT_EQ(CountTokensDeep(Shallow.Get("--w").Tokens(), 0, Deepest), 251);
  EXPECT_EQ(Deepest, 250);
}

TEST(StyleVarLimits, TokenBudget) {
  // --t holds 1000 tokens; 65 insertions use 65,000 of the budget, 66 exceed it.
  std::string Thousand;
  for (int I = 0; I < 1000; ++I) Thousand += " a";
  const auto Uses = [](int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += " var(--t)";
    return S;
  };
  TTestElement Within;
  Within.Declare("--t:" + Thousand + "; --u:" + Uses(65));
  Within.Resolve();
  EXPECT_FALSE(Within.Get("--u").HasVar);
  EXPECT_EQ(Within.Get("--u").Tokens().size(), 65000u);

  TTestElement Over;
  Over.Declare("--t:" + Thousand + "; --u:" + Uses(66));
  Over.Resolve();
  EXPECT_TRUE(Over.Get("--u").HasVar);

  // The budget counts every token at every depth (var(--t) is a function
  // and its argument), summed over every custom property inserted on the
  // way: each var(--n) costs its own 16 tokens and the 8,000 of --t.
  TTestElement Nested;
  Nested.Declare("--t:" + Thousand + "; --n:" + Uses(8));
  TMarroCssTokenList Tokens = ParseComponentValues("var(--n) var(--n) var(--n)" + Uses(40),
                                                   kCssBuildComponentValues | kCssRemoveWhitespace);
  std::vector<int32_t> Chain{msid_width};
  TMarroVarContext Context;
  EXPECT_TRUE(SubstituteVarTokens(Tokens, &Nested, Chain, 0, Context));
  EXPECT_FALSE(Context.Failed);
  // Each reference costs one token more: var(--n) is 1 + 16 + 8 x 1,001.
  EXPECT_EQ(Context.Budget, 65536 - (3 * 8025 + 40 * 1001));
  EXPECT_EQ(Tokens.size(), 64000u);

  Tokens = ParseComponentValues("var(--n) var(--n)" + Uses(50),
                                kCssBuildComponentValues | kCssRemoveWhitespace);
  TMarroVarContext Exceeded;  // 2 x 8,025 + 50 x 1,001 = 66,100 tokens
  EXPECT_FALSE(SubstituteVarTokens(Tokens, &Nested, Chain, 0, Exceeded));
  EXPECT_TRUE(Exceeded.Failed);
}

// A reference inserts nothing when the property is empty, yet each costs one
// token, so a long run of them still ends. 100,000 references also keep the
// substitution linear: each used to shift the rest of the list.
TEST(StyleVarLimits, EveryReferenceCostsOneToken) {
  const auto Uses = [](const char* Use, int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += Use;
    return S;
  };
  struct LimitCase {
    const char* use;
    int count;
    bool stops;
  };
  const LimitCase cases[] = {
      {" var(--e)", 65536, false},
      {" var(--e)", 65537, true},
      {" var(--missing, )", 100000, true},
      {" var(--one)", 32768, false},  // one token and the reference each
      {" var(--one)", 32769, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.use) + " x " + std::to_string(c.count));
    TTestElement E;
    E.Declare("--e: ; --one: a");
    TMarroCssTokenList Tokens =
        ParseComponentValues(Uses(c.use, c.count), kCssBuildComponentValues | kCssRemoveWhitespace);
    std::vector<int32_t> Chain{msid_width};
    TMarroVarContext Context;
    EXPECT_EQ(SubstituteVarTokens(Tokens, &E, Chain, 0, Context), !c.stops);
    EXPECT_EQ(Context.Failed, c.stops);
  }

  TTestElement Many;
  Many.Declare("--e: ; --u: a" + Uses(" var(--e)", 100000));
  Many.Resolve();
  EXPECT_TRUE(Many.Get("--u").HasVar);
}

TEST(StyleVarLimits, ExponentialExpansionIsBounded) {
  // Each level doubles the one below: 2^40 tokens if nothing stopped it.
  std::string Text = "--l0: x x;";
  for (int I = 1; I <= 40; ++I)
    Text += "--l" + std::to_string(I) + ": var(--l" + std::to_string(I - 1) + ") var(--l" +
            std::to_string(I - 1) + ");";
  TTestElement E;
  E.Declare(Text + "width: var(--l40)");
  E.Resolve();
  EXPECT_EQ(E.Get(msid_width).Kind, pvkTokens);
  EXPECT_EQ(E.Get("--l10").Tokens().size(), 2048u);
  EXPECT_TRUE(E.Get("--l40").HasVar);
}

// A custom property whose substitution failed on an ancestor fails at once
// for each descendant that inherits it as the ancestor read it: each
// element and property used to spend the whole budget again before failing
// (100 paragraphs under a chain doubling 30 times took seconds). A
// descendant that declares one of the names the ancestor's substitution
// read substitutes the property afresh.
TEST(StyleVarLimits, InheritedFailuresFailAtOnceWhileWhatTheyReadIsInherited) {
  std::string Thousand;
  for (int I = 0; I < 1000; ++I) Thousand += " a";
  std::string Declarations = "--a0: 1px; --t:" + Thousand + "; --u:";
  for (int I = 0; I < 66; ++I) Declarations += " var(--t)";  // 66,000 tokens: too many
  for (int I = 1; I <= 30; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Declarations += "; --a" + std::to_string(I) + ": calc(" + Below + " + " + Below + ")";
  }
  TTestElement Root;
  Root.Declare(Declarations);
  Root.Resolve();
  EXPECT_FALSE(Root.Get("--a10").HasVar);
  EXPECT_TRUE(Root.Get("--a30").HasVar);
  EXPECT_TRUE(Root.Get("--u").HasVar);

  TTestElement Body(&Root);
  Body.Declare("--other: 1px");  // read by none of them
  Body.Resolve();
  std::vector<std::unique_ptr<TTestElement>> Paragraphs;
  for (int I = 0; I < 100; ++I) {
    Paragraphs.push_back(std::make_unique<TTestElement>(&Body));
    TTestElement& P = *Paragraphs.back();
    P.Declare("width: var(--a30); height: var(--a30); --v: var(--u)");
    P.Resolve();
    EXPECT_TRUE(P.Get(msid_width).HasVar);
    EXPECT_TRUE(P.Get(msid_height).HasVar);
    EXPECT_TRUE(P.Get("--v").HasVar);
  }
  // The reference fails having spent its own token only.
  TMarroCssTokenList Tokens = ParseComponentValues("var(--a30)", kCssBuildComponentValues);
  std::vector<int32_t> Chain{msid_width};
  TMarroVarContext Context;
  EXPECT_FALSE(SubstituteVarTokens(Tokens, Paragraphs[0].get(), Chain, 0, Context));
  EXPECT_TRUE(Context.Failed);
  EXPECT_EQ(Context.Budget, kVarTokenBudget - 1);

  // Below an element declaring --t again, the 66th var(--t), which the
  // root's substitution left in --u, is substituted.
  TTestElement Short(&Body);
  Short.Declare("--t: a");
  Short.Resolve();
  TTestElement Inside(&Short);
  Inside.Declare("--v: var(--u)");
  Inside.Resolve();
  EXPECT_FALSE(Inside.Get("--v").HasVar);
  EXPECT_EQ(Inside.Get("--v").Tokens().size(), 65001u);
}

// A cycle found on an ancestor is not walked again for each descendant
// that inherits it: a reference to one on it has no value at once and
// takes its fallback. Below an element declaring one of the names again,
// the cycle is broken and the value substituted.
TEST(StyleVarLimits, InheritedCyclesHaveNoValueAtOnce) {
  std::string Long;
  for (int I = 0; I < 200; ++I) Long += " a";
  TTestElement Root;
  Root.Declare("--a: var(--b)" + Long + "; --b: var(--c)" + Long + "; --c: var(--a)" + Long);
  Root.Resolve();
  TTestElement Body(&Root);
  Body.Declare("--other: 1px");
  Body.Resolve();
  TTestElement Paragraph(&Body);
  Paragraph.Declare("width: var(--a, 4px); --own: var(--c, 5px)");
  Paragraph.Resolve();
  EXPECT_EQ(csstest::DescribeValue(Paragraph.Get(msid_width)), "length 4px");
  EXPECT_EQ(TokensText(Paragraph.Get("--own")), "5px");
  TMarroCssTokenList Tokens = ParseComponentValues("var(--b, 1px)", kCssBuildComponentValues);
  std::vector<int32_t> Chain{msid_width};
  TMarroVarContext Context;
  EXPECT_TRUE(SubstituteVarTokens(Tokens, &Paragraph, Chain, 0, Context));
  EXPECT_EQ(CssTokensToText(Tokens), "1px");
  EXPECT_EQ(Context.Budget, kVarTokenBudget - 1);

  TTestElement Breaks(&Body);
  Breaks.Declare("--c: 3px");
  Breaks.Resolve();
  TTestElement Inside(&Breaks);
  Inside.Declare("--v: var(--a, 4px)");
  Inside.Resolve();
  EXPECT_EQ(Inside.Get("--v").Tokens().size(), 401u);
}

// Two chains of 300 custom properties, each failing past the limit of 256
// names in its first links: each failing link holds the few names it reads
// beyond the failing link it takes, not the hundreds they add up to, and an
// element below reads what the failures hold, also below one that declares
// a name that only the other chain read.
TEST(StyleVarLimits, FailuresOfAChainHoldTheNamesTheyReadOnce) {
  TTestElement Root;
  Root.Declare(ChainOf("--a", 300, "5px") + ChainOf("--b", 300, "6px"));
  Root.Resolve();
  ASSERT_TRUE(Root.Style.FailedCustom);
  size_t Held = 0, Largest = 0;
  for (const auto& [Id, Result] : Root.Style.FailedCustom->Results) {
    Held += Result.Reads->Names.size();
    Largest = std::max(Largest, Result.Reads->Count());
  }
  EXPECT_EQ(Root.Style.FailedCustom->Results.size(), 88u);
  EXPECT_GE(Largest, 256u);
  EXPECT_LT(Held, 1000u);  // each its own: 23,000

  TTestElement Plain(&Root), Declares(&Root);
  Declares.Declare("--b150: 7px");
  Plain.Resolve();
  Declares.Resolve();
  for (TTestElement* Parent : {&Plain, &Declares}) {
    TTestElement P(Parent);
    P.Declare("width: var(--a1, 1px); height: var(--a100); top: var(--b1, 1px)");
    P.Resolve();
    EXPECT_EQ(P.Get(msid_width).Kind, pvkTokens);  // past the limit: not declared
    EXPECT_EQ(Px(P.Get(msid_height)), 5);
    // Below --b150 declared again, --b1 is substituted anew and meets the
    // root's --b45, substituted there.
    EXPECT_EQ(csstest::DescribeValue(P.Get(msid_top)),
              Parent == &Plain ? "var-tokens var(--b1 , 1px)" : "length 6px");
  }
}

// ---------------------------------------------------------------------------
// Base URLs

TEST(StyleVars, UrlsResolveAgainstTheDeclaringSheet) {
  TMarroStylesheet Theme;
  Theme.Parse(":root { --img: url(a.png) }", "http://host/theme/theme.css", 0);
  TMarroStylesheet Site;
  Site.Parse("p { background-image: var(--img); list-style-image: url(b.png) }",
             "http://host/site.css", 0);

  TTestElement Root;
  Root.Style.Combine(*Theme.Selectors[0]->Style);
  TTestElement P(&Root);
  P.Style.Combine(*Site.Selectors[0]->Style);
  P.Resolve();
  const TMarroPropertyValue& Image = P.Get(msid_background_image);
  EXPECT_FALSE(Image.HasVar);
  EXPECT_EQ(TokensText(Image), "url(a.png)");
  const TMarroPropertyValue& Base = P.Get(msid_background_image_baseurl);
  ASSERT_EQ(Base.Kind, pvkString);
  EXPECT_EQ(Base.Text(), "http://host/theme/theme.css");
  EXPECT_EQ(P.Get(msid_list_style_image_baseurl).Text(), "http://host/site.css");

  // Without a URL in what was inserted, the value keeps its own base.
  TTestElement Q(&Root);
  Q.Declare("--none: none; background-image: var(--none), url(c.png)", "http://host/q.css");
  Q.Resolve();
  EXPECT_EQ(Q.Get(msid_background_image_baseurl).Text(), "http://host/q.css");
}

TEST(StyleVars, FindCustomPropertyBase) {
  TTestElement Root;
  Root.Declare("--u: url(x.png)", "http://a/");
  TTestElement Child(&Root);
  Child.Declare("--v: 1", "http://b/");
  const TMarroCssTokenList* Found = nullptr;
  ASSERT_TRUE(Child.GetCustomProperty(NameToStringId("--u"), Found));
  EXPECT_TRUE(ContainsUrl(*Found));
  EXPECT_EQ(FindCustomPropertyBase(&Child, NameToStringId("--u"), Found), "http://a/");
  TMarroCssTokenList Other;
  EXPECT_EQ(FindCustomPropertyBase(&Child, NameToStringId("--u"), &Other), "");
  EXPECT_FALSE(Child.GetCustomProperty(NameToStringId("--nope"), Found));
  EXPECT_EQ(Found, nullptr);
}

// ---------------------------------------------------------------------------
// Text

TEST(StyleVarsText, Substitution) {
  TTestElement Parent;
  Parent.Declare("--c: red; --font: 12px Arial, sans-serif; --sum: calc(1px + 2px)");
  TTestElement E(&Parent);
  EXPECT_EQ(SubstituteVarsInText("var(--c)", &E), "red");
  EXPECT_EQ(SubstituteVarsInText("a VAR(--c) b", &E), "a red b");
  EXPECT_EQ(SubstituteVarsInText("no reference here", &E), "no reference here");
  EXPECT_EQ(SubstituteVarsInText("var(--missing, blue)", &E), "blue");
  EXPECT_EQ(SubstituteVarsInText("x var( --c ) y var(--missing) z", &E),
            "x red y var(--missing) z");
  // The stored values lost their blanks; inserted in text they get them back.
  EXPECT_EQ(SubstituteVarsInText("var(--font)", &E), "12px Arial , sans-serif");
  EXPECT_EQ(SubstituteVarsInText("calc(var(--sum) * 2)", &E), "calc(calc(1px + 2px) * 2)");

  TTestElement NotHtml(&Parent, false);
  EXPECT_EQ(SubstituteVarsInText("var(--c)", &NotHtml), "var(--c)");
  EXPECT_EQ(SubstituteVarsInText("var(--c)", nullptr), "var(--c)");
}

TEST(StyleVarsText, Helpers) {
  EXPECT_TRUE(TextContainsVar("a VaR(b)"));
  EXPECT_FALSE(TextContainsVar("var (b)"));
  EXPECT_FALSE(TextContainsVar("va"));

  const auto Valid = [](const char* Text) {
    const TMarroCssTokenList Tokens = ParseComponentValues(Text, kCssBuildComponentValues);
    return IsValidVarArguments(Tokens);
  };
  EXPECT_TRUE(Valid("--x"));
  EXPECT_TRUE(Valid("--x,"));
  EXPECT_TRUE(Valid("--x, 1px 2px"));
  EXPECT_FALSE(Valid("--"));
  EXPECT_FALSE(Valid("x"));
  EXPECT_FALSE(Valid("--x foo"));
  EXPECT_FALSE(Valid("--x; 1"));
  EXPECT_FALSE(Valid("--x, a ! b"));
  EXPECT_FALSE(Valid("'--x'"));
  EXPECT_FALSE(Valid(""));

  const TMarroCssTokenList Urls =
      ParseComponentValues("a f(b url(c)) [d]", kCssBuildComponentValues);
  EXPECT_TRUE(ContainsUrl(Urls));
  EXPECT_FALSE(ContainsUrl(ParseComponentValues("a f(b) 'url(c)'", kCssBuildComponentValues)));
  int32_t Deepest = 0;
  EXPECT_EQ(CountTokensDeep(Urls, 3, Deepest), 9);  // a, blank, f(b, blank, url(c)), blank, [d]
  EXPECT_EQ(Deepest, 4);
}

}  // namespace
