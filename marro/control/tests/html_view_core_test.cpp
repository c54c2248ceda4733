// The HTML view core with fake host callbacks, a recording canvas and a
// manual clock: loading, zoom, painting and layout, animation ticks,
// scrolling, the overlay scroll bar and input; animated SVG pictures on the
// Cairo canvas.
#include "marro/control/html_view_core.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

using widgets::TShiftState;

// Keys reach the core as Windows virtual key numbers; digits and letters equal their upper-case
// ASCII codes there, hence 48 for the 0 key and 67 for C.
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkPageDown = 34;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkZero = 48;
constexpr uint16_t kVkC = 67;

// A page 3000 px tall with a fragment target 2000 px down.
const char* const kLongPage =
    "<body style=\"margin:0\"><div style=\"height:2000px\">top</div>"
    "<div id=\"target\" style=\"height:1000px\">target</div></body>";

// Stands in for the host window: the core asks its callbacks for time and size, and reports
// repaints and scrolling through them. Tests move the clock or resize the view by changing the
// members, then call the core's entry points directly, so nothing waits for a real timer or event
// loop.
class HtmlViewCoreTest : public ::testing::Test {
 protected:
  HtmlViewCoreTest() {
    // The callbacks read the members at each call, so `now += 50` or `clientHeight = 200` takes
    // effect at the core's next query without installing anything again.
    core.OnGetTickCount = [this] { return now; };
    core.OnGetClientWidth = [this] { return clientWidth; };
    core.OnGetClientHeight = [this] { return clientHeight; };
    core.OnInvalidate = [this] { ++invalidations; };
    core.OnInvalidateRect = [this](const TMarroPosition& Rect) { invalidRects.push_back(Rect); };
    core.OnScrollChanged = [this](widgets::TObject*) { ++scrollChanges; };
  }

  // Layout is done lazily, so a change such as a new zoom only shows in the core's state after
  // this call. The clip covers the whole client area at its current size, and there is no device
  // context because the canvas only records.
  void Paint() {
    TMarroPosition clip;
    clip.Init(0, 0, clientWidth, clientHeight);
    core.Paint(nullptr, clip);
  }

  // Loads Html and lays it out with a first paint.
  void Show(const std::string& Html) {
    core.LoadHtml(Html, "");
    Paint();
  }

  // Declared before the core, which holds its address: members are destroyed in reverse order, so
  // the canvas outlives the core.
  TMarroRecordingCanvas canvas;
  TMarroHtmlViewCore core{&canvas};
  uint64_t now = 1000;
  float clientWidth = 400;
  float clientHeight = 300;
  int invalidations = 0;
  int scrollChanges = 0;
  std::vector<TMarroPosition> invalidRects;
};

// --- Loading ------------------------------------------------------------------------

TEST_F(HtmlViewCoreTest, ANulNearTheStartIsBinaryContentAndLeavesTheViewEmpty) {
  // A page is shown first so that the null Document at the end proves the failed load dropped the
  // old page, not merely that none was ever there.
  Show("<p>old page</p>");
  ASSERT_NE(core.Document, nullptr);
  std::string binary = "<p>abc";
  // Appended as a single char because a literal with a NUL inside would be cut off there when
  // converted to a string.
  binary += '\0';
  binary += "def</p>";
  // Caught by hand instead of with EXPECT_THROW so that the message can be checked as well as the
  // type.
  try {
    core.LoadHtml(binary, "");
    FAIL() << "binary text was loaded";
  } catch (const EMarroBinaryContent& e) {
    EXPECT_EQ(e.Message, "Binary content");
  }
  EXPECT_EQ(core.Document, nullptr);
}

TEST_F(HtmlViewCoreTest, EmptyTextLeavesAnEmptyViewWithoutError) {
  EXPECT_NO_THROW(core.LoadHtml("", ""));
  EXPECT_EQ(core.Document, nullptr);
  EXPECT_EQ(core.SvgRenderer, nullptr);
  // With neither a document nor an SVG renderer, painting must still cope.
  EXPECT_NO_THROW(Paint());
}

