// A node dragged from one tree to another with the real pointer (the X
// server's test extension moves it and presses its button, as a user would),
// and Escape cancelling such a drag. Skipped without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "tests/support/display.h"
#include "vorel-tree/string_tree.h"
#include "widgets/drag_manager.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"

// Xlib's macros (None, Bool, Status) last, after everything they would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using namespace vorel;
using widgets::TPoint;

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    widgets::Application->Initialize(widgets::wskGtk);
  }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Six 24-pixel rows named after the tree ("A0" .. "A5") that drag by
// themselves, without a border, so that the client area starts at the
// window's origin.
class TNamedTree : public TVorelStringTree {
 public:
  TNamedTree(widgets::TComponent* AOwner, std::string Prefix)
      : TVorelStringTree(AOwner), prefix_(std::move(Prefix)) {
    SetBorderStyle(widgets::bsNone);
    SetDragMode(widgets::dmAutomatic);
    SetDefaultNodeHeight(24);
    OnGetText = [this](TBaseVorelTree*, PVorelNode Node, TColumnIndex, TVSTTextType,
                       std::string& Text) { Text = prefix_ + std::to_string(Node->Index); };
    TCustomVorelTreeOptions& o = TreeOptions();
    o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toShowDropmark});
    // A press on a label picks the node (and may drag it); elsewhere it starts
    // a selection band.
    o.SetSelectionOptions(o.SelectionOptions() -
                          TVRSelectionOptions{toFullRowSelect, toSimpleDrawSelection});
    SetRootNodeCount(6);
  }
  PVorelNode Row(uint32_t Index) {
    for (PVorelNode n = GetFirst(); n != nullptr; n = GetNextSibling(n))
      if (n->Index == Index) return n;
    return nullptr;
  }

 private:
  std::string prefix_;
};

class TreeDragGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(XDisplay(), &event, &error, &major, &minor))
      GTEST_SKIP() << "the X server has no test extension";
    form = widgets::MakeForm<widgets::TForm>();
    form->SetBounds(40, 40, 520, 300);
    form->SetCaption("tree drag test");
    left = widgets::Create<TNamedTree>(form.get(), "A");
    left->SetParent(form.get());
    left->SetBounds(10, 10, 240, 280);
    right = widgets::Create<TNamedTree>(form.get(), "B");
    right->SetParent(form.get());
    right->SetBounds(270, 10, 240, 280);
    right->OnDragOver = [this](TBaseVorelTree*, widgets::TObject* Source, TShiftState,
                               TDragState, const TPoint&, TDropMode, bool& Accept) {
      Accept = Source == left;
    };
    right->OnDragDrop = [this](TBaseVorelTree* Sender, widgets::TObject* Source, TShiftState,
                               const TPoint&, TDropMode Mode) {
      ++drops;
      dropSource = Source;
      dropTarget = Sender->DropTargetNode();
      dropMode = Mode;
    };
    left->OnEndDrag = [this](widgets::TObject*, widgets::TObject* Target, int32_t, int32_t) {
      ++ends;
      endTarget = Target;
    };
    form->Show();
    ASSERT_TRUE(widgets::RunUntil([&] {
      return gtk_widget_get_mapped(right->Widget()) && gtk_widget_get_window(right->Widget());
    }));
    ASSERT_TRUE(widgets::WaitForFrame(form->Widget()));
    // The keys go to the form's window (Escape), as they would after a click.
    XSetInputFocus(XDisplay(), GDK_WINDOW_XID(gtk_widget_get_window(form->Widget())),
                   RevertToParent, CurrentTime);
  }
  void TearDown() override {
    if (form == nullptr) return;
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    XFlush(XDisplay());
    widgets::Application->ProcessMessages();
    widgets::DragManager().DragStop(false);
  }

  static ::Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
  // Where a client point of a tree is on the X screen.
  static TPoint OnScreen(TNamedTree* Tree, TPoint P) {
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(Tree->Widget()), &x, &y);
    return {x + P.X, y + P.Y};
  }
  void MoveTo(TNamedTree* Tree, TPoint P) {
    const TPoint s = OnScreen(Tree, P);
    XTestFakeMotionEvent(XDisplay(), -1, s.X, s.Y, CurrentTime);
    XFlush(XDisplay());
  }
  void Button(bool Down) {
    XTestFakeButtonEvent(XDisplay(), 1, Down ? True : False, CurrentTime);
    XFlush(XDisplay());
  }
  // A press on the label of the left tree's second row, and moves past the
  // drag threshold and over the right tree's fourth row, below its middle
  // and right of its label.
  void DragToTheRightTree() {
    MoveTo(left, {200, 250});
    MoveTo(left, {30, 24 + 12});
    ASSERT_TRUE(widgets::RunUntil([&] { return left->HotNode() == left->Row(1); }));
    Button(true);
    ASSERT_TRUE(widgets::RunUntil([&] { return left->FocusedNode() == left->Row(1); }));
    MoveTo(left, {32, 24 + 13});  // within the threshold
    MoveTo(left, {60, 24 + 14});
    ASSERT_TRUE(widgets::RunUntil([&] { return widgets::DragManager().Started(); }));
    // The pointer travels there as a hand moves it, in steps.
    for (int32_t x = 100; x <= 420; x += 80) MoveTo(left, {x, 24 + 14 + x / 10});
    MoveTo(right, {170, 3 * 24 + 17});
    MoveTo(right, {180, 3 * 24 + 18});
    ASSERT_TRUE(widgets::RunUntil([&] { return right->DropTargetNode() == right->Row(3); }));
  }

  std::unique_ptr<widgets::TForm> form;
  TNamedTree* left = nullptr;
  TNamedTree* right = nullptr;
  int drops = 0;
  int ends = 0;
  widgets::TObject* dropSource = nullptr;
  PVorelNode dropTarget = nullptr;
  TDropMode dropMode = dmNowhere;
  widgets::TObject* endTarget = nullptr;
};

