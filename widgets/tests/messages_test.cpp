// Message tables, the window procedure and the Win32 packing of mouse, wheel,
// key and context-menu messages as controls see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;

constexpr uint32_t WM_PING = WM_USER + 1;
constexpr uint32_t WM_ONLY_BASE = WM_USER + 2;
constexpr uint32_t WM_NOBODY = WM_USER + 3;

std::vector<std::string> gLog;

class TBaseControl : public TCustomControl {
  VOL_MESSAGE_MAP(TBaseControl, TCustomControl)

 public:
  using TCustomControl::TCustomControl;
  void DefaultHandler(TLMessage& M) override {
    if (M.Msg >= WM_USER) gLog.push_back("default " + std::to_string(M.Msg - WM_USER));
    TCustomControl::DefaultHandler(M);
  }

 protected:
  void WMPing(TLMessage& M) {
    gLog.push_back("base ping");
    M.Result += 1;
    InheritedMessage(M);  // nobody above: DefaultHandler
  }
  void WMOnlyBase(TLMessage& M) {
    gLog.push_back("base only");
    M.Result = 5;
  }
};

const TMessageMap& TBaseControl::ClassMessageMap() {
  static const TMessageMap map(&TCustomControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_PING, &TBaseControl::WMPing),
                                   MessageEntry(WM_ONLY_BASE, &TBaseControl::WMOnlyBase),
                               });
  return map;
}

class TDerivedControl : public TBaseControl {
  VOL_MESSAGE_MAP(TDerivedControl, TBaseControl)

 public:
  using TBaseControl::TBaseControl;

 protected:
  void WMPing(TLMessage& M) {
    gLog.push_back("derived ping");
    M.Result += 10;
    InheritedMessage(M);
  }
};

const TMessageMap& TDerivedControl::ClassMessageMap() {
  static const TMessageMap map(&TBaseControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_PING, &TDerivedControl::WMPing),
                               });
  return map;
}

// A class without a table of its own inherits its parent's.
class TPlainDerived : public TDerivedControl {
 public:
  using TDerivedControl::TDerivedControl;
};

TEST(MessageMap, MostDerivedHandlerRunsAndInheritedWalksUp) {
  gLog.clear();
  TDerivedControl c(nullptr);
  EXPECT_EQ(c.Perform(WM_PING, 0, 0), 11);
  EXPECT_EQ(gLog, (std::vector<std::string>{"derived ping", "base ping", "default 1"}));

  gLog.clear();
  EXPECT_EQ(c.Perform(WM_ONLY_BASE, 0, 0), 5);  // found in the parent's table
  EXPECT_EQ(c.Perform(WM_NOBODY, 0, 0), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"base only", "default 3"}));

  gLog.clear();
  TPlainDerived p(nullptr);
  EXPECT_EQ(p.Perform(WM_PING, 0, 0), 11);
  EXPECT_EQ(gLog.front(), "derived ping");
}

TEST(MessageMap, WindowProcReplacesTheWindowProcedure) {
  gLog.clear();
  TDerivedControl c(nullptr);
  c.WindowProc = [&](TLMessage& M) {
    if (M.Msg == WM_PING) {
      M.Result = 99;
      return;
    }
    c.WndProc(M);
  };
  EXPECT_EQ(c.Perform(WM_PING, 0, 0), 99);
  EXPECT_TRUE(gLog.empty());
  EXPECT_EQ(c.Perform(WM_ONLY_BASE, 0, 0), 5);
  c.WindowProc = nullptr;
  EXPECT_EQ(c.Perform(WM_PING, 0, 0), 11);
}

struct MouseCall {
  std::string What;
  TMouseButton Button;
  TShiftState Shift;
  int32_t X, Y;
};

class WidgetMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm<TForm>();
    form->SetBounds(100, 50, 300, 200);
    c = Create<widgettest::TRecorder>(form.get());
    c->SetParent(form.get());
    c->SetBounds(20, 30, 100, 80);
    c->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
      calls.push_back({"down", b, s, x, y});
    };
    c->OnMouseUp = [this](TObject*, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
      calls.push_back({"up", b, s, x, y});
    };
    c->OnClick = [this](TObject*) { calls.push_back({"click", mbLeft, {}, 0, 0}); };
    c->OnDblClick = [this](TObject*) { calls.push_back({"dblclick", mbLeft, {}, 0, 0}); };
    form->Show();
  }
  void TearDown() override { ReleaseCapture(); }

  std::unique_ptr<TForm> form;
  widgettest::TRecorder* c = nullptr;
  std::vector<MouseCall> calls;
};

