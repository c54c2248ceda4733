// Applying style sheets: the cascade order of master, hints, author and user
// rules, refreshing after state changes, and CSS counters.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "marro/css/style_vars.h"
#include "marro/css/stylesheet.h"
#include "marro/dom/master_css.h"
#include "marro/dom/tests/document_fixture.h"

namespace marro {
namespace {

const TMarroWebColor kRed = TMarroWebColor::Create(255, 0, 0, 255);
const TMarroWebColor kBlack = TMarroWebColor::Black();

// text-align keyword indexes.
constexpr uint8_t kAlignRight = 1;
constexpr uint8_t kAlignCenter = 2;

int32_t CounterOn(TMarroElement& Element, const char* Name) {
  const TMarroCounterMap* Counters = Element.GetCounters();
  if (!Counters) return -999;
  const auto It = Counters->find(NameToStringId(Name));
  return It == Counters->end() ? -999 : It->second;
}

size_t RecordsOf(TMarroHtmlTag& Element, const char* SelectorStart) {
  size_t Count = 0;
  const TMarroUsedSelectorList* UsedSelectors = Element.GetUsedSelectors();
  if (!UsedSelectors) return 0;
  for (size_t I = 0; I < UsedSelectors->size(); ++I) {
    const TMarroCompoundSelector& Right = *(*UsedSelectors)[I].Selector->Right;
    if (!Right.Parts.empty() && Right.Parts[0]->Kind == askClass &&
        StringIdToName(Right.Parts[0]->NameId) == SelectorStart)
      ++Count;
  }
  return Count;
}

// Lists of complex selectors in :is(), :where() and :not(), matched while a
// sheet is applied: those at ancestors are first checked against the names
// the ancestors carry, which must pass over no rule that matches.
TEST_F(DocumentTest, ComplexListsInIsAndNotMatchAsWritten) {
  const struct {
    const char* Selector;
    const char* Body;
    std::vector<const char*> Red;
    std::vector<const char*> Black;
  } cases[] = {
      {":is(.a .b, section > div.c) span",
       "<div class=a><div class=b><span id=m1>x</span></div></div>"
       "<section><div class=c><p><span id=m2>x</span></p></div></section>"
       "<div class=b><span id=n1>x</span></div><div class=c><span id=n2>x</span></div>",
       {"m1", "m2"},
       {"n1", "n2"}},
      {":is(:is(.a .b) .c, #q) span",
       "<div class=a><div class=b><div class=c><span id=m1>x</span></div></div></div>"
       "<div id=q><span id=m2>x</span></div>"
       "<div class=b><div class=c><span id=n1>x</span></div></div>",
       {"m1", "m2"},
       {"n1"}},
      {":is(.s + div, .t ~ .u) span",
       "<p class=s></p><div><span id=m1>x</span></div>"
       "<p class=t></p><p></p><div class=u><span id=m2>x</span></div>"
       "<section><div class=u><span id=n1>x</span></div></section>",
       {"m1", "m2"},
       {"n1"}},
      {"div > :not(.a .b, .c) > span",
       "<div><p class=b><span id=m1>x</span></p></div>"
       "<div class=a><div><p class=b><span id=n1>x</span></p></div></div>"
       "<div><p class=c><span id=n2>x</span></p></div>",
       {"m1"},
       {"n1", "n2"}},
      {":where(.a *, .d) :is(.b, .e) span",
       "<div class=a><p><b class=b><span id=m1>x</span></b></p></div>"
       "<div class=d><b class=e><span id=m2>x</span></b></div>"
       "<div><b class=b><span id=n1>x</span></b></div>",
       {"m1", "m2"},
       {"n1"}},
      {":is() span, :is(.nowhere .b) span",
       "<div class=b><span id=n1>x</span></div>",
       {},
       {"n1"}},
  };
  for (const auto& c : cases) {
    Load(std::string("<!DOCTYPE html><style>") + c.Selector + " { color: red }</style>" + c.Body);
    for (const char* Id : c.Red) EXPECT_EQ(CssOf(Id).Color, kRed) << c.Selector << " #" << Id;
    for (const char* Id : c.Black)
      EXPECT_EQ(CssOf(Id).Color, kBlack) << c.Selector << " #" << Id;
  }
}

TEST_F(DocumentTest, HoverRuleIsRecordedAndAppliedOnRefresh) {
  Load("<!DOCTYPE html><style>p:hover { color: red }</style><p id=p>x</p><p id=q>y</p>");
  TMarroHtmlTag& P = ById("p");
  EXPECT_EQ(CssOf("p").Color, kBlack);
  EXPECT_FALSE(P.HasSelectorStateChanged());

  EXPECT_TRUE(P.OnMouseOver());
  EXPECT_TRUE(P.HasSelectorStateChanged());
  EXPECT_FALSE(ById("q").HasSelectorStateChanged());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("p").Color, kRed);
  EXPECT_EQ(CssOf("q").Color, kBlack);
  EXPECT_FALSE(Doc->Root->RefreshChangedStyles());  // nothing changed since

  EXPECT_TRUE(P.OnMouseLeave());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("p").Color, kBlack);
}

