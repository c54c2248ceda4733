// The drag manager on the headless widget set: a press on a control with
// DragMode automatic, moves past the threshold, the control under the pointer
// asked and told, the drop or the cancel, the cursor, and dock operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "widgets/drag_manager.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
using widgettest::TRecorder;

std::string SenderName(TObject* O) {
  if (O == nullptr) return "nothing";
  if (auto* c = dynamic_cast<TControl*>(O)) return c->Name();
  return "?";
}

// A form with a source on the left, a target that accepts in the middle and
// a control that refuses on the right; every drag event is written down.
class DragManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm<TForm>();
    form->SetBounds(100, 100, 500, 300);
    source = Place("source", 10);
    target = Place("target", 170);
    refuser = Place("refuser", 330);
    source->SetDragMode(dmAutomatic);
    source->OnStartDrag = [this](TObject* S, TDragObject*&) { Log("start " + SenderName(S)); };
    source->OnEndDrag = [this](TObject* S, TObject* T, int32_t X, int32_t Y) {
      Log("end " + SenderName(S) + " on " + SenderName(T) + " at " + At(X, Y));
    };
    source->OnStartDock = [this](TObject* S, TDragObject*&) { Log("start dock " + SenderName(S)); };
    source->OnEndDock = [this](TObject* S, TObject* T, int32_t X, int32_t Y) {
      Log("end dock " + SenderName(S) + " on " + SenderName(T) + " at " + At(X, Y));
    };
    target->OnDragOver = [this](TObject* S, TObject* Src, int32_t X, int32_t Y, TDragState State,
                                bool& Accept) {
      static const char* states[] = {"enter", "leave", "move"};
      Log(std::string(states[State]) + " " + SenderName(S) + " from " + SenderName(Src) + " at " + At(X, Y));
      Accept = true;
    };
    target->OnDragDrop = [this](TObject* S, TObject* Src, int32_t X, int32_t Y) {
      Log("drop " + SenderName(S) + " from " + SenderName(Src) + " at " + At(X, Y));
    };
    refuser->OnDragOver = [](TObject*, TObject*, int32_t, int32_t, TDragState, bool& Accept) {
      Accept = false;
    };
    form->Show();
  }
  void TearDown() override {
    // A test that fails halfway leaves no drag behind for the next.
    DragManager().DragStop(false);
  }

  TRecorder* Place(const char* AName, int32_t Left) {
    auto* c = Create<TRecorder>(form.get());
    c->SetName(AName);
    c->SetParent(form.get());
    c->SetBounds(Left, 10, 150, 200);
    return c;
  }
  void Log(const std::string& S) { events.push_back(S); }
  static std::string At(int32_t X, int32_t Y) {
    return std::to_string(X) + "," + std::to_string(Y);
  }
  // The mouse as GTK reports it while the source holds the press: every
  // message goes to the source, in its client coordinates.
  void Press(int32_t X, int32_t Y) { source->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y)); }
  void Move(int32_t X, int32_t Y) { source->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(X, Y)); }
  void Release(int32_t X, int32_t Y) { source->Perform(WM_LBUTTONUP, 0, MAKELPARAM(X, Y)); }

  std::unique_ptr<TForm> form;
  TRecorder* source = nullptr;
  TRecorder* target = nullptr;
  TRecorder* refuser = nullptr;
  std::vector<std::string> events;
};

TEST_F(DragManagerTest, AReleaseOverAControlThatAcceptsDropsThere) {
  Press(20, 20);
  Move(24, 23);  // within the threshold: still a press
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(source->Dragging());
  Move(30, 20);
  // The source's own area asks the source, which has no OnDragOver.
  EXPECT_EQ(events, (std::vector<std::string>{"start source"}));
  Move(190, 40);  // the target's client point (30, 40)
  Move(191, 42);
  Release(191, 42);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "start source",
                        "enter target from source at 30,40",
                        "move target from source at 30,40",
                        "move target from source at 31,42",
                        "leave target from source at 31,42",
                        "drop target from source at 31,42",
                        "end source on target at 31,42",
                    }));
  EXPECT_FALSE(DragManager().IsDragging());
  // The drag took the moves and the release: the source saw none after the
  // one that started it.
  EXPECT_EQ(source->Of(WM_LBUTTONUP).size(), 0u);
  EXPECT_EQ(source->Of(WM_MOUSEMOVE).size(), 1u);
}

TEST_F(DragManagerTest, EscapeAndAReleaseOverNoTargetCancel) {
  struct Case {
    const char* How;
    bool Escape;
    int32_t ReleaseX;
  };
  const Case cases[] = {
      {"Escape over the target", true, 190},
      {"a release over a control that refuses", false, 350},
      {"a release outside the form", false, 900},
  };
  for (const Case& c : cases) {
    events.clear();
    Press(20, 20);
    Move(190, 40);
    Move(c.ReleaseX, 40);
    if (c.Escape) {
      source->Perform(WM_KEYDOWN, VK_ESCAPE, 0);
      EXPECT_FALSE(DragManager().IsDragging()) << c.How;
      // The release after the cancel is the source's again.
      Release(c.ReleaseX, 40);
      EXPECT_EQ(source->Of(WM_LBUTTONUP).size(), 1u) << c.How;
      source->Messages.clear();
    } else {
      Release(c.ReleaseX, 40);
    }
    ASSERT_FALSE(events.empty()) << c.How;
    EXPECT_EQ(events.back(),
              "end source on nothing at " + std::to_string(c.ReleaseX) + ",40")
        << c.How;
    for (const std::string& e : events) EXPECT_EQ(e.find("drop"), std::string::npos) << c.How;
  }
}

TEST_F(DragManagerTest, AReleaseWithinTheThresholdIsAClick) {
  int clicks = 0;
  source->OnClick = [&](TObject*) { ++clicks; };
  Press(20, 20);
  Move(23, 22);
  Release(23, 22);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(DragManager().IsDragging());
}

TEST_F(DragManagerTest, TheCursorFollowsTheTargetsAnswer) {
  source->SetDragCursor(crMultiDrag);
  Press(20, 20);
  Move(190, 40);
  EXPECT_EQ(Screen->Cursor(), crMultiDrag);
  EXPECT_EQ(DragManager().Target(), target);
  Move(350, 40);
  EXPECT_EQ(Screen->Cursor(), crNoDrop);
  EXPECT_FALSE(DragManager().Accepted());
  Release(350, 40);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(DragManagerTest, ADockOperationStartsAndEndsWithoutAskingTheControls) {
  source->SetDragKind(dkDock);
  Press(20, 20);
  Move(190, 40);
  Release(190, 40);
  EXPECT_EQ(events, (std::vector<std::string>{"start dock source",
                                              "end dock source on nothing at 190,40"}));
}

TEST_F(DragManagerTest, ADragFromCodeStartsAtOnceAndEndDragDrops) {
  Move(20, 20);  // where the pointer is
  source->BeginDrag(true);
  EXPECT_EQ(events, (std::vector<std::string>{"start source"}));
  Move(190, 40);
  source->EndDrag(true);
  EXPECT_EQ(events.back(), "end source on target at 30,40");
}

}  // namespace
