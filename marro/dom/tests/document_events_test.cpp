// Scripted mouse, key and wheel sequences against small laid-out pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marro/dom/el_details.h"
#include "marro/dom/el_text.h"
#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {
namespace {

// A form-control stand-in: focusable, and it tells what reached it.
class TFocusable : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  // Makes the element a stop for FocusNext and FocusPrev. It answers true even under display:
  // none, so skipping a hidden field is up to the document.
  bool IsFocusable() const override { return true; }
  void OnFocus() override { Events.push_back("focus"); }
  void OnBlur() override { Events.push_back("blur"); }
  // True tells the document that the key was used, and OnKeyDown of the document passes that on to
  // its caller.
  bool OnKeyDown(uint16_t Key, uint32_t) override {
    Events.push_back("key " + std::to_string(Key));
    return true;
  }
  bool OnTextInput(std::string_view Text) override {
    // Copies the text, since the view need not outlive the call.
    Events.push_back("text " + std::string(Text));
    return true;
  }
  // False lets the document go on to look for a scrolling box.
  bool OnMouseWheel(int32_t) override { return WantsWheel; }

  // Calls in the order they arrived. Nothing clears it, so a test compares the element's whole
  // history or just its last entry.
  std::vector<std::string> Events;
  bool WantsWheel = false;
};

// Lets a test name an element or a word instead of coordinates: the helpers read its placement at
// the time of the call, so they follow the latest layout, and send the point to the document.
// Effects are then read from pseudo-classes, computed styles and the host's log.
class DocumentEventsTest : public DocumentTest {
 protected:
  // The hook has to be in place before a page is loaded, because elements are made while the
  // markup is parsed.
  void SetUp() override {
    Host.ElementHook = [](std::string_view Tag,
                          TMarroDocument* Document) -> std::unique_ptr<TMarroElement> {
      if (Tag == "input") return std::make_unique<TFocusable>(Document);
      // Null leaves the tag to the document's own element classes.
      return nullptr;
    };
  }
  // Fixes the geometry the tests count on: no body or paragraph margins and 20-px lines, so the
  // first one-line paragraph covers y = 0 to 20. It also renders, as a point can only be matched
  // to an element after layout.
  TMarroDocument& LoadPage(std::string Html) {
    Load(
        "<!DOCTYPE html><style>body { margin: 0; font: 10px/20px serif } p { margin: 0 }"
        "</style>" +
        std::move(Html));
    Doc->Render(400);
    return *Doc;
  }
  // The centre of an element's first box, in document px.
  void CentreOf(std::string_view Id, float& X, float& Y) {
    // The centre may be covered by a child, and then the child is what a mouse call finds there.
    TMarroPosition Rect;
    ById(Id).GetRenderItem()->GetPlacement(Rect);
    X = Rect.X + Rect.Width / 2;
    Y = Rect.Y + Rect.Height / 2;
  }
  // The centre of the word run Word.
  void RunCentre(std::string_view Word, float& X, float& Y) {
    for (const auto& Element : Doc->Elements) {
      const auto* Run = dynamic_cast<const TMarroElText*>(Element.get());
      // The text must match the whole run, and a run without a render item has no placement to aim
      // at. The first match in document order wins.
      if (!Run || Run->Text != Word || !Run->GetRenderItem()) continue;
      TMarroPosition Rect;
      Run->GetRenderItem()->GetPlacement(Rect);
      X = Rect.X + Rect.Width / 2;
      Y = Rect.Y + Rect.Height / 2;
      return;
    }
    // Marks the test as failed but lets it run on, with X and Y not written.
    ADD_FAILURE() << "no run " << Word;
  }
  // Returns the document's own answer, which is false when the move changed nothing, as on a
  // second move over the same element.
  bool Over(float X, float Y) { return Doc->OnMouseOver(X, Y, X, Y, Changed); }
  bool OverId(std::string_view Id) {
    float X, Y;
    CentreOf(Id, X, Y);
    return Over(X, Y);
  }
  bool Down(std::string_view Id) {
    float X, Y;
    CentreOf(Id, X, Y);
    return Doc->OnLButtonDown(X, Y, X, Y, Changed);
  }
  bool Up(std::string_view Id) {
    float X, Y;
    CentreOf(Id, X, Y);
    return Doc->OnLButtonUp(X, Y, X, Y, Changed);
  }
  bool Has(std::string_view Id, int32_t PseudoClass) {
    return ById(Id).HasPseudoClass(PseudoClass);
  }
  // The cast to a reference throws if the id is not that of an input.
  TFocusable& Field(std::string_view Id) { return dynamic_cast<TFocusable&>(ById(Id)); }
  std::vector<std::string> LogLines(std::string_view Prefix) {
    std::vector<std::string> Lines;
    for (const std::string& Line : Host.Log) {
      // rfind from position 0 can only match at the start, so this tests for a prefix. The log
      // keeps growing, hence the clear before a step whose lines are compared.
      if (Line.rfind(Prefix, 0) == 0) Lines.push_back(Line);
    }
    return Lines;
  }