// Items that match the same rules in the same order keep one sequence of
// records between them (a page of many items and many structural rules
// held a copy per item), while each keeps which of the rules applied to it.
TEST_F(DocumentTest, SiblingsMatchingTheSameRulesShareTheirRecords) {
  Load("<!DOCTYPE html><style>li:nth-child(2n) { color: red } li:nth-child(3n) { text-align: "
       "right } li:hover { color: blue }</style><ul><li id=a><a>1</a><li id=b><a>2</a>"
       "<li id=c><a>3</a><li id=d><a>4</a><li id=e><a>5</a><li id=f><a>6</a></ul>");
  const TMarroWebColor kBlue = TMarroWebColor::Create(0, 0, 255, 255);
  const std::vector<std::string> Ids = {"a", "b", "c", "d", "e", "f"};
  for (size_t I = 0; I < Ids.size(); ++I) {
    SCOPED_TRACE(Ids[I]);
    EXPECT_EQ(CssOf(Ids[I]).Color, (I + 1) % 2 == 0 ? kRed : kBlack);
    EXPECT_EQ(CssOf(Ids[I]).TextAlign == kAlignRight, (I + 1) % 3 == 0);
    const TMarroUsedSelectorList* Used = ById(Ids[I]).GetUsedSelectors();
    ASSERT_NE(Used, nullptr);
    EXPECT_TRUE(Used->SharesSequenceWith(*ById("a").GetUsedSelectors()));
  }
  const TMarroUsedSelectorList& OfB = *ById("b").GetUsedSelectors();
  const TMarroUsedSelectorList& OfC = *ById("c").GetUsedSelectors();
  size_t AppliedToB = 0;
  size_t AppliedToC = 0;
  for (size_t I = 0; I < OfB.size(); ++I) {
    AppliedToB += OfB.GetApplied(I);
    AppliedToC += OfC.GetApplied(I);
  }
  EXPECT_EQ(AppliedToB, AppliedToC);  // each applied one of the nth rules
  EXPECT_NE(OfB.GetApplied(OfB.size() - 3), OfC.GetApplied(OfC.size() - 3));

  EXPECT_TRUE(ById("c").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("c").Color, kBlue);
  EXPECT_EQ(CssOf("b").Color, kRed);
  EXPECT_EQ(CssOf("e").Color, kBlack);
  EXPECT_TRUE(ById("c").OnMouseLeave());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("c").Color, kBlack);
}

// A sibling that matches fewer of the rules shares the start of the
// others' sequence; one that matches another rule in between gets a
// sequence of its own; either way each applies what matched it.
TEST_F(DocumentTest, RecordsOfSiblingsThatMatchOtherRulesStayTheirOwn) {
  Load("<!DOCTYPE html><style>li:nth-child(2n) { color: red } li.x { text-align: right }"
       " li[title] { font-weight: bold } li:hover { color: blue }</style>"
       "<ul><li id=a title=t>1<li id=b>2<li id=c class=x title=t>3<li id=d title=t>4</ul>");
  const auto Records = [&](const char* Id) { return ById(Id).GetUsedSelectors(); };
  EXPECT_TRUE(Records("d")->SharesSequenceWith(*Records("a")));
  EXPECT_EQ(Records("c")->size(), Records("a")->size() + 1);
  EXPECT_FALSE(Records("c")->SharesSequenceWith(*Records("a")));
  EXPECT_EQ(Records("b")->size(), Records("a")->size() - 1);
  EXPECT_EQ(CssOf("a").Color, kBlack);
  EXPECT_EQ(CssOf("b").Color, kRed);
  EXPECT_EQ(CssOf("d").Color, kRed);
  EXPECT_EQ(CssOf("c").TextAlign, kAlignRight);
  EXPECT_EQ(CssOf("d").TextAlign, 0);
  EXPECT_EQ(CssOf("b").FontWeight().Value(), 400);
  EXPECT_EQ(CssOf("d").FontWeight().Value(), 700);

  EXPECT_TRUE(ById("b").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("b").Color, TMarroWebColor::Create(0, 0, 255, 255));
  EXPECT_EQ(CssOf("d").Color, kRed);
  EXPECT_EQ(CssOf("c").TextAlign, kAlignRight);
}

// Past the first 64 records of an element, the applied flags are still its
// own and survive a refresh.
TEST_F(DocumentTest, AppliedFlagsBeyondSixtyFourRecordsStayPerElement) {
  std::string Html = "<!DOCTYPE html><style>";
  for (int I = 0; I < 130; ++I) Html += "li:nth-child(200) { color: blue } ";
  Html += "li:nth-child(2) { color: red } li:hover { text-align: right }</style><ul>"
          "<li id=a>1<li id=b>2<li id=c>3</ul>";
  Load(Html);
  EXPECT_EQ(CssOf("a").Color, kBlack);
  EXPECT_EQ(CssOf("b").Color, kRed);
  const TMarroUsedSelectorList& OfA = *ById("a").GetUsedSelectors();
  const TMarroUsedSelectorList& OfB = *ById("b").GetUsedSelectors();
  ASSERT_GT(OfB.size(), 130u);
  EXPECT_FALSE(OfA.GetApplied(OfA.size() - 2));
  EXPECT_TRUE(OfB.GetApplied(OfB.size() - 2));
  EXPECT_FALSE(OfB.GetApplied(OfB.size() - 1));

  EXPECT_TRUE(ById("b").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("b").Color, kRed);
  EXPECT_EQ(CssOf("b").TextAlign, kAlignRight);
  EXPECT_TRUE(OfB.GetApplied(OfB.size() - 1));
  EXPECT_FALSE(ById("a").GetUsedSelectors()->GetApplied(OfA.size() - 1));
}