// The comment in front of the svg element must not hide that the text is a picture. It then goes
// to SvgRenderer, Document stays null, and OnBeforeParse is not raised.
TEST_F(HtmlViewCoreTest, SvgTextIsShownAsAPictureWithoutParseEvents) {
  int parses = 0;
  core.OnBeforeParse = [&](widgets::TObject*) { ++parses; };
  core.LoadHtml(
      "<!-- a picture -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
      "height=\"10\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg>",
      "");
  EXPECT_EQ(core.Document, nullptr);
  EXPECT_NE(core.SvgRenderer, nullptr);
  EXPECT_EQ(parses, 0);
}

// The handler runs while the outer LoadHtml is still under way. The inner load completes first,
// and the outer one must then give up its own page instead of replacing the newer one; a count of
// 2 would mean both had finished.
TEST_F(HtmlViewCoreTest, AReloadInsideOnBeforeParseWinsAndOnAfterParseFiresOnce) {
  int afterParse = 0;
  bool reloaded = false;
  core.OnBeforeParse = [&](widgets::TObject*) {
    // The inner LoadHtml raises OnBeforeParse again; without this flag the handler would call
    // itself without end.
    if (reloaded) return;
    reloaded = true;
    core.LoadHtml("<p id=\"inner\">the handler's page</p>", "");
  };
  core.OnAfterParse = [&](widgets::TObject*) { ++afterParse; };
  core.LoadHtml("<p id=\"outer\">the first page</p>", "");
  EXPECT_EQ(afterParse, 1);
  ASSERT_NE(core.Document, nullptr);
  EXPECT_NE(core.Document->FindElementById("inner"), nullptr);
  EXPECT_EQ(core.Document->FindElementById("outer"), nullptr);
}

TEST_F(HtmlViewCoreTest, ALinkHandlerLoadingAPageKeepsTheOldDocumentUntilTheEventReturns) {
  Show("<p>first</p>");
  TMarroDocument* first = core.Document.get();
  // What a link handler does from inside a mouse event.
  core.OnAnchorClick = [&](widgets::TObject*, TMarroElement*, const std::string&) {
    core.LoadHtml("<p>second</p>", "");
  };
  // Setting the count by hand imitates a mouse event still on the stack. Code further up could
  // still be using the old document, so the load parks it in DeferredDocuments instead of
  // destroying it.
  core.BusyCount = 1;  // inside an entry point
  core.AnchorClicked(nullptr, "other.html");
  EXPECT_NE(core.Document.get(), first);
  ASSERT_EQ(core.DeferredDocuments.size(), 1u);
  EXPECT_EQ(core.DeferredDocuments[0].get(), first);
  core.BusyCount = 0;
  core.MouseMove(1, 1);  // the next entry point's guard frees it on return
  EXPECT_TRUE(core.DeferredDocuments.empty());
}

// Uses no fixture because the fixture installs the callbacks. Without a clock or a client size the
// scroll positions are not worth checking, only that nothing throws and that input is still
// reported as handled.
TEST(HtmlViewCoreAlone, ACoreWithoutHostCallbacksLoadsPaintsAndTakesInput) {
  TMarroRecordingCanvas canvas;
  TMarroHtmlViewCore core(&canvas);
  core.LoadHtml(kLongPage, "");
  TMarroPosition clip;
  clip.Init(0, 0, 100, 100);
  EXPECT_NO_THROW(core.Paint(nullptr, clip));
  EXPECT_NO_THROW(core.Resize());
  EXPECT_TRUE(core.MouseWheel(-120, false, 5, 5));
  core.MouseDown(true, false, 5, 5);
  core.MouseMove(6, 6);
  core.MouseUp(true, 6, 6);
  EXPECT_TRUE(core.KeyDown(kVkEnd, TShiftState{}, false));
}