TEST_F(WidgetMouse, ButtonMessagesCarryKeysAndSignedClientPoint) {
  c->Perform(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT | MK_CONTROL, MAKELPARAM(-3, 12));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].What, "down");
  EXPECT_EQ(calls[0].Button, mbLeft);
  EXPECT_EQ(calls[0].Shift, (TShiftState{ssLeft, ssShift, ssCtrl}));
  EXPECT_EQ(calls[0].X, -3);
  EXPECT_EQ(calls[0].Y, 12);
  // A press captures the mouse for the control until the last button is up.
  EXPECT_EQ(GetCapture(), c->Handle());
  c->Perform(WM_LBUTTONUP, 0, MAKELPARAM(40, 12));
  EXPECT_EQ(GetCapture(), HWND{0});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].What, "click");  // released inside: a click, before MouseUp
  EXPECT_EQ(calls[2].What, "up");
  EXPECT_TRUE(calls[2].Shift.Empty());
}

TEST_F(WidgetMouse, ReleaseOutsideIsNoClickAndDoubleClickReportsDouble) {
  c->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  c->Perform(WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].What, "up");

  calls.clear();
  c->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 6));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].What, "dblclick");
  EXPECT_TRUE(calls[1].Shift.Contains(ssDouble));

  calls.clear();
  c->Perform(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(1, 2));
  c->Perform(WM_MBUTTONDOWN, MK_MBUTTON | MK_RBUTTON, MAKELPARAM(1, 2));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Button, mbRight);
  EXPECT_EQ(calls[1].Button, mbMiddle);
  EXPECT_EQ(calls[1].Shift, (TShiftState{ssMiddle, ssRight}));
}

TEST_F(WidgetMouse, WheelTakesScreenPointAndReportsHandled) {
  TPoint seen{};
  int32_t delta = 0;
  TShiftState shift;
  bool handle = false;
  c->OnMouseWheel = [&](TObject*, TShiftState s, int32_t d, TPoint p, bool& handled) {
    seen = p;
    delta = d;
    shift = s;
    handled = handle;
  };
  TPoint screen = c->ClientToScreen({7, 9});
  EXPECT_EQ(screen, (TPoint{100 + 20 + 7, 50 + 30 + 9}));
  EXPECT_EQ(c->Perform(WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, -2 * WHEEL_DELTA),
                       MAKELPARAM(screen.X, screen.Y)),
            0);
  EXPECT_EQ(seen, (TPoint{7, 9}));
  EXPECT_EQ(delta, -240);
  EXPECT_EQ(shift, TShiftState{ssCtrl});
  handle = true;
  EXPECT_EQ(c->Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(screen.X, screen.Y)),
            1);
}

TEST_F(WidgetMouse, RightButtonUpAsksForTheContextMenu) {
  TPoint popupAt{-100, -100};
  c->OnContextPopup = [&](TObject*, TPoint p, bool& handled) {
    popupAt = p;
    handled = true;
  };
  c->Perform(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(11, 13));
  c->Perform(WM_RBUTTONUP, 0, MAKELPARAM(11, 13));
  auto menus = c->Of(WM_CONTEXTMENU);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].WParam, c->Handle());
  TPoint screen = c->ClientToScreen({11, 13});
  EXPECT_EQ(menus[0].LParam, MAKELPARAM(screen.X, screen.Y));
  EXPECT_EQ(popupAt, (TPoint{11, 13}));
  // From the keyboard the point is (-1, -1).
  c->Perform(WM_CONTEXTMENU, c->Handle(), -1);
  EXPECT_EQ(popupAt, (TPoint{-1, -1}));
}

TEST(KeyMessages, KeyDataGivesAltAndKeyboardStateGivesShiftAndCtrl) {
  uint8_t state[256] = {};
  state[VK_SHIFT] = 0x80;
  ASSERT_TRUE(SetKeyboardState(state));
  EXPECT_EQ(KeyDataToShiftState(0), TShiftState{ssShift});
  EXPECT_EQ(KeyDataToShiftState(static_cast<LPARAM>(KF_ALTDOWN_BIT)),
            (TShiftState{ssShift, ssAlt}));
  state[VK_SHIFT] = 0;
  state[VK_CONTROL] = 0x81;  // down and toggled
  SetKeyboardState(state);
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 1, 1);
  EXPECT_EQ(KeyDataToShiftState(0), TShiftState{ssCtrl});
  uint8_t none[256] = {};
  SetKeyboardState(none);
  EXPECT_TRUE(KeyDataToShiftState(0).Empty());
}