// A rule of hundreds of custom properties, each referring to the next,
// matched by every paragraph: each paragraph reads the values the chain
// gives, after a later rule, its "style" attribute or a hover rule declares
// one of them again, and again after a refresh.
TEST_F(DocumentTest, LongCustomPropertyChainOfOneRule) {
  std::string Chain;
  for (int I = 1; I < 300; ++I)
    Chain += "--c" + std::to_string(I) + ": var(--c" + std::to_string(I + 1) + "); ";
  Load("<!DOCTYPE html><style>p { " + Chain +
       "--c300: 7px; width: var(--c100) } .big { --c300: 9px } p:hover { --c300: 13px }</style>"
       "<p id=a>x</p><p id=b>x</p><p id=c class=big>x</p><p id=d style='--c300: 11px'>x</p>");
  const auto Width = [&](const char* Id) { return CssOf(Id).Width().Value(); };
  EXPECT_EQ(Width("a"), 7);
  EXPECT_EQ(Width("b"), 7);
  EXPECT_EQ(Width("c"), 9);
  EXPECT_EQ(Width("d"), 11);

  EXPECT_TRUE(ById("b").OnMouseOver());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(Width("a"), 7);
  EXPECT_EQ(Width("b"), 13);
  EXPECT_TRUE(ById("b").OnMouseLeave());
  EXPECT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(Width("b"), 7);
}

// A rule of 400 custom properties in a cycle through each other's
// fallbacks, which paragraphs' "style" attributes break at one of them:
// paragraphs declaring the same share one substitution of them where they
// read the same values of their ancestors, and read what each substituting
// its own gives, in both contexts and where they declare different ones,
// also ones whose text reads the same once whitespace is dropped.
TEST_F(DocumentTest, ElementsDeclaringTheSameCustomPropertiesShareTheirSubstitution) {
  std::string Cycle;
  for (int I = 0; I < 400; ++I)
    Cycle += "--a" + std::to_string(I) + ": var(--none, var(--a" + std::to_string((I + 1) % 400) +
             ")); ";
  std::string Body;
  for (const char* Parent : {"--p: 3px", "--p: 30px"}) {
    Body += "<div style='" + std::string(Parent) + "'>";
    for (int I = 0; I < 6; ++I) Body += "<p style='--a7: var(--p)'>x</p>";
    Body += "<p style='--a300: 11px'>x</p><p style='--a100: 12px'>x</p></div>";
  }
  Body += "<div><p style='--a7: 3px4px'>x</p><p style='--a7: 3px 4px'>x</p>"
          "<p style='--a7: 3px4px'>x</p></div>";
  const std::string Page = "<!DOCTYPE html><style>p { " + Cycle +
                           "width: var(--a0, 1px); height: var(--a200, 2px);"
                           "margin: var(--a0, 0px) }</style>" +
                           Body;
  // Each paragraph's width and height, and whether it reads the block of
  // the paragraph before.
  const auto Read = [&](bool Shared) {
    const bool Saved = VarElementBlocksShared();
    SetVarElementBlocksShared(Shared);
    Load(Page);
    SetVarElementBlocksShared(Saved);
    std::vector<std::string> Sizes;
    const TMarroStyle* Before = nullptr;
    for (const auto& Element : Doc->Elements) {
      const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(Element.get());
      if (!Tag || Tag->GetTagName() != "p") continue;
      const TMarroStyle& Style = *Tag->GetDeclaredStyle();
      Sizes.push_back(std::to_string(Tag->GetCss()->Width().Value()) + "x" +
                      std::to_string(Tag->GetCss()->Height().Value()) + " margin " +
                      std::to_string(Tag->GetCss()->Margins().Left.Value()) +
                      (Before && Style.CustomLayer && Style.CustomLayer == Before->CustomLayer
                           ? " shared"
                           : ""));
      Before = &Style;
    }
    return Sizes;
  };
  const std::vector<std::string> Plain = Read(false);
  const std::vector<std::string> Shared = Read(true);
  ASSERT_EQ(Plain.size(), 19u);
  ASSERT_EQ(Shared.size(), 19u);
  for (size_t I = 0; I < Plain.size(); ++I) {
    SCOPED_TRACE("paragraph " + std::to_string(I));
    const std::string Sizes = Shared[I].substr(0, Shared[I].find(" shared"));
    EXPECT_EQ(Sizes, Plain[I]);
    EXPECT_EQ(Plain[I].find("shared"), std::string::npos);
    if (I >= 16) continue;
    // The first paragraph declaring --a7 substitutes its own, the second
    // makes the block and the rest of the run take it; under the other
    // parent the first makes a block of its own, which the rest take. The
    // last two of each run declare others.
    const size_t InRun = I % 8;
    EXPECT_EQ(Shared[I].find("shared") != std::string::npos,
              InRun >= (I < 8 ? 2u : 1u) && InRun < 6);
  }
  // --a7 is 3 or 30 px: --a0 reads it 7 links on, --a200 207 links on.
  EXPECT_EQ(Plain[0], "3.000000x3.000000 margin 3.000000");
  EXPECT_EQ(Plain[8], "30.000000x30.000000 margin 30.000000");
  // --a0 would read --a300 300 links on, past the limit of 256: width is
  // not declared (auto); --a200 reads it 100 links on.
  EXPECT_EQ(Plain[6], "0.000000x11.000000 margin 0.000000");
  // "3px 4px" is a margin, one dimension of the unit px4px is none.
  EXPECT_EQ(Plain[17], "0.000000x0.000000 margin 4.000000");
  EXPECT_EQ(Plain[18], "0.000000x0.000000 margin 0.000000");
}