// --- Zoom, layout and resizing ------------------------------------------------------------

TEST_F(HtmlViewCoreTest, ZoomIsClampedAndCtrlWheelSnapsBackToExactlyOne) {
  core.SetZoom(10);
  EXPECT_EQ(core.Zoom, 4.0);
  core.SetZoom(0.1);
  EXPECT_EQ(core.Zoom, 0.25);
  core.SetZoom(1);
  // Each notch multiplies or divides by 1.1: 1 to 1.1 to 1.21 and back. Rounding can leave the way
  // back slightly off 1, so the intermediate values are compared as nearly equal, but the last
  // must be exactly 1.0.
  core.MouseWheel(120, true, 0, 0);
  EXPECT_DOUBLE_EQ(core.Zoom, 1.1);
  core.MouseWheel(120, true, 0, 0);
  EXPECT_DOUBLE_EQ(core.Zoom, 1.21);
  core.MouseWheel(-120, true, 0, 0);
  core.MouseWheel(-120, true, 0, 0);
  EXPECT_EQ(core.Zoom, 1.0);  // 1.1 / 1.1 lands in the snapping band
  core.SetZoom(3);
  // The shift state is empty, so the reset to 1 cannot depend on ssCtrl being in it; only the last
  // argument is set.
  EXPECT_TRUE(core.KeyDown(kVkZero, TShiftState{}, true));
  EXPECT_EQ(core.Zoom, 1.0);
}

TEST_F(HtmlViewCoreTest, SettingTheSameZoomTwiceLaysOutOnce) {
  Show("<p>text</p>");
  core.SetZoom(2);
  EXPECT_TRUE(core.LayoutNeeded);
  Paint();
  EXPECT_FALSE(core.LayoutNeeded);
  // Taken after the first zoom has been laid out, so any further invalidation could only come from
  // setting the same value again.
  const int before = invalidations;
  core.SetZoom(2);
  EXPECT_FALSE(core.LayoutNeeded);
  EXPECT_EQ(invalidations, before);
}

TEST_F(HtmlViewCoreTest, AResizeLaysOutAgainOnlyWhenSizeOrScaleChanged) {
  Show("<p>text</p>");
  // Brings the core's idea of its size up to date, so that the next Resize is truly one without a
  // change.
  core.Resize();
  Paint();
  ASSERT_FALSE(core.LayoutNeeded);
  core.Resize();  // same size
  EXPECT_FALSE(core.LayoutNeeded);
  // The width alone does not decide: a change of height must also lead to a new layout and reach
  // the container's viewport.
  clientHeight = 200;  // only the height
  core.Resize();
  EXPECT_TRUE(core.LayoutNeeded);
  EXPECT_EQ(core.Container->ViewportHeight, 200);
}

TEST_F(HtmlViewCoreTest, PaintLaysOutSetsTheDocumentHeightAndDrawsTheScrollbarWhenTaller) {
  Show(kLongPage);
  EXPECT_FLOAT_EQ(core.DocHeight, 3000);
  EXPECT_GE(scrollChanges, 1);
  // The bar shows while scrolling in the default mode: scroll, paint, and
  // find the thumb at the right edge.
  core.KeyDown(kVkDown, TShiftState{}, false);
  // Drops the calls of the first paint. The page itself has no rounded boxes, so the one
  // FillRoundRect left in the log is the thumb.
  canvas.ClearLog();
  Paint();
  EXPECT_EQ(canvas.CountOf("FillRoundRect"), 1);
}

// --- Scrolling --------------------------------------------------------------------------

