// Forms: showing, closing, the modal loop and its results, default and
// cancel buttons, positions, the application's exception handling.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;

// A dialog with OK and Cancel buttons.
class TDialog : public TForm {
 public:
  // The dialog is passed to each child as its owner and is also set as its parent. The edit is
  // there to receive keys: the modal tests send Enter and Escape to it, not to a button, so those
  // presses reach OK and Cancel only through the Default and Cancel settings made here.
  explicit TDialog(TComponent* AOwner) : TForm(AOwner) {
    SetBounds(0, 0, 300, 120);
    SetBorderStyle(bsDialog);
    ok = Create<TButton>(this);
    ok->SetParent(this);
    ok->SetCaption("OK");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    ok->SetBounds(120, 80, 75, 25);
    cancel = Create<TButton>(this);
    cancel->SetParent(this);
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    cancel->SetBounds(205, 80, 75, 25);
    edit = Create<TEdit>(this);
    edit->SetParent(this);
    edit->SetBounds(10, 10, 200, 23);
  }
  TButton* ok;
  TButton* cancel;
  TEdit* edit;
};

// Runs Action from the modal loop once the dialog is up.
void WhenShown(TForm* form, std::function<void()> action) {
  // The action is queued, not run on the spot, because OnShow fires while ShowModal is still
  // bringing the dialog up; the queued call waits until the loop handles messages. The inner
  // lambda takes its own copy of the action, since the handler keeps one and would queue it again
  // on another show.
  form->OnShow = [action = std::move(action)](TObject*) {
    Application->QueueAsyncCall([action](PtrInt) { action(); }, 0);
  };
}

TEST(ShowModal, ButtonsEndTheLoopWithTheirModalResult) {
  struct Case {
    const char* name;
    std::function<void(TDialog*)> press;
    TModalResult expected;
  } cases[] = {
      {"OK clicked", [](TDialog* d) { d->ok->Click(); }, mrOk},
      {"Cancel clicked", [](TDialog* d) { d->cancel->Click(); }, mrCancel},
      {"Enter in the edit", [](TDialog* d) { d->edit->Perform(WM_KEYDOWN, VK_RETURN, 1); }, mrOk},
      {"Escape", [](TDialog* d) { d->edit->Perform(WM_KEYDOWN, VK_ESCAPE, 1); }, mrCancel},
      {"Close", [](TDialog* d) { d->Close(); }, mrCancel},
      {"window's close box", [](TDialog* d) { d->Perform(WM_CLOSE, 0, 0); }, mrCancel},
      {"ModalResult set by code", [](TDialog* d) { d->SetModalResult(mrRetry); }, mrRetry},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so a modal result left by one cannot satisfy the next.
    auto dialog = MakeForm<TDialog>();
    bool visibleInLoop = false;
    WhenShown(dialog.get(), [&, d = dialog.get()] {
      // Sampled inside the loop, because all three conditions have ended by the time ShowModal
      // returns. It must come before the press, which may hide the dialog at once.
      visibleInLoop =
          d->Visible() && d->FormState().Contains(fsModal) && Application->ModalLevel() == 1;
      c.press(d);
    });
    EXPECT_EQ(dialog->ShowModal(), c.expected) << c.name;
    EXPECT_TRUE(visibleInLoop) << c.name;
    EXPECT_FALSE(dialog->Visible()) << c.name;
    EXPECT_EQ(Application->ModalLevel(), 0);
  }
}

TEST(ShowModal, CloseQueryAndOnCloseCanKeepTheDialogOpen) {
  auto dialog = MakeForm<TDialog>();
  int queries = 0;
  std::vector<std::string> events;
  dialog->OnCloseQuery = [&, d = dialog.get()](TObject*, bool& canClose) {
    // The first query counts to 1 and refuses, the second counts to 2 and agrees.
    canClose = ++queries >= 2;
    events.push_back(canClose ? "query yes" : "query no");
    // Refused: the dialog stays up, and the user tries again with Cancel.
    if (!canClose) Application->QueueAsyncCall([d](PtrInt) { d->cancel->Click(); }, 0);
  };
  dialog->OnClose = [&](TObject*, TCloseAction& action) {
    events.push_back("close");
    // The action arrives preset to hiding; the handler leaves it alone, which is why "hide"
    // follows "close" in the events.
    EXPECT_EQ(action, caHide);
  };
  dialog->OnHide = [&](TObject*) { events.push_back("hide"); };
  WhenShown(dialog.get(), [d = dialog.get()] { d->ok->Click(); });
  // The result is that of the second button: the mrOk from the refused attempt must not survive.
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
  EXPECT_EQ(events, (std::vector<std::string>{"query no", "query yes", "close", "hide"}));
}

TEST(ShowModal, VisibleFormCannotBeShownModallyAndExceptionsLeaveTheLoop) {
  auto dialog = MakeForm<TDialog>();
  dialog->Show();
  EXPECT_THROW(dialog->ShowModal(), EInvalidOperation);
  // Needed before the second half, as ShowModal throws for a form that is already visible.
  dialog->Hide();

  std::string reported;
  Application->OnException = [&](TObject*, const std::exception& e) { reported = e.what(); };
  WhenShown(dialog.get(), [d = dialog.get()] {
    d->ok->OnClick = [](TObject*) { throw std::runtime_error("handler failed"); };
    d->ok->Click();  // the exception goes to the application; the result is set
  });
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_EQ(reported, "handler failed");
  // The handler refers to a local string and the application outlives this test, so it must be
  // cleared before returning.
  Application->OnException = nullptr;
}