  // The mouse calls need somewhere to put their areas; the tests judge by return values, state and
  // log instead.
  std::vector<TMarroPosition> Changed;
};

// The pages use red only in :hover and :focus rules, so red shows that such a rule was applied and
// black that it was taken back.
const TMarroWebColor kRed = TMarroWebColor::Create(255, 0, 0, 255);
const TMarroWebColor kBlack = TMarroWebColor::Create(0, 0, 0, 255);

TEST_F(DocumentEventsTest, HoverFollowsTheChainAndLeavesTheSharedPartAlone) {
  LoadPage(
      "<style>#outer { padding: 10px } #inner:hover { color: red }</style>"
      "<div id=outer><p id=inner>x</p></div><p id=other>y</p>");
  EXPECT_TRUE(OverId("inner"));
  EXPECT_TRUE(Has("inner", msid_hover));
  EXPECT_TRUE(Has("outer", msid_hover));
  EXPECT_EQ(CssOf("inner").Color, kRed);  // state-dependent rules restyled
  // Both elements gained :hover, but the host hears only of the innermost one.
  EXPECT_EQ(LogLines("OnElementHover"), std::vector<std::string>{"OnElementHover p entering"});
  EXPECT_FALSE(OverId("inner"));  // same element: nothing changes

  // Child to parent: the parent keeps :hover and :active, the child loses both.
  EXPECT_TRUE(Down("inner"));
  EXPECT_TRUE(Has("outer", msid_active));
  Host.Log.clear();
  EXPECT_TRUE(Over(2, 2));  // the padding of outer
  EXPECT_FALSE(Has("inner", msid_hover));
  EXPECT_FALSE(Has("inner", msid_active));
  EXPECT_TRUE(Has("outer", msid_hover));
  EXPECT_TRUE(Has("outer", msid_active));
  EXPECT_EQ(CssOf("inner").Color, kBlack);
  // The order matters: the old element leaves before the new one enters.
  EXPECT_EQ(LogLines("OnElementHover"),
            (std::vector<std::string>{"OnElementHover p leaving", "OnElementHover div entering"}));

  // Parent to a sibling subtree, then out of every box.
  EXPECT_TRUE(OverId("other"));
  EXPECT_FALSE(Has("outer", msid_hover));
  EXPECT_TRUE(Has("other", msid_hover));
  // The body holds both subtrees, so it is the shared part of the two chains and keeps its :hover.
  EXPECT_TRUE(ById("other").GetParent()->IsBody());
  EXPECT_TRUE(dynamic_cast<TMarroHtmlTag*>(ById("other").GetParent())->HasPseudoClass(msid_hover));
  Host.Log.clear();
  EXPECT_TRUE(Over(-5, -5));
  EXPECT_EQ(Doc->Hovered, nullptr);
  EXPECT_FALSE(Has("other", msid_hover));
  EXPECT_EQ(LogLines("SetCursor"), std::vector<std::string>{"SetCursor auto"});

  // Leaving the view ends the hover and the press.
  OverId("inner");
  // Sets a press on top of the hover, so that the leave has both to end.
  Down("inner");
  EXPECT_TRUE(Doc->OnMouseLeave(Changed));
  EXPECT_EQ(Doc->Hovered, nullptr);
  EXPECT_EQ(Doc->Pressed, nullptr);
  EXPECT_FALSE(Has("inner", msid_hover));
  EXPECT_FALSE(Has("outer", msid_active));
  // Nothing is hovered or pressed any more, so a second leave reports no change.
  EXPECT_FALSE(Doc->OnMouseLeave(Changed));
}