TEST_F(HtmlViewCoreTest, KeysScrollWithinTheRange) {
  // The page is 3000 px tall in a 300 px view, so the range is 0 to 2700. Down adds 40, Page Down
  // a full view height (40 + 300 = 340), and End goes to 3000 - 300 = 2700.
  Show(kLongPage);
  EXPECT_TRUE(core.KeyDown(kVkDown, TShiftState{}, false));
  EXPECT_EQ(core.ScrollY, 40);
  EXPECT_TRUE(core.KeyDown(kVkPageDown, TShiftState{}, false));
  EXPECT_EQ(core.ScrollY, 340);
  EXPECT_TRUE(core.KeyDown(kVkEnd, TShiftState{}, false));
  EXPECT_EQ(core.ScrollY, 2700);
  EXPECT_TRUE(core.KeyDown(kVkHome, TShiftState{}, false));
  EXPECT_EQ(core.ScrollY, 0);
}

TEST_F(HtmlViewCoreTest, APageShorterThanTheViewNeverScrollsYetTheWheelIsHandled) {
  Show("<p>short</p>");
  core.KeyDown(kVkEnd, TShiftState{}, false);
  EXPECT_EQ(core.ScrollY, 0);
  // The wheel counts as handled even though there is nowhere to scroll.
  EXPECT_TRUE(core.MouseWheel(-120, false, 10, 10));
  EXPECT_EQ(core.ScrollY, 0);
  // No bar to hit: a press at the right edge is a press on the page.
  core.ScrollbarSettings.Mode = 0;
  core.MouseDown(true, false, 398, 100);
  EXPECT_FALSE(core.ThumbDragging);
  EXPECT_EQ(core.ScrollY, 0);
}

// Paging happens on the press, not the release. From 0 a press below the thumb gives 300, from
// 2500 one above it gives 2200, and from 2600 one below it would give 2900 but stops at 2700.
TEST_F(HtmlViewCoreTest, ClickingTheTrackPagesByTheViewHeightClampedAtTheEnd) {
  Show(kLongPage);
  core.ScrollbarSettings.Mode = 0;  // always shown
  const int32_t barX = 398;
  core.MouseDown(true, false, barX, 290);  // below the thumb
  core.MouseUp(true, barX, 290);
  EXPECT_EQ(core.ScrollY, 300);
  core.SetScrollY(2500);
  core.MouseDown(true, false, barX, 10);  // above the thumb
  EXPECT_EQ(core.ScrollY, 2200);
  core.SetScrollY(2600);
  core.MouseDown(true, false, barX, 299);  // below: only 100 px are left
  EXPECT_EQ(core.ScrollY, 2700);
}

TEST_F(HtmlViewCoreTest, DraggingTheThumbScrollsProportionally) {
  Show(kLongPage);
  core.ScrollbarSettings.Mode = 0;
  const TMarroScrollbarGeometry g = core.GetScrollbarGeometry(400, 300);
  // Grabs the thumb 5 px below its top; the later moves keep that offset, so the distance dragged
  // is exactly the distance the thumb travels.
  core.MouseDown(true, false, 398, static_cast<int32_t>(g.ThumbTop + 5));
  ASSERT_TRUE(core.ThumbDragging);
  // The thumb can travel only the track length less its own length, and that distance stands for
  // all 2700 px of scrolling. Half of it gives 1350; the tolerance allows for cutting the mouse
  // position to whole pixels, each worth 2700 / free px.
  const float free = g.TrackLength - g.ThumbLength;
  core.MouseMove(398, static_cast<int32_t>(g.ThumbTop + 5 + free / 2));  // half way
  EXPECT_NEAR(core.ScrollY, 1350, 10);
  core.MouseMove(398, 1000);  // past the end of the track
  EXPECT_EQ(core.ScrollY, 2700);
  core.MouseUp(true, 398, 0);
  EXPECT_FALSE(core.ThumbDragging);
}

