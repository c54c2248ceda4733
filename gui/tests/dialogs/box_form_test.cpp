// The message box's rules on the headless widget set: button indexes,
// validation, the width and height of the view, the copy text.
#include "gui/box_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "widgets/clipbrd.h"
#include "widgets/forms.h"
#include "widgets/graphics.h"
#include "widgets/lcl_intf.h"
#include "widgets/lmessages.h"

namespace {

using namespace widgets;
using gui::TBoxResult;
using gui::TBoxSpec;
using gui::TBoxStrings;
using gui::TBoxValidateEvent;

// A box on a work area of the test's choosing.
class TTestBox : public gui::TfmBox {
 public:
  // The area is stored after the TfmBox constructor has finished, and a virtual call made inside
  // that constructor would not reach this class. The test's area therefore counts from the first
  // later call, such as Layout.
  TTestBox(TComponent* AOwner, const TBoxSpec& Spec, TBoxValidateEvent Validate, TRect Area)
      : TfmBox(AOwner, Spec, std::move(Validate), nullptr), area_(Area) {}
  TRect GetBoxWorkArea() const override { return area_; }
  // Changes the stored rectangle and nothing else; a laid out box takes it up when DisplayChanged
  // is called.
  void SetArea(TRect Area) { area_ = Area; }