// The same cycle broken on each paragraph at another place, under a parent
// that declares nothing the cycle reads and under one that declares the
// name each link tries first: every custom property of the paragraphs and
// of a child reading them inherited, and the sizes they give, are the same
// whether the links share values or each is a link of its own. Shared, a
// link that is the one after it whole holds that one's tokens, and a link
// that failed the same way on two paragraphs holds one value.
TEST_F(DocumentTest, CycleLinksSharingValuesReadAsLinksOfTheirOwn) {
  std::string Cycle;
  for (int I = 0; I < 400; ++I)
    Cycle += "--a" + std::to_string(I) + ": var(--none, var(--a" + std::to_string((I + 1) % 400) +
             ")); ";
  std::string Body;
  for (const char* Parent : {"", "--none: 5px"}) {
    Body += "<div style='" + std::string(Parent) + "'>";
    for (const char* Break : {"--a7: 3px", "--a0: 4px", "--a150: calc(1px + 2px)",
                              "--a300: 2em", "--a399: 6px"})
      Body += "<p style='" + std::string(Break) +
              "'>x<span style='width: var(--a3, 1px); height: var(--a200, 2px)'>y</span></p>";
    Body += "</div>";
  }
  const std::string Page = "<!DOCTYPE html><style>p { " + Cycle +
                           "width: var(--a0, 1px); height: var(--a200, 2px) }</style>" + Body;
  const auto Declared = [&](size_t Index, int Link) -> const TMarroPropertyValue& {
    size_t Seen = 0;
    for (const auto& Element : Doc->Elements) {
      const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(Element.get());
      if (Tag && Tag->GetTagName() == "p" && Seen++ == Index)
        return Tag->GetDeclaredStyle()->GetProperty(NameToStringId("--a" + std::to_string(Link)));
    }
    ADD_FAILURE() << "no paragraph " << Index;
    static const TMarroPropertyValue kNone;
    return kNone;
  };
  const auto Read = [&](bool Shared) {
    const bool Saved = VarLinksShared();
    SetVarLinksShared(Shared);
    Load(Page);
    SetVarLinksShared(Saved);
    std::vector<std::string> Lines;
    for (const auto& Element : Doc->Elements) {
      const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(Element.get());
      if (!Tag || (Tag->GetTagName() != "p" && Tag->GetTagName() != "span")) continue;
      std::string Line = Tag->GetTagName() + " " + std::to_string(Tag->GetCss()->Width().Value()) +
                         "x" + std::to_string(Tag->GetCss()->Height().Value()) + ":";
      for (int I = 0; I < 400; ++I) {
        const int32_t Id = NameToStringId("--a" + std::to_string(I));
        const TMarroPropertyValue* Value = FindCustomPropertyValue(Tag, Id);
        Line += " " + std::to_string(I) + "=";
        if (!Value) continue;
        Line += std::to_string(Value->Kind) + (Value->HasVar ? "v" : "") +
                (Value->Deferred ? "d" : "") + (Value->Important ? "!" : "") +
                CssTokensToText(Value->Tokens());
      }
      Lines.push_back(std::move(Line));
    }
    // --a6 and --a0 reach --a7 declared 3px; --a8 fails past the limit of
    // 256 names on the paragraphs breaking at --a7 and at --a0 alike.
    const bool WholeShared = Declared(0, 6).SharesTokensWith(Declared(0, 7)) &&
                             Declared(0, 0).SharesTokensWith(Declared(0, 7));
    const bool FailureShared = Declared(0, 8).HasVar && Declared(1, 8).HasVar &&
                               Declared(0, 8).SharesTokensWith(Declared(1, 8));
    return std::make_tuple(Lines, WholeShared, FailureShared);
  };
  const auto [Plain, PlainWhole, PlainFailure] = Read(false);
  const auto [Shared, SharedWhole, SharedFailure] = Read(true);
  ASSERT_EQ(Plain.size(), 20u);
  ASSERT_EQ(Shared.size(), 20u);
  for (size_t I = 0; I < Plain.size(); ++I) {
    SCOPED_TRACE("element " + std::to_string(I));
    EXPECT_EQ(Shared[I], Plain[I]);
  }
  EXPECT_FALSE(PlainWhole);
  EXPECT_FALSE(PlainFailure);
  EXPECT_TRUE(SharedWhole);
  EXPECT_TRUE(SharedFailure);
  // --a0 reads --a7 7 links on and --a200 207 links on; the child reads
  // --a3 the same way and --a200 as its paragraph has it. Under the parent
  // declaring --none every link is 5px.
  EXPECT_EQ(Plain[0].substr(0, Plain[0].find(':')), "p 3.000000x3.000000");
  EXPECT_EQ(Plain[1].substr(0, Plain[1].find(':')), "span 3.000000x3.000000");
  // --a0 breaking at itself; --a200 reads it 200 links on.
  EXPECT_EQ(Plain[2].substr(0, Plain[2].find(':')), "p 4.000000x4.000000");
  // --a0 reads --a150 150 links on; --a200 would read it 350 on.
  EXPECT_EQ(Plain[4].substr(0, Plain[4].find(':')), "p 3.000000x0.000000");
  EXPECT_EQ(Plain[10].substr(0, Plain[10].find(':')), "p 5.000000x5.000000");
  EXPECT_EQ(Plain[11].substr(0, Plain[11].find(':')), "span 5.000000x5.000000");
}