// The click is told first to the element under the release: press on a, release on the box, and
// the log starts with div. Two paragraphs that share only the body as an ancestor give no click.
TEST_F(DocumentEventsTest, ReleaseIsAClickOnlyOnThePressedChain) {
  struct Case {
    const char* Name;
    const char* Press;
    const char* Release;
    const char* Clicked;  // first element told of a click, empty for none
  };
  const Case Cases[] = {
      {"press and release on one paragraph", "a", "a", "p"},
      {"release on the pressed element's parent", "a", "box", "div"},
      {"release on a child of the pressed element", "box", "b", "p"},
      {"press on one paragraph, release on another", "a", "other", ""},
  };
  for (const Case& C : Cases) {
    // A fresh page for each case, so that no press or :active carries over from the one before.
    LoadPage(
        "<div id=box style='padding: 10px'><p id=a>one</p><p id=b>two</p></div>"
        "<p id=other>three</p>");
    // A release on the padding of the box reaches the box itself.
    float X, Y;
    Down(C.Press);
    if (std::string(C.Release) == "box") {
      CentreOf("box", X, Y);
      // Inside the 10-px top padding, above the first paragraph.
      Y = 2;
    } else {
      CentreOf(C.Release, X, Y);
    }
    // The host outlives the page, so this drops lines of earlier cases and of the press; what
    // remains comes from the release.
    Host.Log.clear();
    Doc->OnLButtonUp(X, Y, X, Y, Changed);
    const std::vector<std::string> Clicks = LogLines("OnElementClick");
    if (*C.Clicked) {
      // ASSERT, because front() on an empty list is undefined.
      ASSERT_FALSE(Clicks.empty()) << C.Name;
      EXPECT_EQ(Clicks.front(), "OnElementClick " + std::string(C.Clicked)) << C.Name;
    } else {
      EXPECT_TRUE(Clicks.empty()) << C.Name;
    }
    // Either way the pressed element got its release.
    EXPECT_FALSE(Has(C.Press, msid_active)) << C.Name;
    EXPECT_EQ(Doc->Pressed, nullptr) << C.Name;
  }
}

TEST_F(DocumentEventsTest, PressOnALinkAndReleaseInsideItFollowsIt) {
  LoadPage("<p><a id=link href='next.html'>go <b id=bold>here</b></a></p>");
  float X, Y;
  RunCentre("here", X, Y);
  Doc->OnLButtonDown(X, Y, X, Y, Changed);
  // The point hits a text run, but the press is kept on the element around it.
  EXPECT_EQ(Doc->Pressed, &ById("bold"));
  Host.Log.clear();
  // This word lies outside the b but inside the link, so the release is on an ancestor of the
  // pressed element and still counts as a click.
  RunCentre("go", X, Y);
  EXPECT_TRUE(Doc->OnLButtonUp(X, Y, X, Y, Changed));  // :active cleared
  EXPECT_EQ(LogLines("OnAnchorClick"), std::vector<std::string>{"OnAnchorClick next.html"});
}

TEST_F(DocumentEventsTest, TabOrderSkipsHiddenFieldsAndStopsAtTheEnds) {
  LoadPage(
      "<style>input:focus { color: red }</style>"
      "<input id=a><div style='display: none'><input id=hidden></div><input id=b>"
      "<input id=c>");
  // With nothing focused, the search starts at the first field. The argument says whether to wrap
  // round at the end.
  EXPECT_TRUE(Doc->FocusNext(false));
  EXPECT_EQ(Doc->GetFocusedElement(), &ById("a"));
  EXPECT_EQ(CssOf("a").Color, kRed);
  EXPECT_TRUE(Doc->FocusNext(false));
  // The field in the display: none block comes between a and b in the markup and is passed over.
  EXPECT_EQ(Doc->Focused, &ById("b"));
  EXPECT_EQ(CssOf("a").Color, kBlack);
  EXPECT_EQ(Field("a").Events, (std::vector<std::string>{"focus", "blur"}));
  EXPECT_TRUE(Doc->FocusNext(false));
  EXPECT_FALSE(Doc->FocusNext(false));  // Tab leaves the page at the end
  EXPECT_EQ(Doc->Focused, &ById("c"));
  // The same step from c that failed with false now wraps to a.
  EXPECT_TRUE(Doc->FocusNext(true));
  EXPECT_EQ(Doc->Focused, &ById("a"));
  EXPECT_FALSE(Doc->FocusPrev(false));
  EXPECT_TRUE(Doc->FocusPrev(true));
  EXPECT_EQ(Doc->Focused, &ById("c"));
  EXPECT_TRUE(Doc->FocusPrev(false));
  EXPECT_EQ(Doc->Focused, &ById("b"));

  Doc->SetFocus(nullptr);
  EXPECT_TRUE(Doc->FocusPrev(false));  // Shift+Tab from nothing: the last field
  EXPECT_EQ(Doc->Focused, &ById("c"));
  EXPECT_TRUE(Field("hidden").Events.empty());
}