 private:
  TRect area_;
};

// Wide enough for the widest view, 720 px, and high enough for a height limit of 600 px.
const TRect kWideArea{0, 0, 1600, 1000};

std::unique_ptr<TTestBox> MakeBox(const TBoxSpec& spec, TBoxValidateEvent validate = nullptr,
                                  TRect area = kWideArea) {
  return MakeForm<TTestBox>(spec, std::move(validate), area);
}

// The caption is fixed to "Title", which the copy tests expect as the first line of the text.
TBoxSpec Spec(const std::string& message, core::TBoxKind kind = core::bkPlain) {
  TBoxSpec spec;
  gui::InitBoxSpec(spec, kind, "Title", message);
  return spec;
}

// Runs the box modally; `act` runs once it is up.
TBoxResult RunWith(gui::TfmBox& box, std::function<void()> act) {
  // Queued before RunModal, because that call does not return until the box has closed. The action
  // must therefore end in something that closes the box, or the test hangs.
  Application->QueueAsyncCall([act = std::move(act)](PtrInt) { act(); }, 0);
  return box.RunModal();
}

void PressKey(TWinControl* control, uint16_t key) {
  // Perform delivers the message straight to the control, so the key is handled before this
  // returns.
  control->Perform(WM_KEYDOWN, key, 1);
}

// A default index of -1 or past the end becomes 0, and such a cancel index becomes the last
// button. If both are then 0 and there are more buttons, cancel moves to the last one: default 5
// and cancel 0 of two buttons give 0 and 1. An equal index other than 0 is kept, so one button can
// serve as both. Without captions the box gets OK, plus Cancel when it has radios.
TEST(BoxButtons, DefaultAndCancelIndexesAreNormalised) {
  struct Case {
    const char* name;
    TBoxStrings buttons;
    bool radios;
    int32_t defaultButton, cancelButton;
    TBoxStrings expectedCaptions;
    int32_t expectedDefault, expectedCancel;
  } cases[] = {
      {"no captions, nothing else", {}, false, -1, -1, {"OK"}, 0, 0},
      {"no captions, with radios", {}, true, -1, -1, {"OK", "Cancel"}, 0, 1},
      {"-1 and -1 of three", {"Yes", "No", "Later"}, false, -1, -1, {"Yes", "No", "Later"}, 0, 2},
      {"cancel beyond the last", {"Yes", "No", "Later"}, false, 1, 9, {"Yes", "No", "Later"}, 1, 2},
      {"default beyond the last", {"Yes", "No"}, false, 5, 0, {"Yes", "No"}, 0, 1},
      {"0 and 0 of three", {"Yes", "No", "Later"}, false, 0, 0, {"Yes", "No", "Later"}, 0, 2},
      {"the same non-zero index",
       {"Yes", "No", "Later"},
       false,
       1,
       1,
       {"Yes", "No", "Later"},
       1,
       1},
  };
  for (const Case& c : cases) {
    TBoxSpec spec = Spec("text");
    spec.Buttons = c.buttons;
    if (c.radios) spec.Radios = {"One", "Two"};
    spec.DefaultButton = c.defaultButton;
    spec.CancelButton = c.cancelButton;
    auto box = MakeBox(spec);
    EXPECT_EQ(box->Captions, c.expectedCaptions) << c.name;
    EXPECT_EQ(box->DefaultIndex, c.expectedDefault) << c.name;
    EXPECT_EQ(box->CancelIndex, c.expectedCancel) << c.name;
    // The normalised indexes must also reach the button controls, since their Default and Cancel
    // flags are separate from the index fields.
    EXPECT_TRUE(box->ButtonControls[c.expectedDefault]->Default()) << c.name;
    EXPECT_TRUE(box->ButtonControls[c.expectedCancel]->Cancel()) << c.name;
  }
}

// With a single button both indexes are 0, so either key gives button 0.
TEST(BoxButtons, EnterAndEscapeBothPressTheOnlyButton) {
  for (uint16_t key : {VK_RETURN, VK_ESCAPE}) {
    auto box = MakeBox(Spec("text"));
    const TBoxResult r = RunWith(*box, [&] { PressKey(box->ButtonControls[0], key); });
    EXPECT_EQ(r.Button, 0) << key;
  }
}

TEST(BoxButtons, CancelButtonSkipsValidationAndReturnsTheInitialState) {
  TBoxSpec spec = Spec("text");
  spec.Radios = {"One", "Two"};
  spec.RadioIndex = 1;
  spec.Inputs = {{"Name", "first", false}};
  spec.CheckBox = "Remember";
  spec.Checked = true;
  int validations = 0;
  // This validation refuses whatever it gets. The counter shows that it was not run, and the box
  // can close just because cancelling goes around it.
  auto box = MakeBox(spec, [&](const TBoxResult&, std::string&, int32_t&) {
    ++validations;
    return false;
  });
  const TBoxResult r = RunWith(*box, [&] {
    // All three kinds of option are changed before cancelling, so the result can match the spec's
    // values only if the box returns the initial state.
    box->Edits[0]->SetText("changed");
    box->Radios[0]->SetChecked(true);
    box->Check->SetChecked(false);
    // The spec has radios and no captions, so the buttons are OK and Cancel and index 1 is Cancel.
    box->ButtonControls[1]->Click();
  });
  EXPECT_EQ(validations, 0);
  EXPECT_EQ(r.Button, 1);
  EXPECT_EQ(r.Radio, 1);
  EXPECT_EQ(r.Values, TBoxStrings{"first"});
  EXPECT_TRUE(r.Checked);
}

TEST(BoxValidation, RefusalShowsTheErrorFocusesTheInputAndAChangeBringsTheMessageBack) {
  TBoxSpec spec = Spec("Enter two names");
  spec.Inputs = {{"First", "", false}, {"Second", "", false}};
  int calls = 0;
  // Three presses of OK reach this function. The first leaves the error text empty and gets the
  // default text, the second sets its own text and the input to focus, and the third accepts
  // because the second input then holds "b".
  auto box = MakeBox(spec, [&](const TBoxResult& r, std::string& error, int32_t& focus) {
    ++calls;
    if (calls == 1) return false;  // the default text, input 0
    if (calls == 2) {
      error = "Second & last";
      focus = 1;
      return false;
    }
    return r.Values[1] == "b";
  });
  // The error texts are collected while the box is up, since RunWith returns after it has closed
  // and each step overwrites the previous text.
  std::vector<std::string> seen;
  const TBoxResult r = RunWith(*box, [&] {
    box->ButtonControls[0]->Click();
    seen.push_back(box->ErrorText);
    box->Edits[0]->SetText("a");  // any change clears the error
    seen.push_back(box->ErrorText);
    box->ButtonControls[0]->Click();
    seen.push_back(box->ErrorText);
    // The second refusal set focus to 1, so the second edit must be active and the box still open.
    EXPECT_EQ(box->ActiveControl(), box->Edits[1]);
    EXPECT_TRUE(box->Visible());
    box->Edits[1]->SetText("b");
    box->ButtonControls[0]->Click();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"This value cannot be used.", "", "Second & last"}));
  EXPECT_EQ(r.Button, 0);
  EXPECT_EQ(r.Values, (TBoxStrings{"a", "b"}));
}