// The cycle again, broken on paragraphs of text alone and on paragraphs
// with an element inside: a child, a grandchild, a grandchild under an
// element declaring the name each link tries first, and a ::before. Only an
// element with element children keeps the failures and cycles of its
// custom properties for them (a reference to a link that failed past the
// limit fails at once there, where expanding the link's stored value anew
// would reach the break through the links substituted before it); each of
// those reads what it read when every element kept them.
TEST_F(DocumentTest, OnlyElementsWithElementChildrenKeepFailuresForThem) {
  std::string Cycle;
  for (int I = 0; I < 400; ++I)
    Cycle += "--a" + std::to_string(I) + ": var(--none, var(--a" + std::to_string((I + 1) % 400) +
             ")); ";
  const std::string Reader =
      "<span style='width: var(--a100, 1px); height: var(--a3, 2px)'>y</span>";
  std::string Body;
  for (const char* Break : {"--a7: 3px", "--a0: 4px", "--a150: calc(1px + 2px)", "--a399: 6px"}) {
    const std::string Open = "<p style='" + std::string(Break) + "'";
    Body += Open + ">x</p>";
    Body += Open + ">x" + Reader + "</p>";
    Body += Open + ">x<b>" + Reader + "</b></p>";
    Body += Open + ">x<b style='--none: 5px'>" + Reader + "</b></p>";
    Body += Open + " class=g>x</p>";
  }
  // Each paragraph substitutes its own custom properties, as paragraphs
  // declaring different values do, rather than lending them to a block.
  const bool Saved = VarElementBlocksShared();
  SetVarElementBlocksShared(false);
  Load("<!DOCTYPE html><style>p { " + Cycle +
       "width: var(--a0, 1px); height: var(--a200, 2px) } p.g::before { content: 'z'; "
       "display: inline-block; width: var(--a100, 1px); height: var(--a3, 2px) }</style>" +
       Body);
  SetVarElementBlocksShared(Saved);
  std::vector<std::string> Keeps;
  std::vector<std::string> Reads;
  for (const auto& Element : Doc->Elements) {
    auto* Tag = dynamic_cast<TMarroHtmlTag*>(Element.get());
    if (!Tag) continue;
    if (Tag->GetTagName() == "p")
      Keeps.push_back(Tag->GetDeclaredStyle()->FailedCustom ? "kept" : "none");
    if (Tag->GetTagName() == "span" || IsBeforeAfterTag(Tag->GetTagId()))
      Reads.push_back(std::to_string(Tag->GetCss()->Width().Value()) + "x" +
                      std::to_string(Tag->GetCss()->Height().Value()));
  }
  ASSERT_EQ(Keeps.size(), 20u);
  ASSERT_EQ(Reads.size(), 16u);
  for (size_t I = 0; I < Keeps.size(); ++I) {
    SCOPED_TRACE("paragraph " + std::to_string(I));
    // Every break leaves links past the limit of 256 names.
    EXPECT_EQ(Keeps[I], I % 5 == 0 ? "none" : "kept");
  }
  // The spans of each break, then the ::befores. --a3 reaches the breaks
  // 4, 397, 147 and 396 links on, --a100 307, 300, 50 and 299: past the
  // limit of 256 names they are not declared (0). Under the element
  // declaring --none, which the failures read, a failure is not taken as
  // it is: the paragraph's stored links, expanded anew, reach the break.
  const std::vector<std::string> Expected = {
      "0.000000x3.000000", "0.000000x3.000000", "3.000000x3.000000", "0.000000x0.000000",
      "0.000000x0.000000", "4.000000x4.000000", "3.000000x3.000000", "3.000000x3.000000",
      "3.000000x3.000000", "0.000000x0.000000", "0.000000x0.000000", "6.000000x6.000000",
      "0.000000x3.000000", "0.000000x0.000000", "3.000000x3.000000", "0.000000x0.000000"};
  EXPECT_EQ(Reads, Expected);
}

TEST_F(DocumentTest, CascadeOrderIsMasterHintsAuthorUser) {
  Load(
      "<!DOCTYPE html><style>p { text-align: right } #u { color: red !important }</style>"
      "<p id=p align=center>x</p><p id=q align=center style='text-align: center'>y</p>"
      "<p id=u style='color: blue'>z</p>",
      "p { color: rgb(0, 128, 0) } #p { text-align: left }");
  EXPECT_EQ(CssOf("p").TextAlign, 0);             // the user rule wins over every author rule
  EXPECT_EQ(CssOf("q").TextAlign, kAlignCenter);  // the style attribute comes last
  EXPECT_EQ(CssOf("u").Color, kRed);              // important beats the style attribute
  // The hint beats the master sheet: ol's decimal loses to type=a.
  Load("<!DOCTYPE html><ol id=o type=a><li>x</ol>");
  EXPECT_EQ(CssOf("o").ListStyleType, 14);
}

// A refresh used to declare the hints before the master rules, and to
// declare every descendant's hints again after its author rules.
TEST_F(DocumentTest, RefreshKeepsTheFirstPassCascadeOrder) {
  Load(
      "<!DOCTYPE html><style>ol:hover { color: red } p { text-align: right }"
      " div:hover { color: red }</style>"
      "<ol id=o type=a><li>x</ol><div id=d><p id=p align=center>y</p></div>");
  EXPECT_EQ(CssOf("o").ListStyleType, 14);
  EXPECT_EQ(CssOf("p").TextAlign, kAlignRight);

  ById("o").OnMouseOver();
  ById("d").OnMouseOver();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("o").Color, kRed);
  EXPECT_EQ(CssOf("o").ListStyleType, 14);  // lower-alpha from type=a, not the master's decimal
  EXPECT_EQ(CssOf("d").Color, kRed);
  EXPECT_EQ(CssOf("p").TextAlign, kAlignRight);  // the author rule still beats align=center
}

// A class named twice used to bring its rules twice.
TEST_F(DocumentTest, RepeatedClassNameAppliesItsRulesOnce) {
  Load(
      "<!DOCTYPE html><style>.item { counter-increment: c }</style>"
      "<div id=d><p id=p class='item item'>x</p></div>");
  EXPECT_EQ(ById("p").GetClassNames(), (std::vector<std::string>{"item", "item"}));
  EXPECT_EQ(RecordsOf(ById("p"), "item"), 1u);
  EXPECT_EQ(CounterOn(ById("d"), "c"), 1);
}