TEST_F(DocumentEventsTest, KeysAndTextGoToTheFocusedElementAndAPressElsewhereBlursIt) {
  LoadPage("<p id=p>text</p><input id=f>");
  // With no focused element there is no one to take the input, so all three calls report it
  // unused.
  EXPECT_FALSE(Doc->OnKeyDown(65, 0));
  EXPECT_FALSE(Doc->OnTextInput("a"));
  EXPECT_FALSE(Doc->FocusedDblClick());
  Doc->SetFocus(&ById("f"));
  EXPECT_TRUE(Doc->OnKeyDown(65, 0));
  // The two UTF-8 bytes of one character, which must arrive together in a single call.
  EXPECT_TRUE(Doc->OnTextInput("\xC3\xA9"));
  EXPECT_EQ(Field("f").Events, (std::vector<std::string>{"focus", "key 65", "text \xC3\xA9"}));
  float X, Y;
  CentreOf("p", X, Y);
  // The paragraph cannot take the focus, so pressing it only takes it away from the field.
  Doc->OnLButtonDown(X, Y, X, Y, Changed);
  EXPECT_EQ(Doc->Focused, nullptr);
  EXPECT_EQ(Doc->PressX, X);
  EXPECT_EQ(Doc->PressY, Y);
  EXPECT_EQ(Field("f").Events.back(), "blur");
}

TEST_F(DocumentEventsTest, WheelScrollsTheInnermostBoxThatCanMoveThatWay) {
  LoadPage(
      "<style>#outer { height: 100px; overflow: auto } #inner { height: 50px; overflow: auto }"
      " .tall { height: 200px } #wide { width: 100px; height: 30px; overflow: auto }"
      " #wide div { width: 300px; height: 10px }</style>"
      "<div id=outer><div id=inner><div class=tall></div></div><div class=tall></div></div>"
      "<div id=wide><div></div></div>");
  // The views belong to the render items of this page; these pointers are not used after the
  // second LoadPage below.
  TMarroScrollView* Outer = ById("outer").GetRenderItem()->ScrollView.get();
  TMarroScrollView* Inner = ById("inner").GetRenderItem()->ScrollView.get();
  TMarroScrollView* Wide = ById("wide").GetRenderItem()->ScrollView.get();
  ASSERT_TRUE(Outer && Inner && Wide);

  EXPECT_TRUE(Doc->OnMouseWheel(10, 10, -120));  // towards the user: down
  // A notch of 120 moves 40 px. The inner box has 200 - 50 = 150 px to scroll, so it takes the
  // whole notch and the outer one stays put.
  EXPECT_EQ(Inner->GetScrollY(), 40);
  EXPECT_EQ(Outer->GetScrollY(), 0);
  EXPECT_TRUE(Doc->OnMouseWheel(10, 70, -120));  // below the inner box
  EXPECT_EQ(Outer->GetScrollY(), 40);
  // The outer box has scrolled by 40, so the inner one now shows at y = -40 to 10, and y = 5 still
  // hits it.
  EXPECT_TRUE(Doc->OnMouseWheel(10, 5, 120));  // over the inner box, scrolled up
  EXPECT_EQ(Inner->GetScrollY(), 0);
  // At its top the inner box hands the notch to the outer one ...
  EXPECT_TRUE(Doc->OnMouseWheel(10, 5, 120));
  EXPECT_EQ(Outer->GetScrollY(), 0);
  // ... and when no box can take it, the view scrolls.
  EXPECT_FALSE(Doc->OnMouseWheel(10, 5, 120));

  // A box that only overflows sideways takes the wheel sideways.
  EXPECT_TRUE(Doc->OnMouseWheel(10, 110, -240));
  // The wide box starts at y = 100, below the outer one. Two notches give 80 px, within its 300 -
  // 100 = 200 px of sideways overflow.
  EXPECT_EQ(Wide->GetScrollX(), 80);
  EXPECT_FALSE(Doc->OnMouseWheel(-10, -10, -120));  // no box under the point

  LoadPage("<input id=f style='display: block; height: 20px'>");
  // The field has no scrolling box around it, so a true result can only come from its own handler.
  Field("f").WantsWheel = true;
  EXPECT_TRUE(Doc->OnMouseWheel(5, 5, 120));  // the element used it
}