// With one button the cancel index equals the default index. Closing the window then counts as
// pressing that button and cannot skip the validation as a separate Cancel does.
TEST(BoxValidation, WithCancelEqualToDefaultClosingTheWindowRunsTheValidation) {
  TBoxSpec spec = Spec("text");
  spec.Buttons = {"Apply"};
  int calls = 0;
  // The validation is written before the box exists, so it reaches the box through this pointer.
  // It must be set before the box runs.
  gui::TfmBox* shown = nullptr;
  auto box = MakeBox(spec, [&](const TBoxResult&, std::string&, int32_t&) {
    // The first close is refused; the user closes the window again.
    if (++calls == 1)
      Application->QueueAsyncCall([&](PtrInt) { shown->Perform(WM_CLOSE, 0, 0); }, 0);
    return calls > 1;
  });
  shown = box.get();
  EXPECT_TRUE(box->BorderIcons().Empty());
  const TBoxResult r = RunWith(*box, [&] { box->Perform(WM_CLOSE, 0, 0); });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.Button, 0);
}

TEST(BoxLayout, OptionsAreIndentedBesideAnIconOnly) {
  // A warning has an icon and its options start 46 px in; a plain box has none and they start at
  // 0. Radios, labels, edits and the check box must share the indent to stay aligned.
  for (auto [kind, indent] : {std::pair{core::bkWarning, 46}, std::pair{core::bkPlain, 0}}) {
    TBoxSpec spec = Spec("text", kind);
    spec.Radios = {"One"};
    spec.Inputs = {{"Label", "", false}};
    spec.CheckBox = "Check";
    auto box = MakeBox(spec);
    EXPECT_EQ(box->Radios[0]->BorderSpacing().Left(), indent);
    EXPECT_EQ(box->Labels[0]->BorderSpacing().Left(), indent);
    EXPECT_EQ(box->Edits[0]->BorderSpacing().Left(), indent);
    EXPECT_EQ(box->Check->BorderSpacing().Left(), indent);
  }
}

// Blocks 100 px wide and 45 px high that wrap with the view's width.
std::string Blocks(int count) {
  std::string html;
  for (int i = 0; i < count; ++i)
    html += "<div style=\"float:left;width:100px;height:45px\"></div>";
  // Floats add nothing to the height of their parent. The clearing block at the end pushes the
  // page down below them, so the measured height includes the rows.
  return html + "<div style=\"clear:both\"></div>";
}

// The view starts at 440 px and widens while its content is higher than 160 px. Eight blocks make
// two rows of four, 90 px, and stay at 440. Fifteen make four rows, 180 px, but at 560 five fit in
// a row and three rows take 135 px. A fixed 300 px does not shrink, so it goes on to 720, or to
// 544 where the work area is 600 px wide.
TEST(BoxLayout, TallContentWidensTo560And720WithinTheWorkArea) {
  struct Case {
    const char* name;
    std::string message;
    TRect area;
    int32_t expectedWidth;
  } cases[] = {
      {"content of at most 160 px", Blocks(8), kWideArea, 440},
      {"four rows at 440, three at 560", Blocks(15), kWideArea, 560},
      {"fixed height above 160 px", "<div style=\"height:300px\"></div>", kWideArea, 720},
      {"work area 600 px wide", "<div style=\"height:300px\"></div>", {0, 0, 600, 1000}, 544},
  };
  for (const Case& c : cases) {
    auto box = MakeBox(Spec(c.message), nullptr, c.area);
    box->Layout();
    EXPECT_EQ(box->View->Width(), c.expectedWidth) << c.name;
  }
}