// Rules whose ancestor compounds name a class, id or tag are passed over
// where no ancestor carries it; every other rule applies as before.
TEST_F(DocumentTest, RulesApplyWhateverTheirAncestorsCarry) {
  const struct {
    const char* Html;
    const char* Css;
    bool Red;  // the element "t" is styled
  } kCases[] = {
      {"<div><div><p class=c1><span id=t>x", "div div div .c1 span", false},
      {"<div><div><div><p class=c1><span id=t>x", "div div div .c1 span", true},
      {"<div><div class=c1><span id=t>x", "div > .c1 > span", true},
      {"<div><i><p class=c1><span id=t>x", "div > .c1 > span", false},
      {"<div id=o><i><span id=t>x", "#o span", true},
      {"<div id=o2><i><span id=t>x", "#o span", false},
      // What a sibling carries is no ancestor's, but its ancestors are.
      {"<section><div class=x></div><p class=y><span id=t>x", "section div.x + p.y span", true},
      {"<div class=x></div><p class=y><span id=t>x", "section .x + p span", false},
      {"<p class=x></p><span id=t>x", ".x span", false},
      {"<ul><li class=a></li><li><b id=t>x", "ul > li.a ~ li b", true},
      // Nested lists name nothing an ancestor must carry.
      {"<div class=z><span id=t>x", ":is(.z) span", true},
      {"<div class=z><span id=t>x", "div:not(.z) span", false},
      // A class that reads like a tag is still no tag, and the other way round.
      {"<div><span id=t>x", ".div span", false},
      {"<p class=div><span id=t>x", "div span", false},
      // More names than are kept ahead of matching: the rest still count.
      {"<i class=a><i class=b><i class=c><i class=d><i class=e><span id=t>x", ".a .b .c .d .e span",
       true},
      {"<i class=q><i class=b><i class=c><i class=d><i class=e><span id=t>x", ".a .b .c .d .e span",
       false},
      // The element's own class, not an ancestor's.
      {"<div><span class=c1 id=t>x", "div .c1", true},
  };
  for (const auto& Case : kCases) {
    Load(std::string("<!DOCTYPE html><style>") + Case.Css + " { color: red }</style><body>" +
         Case.Html);
    EXPECT_EQ(CssOf("t").Color, Case.Red ? kRed : kBlack) << Case.Css << " on " << Case.Html;
  }
  // In quirks mode classes are matched without regard to case.
  Load("<style>.C1 span { color: red }</style><div class=c1><span id=t>x");
  EXPECT_EQ(CssOf("t").Color, kRed);
}

// A sheet applied from an element below the root finds what that element's
// ancestors carry.
TEST_F(DocumentTest, SheetAppliedBelowTheRootSeesTheAncestors) {
  Load("<!DOCTYPE html><div class=outer><p id=p><span class=t id=t>x</span></p></div>");
  TMarroStylesheet Sheet;
  Sheet.Parse(".outer p .t { color: red } .other .t { color: blue }", "", 0);
  Sheet.SortAndIndex();
  ById("p").ApplyStylesheet(Sheet);
  EXPECT_EQ(RecordsOf(ById("t"), "t"), 1u);
}

// A section that counts the compounds it is matched against.
class TCountingSection : public TMarroHtmlTag {
 public:
  TCountingSection(TMarroDocument* Document, int64_t& Calls)
      : TMarroHtmlTag(Document), Calls_(Calls) {}
  uint32_t SelectCompound(const TMarroCompoundSelector& Compound, bool WithStates) override {
    ++Calls_;
    return TMarroHtmlTag::SelectCompound(Compound, WithStates);
  }

 private:
  int64_t& Calls_;
};

// Makes every section of the next document a TCountingSection adding to
// Calls.
void CountSectionCompounds(TMarroTestHost& Host, int64_t& Calls) {
  Host.ElementHook = [&Calls](std::string_view Tag,
                              TMarroDocument* Document) -> std::unique_ptr<TMarroElement> {
    if (Tag == "section") return std::make_unique<TCountingSection>(Document, Calls);
    return nullptr;
  };
}

// Hundreds of rules "section section .cN span" against spans deep in
// sections, one of which carries .c7: each rule used to try every section
// above every span in search of its class.
TEST_F(DocumentTest, RulesNamingWhatNoAncestorCarriesSkipTheAncestors) {
  int64_t Calls = 0;
  CountSectionCompounds(Host, Calls);
  constexpr int kRules = 200;
  constexpr int kSpans = 100;
  constexpr int kDepth = 30;
  std::string Css;
  for (int I = 0; I < kRules; ++I)
    Css += "section section .c" + std::to_string(I) +
           " span { color: " + (I == 7 ? "red" : "blue") + " }";
  std::string Html = "<!DOCTYPE html><style>" + Css + "</style><body>";
  for (int I = 0; I < kDepth; ++I) Html += I == 10 ? "<section class=c7>" : "<section>";
  for (int I = 0; I < kSpans; ++I) Html += "<span id=s" + std::to_string(I) + ">x</span>";
  for (int I = 0; I < kDepth; ++I) Html += "</section>";
  Html += "<span id=out>y</span>";
  Load(Html);
  EXPECT_EQ(CssOf("s0").Color, kRed);
  EXPECT_EQ(CssOf("s99").Color, kRed);
  EXPECT_EQ(CssOf("out").Color, kBlack);
  // Every section above every span for every rule was about 600,000; now
  // only the rule whose class is there walks up the sections, about 20 a
  // span.
  EXPECT_LE(Calls, kSpans * kDepth);
}