TEST(KeyMessages, KeyDownKeyPressAndZeroedKeys) {
  auto form = MakeForm<TForm>();
  auto* c = Create<widgettest::TRecorder>(form.get());
  c->SetParent(form.get());
  std::vector<uint16_t> keys;
  std::string typed;
  c->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    keys.push_back(key);
    if (key == VK_DELETE) key = 0;
  };
  c->OnKeyPress = [&](TObject*, char& ch) { typed += ch; };
  EXPECT_EQ(c->Perform(WM_KEYDOWN, VK_DOWN, 1), 0);
  EXPECT_EQ(c->Perform(WM_KEYDOWN, VK_DELETE, 1), 1);  // zeroed: handled
  c->Perform(WM_CHAR, 'x', 1);
  EXPECT_EQ(keys, (std::vector<uint16_t>{VK_DOWN, VK_DELETE}));
  EXPECT_EQ(typed, "x");

  // Key preview: the form sees the key first and may swallow it.
  form->SetKeyPreview(true);
  form->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    if (key == VK_F5) key = 0;
  };
  keys.clear();
  EXPECT_EQ(c->Perform(WM_KEYDOWN, VK_F5, 1), 1);
  EXPECT_EQ(c->Perform(WM_KEYDOWN, VK_F6, 1), 0);
  EXPECT_EQ(keys, (std::vector<uint16_t>{VK_F6}));
}

TEST(KeyMessages, UTF8KeyPressMaySwallowText) {
  auto form = MakeForm<TForm>();
  auto* c = Create<widgettest::TRecorder>(form.get());
  c->SetParent(form.get());
  c->OnUTF8KeyPress = [](TObject*, std::string& s) {
    if (s == "\xc3\xa9") s.clear();
  };
  std::string s = "\xc3\xa9";
  EXPECT_FALSE(c->IntfUTF8KeyPress(s));
  s = "a";
  EXPECT_TRUE(c->IntfUTF8KeyPress(s));
}

TEST(WidgetHandles, PostedMessageToAGoneWindowIsDroppedAndHandlesAreNotReused) {
  HWND first;
  {
    widgettest::TRecorder c(nullptr);
    first = c.Handle();
    EXPECT_TRUE(IsWindow(first));
    EXPECT_TRUE(PostMessage(first, WM_PING, 1, 2));
  }
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(PostMessage(first, WM_PING, 1, 2));
  widgettest::TRecorder next(nullptr);
  EXPECT_NE(next.Handle(), first);
  Application->ProcessMessages();
  EXPECT_TRUE(next.Of(WM_PING).empty());
  EXPECT_EQ(SendMessage(first, WM_PING, 0, 0), 0);
}

TEST(WidgetHandles, PostedMessagesArriveInOrderThroughTheLoop) {
  widgettest::TRecorder c(nullptr);
  PostMessage(c.Handle(), WM_PING, 1, 0);
  PostMessage(c.Handle(), WM_PING, 2, 0);
  EXPECT_TRUE(c.Of(WM_PING).empty());
  ASSERT_TRUE(widgettest::RunUntil([&] { return c.Of(WM_PING).size() == 2; }));
  EXPECT_EQ(c.Of(WM_PING)[0].WParam, 1u);
  EXPECT_EQ(c.Of(WM_PING)[1].WParam, 2u);

  // PeekMessage takes a posted message out of the queue by window and number.
  PostMessage(c.Handle(), WM_PING, 3, 0);
  PostMessage(c.Handle(), WM_ONLY_BASE, 4, 0);
  TMsg m;
  ASSERT_TRUE(PeekMessage(m, c.Handle(), WM_ONLY_BASE, WM_ONLY_BASE, PM_REMOVE));
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_FALSE(PeekMessage(m, c.Handle(), WM_ONLY_BASE, WM_ONLY_BASE, PM_NOREMOVE));
  Application->ProcessMessages();
  EXPECT_EQ(c.Of(WM_PING).size(), 3u);
  EXPECT_TRUE(c.Of(WM_ONLY_BASE).empty());
}

}  // namespace