// Collects the text each box of a run under Box shows, with its right edge
// in document coordinates.
void ShownText(const marro::TMarroRenderItem& Box, std::string& Text, float& Right) {
  for (const auto& Child : Box.Children) {
    const marro::TMarroRenderItem& C = *Child;
    // Skipped boxes and boxes without an element are passed over together with everything below
    // them.
    if (C.Skip || !C.Element) continue;
    if (!C.Element->IsText()) {
      ShownText(C, Text, Right);
      continue;
    }
    std::string Run;
    C.Element->GetDisplayedText(Run);
    uint32_t Start = 0;
    uint32_t Length = 0;
    // A text broken over several lines has one box for each piece, all with the same element.
    // Taking the whole text for each would repeat it, so each box adds just its own part.
    if (C.GetTextPiece(Start, Length)) Run = Run.substr(Start, Length);
    Text += Run;
    marro::TMarroPosition P;
    C.GetPlacement(P);
    // Both outputs accumulate over the recursion, so the caller starts with an empty text and a
    // right edge of 0.
    Right = std::max(Right, P.Right());
  }
}

TEST(BoxLayout, ALongPathBreaksInsideTheBoxAndIsShownWhole) {
  const std::string path =
      "/home/user/documents/projects/ramdisk-images/backups/2026/december/"
      "nightly-snapshots/volume-r-before-the-upgrade-of-the-build-machine.img";
  // The path has no spaces, so it can stay inside the box only by breaking within itself. The span
  // keeps it apart from the sentence around it.
  auto box = MakeBox(Spec("Image file created in <span id=\"path\">" + path + "</span>."));
  box->Layout();
  marro::TMarroDocument* doc = box->View->GetDocument();
  ASSERT_NE(doc, nullptr);
  marro::TMarroElement* span = doc->FindElementById("path");
  ASSERT_TRUE(span && span->GetRenderItem());
  std::string shown;
  float right = 0;
  ShownText(*span->GetRenderItem(), shown, right);
  // The pieces joined must equal the path exactly, so a break may not add a hyphen or cut the end
  // off.
  EXPECT_EQ(shown, path);
  EXPECT_LE(right, float(box->View->Width()));
}

// With a height of 1000 the limit is the smaller of 848 and 600. With 300 it is the smaller of 148
// and 180. With 200 the smaller value is 48, which is raised to 80.
TEST(BoxLayout, ContentAboveTheHeightLimitScrollsAndJoinsTheTabOrder) {
  struct Case {
    const char* name;
    int32_t areaHeight;
    int32_t contentHeight;
    int32_t expectedHeight;
    bool overflow;
  } cases[] = {
      // limit: the larger of 80 and the smaller of H - (64 + 88) and H * 6 / 10
      {"short content", 1000, 100, 100, false},
      {"six tenths of 1000", 1000, 2000, 600, true},
      {"height less the stack on 300", 300, 2000, 148, true},
      {"never below 80", 200, 2000, 80, true},
  };
  for (const Case& c : cases) {
    const std::string message =
        "<div style=\"height:" + std::to_string(c.contentHeight) + "px\"></div>";
    auto box = MakeBox(Spec(message), nullptr, {0, 0, 1600, c.areaHeight});
    box->Layout();
    EXPECT_EQ(box->View->Height(), c.expectedHeight) << c.name;
    EXPECT_EQ(box->View->Overflow, c.overflow) << c.name;
    // The view is a tab stop just when there is something to scroll; otherwise Tab would halt on
    // plain text.
    EXPECT_EQ(box->View->TabStop(), c.overflow) << c.name;
    // Ctrl with the wheel is reported as handled whether or not the content overflows.
    EXPECT_EQ(box->View->DoMouseWheel({ssCtrl}, -120, {5, 5}), true) << c.name;
  }
}

