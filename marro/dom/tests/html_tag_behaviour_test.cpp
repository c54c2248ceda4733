// The element base and the HTML tag element: layout predicates, render items
// by display, generated elements, states, clicks, backgrounds and the
// presentational attributes of the simple element classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "marro/dom/el_misc.h"
#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_boxes.h"

namespace marro {
namespace {

bool Logged(const TMarroTestHost& Host, const std::string& Line) {
  return std::find(Host.Log.begin(), Host.Log.end(), Line) != Host.Log.end();
}

TEST_F(DocumentTest, RenderItemClassByDisplay) {
  struct {
    const char* Display;
    const std::type_info& Class;
    bool Tabular;
  } const Cases[] = {
      {"block", typeid(TMarroRenderBlock), false},
      {"inline", typeid(TMarroRenderInline), false},
      {"inline-block", typeid(TMarroRenderBlock), false},
      {"list-item", typeid(TMarroRenderBlock), false},
      {"flow-root", typeid(TMarroRenderBlock), false},
      {"table", typeid(TMarroRenderTable), true},
      {"inline-table", typeid(TMarroRenderTable), true},
      {"table-row-group", typeid(TMarroRenderTablePart), true},
      {"table-column", typeid(TMarroRenderTablePart), true},
      {"table-row", typeid(TMarroRenderTableRow), true},
      {"table-cell", typeid(TMarroRenderBlock), true},
      {"table-caption", typeid(TMarroRenderBlock), true},
      {"flex", typeid(TMarroRenderFlex), false},
      {"inline-flex", typeid(TMarroRenderFlex), false},
      {"grid", typeid(TMarroRenderGrid), false},
      {"inline-grid", typeid(TMarroRenderGrid), false},
  };
  for (const auto& Case : Cases) {
    Load(std::string("<!DOCTYPE html><div><span id=e style='display: ") + Case.Display +
         "'>x</span></div>");
    Doc->TabularItems.clear();
    std::unique_ptr<TMarroRenderItem> Item = ById("e").CreateRenderItem(nullptr);
    ASSERT_NE(Item, nullptr) << Case.Display;
    EXPECT_EQ(typeid(*Item), Case.Class) << Case.Display;
    EXPECT_EQ(Doc->TabularItems.size(), Case.Tabular ? 1u : 0u) << Case.Display;
    ASSERT_EQ(Item->Children.size(), 1u) << Case.Display;  // the text run's inline box
    EXPECT_EQ(typeid(*Item->Children[0]), typeid(TMarroRenderInline));
  }
  Load("<!DOCTYPE html><span id=e style='display: none'>x</span>");
  EXPECT_EQ(ById("e").CreateRenderItem(nullptr), nullptr);
}

TEST_F(DocumentTest, LayoutPredicates) {
  struct {
    const char* Style;
    bool InFlow, InlineLevel, BlockLevel, Formatting;
  } const Cases[] = {
      {"display: block", true, false, true, false},
      {"display: inline", true, true, false, false},
      {"display: inline-block", true, true, false, true},
      {"display: flow-root", true, false, true, true},
      {"display: block; overflow: hidden", true, false, true, true},
      {"display: block; float: left", true, false, true, true},
      {"display: block; position: absolute", false, false, true, true},
      {"display: block; position: relative", true, false, true, false},
      {"display: table-cell", true, false, false, true},
      {"display: none", false, false, false, false},
  };
  for (const auto& Case : Cases) {
    Load(std::string("<!DOCTYPE html><div><p id=e style='") + Case.Style + "'>x</p></div>");
    TMarroHtmlTag& E = ById("e");
    EXPECT_EQ(E.IsInFlow(), Case.InFlow) << Case.Style;
    EXPECT_EQ(E.IsInlineLevel(), Case.InlineLevel) << Case.Style;
    EXPECT_EQ(E.IsBlockLevel(), Case.BlockLevel) << Case.Style;
    EXPECT_EQ(E.EstablishesFormattingContext(), Case.Formatting) << Case.Style;
  }
  // Flex and grid items, and the root.
  Load("<!DOCTYPE html><div style='display: flex'><p id=e>x</p></div>");
  EXPECT_TRUE(ById("e").EstablishesFormattingContext());
  EXPECT_TRUE(Doc->Root->EstablishesFormattingContext());
  EXPECT_TRUE(Doc->Root->GetChildren()[1]->GetChildren()[0]->IsBlockLevel());
}

TEST_F(DocumentTest, GeneratedElementsComeFromTheFactoryHook) {
  Load("<!DOCTYPE html><p id=e></p><p id=f>x</p>");
  struct TRestoreHook {
    TMarroBeforeAfterFactory Saved = BeforeAfterFactory;
    ~TRestoreHook() { BeforeAfterFactory = Saved; }
  } RestoreHook;
  BeforeAfterFactory = nullptr;
  EXPECT_EQ(ById("e").GetOrCreateBefore(), nullptr);  // no hook installed
  BeforeAfterFactory = [](TMarroDocument* Document, bool IsBefore) -> TMarroElement* {
    auto Element = std::make_unique<TMarroHtmlTag>(Document);
    Element->TagId = IsBefore ? msid__tag_before : msid__tag_after;
    return Document->AddElement(std::move(Element));
  };
  TMarroElement* Before = ById("e").GetBefore(true);
  ASSERT_NE(Before, nullptr);
  EXPECT_EQ(ById("e").GetChildren(), std::vector<TMarroElement*>{Before});  // appended
  EXPECT_EQ(ById("e").GetBefore(true), Before);                             // found again
  TMarroElement* FBefore = ById("f").GetBefore(true);
  TMarroElement* FAfter = ById("f").GetAfter(true);
  EXPECT_EQ(ById("f").GetChildren().front(), FBefore);
  EXPECT_EQ(ById("f").GetChildren().back(), FAfter);
  EXPECT_TRUE(IsGeneratedElement(FAfter));
  EXPECT_FALSE(ById("f").IsEmptyElement());  // the text run, not the generated ones

  // Counters on a generated element count for the element it belongs to.
  FBefore->IncrementCounter(NameToStringId("g"), 4);
  ASSERT_TRUE(ById("f").GetParent()->GetCounters());
  EXPECT_EQ(ById("f").GetParent()->GetCounters()->at(NameToStringId("g")), 4);

  // Rules: a bare ::before creates nothing, content none removes.
  Load(
      "<!DOCTYPE html><style>i::before { content: 'x' } ::after { content: 'y' }"
      " .none::before { content: none }</style><i id=q>a</i><q id=n class=none>b</q>");
  EXPECT_EQ(ById("q").GetChildren().size(), 2u);
  EXPECT_EQ(ById("q").GetAfter(false), nullptr);
  EXPECT_EQ(ById("n").GetBefore(false), nullptr);  // the master's q::before, removed
  EXPECT_NE(ById("n").GetAfter(false), nullptr);

  // A refresh restyles the existing generated element and creates none.
  Load(
      "<!DOCTYPE html><style>p::before { content: 'x' } p:hover::before { color: red }"
      " p:hover { color: blue } p:hover::after { content: 'y' }</style><p id=p>a</p>");
  TMarroElement* PBefore = ById("p").GetBefore(false);
  ASSERT_NE(PBefore, nullptr);
  EXPECT_EQ(PBefore->GetCss()->Color, TMarroWebColor::Black());
  ById("p").OnMouseOver();
  ASSERT_TRUE(Doc->Root->RefreshChangedStyles());
  EXPECT_EQ(CssOf("p").Color, TMarroWebColor::Create(0, 0, 255, 255));
  EXPECT_EQ(PBefore->GetCss()->Color, TMarroWebColor::Create(255, 0, 0, 255));
  EXPECT_EQ(ById("p").GetAfter(false), nullptr);
}

TEST_F(DocumentTest, StatesAndClicks) {
  Load("<!DOCTYPE html><div id=d><p id=p>x <a id=a href='#top'>l</a> <a id=n>m</a></p></div>");
  TMarroHtmlTag& P = ById("p");
  EXPECT_TRUE(P.SetPseudoClass(msid_focus, true));
  EXPECT_TRUE(ById("d").HasPseudoClass(msid_focus_within));
  EXPECT_FALSE(
      Doc->Root->GetChildren()[1]->SetPseudoClass(msid_focus_within, true));  // set already
  EXPECT_FALSE(P.SetPseudoClass(msid_focus, true));                           // no change
  P.SetPseudoClass(msid_focus, false);
  EXPECT_FALSE(ById("d").HasPseudoClass(msid_focus_within));

  EXPECT_TRUE(ById("a").OnLButtonDown());
  EXPECT_TRUE(ById("d").HasPseudoClass(msid_active));
  EXPECT_TRUE(ById("a").OnLButtonUp(true));
  EXPECT_TRUE(Logged(Host, "OnAnchorClick #top"));
  EXPECT_TRUE(Logged(Host, "OnElementClick a"));
  EXPECT_TRUE(Logged(Host, "OnElementClick body"));
  EXPECT_FALSE(ById("d").HasPseudoClass(msid_active));

  Host.Log.clear();
  EXPECT_FALSE(ById("n").OnLButtonUp(true));  // the click went through, no state changed
  EXPECT_FALSE(Logged(Host, "OnAnchorClick "));
  EXPECT_TRUE(Logged(Host, "OnElementClick a"));
  Host.Log.clear();
  Host.StopClicks = true;
  EXPECT_TRUE(ById("p").OnClick());
  EXPECT_EQ(Host.Log, std::vector<std::string>{"OnElementClick p"});
  EXPECT_TRUE(Doc->Root->OnClick());
}

TEST_F(DocumentTest, BackgroundPropagatesFromBodyToRoot) {
  Load("<!DOCTYPE html><body style='background: red'><p id=p style='background: blue'>x");
  TMarroElement* Body = Doc->Root->GetChildren()[1];
  ASSERT_NE(Doc->Root->GetBackground(false), nullptr);
  EXPECT_EQ(Doc->Root->GetBackground(false), Body->GetBackground(true));
  EXPECT_EQ(Body->GetBackground(false), nullptr);
  EXPECT_NE(ById("p").GetBackground(false), nullptr);
  Load("<!DOCTYPE html><html style='background: red'><body style='background: blue'>");
  Body = Doc->Root->GetChildren()[1];
  EXPECT_NE(Body->GetBackground(false), nullptr);
  EXPECT_NE(Doc->Root->GetBackground(false), Body->GetBackground(false));
  Load("<!DOCTYPE html><p id=p>x");
  EXPECT_EQ(Doc->Root->GetBackground(false), nullptr);
  EXPECT_EQ(ById("p").GetBackground(false), nullptr);
}

TEST(PresentationalAttributes, NumbersAndLengths) {
  struct {
    const char* Text;
    bool Length;
    float Value;
    bool Percent;
    bool Positive;
  } const Cases[] = {
      {"50%", true, 50, true, true},    {" 12px", true, 12, false, true},
      {"0", true, 0, false, false},     {"-5", false, 0, false, false},
      {"1.5", true, 1.5f, false, true}, {"", false, 0, false, false},
      {"x", false, 0, false, false},
  };
  for (const auto& Case : Cases) {
    float Value = -1;
    bool Percent = false;
    EXPECT_EQ(TMarroHtmlTag::ParseLengthAttr(Case.Text, Value, Percent), Case.Length) << Case.Text;
    if (Case.Length) {
      EXPECT_EQ(Value, Case.Value) << Case.Text;
      EXPECT_EQ(Percent, Case.Percent) << Case.Text;
    }
    EXPECT_EQ(TMarroHtmlTag::ParsePositiveLengthAttr(Case.Text, Value, Percent), Case.Positive)
        << Case.Text;
  }
  int32_t N = 0;
  EXPECT_TRUE(TMarroHtmlTag::ParseIntAttr(" 42abc", N));
  EXPECT_EQ(N, 42);
  EXPECT_FALSE(TMarroHtmlTag::ParseIntAttr("abc", N));
}

TEST_F(DocumentTest, HintsOfTheSimpleElements) {
  Load(
      "<!DOCTYPE html><font id=f1 size=+1>a</font><font id=f2 size=-2>b</font>"
      "<font id=f3 size=7>c</font><font id=f4 size=big>d</font>"
      "<font id=f5 color=f00 face='Courier New'>e</font>"
      "<ol id=o1 type=A></ol><ol id=o2 type=a></ol><ol id=o3 type=x></ol>"
      "<ul id=u1 type=Square></ul><div id=d align=Center></div><p id=p align=justify></p>"
      "<hr id=h1 size=1 noshade><hr id=h2 size=10 width=50%><hr id=h3 size=0 color=00f>"
      "<span id=s><p id=w width=-5>x</p></span>");
  EXPECT_EQ(CssOf("f1").GetFontSize(), 18);                               // large
  EXPECT_EQ(CssOf("f2").GetFontSize(), 10);                               // x-small
  EXPECT_EQ(CssOf("f3").GetFontSize(), 32);                               // xx-large
  EXPECT_EQ(CssOf("f4").GetFontSize(), 16);                               // medium
  EXPECT_EQ(CssOf("f5").Color, TMarroWebColor::Create(0x0F, 0, 0, 255));  // f00 reads #0f0000
  EXPECT_EQ(CssOf("f5").FontFamily(), "Courier New");
  EXPECT_EQ(CssOf("o1").ListStyleType, 18);  // upper-alpha
  EXPECT_EQ(CssOf("o2").ListStyleType, 14);  // lower-alpha
  EXPECT_EQ(CssOf("o3").ListStyleType, 6);   // the master's decimal
  EXPECT_EQ(CssOf("u1").ListStyleType, 3);   // square
  EXPECT_EQ(CssOf("d").TextAlign, 4);        // -webkit-center
  EXPECT_EQ(CssOf("p").TextAlign, 3);        // justify
  EXPECT_EQ(CssOf("h1").Height().Value(), 0);
  EXPECT_EQ(CssOf("h1").Borders().Bottom.Width.Value(), 0);
  EXPECT_EQ(CssOf("h1").Borders().Top.Style, mbsSolid);
  EXPECT_EQ(CssOf("h2").Height().Value(), 8);
  EXPECT_EQ(CssOf("h2").Width().Units(), cssUnitsPercentage);
  EXPECT_EQ(CssOf("h2").Borders().Top.Style, mbsInset);
  EXPECT_TRUE(CssOf("h3").Height().IsPredefined());  // size 0 declares no height
  ASSERT_TRUE(CssOf("h3").Background);
  EXPECT_EQ(CssOf("h3").Background->Color, TMarroWebColor::Create(0, 0, 0x0F, 255));
}

TEST_F(DocumentTest, BodyHintsAndOverflow) {
  Load("<!DOCTYPE html><body bgcolor=abc text=123456 style='overflow: hidden'>");
  const TMarroCssProperties& Body = *Doc->Root->GetChildren()[1]->GetCss();
  ASSERT_TRUE(Body.Background);
  EXPECT_EQ(Body.Background->Color, TMarroWebColor::Create(0x0A, 0x0B, 0x0C, 255));
  EXPECT_EQ(Body.Color, TMarroWebColor::Create(0x12, 0x34, 0x56, 255));
  EXPECT_EQ(Body.Overflow, 0);  // the view scrolls the page
  Load("<!DOCTYPE html><html style='overflow: hidden'><body style='overflow: scroll'>");
  EXPECT_EQ(Doc->Root->GetChildren()[1]->GetCss()->Overflow, 2);
}

TEST_F(DocumentTest, AnonymousBoxAndInnerText) {
  Load("<!DOCTYPE html><div id=d>a <b>b</b></div>");
  TMarroHtmlTag& D = ById("d");
  const size_t Before = Doc->Elements.size();
  D.SetInnerText("new text");
  EXPECT_EQ(Doc->Elements.size(), Before - 4 + 1);  // a, space, b and its run out; one run in
  std::string Text;
  D.GetText(Text);
  EXPECT_EQ(Text, "new text");
  std::unique_ptr<TMarroHtmlTag> Row = TMarroHtmlTag::CreateAnonymous(&D, "display:table-row");
  EXPECT_EQ(Row->GetCss()->Display, mdTableRow);
  EXPECT_EQ(Row->GetParent(), &D);
  EXPECT_TRUE(IsGeneratedElement(Row.get()));
  std::string Name;
  Row->DumpGetName(Name);
  EXPECT_EQ(Name, "anon [html_tag]");
  D.DumpGetName(Name);
  EXPECT_EQ(Name, "div [html_tag]");
}

}  // namespace
}  // namespace marro
