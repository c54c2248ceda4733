// Bounds, alignment, anchors, border spacing, auto-size, scroll bars and the
// client area, as the layout computes them.
#include <gtest/gtest.h>

#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"
#include "widgets/widgetset.h"

namespace {

using namespace widgets;
using widgettest::TRecorder;

class WidgetLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm<TForm>();
    form->SetBounds(0, 0, 400, 300);
  }
  template <typename T>
  T* Add(TWinControl* parent, TRect bounds) {
    T* c = Create<T>(form.get());
    c->SetParent(parent);
    c->SetBoundsRect(bounds);
    return c;
  }
  std::unique_ptr<TForm> form;
};

TEST_F(WidgetLayout, AlignedChildrenShareTheClientAreaWithTheirSpacing) {
  form->SetBorderWidth(5);
  auto* top = Add<TPanel>(form.get(), Bounds(0, 0, 10, 30));
  auto* bottom = Add<TPanel>(form.get(), Bounds(0, 0, 10, 20));
  auto* left = Add<TPanel>(form.get(), Bounds(0, 0, 50, 10));
  auto* client = Add<TPanel>(form.get(), Bounds(0, 0, 10, 10));
  top->SetAlign(alTop);
  bottom->SetAlign(alBottom);
  bottom->BorderSpacing().SetAround(2);
  left->SetAlign(alLeft);
  client->SetAlign(alClient);
  client->BorderSpacing().SetLeft(4);
  EXPECT_EQ(top->BoundsRect(), Rect(5, 5, 395, 35));
  EXPECT_EQ(bottom->BoundsRect(), Rect(7, 273, 393, 293));
  EXPECT_EQ(left->BoundsRect(), Rect(5, 35, 55, 271));
  EXPECT_EQ(client->BoundsRect(), Rect(59, 35, 395, 271));
  // The aligned sides follow the parent; the free side keeps its size.
  form->SetBounds(0, 0, 500, 200);
  EXPECT_EQ(top->BoundsRect(), Rect(5, 5, 495, 35));
  EXPECT_EQ(client->BoundsRect(), Rect(59, 35, 495, 171));
  // A hidden control takes no space.
  top->Hide();
  EXPECT_EQ(left->Top(), 5);
}

TEST_F(WidgetLayout, AnchorsKeepDistancesWhenTheParentResizes) {
  struct Case {
    TAnchors anchors;
    TRect after;
  } cases[] = {
      {{akLeft, akTop}, Rect(10, 20, 60, 40)},
      {{akRight, akTop}, Rect(110, 20, 160, 40)},
      {{akLeft, akRight, akTop}, Rect(10, 20, 160, 40)},
      {{akLeft, akTop, akBottom}, Rect(10, 20, 60, 90)},
      {{akTop}, Rect(60, 20, 110, 40)},  // neither side: the centre moves half the way
  };
  for (const Case& c : cases) {
    form->SetBounds(0, 0, 400, 300);
    auto* p = Add<TPanel>(form.get(), Bounds(10, 20, 50, 20));
    p->SetAnchors(c.anchors);
    form->SetBounds(0, 0, 500, 350);
    EXPECT_EQ(p->BoundsRect(), c.after) << c.anchors.Bits();
    p->Free();
  }
}

TEST_F(WidgetLayout, SidesAnchoredToSiblingsFollowThem) {
  // A row of buttons right-aligned under a text, as a message box lays them out.
  auto* text = Add<TPanel>(form.get(), Bounds(10, 10, 300, 50));
  auto* last = Add<TButton>(form.get(), Bounds(0, 0, 88, 26));
  auto* first = Add<TButton>(form.get(), Bounds(0, 0, 88, 26));
  last->SetAnchors({});
  last->BorderSpacing().SetTop(18);
  last->AnchorToNeighbour(akTop, text, asrBottom);
  last->AnchorToNeighbour(akRight, text, asrRight);
  first->SetAnchors({});
  first->BorderSpacing().SetRight(8);
  first->AnchorToNeighbour(akTop, last, asrTop);
  first->AnchorToNeighbour(akRight, last, asrLeft);
  EXPECT_EQ(last->BoundsRect(), Rect(222, 78, 310, 104));
  EXPECT_EQ(first->BoundsRect(), Rect(126, 78, 214, 104));
  text->SetHeight(80);
  EXPECT_EQ(last->Top(), 108);
  EXPECT_EQ(first->Top(), 108);
  // Anchored on both sides a control stretches between them.
  auto* between = Add<TPanel>(form.get(), Bounds(0, 0, 10, 10));
  between->SetAnchors({akTop});
  between->AnchorToNeighbour(akLeft, first, asrLeft);
  between->AnchorToNeighbour(akRight, last, asrRight);
  EXPECT_EQ(between->Left(), 126);
  EXPECT_EQ(between->Width(), 310 - 126);
  // A freed sibling no longer anchors anything.
  text->Free();
  EXPECT_EQ(last->AnchorSide(akTop).Control, nullptr);
}