// Rules ":is(50 classes) :not(50 classes) span" against spans deep in
// sections: each list used to be tried one selector at a time at every
// section above every span, fifty compounds a section.
TEST_F(DocumentTest, ListsOfClassesInIsAndNotAreMatchedInOneStep) {
  int64_t Calls = 0;
  CountSectionCompounds(Host, Calls);
  constexpr int kRules = 40;
  constexpr int kSpans = 20;
  constexpr int kDepth = 20;
  const auto Classes = [](const std::string& Prefix) {
    std::string List;
    for (int K = 0; K < 50; ++K) List += (K ? ", ." : ".") + Prefix + std::to_string(K);
    return List;
  };
  std::string Css;
  for (int I = 0; I < kRules; ++I) {
    const std::string Rule = std::to_string(I) + "_";
    Css += ":is(" + Classes("c" + Rule) + ") :not(" + Classes("d" + Rule) +
           ") span { color: " + (I == 0 ? "red" : "blue") + " }";
  }
  std::string Html = "<!DOCTYPE html><style>" + Css + "</style><body>";
  // Only a section that is not a .d one, below a .c one, makes a span red.
  Html +=
      "<section class=\"x c0_3\"><section class=d0_49><span id=under-d>x</span></section>"
      "<section><span id=under-plain>x</span></section><span id=under-c>x</span>";
  for (int I = 0; I < kDepth; ++I) Html += "<section class=y>";
  for (int I = 0; I < kSpans; ++I) Html += "<span id=deep" + std::to_string(I) + ">x</span>";
  for (int I = 0; I < kDepth; ++I) Html += "</section>";
  Html += "</section><section class=d0_1><span id=out>y</span></section>";
  Calls = 0;
  Load(Html);
  EXPECT_EQ(CssOf("under-plain").Color, kRed);
  EXPECT_EQ(CssOf("deep0").Color, kRed);
  EXPECT_EQ(CssOf("deep19").Color, kRed);
  // The .d section is passed over, and the .c one has no .c above it.
  EXPECT_EQ(CssOf("under-d").Color, kBlack);
  EXPECT_EQ(CssOf("under-c").Color, kBlack);
  EXPECT_EQ(CssOf("out").Color, kBlack);
  // About one compound per section above each span for each rule; it was
  // fifty times that.
  EXPECT_LE(Calls, 2 * kSpans * kRules * (kDepth + 2)) << Calls;
}

TEST_F(DocumentTest, CountersFollowTheirScope) {
  Load(
      "<!DOCTYPE html><style>ol { counter-reset: item } li { counter-increment: item }"
      " .twice { counter-increment: item 2 } .twice { counter-increment: item 3 }"
      " span { counter-increment: loose }</style>"
      "<ol id=o><li>a<li>b<li class=twice>c</ol><div id=d><span id=s>x</span><i id=i>y</i></div>");
  // 1 + 1, then every rule matching the third item adds its own: 1 + 2 + 3.
  EXPECT_EQ(CounterOn(ById("o"), "item"), 8);
  // No counter in scope: it is made on the parent, where the siblings see it.
  EXPECT_EQ(CounterOn(ById("d"), "loose"), 1);
  std::string Text;
  ById("i").GetCounterText(Text, "loose", "");
  EXPECT_EQ(Text, "1");
  ById("i").GetCounterText(Text, "missing", "lower-roman");
  EXPECT_EQ(Text, "0");
}

TEST_F(DocumentTest, RefreshKeepsIncrementsAfterAChangedReset) {
  Load(
      "<!DOCTYPE html><style>div { counter-reset: c } div:hover { counter-reset: c 5 }"
      " p { counter-increment: c }</style><div id=d><p>a</p><p>b</p></div>");
  EXPECT_EQ(CounterOn(ById("d"), "c"), 2);
  ById("d").OnMouseOver();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CounterOn(ById("d"), "c"), 7);
  ById("d").OnMouseLeave();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CounterOn(ById("d"), "c"), 2);
}

// Rules naming many counters: each name's reset and increments sum up as
// for one name, and a refresh takes back and redoes every one of them.
TEST_F(DocumentTest, ManyCounterNamesInOneRuleKeepTheirOwnAmounts) {
  std::string Names;
  for (int I = 1; I <= 40; ++I) Names += " c" + std::to_string(I);
  Load("<!DOCTYPE html><style>div {counter-reset:" + Names + " c7 3 } div:hover {counter-reset:" +
       Names + " c7 10 } p { counter-increment:" + Names + " c7 5 c40 -2 }</style>"
       "<div id=d><p>a</p><p>b</p></div>");
  const auto Expect = [&](int32_t Reset7) {
    EXPECT_EQ(CounterOn(ById("d"), "c1"), 2);
    EXPECT_EQ(CounterOn(ById("d"), "c7"), Reset7 + 2 * 6);
    EXPECT_EQ(CounterOn(ById("d"), "c39"), 2);
    EXPECT_EQ(CounterOn(ById("d"), "c40"), -2);
  };
  Expect(3);
  ById("d").OnMouseOver();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  Expect(10);
  ById("d").OnMouseLeave();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  Expect(3);
}

