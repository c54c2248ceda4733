// The platform unit: the timer list and the call wrappers.
#include <gtest/gtest.h>

#include <vector>

#include "vorel-tree/platform.h"
#include "vorel-tree/tests/test_tree.h"
#include "widgets/lmessages.h"

namespace {

using namespace vorel;
using widgets::Rect;
using widgets::TRect;

// Notes the ID of each timer message that reaches the control, then passes the message on so the
// tree's own handling still runs.
class TTimerTree : public voreltest::TTestTree {
 public:
  using TTestTree::TTestTree;
  std::vector<widgets::WPARAM> Ticks;
  void WndProc(widgets::TLMessage& M) override {
    if (M.Msg == widgets::WM_TIMER) Ticks.push_back(M.WParam);
    TTestTree::WndProc(M);
  }
};

TEST(TimerList, SettingATimerTwiceKeepsOneEntryWithTheLatestHandler) {
  TTimerTree tree;
  const HWND wnd = tree.Handle();
  TTimerList& list = TimerList();
  std::vector<int> calls;
  // The list is shared with other tests, and entries outlive a kill, so counts are compared with
  // this starting value and not with fixed numbers.
  const size_t before = list.Count();
  list.SetTimer(wnd, ChangeTimer, 1000, [&](uintptr_t) { calls.push_back(1); });
  list.SetTimer(wnd, ChangeTimer, 1000, [&](uintptr_t) { calls.push_back(2); });
  EXPECT_EQ(list.Count(), before + 1);
  // Ticks are given by hand, so the test never waits for the interval. Only the second handler may
  // run.
  list.Tick(wnd, ChangeTimer);
  EXPECT_EQ(calls, std::vector<int>{2});
  list.KillTimer(wnd, ChangeTimer);
  EXPECT_NE(list.Find(wnd, ChangeTimer), nullptr);  // killing keeps the entry
}

TEST(TimerList, ATimerWithoutHandlerReachesTheControlAsWmTimer) {
  TTimerTree tree;
  const HWND wnd = tree.Handle();
  // With a window but no handler the request is valid; the tick is then delivered as a message
  // whose WParam is the timer ID.
  TimerList().SetTimer(wnd, StructureChangeTimer, 1000, nullptr);
  TimerList().Tick(wnd, StructureChangeTimer);
  TimerList().KillTimer(wnd, StructureChangeTimer);
  EXPECT_EQ(tree.Ticks, std::vector<widgets::WPARAM>{StructureChangeTimer});
}

TEST(TimerList, ATickOfAnUnknownTimerIsIgnored) {
  TTimerTree tree;
  const HWND wnd = tree.Handle();
  // First an ID never set for an existing window, then one without a window; neither may reach the
  // control.
  TimerList().Tick(wnd, 99);
  TimerList().Tick(0, 12345);
  EXPECT_TRUE(tree.Ticks.empty());
}

TEST(TimerList, AWindowlessRequestNeedsAHandler) {
  TTimerList& list = TimerList();
  const size_t before = list.Count();
  // Without a window there is nobody to send a message to, so a null handler is refused: the
  // answer is 0 and no entry is added.
  EXPECT_EQ(list.SetTimer(0, 3, 50, nullptr), 0u);
  EXPECT_EQ(list.Count(), before);

  int calls = 0;
  // With window 0 and ID 0 the list picks the ID itself. The returned value is the only way to
  // tick or kill this timer later.
  const uintptr_t id = list.SetTimer(0, 0, 50, [&](uintptr_t) { ++calls; });
  ASSERT_NE(id, 0u);
  list.Tick(0, id);
  list.KillTimer(0, id);
  EXPECT_EQ(calls, 1);
}

TEST(PlatformWrappers, SubtractRectTakesOffOnlyWhatLeavesARectangle) {
  // A part is taken off only where b spans a completely in one direction. In the first case b
  // reaches from -1 to 11 across and down to 4, so rows 4 to 10 remain. A hole would leave no
  // rectangle, so a is returned whole.
  struct Case {
    const char* name;
    TRect a, b, expected;
    bool notEmpty;
  } cases[] = {
      {"top band covered", Rect(0, 0, 10, 10), Rect(-1, -1, 11, 4), Rect(0, 4, 10, 10), true},
      {"right band covered", Rect(0, 0, 10, 10), Rect(6, -5, 20, 20), Rect(0, 0, 6, 10), true},
      {"hole in the middle", Rect(0, 0, 10, 10), Rect(2, 2, 8, 8), Rect(0, 0, 10, 10), true},
      {"no overlap", Rect(0, 0, 10, 10), Rect(20, 20, 30, 30), Rect(0, 0, 10, 10), true},
      {"fully covered", Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), TRect{}, false},
  };
  for (const Case& c : cases) {
    TRect result;
    // The result tells whether anything is left, not whether something was taken off: it is true
    // without overlap too.
    EXPECT_EQ(SubtractRect(result, c.a, c.b), c.notEmpty) << c.name;
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(PlatformWrappers, MultiByteToWideCharConvertsUtf8AndRefusesMalformedInput) {
  char16_t buffer[16] = {};
  // A length of -1 takes the text up to and including its end mark: four characters plus the
  // terminator make 5.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "K\xC3\xA4se", -1, buffer, 16), 5);
  EXPECT_EQ(std::u16string(buffer), u"Käse");
  // With no buffer the call only reports the size needed. The five bytes are counted without a
  // terminator, and the two bytes of the umlaut become one unit, so 4.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "K\xC3\xA4se", 5, nullptr, 0), 4);
  // A lead byte without its second byte is malformed, and the answer is 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3", 1, buffer, 16), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, buffer, 2), 0);  // too small
  EXPECT_EQ(MultiByteToWideChar(20127, 0, "\xE4", 1, buffer, 16), 0);  // not 7-bit
}

TEST(PlatformWrappers, ToAsciiTranslatesWithShiftAndCapsLock) {
  struct Case {
    const char* name;
    uint16_t key;
    bool shift, caps;
    int32_t count;
    char expected;
  } cases[] = {
      {"a", widgets::VK_A, false, false, 1, 'a'},
      {"Shift+a", widgets::VK_A, true, false, 1, 'A'},
      {"Caps+a", widgets::VK_A, false, true, 1, 'A'},
      {"Shift+1", static_cast<uint16_t>(widgets::VK_0 + 1), true, false, 1, '!'},
      {"space", widgets::VK_SPACE, false, false, 1, ' '},
      {"F1", widgets::VK_F1, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t state[256] = {};
    // In a key state array the high bit means the key is held down, and the low bit means a toggle
    // key is switched on.
    if (c.shift) state[widgets::VK_SHIFT] = 0x80;
    if (c.caps) state[widgets::VK_CAPITAL] = 0x01;
    uint16_t ch = 0;
    EXPECT_EQ(ToAscii(c.key, 0, state, ch, 0), c.count) << c.name;
    // The character is compared only where one is expected; for F1 the count of 0 is the whole
    // answer.
    if (c.count == 1) {
      EXPECT_EQ(ch, static_cast<uint16_t>(c.expected)) << c.name;
    }
  }
}

TEST(PlatformWrappers, CodePageIsUtf8AndTheScaleHookKeepsTheFactor) {
  EXPECT_EQ(GetACP(), CP_UTF8);
  char buffer[8] = {};
  // The returned length includes the terminator: five digits and one more make 6. A kind of
  // information that is not known gives 0.
  EXPECT_EQ(GetLocaleInfo(0, LOCALE_IDEFAULTANSICODEPAGE, buffer, 8), 6);
  EXPECT_STREQ(buffer, "65001");
  EXPECT_EQ(GetLocaleInfo(0, 0x1234, buffer, 8), 0);
  EXPECT_DOUBLE_EQ(WindowScale(0, 1.5), 1.5);
}

}  // namespace