TEST_F(HtmlViewCoreTest, TheFadedScrollbarIsRevealedByHoverBeforeItCanBeGrabbed) {
  Show(kLongPage);
  ASSERT_EQ(core.ScrollbarSettings.Mode, 2);
  ASSERT_EQ(core.ScrollbarOpacity, 0);
  core.MouseDown(true, false, 398, 5);  // on the invisible thumb
  EXPECT_FALSE(core.ThumbDragging);
  core.MouseUp(true, 398, 5);
  // 390 is 10 px from the right edge of the 400 px view, so the bar appears at full opacity and
  // the same press as before now grabs the thumb.
  core.MouseMove(390, 5);  // into the 16 px zone
  EXPECT_TRUE(core.ScrollbarHover);
  EXPECT_EQ(core.ScrollbarOpacity, 1);
  core.MouseDown(true, false, 398, 5);
  EXPECT_TRUE(core.ThumbDragging);
  core.MouseUp(true, 398, 5);
  core.MouseMove(100, 5);  // away: ten 50 ms steps fade it out
  EXPECT_FALSE(core.ScrollbarHover);
  EXPECT_TRUE(core.FadeTimer->Enabled());
  // The ticks are called directly instead of waiting for the timer. The tenth must land on exactly
  // 0 and switch the timer off.
  for (int i = 0; i < 10; ++i) core.FadeTick();
  EXPECT_EQ(core.ScrollbarOpacity, 0);
  EXPECT_FALSE(core.FadeTimer->Enabled());
}

TEST_F(HtmlViewCoreTest, DraggingNearTheBottomEdgeAutoScrollsFasterWithSidewaysMoves) {
  Show(kLongPage);
  core.MouseDown(true, false, 100, 100);
  ASSERT_TRUE(core.MouseCaptured);
  // 295 is 5 px above the bottom of the 300 px view. The move only starts the timer and sets the
  // step; the scrolling itself happens in AutoScrollTick.
  core.MouseMove(100, 295);  // within 10 px of the bottom
  EXPECT_TRUE(core.AutoScrollTimer->Enabled());
  EXPECT_EQ(core.AutoScrollDelta, 20);
  core.AutoScrollTick();
  EXPECT_EQ(core.ScrollY, 20);
  core.MouseMove(103, 295);  // 3 px sideways: faster
  EXPECT_EQ(core.AutoScrollDelta, 40);
  // Three more sideways moves push the step to its limit of 80. The next tick scrolls by the full
  // 80 first (20 + 80 = 100) and only then lowers the step to 60.
  core.MouseMove(106, 295);
  core.MouseMove(109, 295);
  core.MouseMove(112, 295);  // never more than 80 px a tick
  EXPECT_EQ(core.AutoScrollDelta, 80);
  core.AutoScrollTick();
  EXPECT_EQ(core.ScrollY, 100);
  EXPECT_EQ(core.AutoScrollDelta, 60);  // the mouse rests: it slows down again
  core.MouseMove(112, 150);             // away from the edge
  // Leaving the edge zone stops the scrolling, but the drag goes on: the mouse stays captured
  // until the button is released.
  EXPECT_FALSE(core.AutoScrollTimer->Enabled());
  core.MouseUp(true, 112, 150);
  EXPECT_FALSE(core.MouseCaptured);
}

TEST_F(HtmlViewCoreTest, AnInPageLinkJumpsAndTheWheelRightAfterIsIgnored) {
  Show(kLongPage);
  core.AnchorClicked(nullptr, "#target");
  EXPECT_EQ(core.ScrollY, 2000);
  // 150 ms after the jump a notch is swallowed yet reported as handled. At 250 ms it scrolls
  // again, 2000 - 40 = 1960, which shows that the pause counts from the jump and is not restarted
  // by the swallowed notch.
  now += 150;
  EXPECT_TRUE(core.MouseWheel(120, false, 10, 10));
  EXPECT_EQ(core.ScrollY, 2000);  // the same gesture does not undo the jump
  now += 100;
  core.MouseWheel(120, false, 10, 10);
  EXPECT_EQ(core.ScrollY, 1960);
}