TEST(BoxLayout, AChangedScreenGivesTheLaidOutBoxItsNewHeightLimit) {
  auto box = MakeBox(Spec("<div style=\"height:2000px\"></div>"), nullptr, {0, 0, 1600, 1000});
  box->DisplayChanged();
  EXPECT_EQ(box->View->MaxHeight, 0) << "not laid out yet: nothing to redo";
  box->Layout();
  // Six tenths of the area's 1000 px, as the content is higher than that.
  EXPECT_EQ(box->View->Height(), 600);
  // The resolution went down to 300 pixels of height.
  box->SetArea({0, 0, 1600, 300});
  box->DisplayChanged();
  // 300 less the 152 px around the view gives 148, which is below six tenths of 300, 180. The box
  // that was already laid out must shrink without a new call to Layout.
  EXPECT_EQ(box->View->MaxHeight, 148);
  EXPECT_EQ(box->View->Height(), 148);
  EXPECT_TRUE(box->View->Overflow);
}

// The copied text has CRLF line ends, drops the markup and puts the buttons in brackets on the
// last line. A single & in a caption marks the accelerator and disappears, while && gives one &,
// so "Save && &Close" becomes "Save & Close".
TEST(BoxCopy, CopyTextListsCaptionBodyOptionsAndButtons) {
  struct Case {
    const char* name;
    TBoxStrings buttons;
    TBoxStrings radios;
    std::string expected;
  } cases[] = {
      {"OK and Cancel",
       {"OK", "Cancel"},
       {},
       "Title\r\n\r\nDisk X: is full\r\n\r\n[OK]  [Cancel]\r\n"},
      {"two radios",
       {},
       {"Keep", "Replace"},
       "Title\r\n\r\nDisk X: is full\r\n\r\nKeep\r\nReplace\r\n[OK]  [Cancel]\r\n"},
      {"accelerators",
       {"&Save", "Save && &Close"},
       {},
       "Title\r\n\r\nDisk X: is full\r\n\r\n[Save]  [Save & Close]\r\n"},
  };
  for (const Case& c : cases) {
    TBoxSpec spec = Spec("Disk <b>X:</b> is full", core::bkWarning);
    spec.Buttons = c.buttons;
    spec.Radios = c.radios;
    auto box = MakeBox(spec);
    box->Layout();
    EXPECT_EQ(box->CopyText(), c.expected) << c.name;
  }
}

TEST(BoxCopy, CtrlCCopiesUnlessAltIsHeldOrAnEditHasASelection) {
  TBoxSpec spec = Spec("Body");
  spec.Inputs = {{"", "secret text", false}};
  auto box = MakeBox(spec);
  box->Layout();
  // Ctrl+C typed in the edit, Alt from the key data as the platform reports it.
  auto press = [&](bool alt) {
    // A known text goes in first, so a key press that copies nothing can be told from one that
    // does.
    Clipboard().SetAsText("before");
    uint8_t state[256] = {};
    state[VK_CONTROL] = 0x80;
    SetKeyboardState(state);
    box->Edits[0]->Perform(WM_KEYDOWN, 'C', alt ? static_cast<LPARAM>(KF_ALTDOWN_BIT) : 1);
    uint8_t none[256] = {};
    // The key state is shared, so Ctrl is released again before the next press or test.
    SetKeyboardState(none);
    return Clipboard().AsText();
  };
  EXPECT_EQ(press(false), box->CopyText());
  EXPECT_EQ(press(true), "before");
  box->SetActiveControl(box->Edits[0]);
  box->Edits[0]->SetSelStart(0);
  // Selects "secret". The key now belongs to the edit, so the test asks just that the box's text
  // was not copied.
  box->Edits[0]->SetSelLength(6);
  EXPECT_NE(press(false), box->CopyText());
}

