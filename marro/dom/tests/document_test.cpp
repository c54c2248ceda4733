/*
 * Loads small HTML pages on the fixed-metrics host and checks what the document makes of them: the
 * tree and its element classes, title and anchor lookup, unit conversion, style texts with their
 * media, fonts, the render tree, removal and restyling. Load replaces Doc, so a reference taken
 * from one page must not be used after the next Load in the same test. Host settings such as
 * sheets and the element hook are filled in before Load, because they are consulted while the page
 * is built. Later steps change the host or the document and then call Restyle or Render to see
 * what is rebuilt and what survives.
 */
#include "marro/dom/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "marro/dom/el_anchor.h"
#include "marro/dom/el_misc.h"
#include "marro/dom/el_table.h"
#include "marro/dom/el_text.h"
#include "marro/dom/el_text_input.h"
#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// Compares addresses without touching the element, so it can be asked about a pointer whose
// element has already been removed.
bool IsListed(const TMarroDocument& Doc, const TMarroElement* Element) {
  return std::any_of(Doc.Elements.begin(), Doc.Elements.end(),
                     [&](const auto& Item) { return Item.get() == Element; });
}

// The parser supplies html, head and body around bare text. Each blank becomes a run of its own,
// so three words give five children.
TEST_F(DocumentTest, TextWithoutTagsGetsHtmlHeadAndBody) {
  Load("just two words");
  ASSERT_NE(Doc->Root, nullptr);
  EXPECT_EQ(Doc->Root->GetTagName(), "html");
  ASSERT_EQ(Doc->Root->GetChildren().size(), 2u);
  // Index 1 because the head comes first; the size check above keeps the access in range.
  TMarroElement* Body = Doc->Root->GetChildren()[1];
  EXPECT_TRUE(Body->IsBody());
  std::string Runs;
  for (const TMarroElement* Run : Body->GetChildren()) {
    std::string Name;
    Run->DumpGetName(Name);
    Runs += Name + ";";
  }
  EXPECT_EQ(Runs, "text: \"just\";space: \" \";text: \"two\";space: \" \";text: \"words\";");
}

// The title class goes to the first title of the page. The second one and the one inside svg stay
// ordinary tags, so neither can overwrite the caption. The host receives the text with its
// entities decoded: "One &amp; two" arrives as "One & two".
TEST_F(DocumentTest, OnlyTheFirstPageTitleIsTheTitle) {
  Load(
      "<title id=t1>One &amp; two</title><title id=t2>Two</title>"
      "<body><svg><title id=t3>S</title></svg>");
  EXPECT_EQ(Doc->TitleElement, &ById("t1"));
  EXPECT_NE(dynamic_cast<TMarroElTitle*>(&ById("t1")), nullptr);
  EXPECT_EQ(dynamic_cast<TMarroElTitle*>(&ById("t2")), nullptr);
  EXPECT_EQ(dynamic_cast<TMarroElTitle*>(&ById("t3")), nullptr);
  EXPECT_EQ(Host.Caption, "One & two");
}

// Text inside title, style and script is kept whole, while ordinary text is split at blanks: "a b"
// is one child of the title, but "c d" gives the paragraph three.
TEST_F(DocumentTest, ScriptStyleAndTitleTextStaysOneRun) {
  Load("<title id=t>a b</title><style>p { color: red }</style><script>x y</script><p id=p>c d");
  ASSERT_EQ(ById("t").GetChildren().size(), 1u);
  EXPECT_FALSE(ById("t").GetChildren()[0]->IsSpace());
  EXPECT_EQ(ById("p").GetChildren().size(), 3u);
  TMarroElScript* Script = nullptr;
  TMarroElStyle* Style = nullptr;
  for (const auto& Element : Doc->Elements) {
    if (auto* S = dynamic_cast<TMarroElScript*>(Element.get())) Script = S;
    if (auto* S = dynamic_cast<TMarroElStyle*>(Element.get())) Style = S;
  }
  ASSERT_TRUE(Script && Style);
  EXPECT_EQ(Script->Text, "x y");
  EXPECT_TRUE(Script->GetChildren().empty());
  // A script yields no render item even when asked directly, so its text cannot reach the page.
  EXPECT_EQ(Script->CreateRenderItem(nullptr), nullptr);
  EXPECT_EQ(Style->TextChildren.size(), 1u);
  // The red paragraph shows that the text collected by the style element was also applied as a
  // sheet.
  EXPECT_EQ(CssOf("p").Color, TMarroWebColor::Create(255, 0, 0, 255));
}