// Counters stop at the ends of the 32-bit range; going past them overflowed.
TEST_F(DocumentTest, CountersSaturateAtTheEndsOfTheirRange) {
  constexpr int32_t kMax = 2147483647;
  constexpr int32_t kMin = -kMax - 1;
  struct Case {
    const char* Rules;
    int32_t Loaded;   // the counter after loading
    int32_t Hovered;  // and while the div is hovered
  };
  for (const Case& C : {
           Case{"p { counter-increment: c 2147483647 }", kMax, kMax},
           Case{"p { counter-increment: c -2147483648 }", kMin, kMin},
           Case{".twice { counter-increment: c 2147483647 } .twice { counter-increment: c 1 }",
                kMax, kMax},
           Case{"div { counter-reset: c } div:hover { counter-reset: c 2147483647 }"
                " p { counter-increment: c 2147483647 }",
                kMax, kMax},
           Case{"p { counter-increment: c -2147483648 } div:hover p { color: red }", kMin, kMin},
       }) {
    Load(std::string("<!DOCTYPE html><style>") + C.Rules +
         "</style><div id=d><p class=twice>a</p><p>b</p></div>");
    EXPECT_EQ(CounterOn(ById("d"), "c"), C.Loaded) << C.Rules;
    ById("d").OnMouseOver();
    Doc->Root->RefreshChangedStyles();
    EXPECT_EQ(CounterOn(ById("d"), "c"), C.Hovered) << C.Rules;
  }
}

TEST(CounterText, CountersAndCounterFormatting) {
  TMarroHtmlTag Outer, Middle, Inner;
  Outer.AppendChild(&Middle);
  Middle.AppendChild(&Inner);
  const int32_t Id = NameToStringId("n");
  Outer.ResetCounter(Id, 1);
  Middle.ResetCounter(Id, 2);
  Inner.ResetCounter(Id, 3);
  std::string Text;
  Inner.GetCountersText(Text, {"n", "\".\""});
  EXPECT_EQ(Text, "1.2.3");
  Inner.GetCountersText(Text, {"n", "'-'", " upper-roman "});
  EXPECT_EQ(Text, "I-II-III");
  Inner.GetCountersText(Text, {"n"});
  EXPECT_EQ(Text, "");
  Inner.GetCountersText(Text, {"none-here", "."});
  EXPECT_EQ(Text, "0");

  struct {
    int32_t Value;
    const char* Style;
    const char* Text;
  } const Cases[] = {
      {4, "lower-roman", "iv"},
      {4, "fancy", "4"},
      {-3, "", "-3"},
      {28, "upper-alpha", "AB"},
      {7, "decimal-leading-zero", "07"},
      {5, "disc", "5"},
  };
  for (const auto& Case : Cases) {
    TMarroElement::CounterToText(Text, Case.Value, Case.Style);
    EXPECT_EQ(Text, Case.Text) << Case.Value << " " << Case.Style;
  }
}

TEST(MasterSheet, EveryRuleAndSelectorParses) {
  TMarroStylesheet Sheet;
  Sheet.Parse(kMasterCss, std::string(), 0);
  size_t Rules = 0;
  size_t Selectors = 0;
  bool InBlock = false;
  for (char C : kMasterCss) {
    if (C == '{') {
      ++Rules;
      ++Selectors;
      InBlock = true;
    } else if (C == '}') {
      InBlock = false;
    } else if (C == ',' && !InBlock) {
      ++Selectors;
    }
  }
  EXPECT_EQ(Rules, 89u);
  EXPECT_EQ(Sheet.RuleStyles.size(), Rules);
  EXPECT_EQ(Sheet.Selectors.size(), Selectors);
  TMarroStylesheet Quirks;
  Quirks.Parse(kMasterQuirksCss, std::string(), 1);
  EXPECT_EQ(Quirks.Selectors.size(), 4u);
}

TEST_F(DocumentTest, MasterSheetDefaults) {
  Load(
      "<!DOCTYPE html><body id=b><h1 id=h1>t</h1><h5 id=h5>t</h5><ul><li><ul id=u2><li>x"
      "</ul></ul><pre id=pre>x</pre><hr id=hr><a id=a href=x>l</a><a id=n>n</a>"
      "<table><tr id=tr><td id=td>c</td></tr></table><input type=hidden id=hid>");
  EXPECT_EQ(CssOf("b").Margins().Left.Value(), 8);
  EXPECT_EQ(CssOf("h1").GetFontSize(), 32);
  EXPECT_FLOAT_EQ(CssOf("h1").Margins().Top.Value(), 0.67f * 32);
  EXPECT_FLOAT_EQ(CssOf("h5").GetFontSize(), 0.83f * 16);
  EXPECT_EQ(CssOf("u2").ListStyleType, 1);  // circle
  EXPECT_EQ(CssOf("u2").Margins().Top.Value(), 0);
  EXPECT_EQ(CssOf("pre").WhiteSpace, 2);  // pre
  EXPECT_TRUE(CssOf("hr").Margins().Left.IsPredefined());
  EXPECT_EQ(CssOf("a").Color, TMarroWebColor::Create(0, 0, 255, 255));
  EXPECT_EQ(CssOf("a").TextDecorationLine(), 1);
  EXPECT_EQ(CssOf("n").Color, kBlack);  // no href, no :link
  EXPECT_EQ(CssOf("tr").Display, mdTableRow);
  EXPECT_EQ(CssOf("td").Display, mdTableCell);
  EXPECT_EQ(CssOf("td").Paddings().Top.Value(), 1);
  EXPECT_EQ(CssOf("hid").Display, mdNone);
}

TEST_F(DocumentTest, QuirksTablesUseTheMediumFontSize) {
  const char* Body =
      "<div style='font-size: 30px'><table id=t><caption id=cap>c</caption><tr><td id=c>x"
      "</table></div>";
  Load(Body);  // no doctype: quirks mode
  EXPECT_EQ(CssOf("t").GetFontSize(), 16);
  EXPECT_EQ(CssOf("c").GetFontSize(), 16);
  EXPECT_EQ(CssOf("cap").GetFontSize(), 16);
  Load(std::string("<!DOCTYPE html>") + Body);
  EXPECT_EQ(CssOf("t").GetFontSize(), 30);
  EXPECT_EQ(CssOf("c").GetFontSize(), 30);
}

}  // namespace
}  // namespace marro
