// The master style sheet parses to its rules, in cascade order and indexed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "marro/base/string_id.h"
#include "marro/css/stylesheet.h"
#include "marro/css/tests/media_screen.h"
#include "marro/css/tests/selector_text.h"
#include "marro/dom/master_css.h"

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

TEST(Stylesheet, MasterStyleSheetParsesSortsAndIndexes) {
  TMarroStylesheet Sheet;
  Sheet.Parse(kMasterCss, "", 0);
  const size_t Rules = Sheet.RuleStyles.size();
  const size_t Count = Sheet.Selectors.size();
  EXPECT_EQ(Rules, 89u);   // every rule of the text is valid
  EXPECT_EQ(Count, 139u);  // its comma-separated selectors
  EXPECT_EQ(Sheet.NextOrder, static_cast<int32_t>(Count));

  Sheet.SortAndIndex();
  ASSERT_TRUE(Sheet.Indexed);
  std::printf("master style sheet: %zu rules, %zu selectors, in cascade order\n", Rules, Count);
  size_t Indexed = 0;
  for (size_t I = 0; I < Count; ++I) {
    const TMarroCssSelector& S = *Sheet.Selectors[I];
    std::printf("  %-46s %s order %d%s\n", SelectorText(S).c_str(),
                SpecificityText(S.Specificity).c_str(), S.Order,
                S.StateDependent ? " state-dependent" : "");
    ASSERT_TRUE(S.Style);
    EXPECT_EQ(S.Media, nullptr);
    if (I > 0) {
      const TMarroCssSelector& P = *Sheet.Selectors[I - 1];
      const int32_t C = CompareSpecificity(P.Specificity, S.Specificity);
      EXPECT_TRUE(C < 0 || (C == 0 && P.Order < S.Order)) << SelectorText(S);
    }
    // Every selector of this sheet names a type in its rightmost compound.
    const TMarroCssSelectorRefs* ByTag = Sheet.GetSelectorsByTag(S.Right->TagId);
    ASSERT_TRUE(ByTag) << SelectorText(S);
    if (std::find(ByTag->begin(), ByTag->end(), &S) != ByTag->end()) ++Indexed;
  }
  EXPECT_EQ(Indexed, Count);
  EXPECT_TRUE(Sheet.GetUniversalSelectors()->empty());

  // Selectors of one rule share its style.
  const TMarroCssSelectorRefs* H1 = Sheet.GetSelectorsByTag(msid_h1);
  const TMarroCssSelectorRefs* Div = Sheet.GetSelectorsByTag(msid_div);
  ASSERT_TRUE(H1 && Div);
  EXPECT_EQ(Texts(H1), "h1;h1;");
  EXPECT_EQ((*H1)[0]->Style, (*Div)[0]->Style);  // "h1, ..., div { display:block }"
  EXPECT_NE((*H1)[0]->Style, (*H1)[1]->Style);

  // A few selectors in detail: the sort puts the more specific later.
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_summary)),
            "summary;summary::before;details[open] > summary::before;");
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_a)), "a:link;");
  EXPECT_TRUE((*Sheet.GetSelectorsByTag(msid_a))[0]->StateDependent);

  // Declarations were read: html { display: block; color: black }.
  const TMarroCssSelectorRefs* Html = Sheet.GetSelectorsByTag(msid_html);
  ASSERT_TRUE(Html);
  const TMarroStyle& HtmlStyle = *(*Html)[0]->Style;
  EXPECT_EQ(HtmlStyle.GetProperty(msid_display).Kind, pvkInteger);
  EXPECT_EQ(HtmlStyle.GetProperty(msid_display).IntValue, 1);
  EXPECT_EQ(HtmlStyle.GetProperty(msid_color).Kind, pvkColor);

  // The quirks rule continues the order numbers and joins the indexes.
  Sheet.Parse(kMasterQuirksCss, "", 1);
  EXPECT_EQ(Sheet.Selectors.size(), Count + 4);
  EXPECT_EQ(Sheet.Selectors.back()->Order, static_cast<int32_t>(Count + 3));
  Sheet.SortAndIndex();
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_caption)), "caption;caption;");
}

TEST(Stylesheet, MasterStyleSheetTdList) {
  TMarroStylesheet Sheet;
  Sheet.Parse(kMasterCss, "", 0);
  Sheet.SortAndIndex();
  EXPECT_EQ(Texts(Sheet.GetSelectorsByTag(msid_td)),
            "td;td[nowrap];table[border] td;table[border^=\"0\"] td;");
}

}  // namespace