TEST_F(WidgetLayout, AutoSizedParentFitsItsChildrenAndBorderWidth) {
  form->SetAutoSize(true);
  form->SetBorderWidth(15);
  auto* a = Add<TPanel>(form.get(), Bounds(15, 15, 340, 100));
  EXPECT_EQ(form->ClientWidth(), 15 + 340 + 15);
  EXPECT_EQ(form->ClientHeight(), 15 + 100 + 15);
  a->SetHeight(160);
  EXPECT_EQ(form->ClientHeight(), 190);
  auto* b = Add<TPanel>(form.get(), Bounds(15, 180, 100, 30));
  b->BorderSpacing().SetBottom(20);
  EXPECT_EQ(form->ClientHeight(), 180 + 30 + 20 + 15);
}

TEST_F(WidgetLayout, AutoSizedControlPlacedInAContainerKeepsItsPosition) {
  auto* group = Add<TGroupBox>(form.get(), Bounds(10, 100, 300, 80));
  for (TWinControl* parent :
       {static_cast<TWinControl*>(form.get()), static_cast<TWinControl*>(group)}) {
    auto* r = Add<TRadioButton>(parent, Bounds(140, 4, 120, 22));
    r->SetCaption("Two");
    EXPECT_EQ(r->Left(), 140);
    EXPECT_EQ(r->Top(), 4);
    EXPECT_NE(r->Width(), 120);  // sized to its caption
    group->SetWidth(320);        // a plain left/top anchor does not move
    EXPECT_EQ(r->Left(), 140);
  }
  // A label without text keeps the width a wrapped caption then fills.
  auto* l = Add<TLabel>(form.get(), Bounds(0, 0, 120, 20));
  EXPECT_EQ(l->Width(), 120);
  l->SetWordWrap(true);
  l->SetCaption("words enough to wrap onto a few lines of a narrow label");
  EXPECT_EQ(l->Width(), 120);
}

TEST_F(WidgetLayout, ConstraintsLimitTheSize) {
  auto* b = Add<TButton>(form.get(), Bounds(0, 0, 50, 10));
  b->Constraints().SetMinWidth(88);
  b->Constraints().SetMinHeight(26);
  EXPECT_EQ(b->Width(), 88);
  EXPECT_EQ(b->Height(), 26);
  b->Constraints().SetMaxWidth(100);
  b->SetWidth(300);
  EXPECT_EQ(b->Width(), 100);
}

TEST_F(WidgetLayout, AutoSizedLabelFollowsItsTextAndWrapsAtItsWidth) {
  auto* l = Add<TLabel>(form.get(), Bounds(0, 0, 10, 10));
  l->SetCaption("Hello");
  int32_t shortWidth = l->Width();
  EXPECT_GT(shortWidth, 10);
  l->SetCaption("Hello, world");
  EXPECT_GT(l->Width(), shortWidth);
  int32_t oneLine = l->Height();
  l->SetCaption("&Save && close");  // the accelerator mark takes no room
  EXPECT_EQ(l->DisplayText(), "Save & close");
  l->SetWordWrap(true);
  l->SetWidth(40);
  l->SetCaption("several words that cannot fit on one short line");
  EXPECT_EQ(l->Width(), 40);
  EXPECT_GT(l->Height(), 2 * oneLine);
}