TEST_F(HtmlViewCoreTest, FragmentsAreDecodedAndOtherUrlsGoToOnAnchorClick) {
  Show(
      "<body style=\"margin:0\"><div style=\"height:1000px\"></div>"
      "<p id=\"a b\" style=\"margin:0;height:1000px\">x</p></body>");
  std::vector<std::string> clicked;
  core.OnAnchorClick = [&](widgets::TObject*, TMarroElement*, const std::string& Url) {
    clicked.push_back(Url);
  };
  // The fragment must be percent-decoded before the lookup, since the id contains a real space. A
  // fragment without a matching element is dropped silently, while a bare "#" is passed to the
  // handler like an outside address.
  core.AnchorClicked(nullptr, "#a%20b");
  EXPECT_EQ(core.ScrollY, 1000);
  core.AnchorClicked(nullptr, "#missing");
  core.AnchorClicked(nullptr, "#");
  core.AnchorClicked(nullptr, "https://example.org/");
  EXPECT_EQ(clicked, (std::vector<std::string>{"#", "https://example.org/"}));
}

TEST_F(HtmlViewCoreTest, CtrlCWithNothingSelectedIsHandledAndLeavesTheClipboard) {
  Show("<p>text</p>");
  int copies = 0;
  core.OnSetClipboardText = [&](const std::string&) { ++copies; };
  // The key is consumed, but the callback stays unused, so whatever the user copied earlier is not
  // overwritten with empty text.
  EXPECT_TRUE(core.KeyDown(kVkC, TShiftState{widgets::ssCtrl}, true));
  EXPECT_EQ(copies, 0);
}

TEST_F(HtmlViewCoreTest, ADragSelectionOverALinkDoesNotFollowItButAPlainClickDoes) {
  Show(
      "<body style=\"margin:0\"><p style=\"margin:0\"><a href=\"https://example.org/\">"
      "link text here</a></p></body>");
  int follows = 0;
  core.OnAnchorClick = [&](widgets::TObject*, TMarroElement*, const std::string&) { ++follows; };
  // Press and release both lie on the same link, so only the selection made in between keeps the
  // release from following it.
  core.MouseDown(true, false, 2, 8);
  core.MouseMove(60, 8);
  core.MouseUp(true, 60, 8);
  ASSERT_TRUE(core.Document->HasSelection());
  EXPECT_EQ(follows, 0);
  core.MouseDown(true, false, 10, 8);
  EXPECT_FALSE(core.Document->HasSelection());  // a new press clears the old selection
  core.MouseUp(true, 10, 8);
  EXPECT_EQ(follows, 1);
  // A click whose pointer moved within one character still follows the
  // link: the selection collapsed to a point selects nothing.
  core.MouseDown(true, false, 10, 8);
  core.MouseMove(10, 8);
  core.MouseUp(true, 10, 8);
  EXPECT_EQ(follows, 2);
}

TEST_F(HtmlViewCoreTest, ADoubleClickSelectsAWordAndADragAfterItGrowsByWords) {
  Show("<body style=\"margin:0\"><p style=\"margin:0\">alpha beta gamma delta</p></body>");
  std::string copied;
  core.OnSetClipboardText = [&](const std::string& Text) { copied = Text; };
  core.MouseDown(true, false, 3, 8);
  core.MouseUp(true, 3, 8);
  // The second argument marks the double click. It comes after an ordinary press and release, the
  // order in which a real one arrives.
  core.MouseDown(true, true, 3, 8);  // the second press of a double click
  EXPECT_TRUE(core.WordSelecting);
  core.MouseUp(true, 3, 8);
  core.KeyDown(kVkC, TShiftState{widgets::ssCtrl}, true);
  EXPECT_EQ(copied, "alpha");
  core.MouseDown(true, true, 3, 8);
  // The pointer stops inside the second word, yet the selection grows to that word's end, giving
  // "alpha beta" rather than a cut-off word.
  core.MouseMove(60, 8);  // into "beta"
  core.MouseUp(true, 60, 8);
  core.KeyDown(kVkC, TShiftState{widgets::ssCtrl}, true);
  EXPECT_EQ(copied, "alpha beta");
}