// dynamic_cast accepts derived classes too, so these checks hold as long as the element is a kind
// of the expected class.
TEST_F(DocumentTest, ElementClassesByTag) {
  Load(
      "<!DOCTYPE html><a id=a>x</a><p id=p>y</p><br id=br><div id=d></div><font id=f></font>"
      "<ol id=ol></ol><ul id=ul></ul><hr id=hr><input id=in><table id=t></table>");
  EXPECT_NE(dynamic_cast<TMarroElAnchor*>(&ById("a")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElPara*>(&ById("p")), nullptr);
  EXPECT_TRUE(ById("br").IsBreak());
  EXPECT_NE(dynamic_cast<TMarroElDiv*>(&ById("d")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElFont*>(&ById("f")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElOl*>(&ById("ol")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElUl*>(&ById("ul")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElHr*>(&ById("hr")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElTextInput*>(&ById("in")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElTable*>(&ById("t")), nullptr);
}

// "x" is the name of an earlier anchor and the id of a later paragraph. The paragraph has to win,
// so a single pass in document order that took either match would fail here.
TEST_F(DocumentTest, FindAnchorPrefersIds) {
  Load("<!DOCTYPE html><a id=first name=x></a><p id=x></p><a id=top name=Top></a>");
  EXPECT_EQ(Doc->FindAnchor("x"), &ById("x"));
  EXPECT_EQ(Doc->FindAnchor("Top"), &ById("top"));
  EXPECT_EQ(Doc->FindAnchor("TOP"), nullptr);
  EXPECT_EQ(Doc->FindAnchor(""), nullptr);
  Load("<p id=Sec></p><a id=n name=Name></a>");  // quirks: ids fold to lower case
  EXPECT_NE(Doc->FindAnchor("SEC"), nullptr);
  // Quirks mode folds ids but not names. The anchor's id is "n", so "name" could match nothing but
  // its name attribute, and that is compared with case.
  EXPECT_EQ(Doc->FindAnchor("name"), nullptr);
  EXPECT_NE(Doc->FindAnchor("Name"), nullptr);
}

// The view is 1024 x 768, which gives 7.68 for 1vmin and 10.24 for 1vmax. Absolute units go
// through 96 px per inch, so 72pt, 2.54cm and 25.4mm all come to 96. The last row shows the upper
// bound: a huge length is cut to 1e7 px.
TEST_F(DocumentTest, LengthsToPixels) {
  TMarroDocument Empty(&Host);
  TMarroFontMetrics Metrics;
  EXPECT_EQ(Empty.ToPixels(MakeLength(2, cssUnitsRem), Metrics, 0), 32);  // no root: 16 px

  // The root font size of 20 differs from the 10 in Metrics, so mixing up the two shows: 2rem must
  // be 40 and 2em must be 20.
  Load("<!DOCTYPE html><html style='font-size: 20px'>");
  Metrics.FontSize = 10;
  Metrics.XHeight = 8;
  Metrics.ChWidth = 6;
  struct {
    TMarroCssLength Length;
    float Px;
  } const Cases[] = {
      {MakeLength(1, cssUnitsVmin), 7.68f},
      {MakeLength(1, cssUnitsVmax), 10.24f},
      {MakeLength(10, cssUnitsVw), 102.4f},
      {MakeLength(10, cssUnitsVh), 76.8f},
      {MakeLength(1, cssUnitsCqmin), 7.68f},
      {MakeLength(2, cssUnitsRem), 40},
      {MakeLength(1, cssUnitsIn), 96},
      {MakeLength(2.54f, cssUnitsCm), 96},
      {MakeLength(25.4f, cssUnitsMm), 96},
      {MakeLength(72, cssUnitsPt), 96},
      {MakeLength(1, cssUnitsPc), 16},
      {MakeLength(2, cssUnitsEm), 20},
      {MakeLength(1, cssUnitsEx), 8},
      {MakeLength(1, cssUnitsCh), 6},
      {MakeLength(50, cssUnitsPercentage), 100},
      {MakeLength(7, cssUnitsPx), 7},
      {KeywordLength(0), 0},
      {MakeLength(1e9f, cssUnitsIn), 1e7f},
  };
  for (const auto& Case : Cases) {
    // The 200 is the base for percentages, which makes 50% come to 100; the other units ignore it.
    EXPECT_NEAR(Doc->ToPixels(Case.Length, Metrics, 200), Case.Px, 1e-3)
        << int(Case.Length.Units()) << " " << Case.Length.Value();
  }
}

TEST_F(DocumentTest, AuthorStyleTextsAndTheirMedia) {
  // The sheets must be known to the host before Load, which asks for them while it builds the
  // page. "gone.css" is left out on purpose to cover a link without content.
  Host.Sheets["a.css"] = "#a { color: red }";
  Host.Sheets["b.css"] = "#b { color: red }";
  Load(
      "<!DOCTYPE html><link rel=stylesheet href=a.css><link rel='alternate stylesheet' "
      "href=b.css><link rel=stylesheet href=gone.css><base href='http://x/'>"
      "<style media=''>#c { color: red }</style><style media=print>#d { color: red }</style>"
      "<style media='(min-width: 1000px)'>#e { color: red }</style>"
      "<p id=a>a<p id=b>b<p id=c>c<p id=d>d<p id=e>e");
  const TMarroWebColor Red = TMarroWebColor::Create(255, 0, 0, 255);
  EXPECT_EQ(CssOf("a").Color, Red);
  EXPECT_NE(CssOf("b").Color, Red);  // several rel words: not a style sheet link
  EXPECT_EQ(CssOf("c").Color, Red);
  EXPECT_NE(CssOf("d").Color, Red);
  // The view is 1024 px wide at first, so min-width: 1000px matches.
  EXPECT_EQ(CssOf("e").Color, Red);
  // A text whose media does not match is still counted: the number stays at four below, after the
  // rule for "e" has been switched off.
  ASSERT_EQ(Doc->CssTexts.size(), 4u);
  EXPECT_EQ(Doc->CssTexts[0].BaseUrl, "base:a.css");
  // The host is told of every link here, including the alternate one that is not used as a style
  // sheet and the one without content.
  EXPECT_NE(std::find(Host.Log.begin(), Host.Log.end(), "Link b.css"), Host.Log.end());
  EXPECT_NE(std::find(Host.Log.begin(), Host.Log.end(), "Link gone.css"), Host.Log.end());
  EXPECT_NE(std::find(Host.Log.begin(), Host.Log.end(), "SetBaseUrl http://x/"), Host.Log.end());

  // A narrower view turns the media rule off after a restyle.
  Host.ViewportWidth = 800;
  // Asked before Restyle, since it compares the new view with the media results the current styles
  // were made with. 800 px no longer satisfies min-width: 1000px. Asked again after the restyle,
  // it finds no difference.
  EXPECT_TRUE(Doc->MediaChanged());
  Doc->Restyle();
  EXPECT_NE(CssOf("e").Color, Red);
  EXPECT_EQ(CssOf("a").Color, Red);
  EXPECT_EQ(Doc->CssTexts.size(), 4u);  // reported again, not added twice
  EXPECT_FALSE(Doc->MediaChanged());
}

// Paragraphs with the same font description share one font, so the host's live count equals the
// document's table. A restyle must leave that count unchanged, and destroying the document must
// bring it to zero.
TEST_F(DocumentTest, FontsAreMadeOncePerDescriptionAndReturned) {
  Load("<!DOCTYPE html><p>a</p><p>b</p><p><b>c</b></p><h1>d</h1>");
  const int32_t Live = Host.LiveFonts;
  EXPECT_EQ(static_cast<size_t>(Live), Doc->Fonts.size());
  EXPECT_GE(Live, 3);  // normal, bold, the heading
  Doc->Restyle();
  EXPECT_EQ(Host.LiveFonts, Live);
  // The host outlives the document in the fixture, so the fonts can still be handed back to it
  // here.
  Doc.reset();
  EXPECT_EQ(Host.LiveFonts, 0);
}

// An element with display: none drops its whole subtree from the render tree: "q" has no item
// although its own display is not none. Rendering a document without a tree returns 0.
TEST_F(DocumentTest, RenderTreeFollowsDisplay) {
  TMarroDocument Empty(&Host);
  EXPECT_EQ(Empty.Render(100), 0);
  Load("<!DOCTYPE html><p id=p>a <b id=b>b</b></p><div id=d style='display: none'><p id=q>x");
  ASSERT_NE(Doc->GetRootRenderItem(), nullptr);
  EXPECT_EQ(Doc->GetRootRenderItem()->Element, Doc->Root);
  EXPECT_NE(ById("p").GetRenderItem(), nullptr);
  EXPECT_NE(ById("b").GetRenderItem(), nullptr);
  EXPECT_EQ(ById("d").GetRenderItem(), nullptr);
  EXPECT_EQ(ById("q").GetRenderItem(), nullptr);
  EXPECT_FALSE(Doc->RenderTreeStale);

  int Changes = 0;
  Doc->OnChange = [&](TMarroDocument*) { ++Changes; };
  Doc->InvalidateRenderTree();
  Doc->InvalidateRenderTree();
  // The second call finds the tree already stale and does not notify again. Render builds the tree
  // anew and clears the flag.
  EXPECT_EQ(Changes, 1);
  Doc->Render(500);
  EXPECT_FALSE(Doc->RenderTreeStale);
  EXPECT_NE(ById("p").GetRenderItem(), nullptr);
}

// Removing "d" takes its descendants along. Hovered and Focused point below the removed element,
// so both must be cleared as well or they would dangle.
TEST_F(DocumentTest, RemovedElementsAreForgotten) {
  Load("<!DOCTYPE html><div id=d><p id=p>x</p></div>");
  TMarroElement* P = &ById("p");
  TMarroElement* Text = P->GetChildren()[0];
  Doc->Hovered = Text;
  Doc->Focused = P;
  Doc->RemoveElement(&ById("d"));
  EXPECT_EQ(Doc->Hovered, nullptr);
  EXPECT_EQ(Doc->Focused, nullptr);
  // P and Text serve as plain addresses from here on; their elements have left the list that owned
  // them.
  EXPECT_FALSE(IsListed(*Doc, P));
  EXPECT_FALSE(IsListed(*Doc, Text));
  EXPECT_EQ(Doc->FindElementById("d"), nullptr);
}

// A restyle frees generated and anonymous elements; asked for from an event
// handler it used to free them while the handler still ran.
TEST_F(DocumentTest, RestyleRequestedDuringEventDispatchWaitsForItsEnd) {
  Load("<!DOCTYPE html><style>p { color: red }</style><p id=p>x</p>");
  TMarroHtmlTag& P = ById("p");
  // This anonymous box is the marker for the whole test: a restyle frees it, so finding it in the
  // list means that the restyle has not run yet.
  TMarroElement* Box = Doc->AddElement(TMarroHtmlTag::CreateAnonymous(&P, "display: block"));
  P.AppendChild(Box);
  int Changes = 0;
  Doc->OnChange = [&](TMarroDocument*) { ++Changes; };

  Doc->BeginEventDispatch();
  Doc->BeginEventDispatch();  // dispatches nest
  Doc->RequestRestyle();
  EXPECT_TRUE(IsListed(*Doc, Box));
  // Two dispatches are open, so the first end leaves one running and the request stays pending.
  // The second end carries it out and notifies once.
  Doc->EndEventDispatch();
  EXPECT_TRUE(IsListed(*Doc, Box));
  EXPECT_EQ(Changes, 0);
  Doc->EndEventDispatch();
  EXPECT_FALSE(IsListed(*Doc, Box));
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(P.GetChildren().size(), 1u);  // the text run is back in place
  EXPECT_EQ(CssOf("p").Color, TMarroWebColor::Create(255, 0, 0, 255));

  Doc->RequestRestyle();  // outside a dispatch: at once
  EXPECT_EQ(Changes, 2);
}

// A form control that reads its state from its attributes once.
class TStatefulControl : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  // Counts its calls, so that the test can tell a state that was kept from one that was read
  // again.
  void ReadInitialState() override {
    Checked = HasAttr("checked");
    ++Reads;
  }
  // Turns the width attribute into a style value. Unlike the control state, this has to be
  // declared again at a restyle, because the styles are computed afresh.
  void DeclareHints() override { SetLengthAttr(msid_width, GetAttr("width")); }

  bool Checked = false;
  int Reads = 0;
};

// Restyles used to read the control state from the attributes again, losing
// what the user had changed.
TEST_F(DocumentTest, RestyleKeepsControlStateAndDeclaresHintsAgain) {
  // The hook is offered each tag first; returning null leaves the element to the document's own
  // classes, as for the paragraph here.
  Host.ElementHook = [](std::string_view Tag,
                        TMarroDocument* Document) -> std::unique_ptr<TMarroElement> {
    if (Tag == "input") return std::make_unique<TStatefulControl>(Document);
    return nullptr;
  };
  Load("<!DOCTYPE html><style>p { color: red }</style><input id=c checked width=50><p id=p>x");
  // The cast throws if the hook was not used. The reference stays valid across Restyle, which
  // keeps parsed elements.
  auto& Control = dynamic_cast<TStatefulControl&>(ById("c"));
  EXPECT_TRUE(Control.Checked);
  EXPECT_EQ(Control.GetCss()->Width().Value(), 50);
  // The checked attribute is still present, so reading it again would turn this back to true.
  Control.Checked = false;  // the user unchecks it
  Doc->Restyle();
  EXPECT_FALSE(Control.Checked);
  EXPECT_EQ(Control.Reads, 1);
  EXPECT_EQ(Control.GetCss()->Width().Value(), 50);
  EXPECT_EQ(CssOf("p").Color, TMarroWebColor::Create(255, 0, 0, 255));
}

}  // namespace
}  // namespace marro