TEST_F(TreeDragGui, ANodeDraggedOntoTheOtherTreeDropsThereWithTheRowAndMode) {
  DragToTheRightTree();
  EXPECT_EQ(right->LastDropMode(), dmBelow);
  EXPECT_TRUE(widgets::DragManager().Accepted());
  EXPECT_EQ(left->DragSelection(), (TNodeArray{left->Row(1)}));
  Button(false);
  ASSERT_TRUE(widgets::RunUntil([&] { return ends == 1; }));
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(dropSource, left);
  EXPECT_EQ(dropTarget, right->Row(3));
  EXPECT_EQ(dropMode, dmBelow);
  EXPECT_EQ(endTarget, right);
  // Both trees are back at rest: no drop target, no drag or button state.
  EXPECT_EQ(right->DropTargetNode(), nullptr);
  const TVorelTreeStates busy{tsDragging, tsDragPending, tsLeftButtonDown, tsClearPending};
  EXPECT_TRUE((left->TreeStates() & busy).Empty());
  EXPECT_TRUE((right->TreeStates() & busy).Empty());
}

TEST_F(TreeDragGui, EscapeCancelsTheDragAndNothingIsDropped) {
  DragToTheRightTree();
  const KeyCode escape = XKeysymToKeycode(XDisplay(), XK_Escape);
  XTestFakeKeyEvent(XDisplay(), escape, True, CurrentTime);
  XTestFakeKeyEvent(XDisplay(), escape, False, CurrentTime);
  XFlush(XDisplay());
  ASSERT_TRUE(widgets::RunUntil([&] { return ends == 1; }));
  EXPECT_EQ(endTarget, nullptr);
  EXPECT_EQ(right->DropTargetNode(), nullptr);
  // The release after the cancel drops nothing.
  Button(false);
  widgets::Application->ProcessMessages();
  EXPECT_EQ(drops, 0);
  EXPECT_FALSE(widgets::DragManager().IsDragging());
}

}  // namespace