TEST(ShowModal, NestedDialogsReturnToTheirCallers) {
  auto outer = MakeForm<TDialog>();
  auto inner = MakeForm<TDialog>();
  TModalResult innerResult = mrNone;
  WhenShown(outer.get(), [&] {
    // Set before the inner ShowModal, which blocks until the inner dialog closes. That call runs
    // within the outer loop's queued action, so the outer loop is still active when it returns and
    // the level is back to 1, not 0.
    WhenShown(inner.get(), [&] { inner->cancel->Click(); });
    innerResult = inner->ShowModal();
    EXPECT_EQ(Application->ModalLevel(), 1);
    EXPECT_EQ(Screen->ActiveForm(), outer.get());
    outer->ok->Click();
  });
  EXPECT_EQ(outer->ShowModal(), mrOk);
  EXPECT_EQ(innerResult, mrCancel);
}

TEST(WidgetForms, CloseHidesOrFreesAsOnCloseSays) {
  std::vector<std::string> destroyed;
  auto* owner = Create<TForm>(Application);
  auto* f = CreateForm<TForm>(owner);
  f->OnDestroy = [&](TObject*) { destroyed.push_back("f"); };
  f->Show();
  f->Close();  // the default: hide
  EXPECT_FALSE(f->Visible());
  f->Show();
  f->OnClose = [](TObject*, TCloseAction& a) { a = caNone; };
  f->Close();
  EXPECT_TRUE(f->Visible());
  f->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
  f->Close();
  EXPECT_TRUE(destroyed.empty());  // freed after the current message
  // Messages have to be pumped for the delayed free to happen. From here on f is a dangling
  // pointer; the owner's component count of 0 shows that it also left its owner's list.
  ASSERT_TRUE(widgettest::RunUntil([&] { return !destroyed.empty(); }));
  EXPECT_EQ(owner->ComponentCount(), 0);
  owner->Free();
}

TEST(WidgetForms, OnCreateRunsOnceTheFormIsBuiltAndFormAddedHandlersSeeIt) {
  std::vector<std::string> seen;
  // The address of the list doubles as the key by which the handler is removed at the end; without
  // that removal it would write to a dead local when a later form is added.
  Screen->AddHandlerFormAdded([&](TCustomForm* f) { seen.push_back("added " + f->Caption()); },
                              &seen);
  class TCaptioned : public TForm {
   public:
    explicit TCaptioned(TComponent* AOwner) : TForm(AOwner) {
      SetCaption("Main");
      // Assigned after the caption within the constructor, so it can run only if creation is
      // announced after the constructor has finished.
      OnCreate = [this](TObject*) { created = Caption(); };
    }
    std::string created;
  };
  auto f = MakeForm<TCaptioned>();
  EXPECT_EQ(f->created, "Main");
  EXPECT_EQ(seen, std::vector<std::string>{"added Main"});
  Screen->RemoveHandlerFormAdded(&seen);
}

TEST(WidgetForms, PositionsCentreOnTheScreenOrTheOwner) {
  auto owner = MakeForm<TForm>();
  owner->SetBounds(100, 100, 600, 400);
  owner->Show();
  auto* child = CreateForm<TForm>(owner.get());
  child->SetBounds(0, 0, 200, 100);
  child->SetPosition(poOwnerFormCenter);
  child->Show();
  // Left is 100 + (600 - 200) / 2 = 300 and top is 100 + (400 - 100) / 2 = 250.
  EXPECT_EQ(child->BoundsRect(), Bounds(300, 250, 200, 100));
  child->Hide();
  child->SetPosition(poScreenCenter);
  child->Show();
  EXPECT_EQ(child->Left(), (Screen->Width() - 200) / 2);
  EXPECT_EQ(child->Top(), (Screen->Height() - 100) / 2);
}

TEST(WidgetForms, ActiveFormFollowsShowAndHide) {
  auto a = MakeForm<TForm>();
  auto b = MakeForm<TForm>();
  a->Show();
  EXPECT_EQ(Screen->ActiveForm(), a.get());
  b->Show();
  EXPECT_EQ(Screen->ActiveForm(), b.get());
  // The form shown last comes first in the list, although it was created second.
  EXPECT_EQ(Screen->Forms(0), b.get());
  b->Hide();
  EXPECT_EQ(Screen->ActiveForm(), a.get());
  a->Hide();
}

// The size a window is restored to: the program's own sizes count while the
// window is normal or minimised (a window minimised before it first shows
// is sized only then), never while it is maximised.
TEST(WidgetForms, RestoredSizeIsTheLastNormalSizeTheProgramOrTheUserGave) {
  struct TCase {
    const char* Name;
    TWindowState State;
    int32_t RestoredWidth;  // after the program sets 700 x 400 in that state
    int32_t RestoredHeight;
  };
  const TCase cases[] = {
      {"normal", wsNormal, 700, 400},
      {"minimised", wsMinimized, 700, 400},
      {"maximised", wsMaximized, 800, 425},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto f = MakeForm<TForm>();
    f->SetBounds(0, 0, 800, 425);
    // The state is set between the two sizes: 800 x 425 is given while normal, 700 x 400 in the
    // state under test. Maximised therefore still restores to 800 x 425.
    f->SetWindowState(c.State);
    f->SetBounds(0, 0, 700, 400);
    EXPECT_EQ(f->RestoredWidth(), c.RestoredWidth);
    EXPECT_EQ(f->RestoredHeight(), c.RestoredHeight);
  }
}

TEST(WidgetForms, ScaleOfAFormComesFromItsPixelsPerInch) {
  auto f = MakeForm<TForm>();
  EXPECT_EQ(f->PixelsPerInch(), 96);
  f->SetPixelsPerInch(144);
  EXPECT_EQ(f->PixelsPerInch(), 144);
  EXPECT_EQ(Screen->PixelsPerInch(), 96);  // headless screen
}

}  // namespace