TEST_F(WidgetLayout, ScrollInfoRoundTripsWithWin32Clamping) {
  auto* c = Add<TRecorder>(form.get(), Bounds(0, 0, 200, 100));
  HWND wnd = c->Handle();
  TScrollInfo in;
  in.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  in.nMin = 0;
  in.nMax = 999;
  in.nPage = 100;
  in.nPos = 250;
  EXPECT_EQ(SetScrollInfo(wnd, SB_VERT, in, true), 250);
  TScrollInfo out;
  out.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(wnd, SB_VERT, out));
  EXPECT_EQ(out.nMin, 0);
  EXPECT_EQ(out.nMax, 999);
  EXPECT_EQ(out.nPage, 100u);
  EXPECT_EQ(out.nPos, 250);
  EXPECT_EQ(out.nTrackPos, 250);
  // The position stops at max - page + 1; a page larger than the range shrinks to it.
  in.fMask = SIF_POS;
  in.nPos = 5000;
  EXPECT_EQ(SetScrollInfo(wnd, SB_VERT, in, true), 900);
  in.nPos = -5;
  EXPECT_EQ(SetScrollInfo(wnd, SB_VERT, in, true), 0);
  in.fMask = SIF_PAGE;
  in.nPage = 5000;
  SetScrollInfo(wnd, SB_VERT, in, true);
  out.fMask = SIF_PAGE;
  GetScrollInfo(wnd, SB_VERT, out);
  EXPECT_EQ(out.nPage, 1000u);
  EXPECT_EQ(GetScrollPos(wnd, SB_VERT), 0);
  EXPECT_FALSE(GetScrollInfo(HWND{12345}, SB_VERT, out));
}

TEST_F(WidgetLayout, ShowingAScrollBarShrinksTheClientAreaAndSendsWmSize) {
  auto* c = Add<TRecorder>(form.get(), Bounds(0, 0, 200, 100));
  c->SetBorderStyle(bsSingle);
  HWND wnd = c->Handle();
  int32_t bar = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(c->ClientWidth(), 198);
  c->Messages.clear();

  TScrollInfo in;
  in.fMask = SIF_RANGE | SIF_PAGE;
  in.nMax = 499;
  in.nPage = 98;
  SetScrollInfo(wnd, SB_VERT, in, true);
  EXPECT_TRUE(c->ScrollBarVisible(SB_VERT));
  EXPECT_EQ(c->ClientWidth(), 198 - bar);
  EXPECT_EQ(c->ClientHeight(), 98);
  auto sizes = c->Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].WParam, SIZE_RESTORED);
  EXPECT_EQ(sizes[0].LParam, MAKELPARAM(198 - bar, 98));

  // Setting the same range again changes nothing.
  SetScrollInfo(wnd, SB_VERT, in, true);
  EXPECT_EQ(c->Of(WM_SIZE).size(), 1u);

  // A page that covers the range hides the bar; with SIF_DISABLENOSCROLL it stays, disabled.
  in.nPage = 500;
  SetScrollInfo(wnd, SB_VERT, in, true);
  EXPECT_FALSE(c->ScrollBarVisible(SB_VERT));
  EXPECT_EQ(c->ClientWidth(), 198);
  EXPECT_EQ(c->Of(WM_SIZE).size(), 2u);
  in.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(wnd, SB_VERT, in, true);
  EXPECT_TRUE(c->ScrollBarVisible(SB_VERT));
  EXPECT_FALSE(c->HandleData()->Bars[SB_VERT].Enabled);

  ShowScrollBar(wnd, SB_BOTH, true);
  EXPECT_EQ(c->ClientHeight(), 98 - GetSystemMetrics(SM_CYHSCROLL));
  ShowScrollBar(wnd, SB_BOTH, false);
  EXPECT_EQ(c->ClientRect(), Rect(0, 0, 198, 98));
}

TEST_F(WidgetLayout, ResizingSendsWmSizeWithTheNewClientSize) {
  auto* c = Add<TRecorder>(form.get(), Bounds(0, 0, 200, 100));
  c->Handle();
  c->Messages.clear();
  int resized = 0;
  c->OnResize = [&](TObject*) { ++resized; };
  c->SetBounds(5, 5, 120, 60);
  auto sizes = c->Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].LParam, MAKELPARAM(120, 60));
  EXPECT_EQ(resized, 1);
  c->SetBounds(9, 9, 120, 60);  // moved only
  EXPECT_EQ(c->Of(WM_SIZE).size(), 1u);
  EXPECT_EQ(c->Of(WM_MOVE).size(), 2u);
}

}  // namespace