TEST(BoxIcon, IconElementComesFromTheSourceTheSetupOrTheBuiltInImage) {
  EXPECT_EQ(gui::BoxIconHtml(core::bkInformation, ""),
            "<img src=\"#msgbox-information\" alt=\"\">");
  EXPECT_EQ(gui::BoxIconHtml(core::bkPlain, ""), "");
  // A source given by the caller is used even for a kind without an icon. It lands in an
  // attribute, so the quote and the ampersand are escaped.
  EXPECT_EQ(gui::BoxIconHtml(core::bkPlain, "a\"b&c.svg"),
            "<img src=\"a&quot;b&amp;c.svg\" alt=\"\">");
  core::BoxSetup.Icons[core::bkError] = "@MY_ERROR";
  EXPECT_EQ(gui::BoxIconHtml(core::bkError, ""), "<img src=\"@MY_ERROR\" alt=\"\">");
  // BoxSetup is shared by all boxes; a name left here would replace the error icon in later tests.
  core::BoxSetup.Icons[core::bkError].clear();
  // The kinds before bkPlain each have a built-in image; bkPlain has none and ends the loop.
  for (size_t kind = 0; kind < core::bkPlain; ++kind)
    EXPECT_NE(
        gui::BuiltInBoxIcon(static_cast<core::TBoxKind>(kind)).find("viewBox=\"0 0 512 512\""),
        std::string::npos);
}

TEST(BoxTheme, SetupThemeOverridesTheWindowColours) {
  const int32_t index = COLOR_BTNFACE;
  const TColor oldFace = GetSysColor(index);
  const TColor darkFace = RGBToColor(40, 40, 40);
  // Makes the window colours dark, so theme 0, which follows them, must give dark, while 1 must
  // give light in spite of them.
  SetSysColors(1, &index, &darkFace);
  struct Case {
    uint8_t theme;
    marro::TMarroColorScheme expected;
  } cases[] = {{0, marro::mcsDark}, {1, marro::mcsLight}, {2, marro::mcsDark}};
  for (const Case& c : cases) {
    core::BoxSetup.Theme = c.theme;
    auto box = MakeBox(Spec("text"));
    box->Layout();
    EXPECT_EQ(box->View->ColorScheme(), c.expected) << int(c.theme);
  }
  core::BoxSetup.Theme = 0;
  SetSysColors(1, &index, &oldFace);
}

TEST(BoxLinks, ClickedLinksGoToTheSetupsHandler) {
  // Static, so the handler can write to it without capturing anything.
  static std::string opened;
  core::BoxSetup.OpenLink = [](const std::string& url) { opened = url; };
  auto box = MakeBox(Spec("<a href=\"https://example.org/help\">help</a>"));
  box->Layout();
  // The click is reported to the view's core directly, which tests the routing without finding the
  // link's position.
  box->View->Core->AnchorClicked(nullptr, "https://example.org/help");
  core::BoxSetup.OpenLink = nullptr;
  EXPECT_EQ(opened, "https://example.org/help");
}

TEST(ShowBox, RefusesAnyThreadButTheMainOne) {
  std::string message;
  std::thread worker([&] {
    // Caught inside the worker, because an exception that leaves a thread's function ends the
    // program. The message is read after join, so it needs no lock.
    try {
      gui::ShowBox(Spec("text"), nullptr);
    } catch (const EInvalidOperation& e) {
      message = e.Message;
    }
  });
  worker.join();
  EXPECT_EQ(message, "A message box can be shown from the main thread only");
}

}  // namespace