// The generated marker of a summary is freed by the restyle its click
// causes; the release must not touch it afterwards (run under ASan).
TEST_F(DocumentEventsTest, ClickOnTheSummaryMarkerTogglesTheDetails) {
  LoadPage("<details id=d><summary id=s>Title</summary><p id=body>hidden</p></details>");
  // The marker is an inline box: aim at the run it shows.
  const auto MarkerRect = [&](TMarroElement*& Marker, TMarroPosition& Rect) {
    Marker = dynamic_cast<TMarroHtmlTag&>(ById("s")).GetBefore(false);
    ASSERT_NE(Marker, nullptr);
    ASSERT_FALSE(Marker->GetChildren().empty());
    ASSERT_NE(Marker->GetChildren()[0]->GetRenderItem(), nullptr);
    Marker->GetChildren()[0]->GetRenderItem()->GetPlacement(Rect);
  };
  TMarroElement* Marker = nullptr;
  TMarroPosition Rect;
  MarkerRect(Marker, Rect);
  // Taken once and used for both clicks: 2 px from the left edge hits either glyph whatever its
  // width, as long as the new one starts at the same x, which the loop checks.
  const float X = Rect.X + 2;
  const float Y = Rect.Y + Rect.Height / 2;
  auto& Details = dynamic_cast<TMarroElDetails&>(ById("d"));
  // The first pass opens the details and the second closes them.
  for (bool Open : {true, false}) {
    Over(X, Y);
    Doc->OnLButtonDown(X, Y, X, Y, Changed);
    ASSERT_EQ(Doc->Pressed, Marker);
    // From here until MarkerRect runs again, Marker may point to a freed element and must not be
    // followed.
    Doc->OnLButtonUp(X, Y, X, Y, Changed);
    EXPECT_EQ(Details.Open, Open);
    // The restyle is done by the time the release returns, without waiting for the next Render.
    EXPECT_EQ(CssOf("body").Display, Open ? mdBlock : mdNone);
    EXPECT_EQ(Doc->Pressed, nullptr);
    // The new marker has to be laid out before its placement is read for the next pass.
    Doc->Render(400);
    MarkerRect(Marker, Rect);
    EXPECT_EQ(Rect.X + 2, X);
  }
  // Ends a hover that began on a marker which has since been replaced.
  Doc->OnMouseLeave(Changed);
}

TEST_F(DocumentEventsTest, EveryOperationToleratesADocumentWithoutElements) {
  // Built from the host alone, with no markup, so there is no root element to search or focus.
  Doc = std::make_unique<TMarroDocument>(&Host);
  EXPECT_FALSE(Over(1, 1));
  EXPECT_FALSE(Doc->OnLButtonDown(1, 1, 1, 1, Changed));
  EXPECT_FALSE(Doc->OnLButtonUp(1, 1, 1, 1, Changed));
  EXPECT_FALSE(Doc->OnMouseLeave(Changed));
  EXPECT_FALSE(Doc->OnMouseWheel(1, 1, 120));
  EXPECT_FALSE(Doc->FocusNext(true));
  EXPECT_FALSE(Doc->FocusPrev(true));
  float X, Y, H;
  EXPECT_FALSE(Doc->GetCaretPos(X, Y, H));
}

}  // namespace
}  // namespace marro