TEST_F(HtmlViewCoreTest, CtrlACtrlCCopiesThePageText) {
  Show("<p>first words</p><p>second</p>");
  std::vector<std::string> copied;
  core.OnSetClipboardText = [&](const std::string& Text) { copied.push_back(Text); };
  EXPECT_TRUE(core.KeyDown(65, TShiftState{widgets::ssCtrl}, true));
  EXPECT_TRUE(core.KeyDown(kVkC, TShiftState{widgets::ssCtrl}, true));
  ASSERT_EQ(copied.size(), 1u);
  // Only the beginning is compared: the paragraphs must be joined by a line break, while what
  // follows the last one is left open.
  EXPECT_TRUE(copied[0].starts_with("first words\nsecond")) << copied[0];
}

// --- Animation ---------------------------------------------------------------------------

// A two-frame animation of 100 ms frames; the handles stand for images.
std::unique_ptr<TMarroAnimatedImage> TwoFrames() {
  auto image = std::make_unique<TMarroAnimatedImage>();
  image->AddFrame(1, 100);
  image->AddFrame(2, 100);
  return image;
}

TEST_F(HtmlViewCoreTest, AnAnimationTickRepaintsTheVisibleBoxOfAChangedFrame) {
  Show("<body style=\"margin:0\"><div id=\"gif\" style=\"width:50px;height:40px\"></div></body>");
  auto image = TwoFrames();
  TMarroElement* el = core.Document->FindElementById("gif");
  auto* cursor =
      static_cast<TMarroAnimationCursor*>(core.Container->StartAnimation(el, image.get()));
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(core.AnimationTimer->Enabled());
  // At 50 ms the first 100 ms frame is still showing, so nothing is repainted. At 110 ms the
  // second is due, and only the element's 50 by 40 box is invalidated, not the whole view.
  now += 50;
  core.AnimationTick();
  EXPECT_TRUE(invalidRects.empty());  // no new frame yet
  now += 60;
  core.AnimationTick();
  ASSERT_EQ(invalidRects.size(), 1u);
  EXPECT_EQ(invalidRects[0].Width, 50);
  EXPECT_EQ(invalidRects[0].Height, 40);
  core.Container->StopAnimation(cursor);
  EXPECT_FALSE(core.AnimationTimer->Enabled());
}

// Content under display:none and in a closed details element has no render item. At 150 ms the
// frame has changed, so the tick does look for a box to repaint and must pass over the missing one
// without ending the animation.
TEST_F(HtmlViewCoreTest, AnAnimatedElementWithoutABoxIsSkipped) {
  Show(
      "<div style=\"display:none\"><span id=\"hidden\">x</span></div>"
      "<details><summary>s</summary><span id=\"closed\">y</span></details>");
  auto image = TwoFrames();
  for (const char* id : {"hidden", "closed"}) {
    TMarroElement* el = core.Document->FindElementById(id);
    ASSERT_NE(el, nullptr) << id;
    ASSERT_EQ(el->GetRenderItem(), nullptr) << id;
    core.Container->StartAnimation(el, image.get());
  }
  now += 150;
  EXPECT_NO_THROW(core.AnimationTick());
  EXPECT_TRUE(invalidRects.empty());
  EXPECT_TRUE(core.AnimationTimer->Enabled());  // the animations still run
}

