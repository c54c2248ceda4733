// Declared styles: the cascade insert, order numbers, merging rule styles,
// inherit markers, property names, and the re-parse of deferred values.
#include "marro/css/style.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "marro/css/stylesheet.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;
using csstest::DescribeStyle;
using csstest::DescribeValue;

const std::string kBase;

std::string Stored(const TMarroStyle& style, int32_t id) {
  return DescribeValue(style.GetProperty(id));
}

TMarroStyle Rule(std::string_view declarations) {
  TMarroStyle style;
  style.ParseDeclarations(declarations, kBase);
  return style;
}

TEST(Style, ImportanceThenOrderDecides) {
  const std::pair<const char*, const char*> cases[] = {
      {"color: red; color: blue", "color #0000FFFF"},
      {"color: red !important; color: blue", "color #FF0000FF !important"},
      {"color: red; color: blue !important", "color #0000FFFF !important"},
      {"color: red !important; color: blue !important", "color #0000FFFF !important"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(Stored(Rule(text), msid_color), expected) << text;
}

TEST(Style, OrderNumbersAndClear) {
  TMarroStyle style = Rule("margin: 1px; color: red");
  EXPECT_EQ(style.NextOrder, 5);
  EXPECT_EQ(style.GetProperty(msid_margin_top).Order, 1);
  EXPECT_EQ(style.GetProperty(msid_margin_left).Order, 4);
  EXPECT_EQ(style.GetProperty(msid_color).Order, 5);
  EXPECT_EQ(style.GetProperty(msid_width).Kind, pvkNone);

  style.FixedOrder = 3;
  style.Clear();
  EXPECT_TRUE(style.Values.empty());
  EXPECT_EQ(style.GetProperty(msid_color).Kind, pvkNone);
  EXPECT_EQ(style.FixedOrder, 3);  // kept by Clear
  style.FixedOrder = 0;
  style.ParseDeclarations("width: 1px", kBase);
  EXPECT_EQ(style.GetProperty(msid_width).Order, 1);
}

// Past 16 values the style finds them through a table of positions;
// every value must still be found, once, as the cascade left it, and so
// after the room they do not use is freed, when the cascade goes on too.
TEST(Style, ManyValuesAreFoundOnceEach) {
  TMarroStyle style;
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "--p" + std::to_string(i) + ": v" + std::to_string(i) + ";";
  text += "--p7: again !important; --p7: lost; --p33: last";
  style.ParseDeclarations(text, kBase);
  ASSERT_EQ(style.Values.size(), 40u);
  for (const bool shrunk : {false, true}) {
    if (shrunk) {
      style.ShrinkToFit();
      EXPECT_EQ(style.Values.capacity(), 40u);
    }
    for (int i = 1; i <= 40; ++i) {
      const int32_t id = NameToStringId("--p" + std::to_string(i));
      const std::string expected = i == 7    ? "tokens again !important"
                                   : i == 33 ? "tokens last"
                                             : "tokens v" + std::to_string(i);
      EXPECT_EQ(Stored(style, id), expected) << i;
      EXPECT_EQ(style.Values.count(id), 1u) << i;
    }
    EXPECT_EQ(style.GetProperty(NameToStringId("--p41")).Kind, pvkNone);
  }
  style.ParseDeclarations("--p7: lost again; --p8: later; --p41: new", kBase);
  EXPECT_EQ(Stored(style, NameToStringId("--p7")), "tokens again !important");
  EXPECT_EQ(Stored(style, NameToStringId("--p8")), "tokens later");
  EXPECT_EQ(Stored(style, NameToStringId("--p41")), "tokens new");
  EXPECT_EQ(style.Values.size(), 41u);

  style.Clear();
  EXPECT_EQ(style.GetProperty(NameToStringId("--p20")).Kind, pvkNone);
  style.ParseDeclarations("--p20: back", kBase);
  EXPECT_EQ(Stored(style, NameToStringId("--p20")), "tokens back");
  EXPECT_EQ(style.Values.size(), 1u);
}

// A short list rules out most absent ids by a bit per id modulo 32: ids
// that share their bit are still told apart, values built in place go
// through the same cascade, and emptying the list forgets every bit.
TEST(Style, ShortListsTellIdsSharingABitApart) {
  TMarroStyle style;
  const int32_t ids[] = {msid_width, msid_width + 32, msid_width + 64};
  const auto integer = [](int32_t value, bool important) {
    return [=](TMarroPropertyValue& v) { v.InitInteger(value, important); };
  };
  style.EmplaceValue(ids[0], false, integer(1, false));
  EXPECT_EQ(style.GetProperty(ids[1]).Kind, pvkNone);
  style.EmplaceValue(ids[1], true, integer(2, true));
  style.EmplaceValue(ids[1], false, integer(3, false));  // loses to !important
  style.EmplaceValue(ids[0], false, integer(4, false));  // later: wins
  EXPECT_EQ(style.Values.size(), 2u);
  EXPECT_EQ(style.GetProperty(ids[0]).IntValue, 4);
  EXPECT_EQ(style.GetProperty(ids[0]).Order, 4);
  EXPECT_EQ(style.GetProperty(ids[1]).IntValue, 2);
  EXPECT_EQ(style.GetProperty(ids[2]).Kind, pvkNone);

  TMarroStyle compact;
  compact.TakeCompact(style);
  EXPECT_EQ(compact.GetProperty(ids[1]).IntValue, 2);
  EXPECT_EQ(compact.GetProperty(ids[2]).Kind, pvkNone);
  EXPECT_EQ(style.GetProperty(ids[0]).Kind, pvkNone);
  style.EmplaceValue(ids[2], false, integer(5, false));
  EXPECT_EQ(style.Values.size(), 1u);
  EXPECT_EQ(style.GetProperty(ids[2]).IntValue, 5);
  EXPECT_EQ(style.GetProperty(ids[0]).Kind, pvkNone);
}

TEST(Style, EqualOrderLastAddedWins) {
  TMarroStyle style;
  TMarroPropertyValue first, second, earlier;
  first.InitInteger(1, false);
  second.InitInteger(2, false);
  earlier.InitInteger(3, false);
  style.AddValueWithOrder(msid_display, std::move(first), 5);
  style.AddValueWithOrder(msid_display, std::move(second), 5);
  EXPECT_EQ(style.GetProperty(msid_display).IntValue, 2);
  style.AddValueWithOrder(msid_display, std::move(earlier), 4);
  EXPECT_EQ(style.GetProperty(msid_display).IntValue, 2);
}

TEST(Style, FixedOrderAndFlags) {
  TMarroStyle style;
  style.FixedOrder = 7;
  style.ParseDeclarations("width: 1px; height: 2px", kBase);
  EXPECT_EQ(style.GetProperty(msid_width).Order, 7);
  EXPECT_EQ(style.GetProperty(msid_height).Order, 7);
  EXPECT_EQ(style.NextOrder, 0);
  style.FixedOrder = 0;

  // A losing value still announces that var() or deferred values exist.
  style.ParseDeclarations("color: red !important; color: var(--x); top: calc(1vh)", kBase);
  EXPECT_EQ(Stored(style, msid_color), "color #FF0000FF !important");
  EXPECT_TRUE(style.HasVarValues);
  EXPECT_TRUE(style.HasDeferredValues);
  style.Clear();
  EXPECT_FALSE(style.HasVarValues);
  EXPECT_FALSE(style.HasDeferredValues);
}

TEST(Style, CombineOrdersRulesInMergeSequence) {
  const TMarroStyle ruleA = Rule("margin-top: 1px");
  const TMarroStyle ruleB = Rule("margin-top: 2px");
  TMarroStyle element;
  element.Combine(ruleA);
  element.Combine(ruleB);
  EXPECT_EQ(Stored(element, msid_margin_top), "length 2px");
  element.Clear();
  element.Combine(ruleB);
  element.Combine(ruleA);
  EXPECT_EQ(Stored(element, msid_margin_top), "length 1px");

  // Values keep their order inside a rule, after everything merged before.
  TMarroStyle other;
  other.Combine(Rule("color: red; width: 1px"));
  other.Combine(Rule("height: 1px; color: blue"));
  EXPECT_EQ(other.NextOrder, 4);
  EXPECT_EQ(other.GetProperty(msid_width).Order, 2);
  EXPECT_EQ(other.GetProperty(msid_height).Order, 3);
  EXPECT_EQ(other.GetProperty(msid_color).Order, 4);
  EXPECT_EQ(Stored(other, msid_color), "color #0000FFFF");

  // An empty style adds nothing and 0 to the order count.
  const TMarroStyle empty;
  other.Combine(empty);
  EXPECT_EQ(other.NextOrder, 4);
  EXPECT_EQ(other.Values.size(), 3u);
}

// Maps of the same values read one block until either is changed, texts
// and lists among them; values that differ in anything are never shared,
// nor tokens that each map holds for itself.
TEST(Style, EqualMapsShareOneBlockUntilOneChanges) {
  const std::pair<const char*, const char*> apart[] = {
      {"color: red", "color: blue"},
      {"color: currentcolor", "color: black"},
      {"color: red !important", "color: red"},
      {"color: red; width: 1px", "width: 1px; color: red"},
      {"color: red", "color: red; width: 1px"},
      {"font-family: serif", "font-family: sans-serif"},
      {"background-position: 1px 2px", "background-position: 1px 3px"},
      {"background-position: 1px 2px", "background-position: 1px 2px, 1px 2px"},
      {"background-size: 1px 2px", "background-size: 2px 1px"},
      {"background-repeat: repeat-x", "background-repeat: repeat-y"},
      {"--x: a", "--x: a"},
  };
  for (const auto& [first, second] : apart) {
    TMarroStyle kept = Rule(first);
    TMarroStyle other = Rule(second);
    EXPECT_FALSE(TMarroPropertyMap::ShareIfEqual(kept.Values, other.Values)) << first;
    EXPECT_NE(std::as_const(kept.Values).begin(), std::as_const(other.Values).begin()) << first;
  }

  // Texts and lists are compared item by item, tokens by the block that
  // the copies of one rule's value read.
  for (const char* const text :
       {"font-family: serif", "background: url(a.png) 1px 2px / 3px 4px repeat-x, red",
        "grid-template-columns: 1px 2px"}) {
    const TMarroStyle rule = Rule(text);
    TMarroStyle kept, other;
    kept.Combine(rule);
    other.Combine(rule);
    EXPECT_TRUE(TMarroPropertyMap::ShareIfEqual(kept.Values, other.Values)) << text;
    EXPECT_EQ(std::as_const(kept.Values).begin(), std::as_const(other.Values).begin()) << text;
    EXPECT_EQ(DescribeStyle(other), DescribeStyle(kept)) << text;
  }
  TMarroStyle fontRule = Rule("font-family: a, b"), fontAlike = Rule("font-family: a, b");
  EXPECT_TRUE(TMarroPropertyMap::ShareIfEqual(fontRule.Values, fontAlike.Values));

  // A change on one leaves the other's lists as they were.
  const TMarroStyle stripes = Rule("background: #eee; margin: 1px");
  TMarroStyle striped, alike;
  striped.Combine(stripes);
  alike.Combine(stripes);
  ASSERT_TRUE(TMarroPropertyMap::ShareIfEqual(striped.Values, alike.Values));
  alike.ParseDeclarations("background-position: 5px 6px, 7px 8px", kBase);
  EXPECT_EQ(Stored(alike, msid_background_position_x), "lengths 5px,7px");
  EXPECT_EQ(Stored(striped, msid_background_position_x), "lengths 0%");
  EXPECT_EQ(DescribeStyle(striped), DescribeStyle(stripes));

  // Past 16 values too, where ids are found through a table of positions.
  const char* const kText = "border: 1px solid #ccc; padding: 2px 4px; margin: 3px; color: red";
  TMarroStyle a = Rule(kText), b = Rule(kText), c = Rule(kText);
  ASSERT_GT(a.Values.size(), 16u);
  EXPECT_TRUE(TMarroPropertyMap::ShareIfEqual(a.Values, b.Values));
  EXPECT_TRUE(TMarroPropertyMap::ShareIfEqual(b.Values, c.Values));
  EXPECT_EQ(std::as_const(a.Values).begin(), std::as_const(c.Values).begin());
  EXPECT_EQ(DescribeStyle(a), DescribeStyle(Rule(kText)));
  EXPECT_EQ(Stored(c, msid_margin_left), "length 3px");

  b.ParseDeclarations("margin-left: 9px; width: 5px", kBase);
  EXPECT_EQ(Stored(b, msid_margin_left), "length 9px");
  EXPECT_EQ(Stored(a, msid_margin_left), "length 3px");
  EXPECT_EQ(Stored(c, msid_width), "none");
  a.Clear();
  EXPECT_TRUE(a.Values.empty());
  EXPECT_EQ(DescribeStyle(c), DescribeStyle(Rule(kText)));
}

TEST(Style, ElementCascade) {
  const TMarroStyle normalRule = Rule("color: red; width: 5px");
  const TMarroStyle importantRule = Rule("width: 7px !important");

  // Presentational attributes first, then rules, then the style attribute.
  TMarroStyle element;
  element.AddPropertyText(msid_width, "1px", kBase, false);
  element.AddPropertyText(msid_height, "2px", kBase, false);
  element.Combine(normalRule);
  element.Combine(importantRule);
  element.ParseDeclarations("color: green; width: 9px", kBase);
  EXPECT_EQ(Stored(element, msid_height), "length 2px");            // only the attribute
  EXPECT_EQ(Stored(element, msid_color), "color #008000FF");        // style attribute wins
  EXPECT_EQ(Stored(element, msid_width), "length 7px !important");  // important rule wins

  // A rule merged later beats the attribute stored before it.
  TMarroStyle attributeFirst;
  attributeFirst.AddPropertyText(msid_color, "blue", kBase, false);
  attributeFirst.Combine(normalRule);
  EXPECT_EQ(Stored(attributeFirst, msid_color), "color #FF0000FF");
}

TEST(Style, DeepCopyOwnsItsLists) {
  TMarroStyle rule = Rule("background: url(a.png), red; --x: f(a b)");
  TMarroStyle element;
  element.Combine(rule);
  const TMarroPropertyValue& source = rule.GetProperty(msid_background_image);
  const TMarroPropertyValue& copy = element.GetProperty(msid_background_image);
  ASSERT_EQ(copy.Tokens().size(), 2u);
  const std::string described = DescribeValue(copy);
  EXPECT_EQ(described, DescribeValue(source));
  EXPECT_EQ(DescribeStyle(element), DescribeStyle(rule));
  // Combined tokens are read from the rule until a holder changes them;
  // then the changed one has tokens of its own, and the other keeps its.
  EXPECT_EQ(copy.Tokens()[0].get(), source.Tokens()[0].get());
  const int32_t custom = InternStringId("--x");
  element.Values.find(custom)->second.MutableTokens()[0]->Children.pop_back();
  EXPECT_EQ(Stored(element, custom), "tokens f(a)");
  EXPECT_EQ(Stored(rule, custom), "tokens f(a b)");
  rule.Values.find(msid_background_image)->second.SetText("changed/");
  EXPECT_EQ(source.Text(), "changed/");
  EXPECT_EQ(copy.Text(), kBase);
  EXPECT_NE(copy.Tokens()[0].get(), source.Tokens()[0].get());
  rule.Clear();
  EXPECT_EQ(DescribeValue(copy), described);

  TMarroPropertyValue duplicate;
  TMarroPropertyValue::DeepCopy(element.GetProperty(msid_background_position_x), duplicate);
  EXPECT_EQ(DescribeValue(duplicate), "lengths 0%,0%");
  duplicate.FreeLists();
  EXPECT_TRUE(duplicate.LengthList().empty());
  duplicate.Clear();
  EXPECT_EQ(duplicate.Kind, pvkNone);
  EXPECT_EQ(duplicate.Order, 0);
}

// A style sheet keeps its rules' texts and lists in its arena, and their
// unparsed values as text; what an element copies from a rule must not
// depend on the sheet still being there.
TEST(Style, ValuesCopiedFromASheetOutliveIt) {
  const std::string rule =
      "background: url(a.png) no-repeat 1px 2px / 3px, red; content: 'x'; "
      "grid-template-columns: 1px 2px; width: calc(1em + 1px); --v: f( a b ); "
      "background-image: linear-gradient(red, blue)";
  // A one-layer background keeps its image as text, built when read.
  for (const std::string& oneLayer :
       {std::string("background: url( 'b.png' ) top"), std::string("background: red")}) {
    TMarroStyle copied;
    {
      TMarroStylesheet sheet;
      sheet.Parse("a { " + oneLayer + " }", kBase, 0);
      ASSERT_EQ(sheet.RuleStyles.size(), 1u);
      copied.Combine(sheet.RuleStyles[0]);
    }
    EXPECT_EQ(DescribeStyle(copied), DescribeStyle(Rule(oneLayer))) << oneLayer;
  }
  TMarroStyle element;
  {
    TMarroStylesheet sheet;
    sheet.Parse("a { " + rule + " }", kBase, 0);
    ASSERT_EQ(sheet.RuleStyles.size(), 1u);
    element.Combine(sheet.RuleStyles[0]);
    EXPECT_EQ(DescribeStyle(element), DescribeStyle(sheet.RuleStyles[0]));
  }
  EXPECT_EQ(DescribeStyle(element), DescribeStyle(Rule(rule)));

  // Tokens changed in place are what a copy then takes.
  TMarroPropertyValue& custom = element.Values.find(InternStringId("--v"))->second;
  custom.MutableTokens()[0]->Children.pop_back();
  TMarroPropertyValue copy;
  TMarroPropertyValue::DeepCopy(custom, copy);
  EXPECT_EQ(DescribeValue(copy), "tokens f(a)");
}

TEST(Style, PropertyNames) {
  TMarroStyle style = Rule("--Accent: blue; COLOR: red; -webkit-user-select: none");
  const int32_t accent = InternStringId("--Accent");
  EXPECT_EQ(Stored(style, accent), "tokens blue");
  EXPECT_EQ(style.GetProperty(InternStringId("--accent")).Kind, pvkNone);
  EXPECT_EQ(Stored(style, msid_color), "color #FF0000FF");
  EXPECT_EQ(Stored(style, msid_user_select), "int 2");
  EXPECT_EQ(style.Values.size(), 3u);
}

TEST(Style, InheritMarkers) {
  TMarroStyle style;
  style.AddInherit(msid_border_width, false);
  style.AddInherit(msid_border_radius, true);
  style.AddInherit(msid_color, false);
  EXPECT_EQ(DescribeStyle(style),
            "border-top-width: inherit; border-right-width: inherit; "
            "border-bottom-width: inherit; border-left-width: inherit; "
            "border-radius: inherit !important; color: inherit");
  EXPECT_EQ(style.GetProperty(msid_border_width).Kind, pvkNone);
  EXPECT_EQ(GetShorthandLonghands(msid_border).size(), 12u);
  EXPECT_TRUE(GetShorthandLonghands(msid_border_radius).empty());
}

TEST(Style, DeclarationListsIgnoreNestedRulesAndJunk) {
  EXPECT_EQ(DescribeStyle(Rule("color: red; & .a { color: blue }; width 10px; height: 1px")),
            "color: color #FF0000FF; height: length 1px");

  // A rule's block contents as component values.
  const TMarroCssTokenList block =
      ParseComponentValues("top: 1px; left: 2px !important", kCssBuildComponentValues);
  TMarroStyle style;
  style.AddDeclarations(block, kBase);
  EXPECT_EQ(DescribeStyle(style), "top: length 1px; left: length 2px !important");
}

// A declaration list's text is read from its token views; only the values
// are built, and they must be what the built component values give.
TEST(Style, DeclarationTextReadsAsItsComponentValues) {
  const char* const kTexts[] = {
      "color: red } margin: 1px; top: 2px",
      "color: red ] ; top: 2px ) ; left: 3px",
      "top: 1px !important; left: ! important; width: 2px !IMPORTANT ; height: important",
      "--a: { x ; y } z; --b: ; width: var(--a, 1px); @media x { top: 1px } left: 4px",
      "margin: calc(1px + 2px; padding: 3px",
      "font-family: \"A\\42 C\", d e; content: 'x\\'y'",
      // Properties the table does not read store only inherit markers and
      // values held as tokens.
      "box-shadow: 0 1px red; x-y: INHERIT; transition: a VAR(--t) b; x-z: rgb(calc(1em))",
      "box-shadow: inherit !important; x-y: min(1em, 2px); x-z: ; --: var(--a)",
      // Values kept unparsed are kept as their text and built again when
      // read: comments, escapes, line ends and unclosed parts must come back
      // the same.
      "width: calc(/* c */ 1em\r\n+ 2px); --u: url( x.png ) \"s\\\n\" \\31 a; top: var(--a",
      "background-image: linear-gradient( to right , red 0% , rgb(0 0 1) ); --e: \"a",
      "background-image: url(a.png), none; --f: [a (b {c} d)]; height: max(1vh, 1px) !important",
  };
  std::string deep = "width: var(--a, ";
  deep.append(300, '(');
  deep.append(300, ')');
  deep += ")";
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  texts.push_back(deep);
  for (const std::string& Text : texts) {
    TMarroStyle FromViews, FromList;
    FromViews.ParseDeclarations(Text, kBase);
    FromList.AddDeclarations(ParseComponentValues(Text, kCssBuildComponentValues), kBase);
    EXPECT_EQ(DescribeStyle(FromViews), DescribeStyle(FromList)) << Text;
  }
}

// A value of one simple token is read straight from its view; for every
// property it must store what the general path stores from the built token.
// The background shorthand keeps one layer's image as the text of its
// component value (comments, spaces and escapes included) and several
// layers' images as tokens; either way the images read as the general
// path stores them, and a layer without one reads as "none".
TEST(Style, BackgroundLayersFromViewsMatchTheGeneralPath) {
  const char* const kValues[] = {
      "red",
      "none",
      "url(\"../img/card.png\") no-repeat center / cover",
      "URL( a.png ) red !important",
      "/* a */ url(a\\.png) /* b */ top left fixed",
      "center / 10px url(x.png) repeat-x",
      "linear-gradient(to bottom, #333 0%, #fff 100%) no-repeat",
      "linear-gradient( red ,blue ) , url(x.png) red",
      "url(a.png), none, url(b.png) padding-box",
      "url(a.png) url(b.png)",
      "repeat(3, minmax(0, 1fr)) 200px",
      "repeat(2, 1fr 2fr) minmax(10px, auto) 1fr",
      "repeat(0, 1fr) 1fr",
      "repeat(2.5, 1fr) 1fr",
      "repeat(2, ) 1fr",
      "minmax(1px) 2px",
      "minmax(, 1px) 1fr",
      "minmax(1px, 2px, 3px) 1fr",
      "repeat(2, minmax(calc(1px), 1fr)) 1fr",
      "repeat(auto-fill, 100px) 1fr",
      "fit-content(10px) 1fr",
      "repeat(2, repeat(2, 1fr)) 1fr",
      "1fr [a] 2fr",
      "none 1fr",
      "1fr repeat(3, minmax(0, 1fr) 200px",
      "!important",
      "red ! /* */ important",
  };
  for (const char* value : kValues) {
    const std::string text = std::string("background: ") + value;
    TMarroStyle fromViews, fromList;
    fromViews.ParseDeclarations(text, kBase);
    fromList.AddDeclarations(ParseComponentValues(text, kCssBuildComponentValues), kBase);
    ASSERT_EQ(DescribeStyle(fromViews), DescribeStyle(fromList)) << text;
    // Both forms give the same tokens, the raw text of each included.
    const TMarroCssTokenList& viewImages = fromViews.GetProperty(msid_background_image).Tokens();
    const TMarroCssTokenList& listImages = fromList.GetProperty(msid_background_image).Tokens();
    ASSERT_EQ(viewImages.size(), listImages.size()) << text;
    for (size_t i = 0; i < viewImages.size(); ++i) {
      EXPECT_EQ(viewImages[i]->Kind, listImages[i]->Kind) << text;
      EXPECT_EQ(viewImages[i]->Value, listImages[i]->Value) << text;
      EXPECT_EQ(viewImages[i]->Raw, listImages[i]->Raw) << text;
      EXPECT_EQ(viewImages[i]->Children.size(), listImages[i]->Children.size()) << text;
    }
  }
}

TEST(Style, SimpleValuesFromViewsMatchTheGeneralPath) {
  const char* const kValues[] = {
      "block",         "BLOCK",      "inherit",  "InHeRiT",   "initial",
      "oblique",       "auto",       "normal",   "none",      "thin",
      "thick",         "bold",       "red",      "Red",       "currentColor",
      "#abc",          "#ABCDEF",    "#abcd",    "#12345678", "#12345",
      "#ghi",          "0",          "-0",       "1",         "-3",
      "2.5",           "1e3",        "400",      "1001",      "2147483648",
      "50%",           "-5%",        "150%",     "10px",      "10PX",
      "1.5em",         "-2px",       "3Q",       "2furlong",  "--x",
      "space-between", "flow-root",  "x-large",  "underline", "Line-Through",
      "solid",         "center",     "baseline", "hidden",    "wrap",
      "Arial",         "p\\6Finter", "+.5E1"};
  std::vector<std::string> names = {
      "word-wrap",           "grid-gap",        "grid-row-gap", "font-variant-caps",
      "-webkit-user-select", "-MS-User-Select", "Z-INDEX"};
  for (int32_t id = msid_background; id <= msid_counter_increment; ++id)
    names.emplace_back(MakeStringIdName(id));
  for (const std::string& name : names) {
    for (const char* value : kValues) {
      for (const char* importance : {"", " !important"}) {
        const std::string text = name + ": " + value + importance;
        TMarroStyle fromViews, fromList;
        fromViews.ParseDeclarations(text, kBase);
        fromList.AddDeclarations(ParseComponentValues(text, kCssBuildComponentValues), kBase);
        ASSERT_EQ(DescribeStyle(fromViews), DescribeStyle(fromList)) << text;
        ASSERT_EQ(fromViews.NextOrder, fromList.NextOrder) << text;
      }
    }
  }
}

// A value of several simple values (lengths, keywords, hashes, strings,
// commas, '/', colour and image functions) is read straight from its views
// for the four-sided shorthands, borders, outlines, text decoration, fonts,
// colours and one-layer backgrounds, as is a value kept as its text
// (transform, cursor, content, one background image), a grid template of
// tracks, minmax() and repeat(), and a value that holds var() or math read
// later; every property must store what the general path stores from the
// built tokens.
TEST(Style, SeveralSimpleValuesFromViewsMatchTheGeneralPath) {
  const char* const kValues[] = {
      "4px 8px",
      "1px 4px 50%",
      "1px 2px 3px 4px",
      "1px 2px 3px 4px 5px",
      "auto 0",
      "-1px 2em",
      "thin THICK",
      "solid dashed dotted none",
      "red blue #fff #1a73e8",
      "1px solid #333",
      "2px rgba(0, 0, 0, 0.5) dashed",
      "rgba(0, 0, 0, 0.5)",
      "rgb(255 255 255 / 80%)",
      "hsl(210, 50%, 40%)",
      "HSLA(1.5turn 50% 40% / .5)",
      "rgb(1, 2)",
      "rgb(1, 2, 3, 4, 5)",
      "rgb(1, 2, x)",
      "rgb(calc(1) 2 3)",
      "rgb((1) 2 3)",
      "hsl(10px, 1%, 2%)",
      "solid rgb(1 2 3) 1px red",
      "underline red wavy",
      "overline line-through 2px auto",
      "400 14px/1.5 \"Helvetica Neue\", Arial, sans-serif",
      "italic small-caps bold 12px/normal a b, \"c,d\"",
      "normal normal 14px x",
      "12px / 1.5 x",
      "14px/ Arial",
      "oblique 900 10px \"\"",
      "\"A\", B C, inherit",
      "\"A\", B C, Arial",
      "a, , b",
      "1px 2px / 3px",
      "1px / 2px 3px 4px 5px 6px",
      "10px/20px",
      "1em, 2em",
      "red / blue",
      "translate(-50%, -50%) rotate(45deg)",
      "\"\\f101\"",
      "url(a.png) 4 4, pointer",
      "f( a [b {c}] (d) ) g()",
      "translate(1px",
      "var(--gap) 1rem",
      "rgb(var(--a))",
      "calc(100% - 2rem) 0 0",
      "calc(1px + (2px * 3))",
      "min(1em, 2px) max(1px, 2vw)",
      "calc(1px) var(--x)",
      "-webkit-calc(1em)",
      "linear-gradient(to bottom, #333 0%, #fff 100%)",
      "URL( \"b.png\" )",
      "url(a.png)",
      "none, url(a.png)",
      "linear-gradient(red, blue) url(a.png)",
      "url(\"a.png\") no-repeat center / cover",
      "src(\"a.png\") top left fixed padding-box content-box",
      "url(\"a\" \"b\") red",
      "url() red",
      "radial-gradient(red, blue) 10px 20px / auto 5px rgb(1 2 3)",
      "url(a.png) url(b.png)",
      "repeat(3, minmax(0, 1fr)) 200px",
      "repeat(2, 1fr 2fr) minmax(10px, auto) 1fr",
      "repeat(0, 1fr) 1fr",
      "repeat(2.5, 1fr) 1fr",
      "repeat(2, ) 1fr",
      "minmax(1px) 2px",
      "minmax(, 1px) 1fr",
      "minmax(1px, 2px, 3px) 1fr",
      "repeat(2, minmax(calc(1px), 1fr)) 1fr",
      "repeat(auto-fill, 100px) 1fr",
      "fit-content(10px) 1fr",
      "repeat(2, repeat(2, 1fr)) 1fr",
      "1fr [a] 2fr",
      "none 1fr",
      "1fr repeat(3, minmax(0, 1fr) 200px",
      "!important",
      "red ! /* */ important",
  };
  std::vector<std::string> names = {"grid-gap", "-webkit-user-select", "Border-Top", "--custom"};
  for (int32_t id = msid_background; id <= msid_counter_increment; ++id)
    names.emplace_back(MakeStringIdName(id));
  for (const std::string& name : names) {
    for (const char* value : kValues) {
      for (const char* importance :
           {"", " !important", "! IMPORTANT ", " important", " !important !important"}) {
        const std::string text = name + ": " + value + importance;
        TMarroStyle fromViews, fromList;
        fromViews.ParseDeclarations(text, kBase);
        fromList.AddDeclarations(ParseComponentValues(text, kCssBuildComponentValues), kBase);
        ASSERT_EQ(DescribeStyle(fromViews), DescribeStyle(fromList)) << text;
        ASSERT_EQ(fromViews.NextOrder, fromList.NextOrder) << text;
      }
    }
  }
}

TMarroCalcContext Context(float fontSize) {
  TMarroCalcContext context;
  context.FontSize = fontSize;
  context.RootFontSize = 10;
  context.ViewportWidth = 800;
  context.ViewportHeight = 600;
  return context;
}

TEST(Style, DeferredValuesResolveInTheirCascadePosition) {
  TMarroStyle style = Rule("width: calc(1em + 1px) !important; height: calc(10vh)");
  EXPECT_EQ(Stored(style, msid_width), "deferred-tokens calc(1em + 1px) !important");
  const TMarroCalcContext context = Context(16);
  style.ResolveDeferredProperty(msid_width, context);
  EXPECT_EQ(Stored(style, msid_width), "length 17px !important");
  EXPECT_EQ(style.GetProperty(msid_width).Order, 1);
  EXPECT_EQ(Stored(style, msid_height), "deferred-tokens calc(10vh)");
  style.ResolveDeferred(context);
  EXPECT_EQ(Stored(style, msid_height), "length 60px");
  EXPECT_EQ(style.GetProperty(msid_height).Order, 2);
  EXPECT_EQ(CalcContext, nullptr);
  EXPECT_EQ(style.FixedOrder, 0);

  // A shorthand's longhands take the shorthand's position: a longhand
  // declared later keeps its value, one declared earlier is replaced.
  TMarroStyle later = Rule("margin: calc(2em) 0; margin-left: 5px");
  later.ResolveDeferred(context);
  EXPECT_EQ(Stored(later, msid_margin_top), "length 32px");
  EXPECT_EQ(Stored(later, msid_margin_left), "length 5px");
  EXPECT_EQ(later.GetProperty(msid_margin_top).Order, 1);
  TMarroStyle earlier = Rule("margin-left: 5px; margin: calc(2em) 0");
  earlier.ResolveDeferred(context);
  EXPECT_EQ(Stored(earlier, msid_margin_left), "length 0px");
  EXPECT_EQ(Stored(earlier, msid_margin), "deferred-tokens calc(2em) 0");
}

TEST(Style, FailedDeferredReparseKeepsTheTokens) {
  TMarroStyle style = Rule("width: 3px; width: calc(1ex); font-size: calc(-1em)");
  const TMarroCalcContext context = Context(16);  // no x-height
  style.ResolveDeferred(context);
  EXPECT_EQ(Stored(style, msid_width), "deferred-tokens calc(1ex)");
  EXPECT_EQ(Stored(style, msid_font_size), "length 0px");  // clamped, not refused
  EXPECT_EQ(CalcContext, nullptr);
  EXPECT_EQ(style.FixedOrder, 0);

  // Values that are not deferred are left alone.
  TMarroStyle plain = Rule("width: 3px");
  plain.ResolveDeferredProperty(msid_width, context);
  plain.ResolveDeferredProperty(msid_height, context);
  EXPECT_EQ(DescribeStyle(plain), "width: length 3px");
}

}  // namespace