TEST_F(HtmlViewCoreTest, PauseAndResumeKeepTheFrameWithoutSkippingTheHiddenSpan) {
  Show("<div id=\"gif\" style=\"width:10px;height:10px\"></div>");
  auto image = TwoFrames();
  auto* cursor = static_cast<TMarroAnimationCursor*>(
      core.Container->StartAnimation(core.Document->FindElementById("gif"), image.get()));
  now += 100;
  core.AnimationTick();
  ASSERT_EQ(cursor->FrameIndex, 1);
  now += 40;
  // The frame began at 1100 and the pause comes at 1140, so 60 ms of it remain. Resuming must
  // leave out the 10000 ms spent hidden: the frame holds for another 59 ms and changes on the
  // 60th.
  core.PauseAnimations();  // hidden 60 ms before the next frame
  EXPECT_FALSE(core.AnimationTimer->Enabled());
  now += 10000;
  core.ResumeAnimations();
  EXPECT_TRUE(core.AnimationTimer->Enabled());
  core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 1);  // the same frame
  now += 59;
  core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 1);
  now += 1;
  core.AnimationTick();
  EXPECT_EQ(cursor->FrameIndex, 0);  // the rest of its 100 ms, then the next
}

// A picture that turns from red to blue one second into its document time.
const char* const kTurningBlue =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect width='20' "
    "height='20' fill='#ff0000'><set attributeName='fill' to='#0000ff' begin='1s'/></rect></svg>";

// The colour of one pixel of the canvas's open capture as "#RRGGBB".
std::string CapturedPixel(TMarroCairoCanvas& Canvas, int X, int Y) {
  cairo_surface_t* surface = Canvas.CaptureBitmap.get();
  if (!surface) return "no capture";
  // Pending drawing must be written out before the pixel memory is read directly. On a
  // little-endian machine the bytes of a pixel lie in the order blue, green, red, hence the
  // reversed indices below.
  cairo_surface_flush(surface);
  const uint8_t* p =
      cairo_image_surface_get_data(surface) + Y * cairo_image_surface_get_stride(surface) + X * 4;
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", p[2], p[1], p[0]);
  return text;
}

// The SVG picture of an img element or a video poster is drawn at the time
// of the view's clock since the page was shown; it used to stay at its
// first moment.
TEST(HtmlViewCoreSvgAnimationTest, AnAnimatedSvgPictureInAPageFollowsTheClock) {
  for (const char* tag : {"<img src='#pic'>", "<video poster='#pic'></video>"}) {
    SCOPED_TRACE(tag);
    const std::unique_ptr<TMarroCairoCanvas> canvas = CreateCairoCanvas();
    TMarroHtmlViewCore core{canvas.get()};
    uint64_t now = 1000;
    core.OnGetTickCount = [&now] { return now; };
    core.OnGetClientWidth = [] { return 40.0f; };
    core.OnGetClientHeight = [] { return 40.0f; };
    const std::string svg = kTurningBlue;
    // The picture is registered under its name before the page is loaded, so that "#pic" in the
    // markup can be resolved.
    core.Container->AddImage("pic",
                             std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()));
    core.LoadHtml(std::string("<body style='margin:0'>") + tag + "</body>", "");
    // Moves the clock, ticks and paints into a fresh capture. The pixel is read before EndCapture,
    // while the bitmap is still open. The white ground makes a picture that was not drawn show up
    // as #FFFFFF instead of passing for red.
    const auto paintedAt = [&](uint64_t Ms) {
      now = 1000 + Ms;
      core.AnimationTick();
      canvas->BeginCapture(40, 40, TMarroWebColor::Create(255, 255, 255, 255));
      TMarroPosition clip;
      clip.Init(0, 0, 40, 40);
      core.Paint(nullptr, clip);
      const std::string pixel = CapturedPixel(*canvas, 10, 10);
      canvas->EndCapture();
      return pixel;
    };
    EXPECT_EQ(paintedAt(0), "#FF0000");
    // The timer must already run while the picture is still red; otherwise no tick would come to
    // show the change at one second.
    EXPECT_TRUE(core.AnimationTimer->Enabled());
    EXPECT_EQ(paintedAt(500), "#FF0000");
    EXPECT_EQ(paintedAt(1500), "#0000FF");
  }
}

}  // namespace
}  // namespace marro
