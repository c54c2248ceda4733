/*
 * Puts top-level forms, the application's message loop and the list of forms on top of GTK windows
 * and the GLib main loop. A form joins the screen's list when it is constructed and gets its
 * window when shown, if it has none yet; GTK signals come back through the static callbacks here
 * as messages or as reports of bounds, state and focus. Bounds changes the program makes go to
 * GTK, while those the window reports run under a flag that keeps them from being sent back. Run
 * and ShowModal share one pump, HandleMessage, and both watch the application's terminated flag.
 * The form list is kept with the most recently activated form first, and being in it is the test
 * of whether a form pointer is still live.
 */
#include "widgets/forms.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "widgets/actn_list.h"
#include "widgets/application_hints.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_intf.h"
#include "widgets/main_queue.h"
#include "widgets/menus.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// The application and the screen live to the end of the process: handlers of
// other threads and of GTK may still reach them while static objects go.
TApplication* MakeApplication() {
  static TApplication* app = new TApplication(nullptr);
  return app;
}
TScreen* MakeScreen() {
  static TScreen* screen = new TScreen(nullptr);
  return screen;
}

// Reads Application when it is called, not when it is registered, so registering it before
// Application is initialised below does no harm.
void ReportToApplication(std::exception_ptr e) {
  Application->HandleException(e);
}

// The constructor of the static object registers the reporter during static initialisation, before
// main starts.
struct RegisterReporter {
  RegisterReporter() { detail::SetExceptionReporter(&ReportToApplication); }
} gRegisterReporter;

// Compares addresses only and never follows the pointer, so it may be asked about a form that has
// been destroyed meanwhile. A new form at the same address would count as the old one.
bool IsLiveForm(TCustomForm* form) {
  for (int32_t i = 0; i < Screen->FormCount(); ++i)
    if (Screen->Forms(i) == form) return true;
  return false;
}

}  // namespace

// Both pointers are set during dynamic initialisation, in this order. The form constructor uses
// Screen, so a form must not be created by a static initialiser that may run earlier.
TApplication* Application = MakeApplication();
TScreen* Screen = MakeScreen();

// --- TCustomForm ---

const TMessageMap& TCustomForm::ClassMessageMap() {
  static const TMessageMap map(&TWinControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_CLOSE, &TCustomForm::WMClose),
                                   MessageEntry(WM_ACTIVATE, &TCustomForm::WMActivate),
                               });
  return map;
}

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Stays set until AfterConstruction, so code that runs in between can tell that the form is not
  // complete.
  formState_.Include(fsCreating);
  visible_ = false;
  // A form is a normal window with a title bar that the user can resize,
  // unless it asks for another border.
  borderStyle_ = bsSizeable;
  IncludeStyle(csAcceptsControls);
  SetBounds(0, 0, 320, 240);
  // From here IsLiveForm finds the form and the idle loop updates its actions, although OnCreate
  // has not run yet.
  Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  Destroying();
  // OnDestroy is fired only for a form that got as far as AfterConstruction. Its exceptions are
  // reported here because one that left the destructor would end the process.
  if (created_) {
    try {
      DoDestroy();
    } catch (...) {
      detail::ReportException(std::current_exception());
    }
  }
  // The idle source and the queued calls hold a raw pointer to this form, so both must go before
  // its memory does.
  CancelKeepRestoredSize();
  Application->RemoveAsyncCalls(this);
  // Leaves no dangling main form behind: Close, EndRequested and MoveToDefaultPosition all read
  // it.
  if (Application->MainForm() == this) Application->SetMainForm(nullptr);
  // After this a release still waiting in the queue, or a ShowModal that wants to reactivate this
  // form, no longer finds it in the list.
  Screen->RemoveForm(this);
  // Children go while the form is still a form.
  DestroyComponents();
  while (ControlCount() > 0) Controls(ControlCount() - 1)->SetParent(nullptr);
  // Comes after the children are detached and while the members it clears still exist.
  DestroyHandle();
}

void TCustomForm::AfterConstruction() {
  if (created_) return;
  // Set before the handler runs: a second call, even one made from OnCreate, does nothing, and the
  // destructor will pair OnCreate with OnDestroy even if OnCreate throws.
  created_ = true;
  formState_.Exclude(fsCreating);
  DoCreate();
  // The screen's handlers are told only after OnCreate has returned; if it throws, they hear
  // nothing of this form.
  Screen->FormAdded(this);
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& CloseAction) {
  if (OnClose) OnClose(this, CloseAction);
}

void TCustomForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}

void TCustomForm::Show() {
  SetVisible(true);
  // SetVisible returns at once for a form that is already visible, so this call is what raises
  // such a form or brings it back from minimised.
  BringToFront();
}

// Opening runs in a fixed order: window, position, OnShow, final layout, and only then the visible
// flag and the real window. OnShow can therefore still change captions and sizes before anything
// is on the screen.
void TCustomForm::SetVisible(bool Value) {
  if (Visible() == Value) return;
  if (Value) {
    HandleNeeded();
    if (AutoSize()) AdjustSize();
    if (position_ != poDesigned) MoveToDefaultPosition();
    formState_.Include(fsShowing);
    // If OnShow throws, the showing flag is taken back and the form stays hidden, because neither
    // the visible flag nor the window has been touched yet.
    try {
      DoShow();
    } catch (...) {
      formState_.Exclude(fsShowing);
      throw;
    }
    formState_.Exclude(fsShowing);
    // The captions are final now: the show handlers translate them.
    const TRect placed = BoundsRect();
    FitControlsToCaptions(*this);
    AssignAccessKeys(*this);
    // Fitting the captions may have changed the size, which puts a centred form off centre. It is
    // placed again only if the bounds changed, so a position set in OnShow otherwise stays.
    if (position_ != poDesigned && BoundsRect() != placed) MoveToDefaultPosition();
    ScrollInsideWorkArea();
    formState_.Include(fsVisible);
    formState_.Exclude(fsFirstShow);
    TWinControl::SetVisible(true);
    // Must come before SetActiveForm below: ApplyWindowProperties may take the active form as the
    // parent of a dialog, and that has to be the previous form, not this one.
    ShowWindow(true);
    // No hint of another window stays over a window that opens.
    ApplicationHints().HideHint();
    if (GdkDisplay* display = Widget() ? gtk_widget_get_display(Widget()) : nullptr)
      gtk_tooltip_trigger_tooltip_query(display);
    Screen->SetActiveForm(this);
    // Focus can be set only now that the form is visible; SetActiveControl merely stores the
    // control while the form is hidden.
    if (activeControl_ && activeControl_->CanFocus()) activeControl_->SetFocus();
  } else {
    DoHide();
    formState_.Exclude(fsVisible);
    TWinControl::SetVisible(false);
    ShowWindow(false);
    // Only the active form hands over. The list is in order of activation, so the first other
    // visible form is the one used last before this one; with none left the active form becomes
    // null.
    if (Screen->ActiveForm() == this) {
      TCustomForm* next = nullptr;
      for (int32_t i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i) != this && Screen->Forms(i)->Visible()) {
          next = Screen->Forms(i);
          break;
        }
      Screen->SetActiveForm(next);
    }
  }
}

void TCustomForm::ShowWindow(bool Visible) {
  GtkWidget* w = Widget();
  if (!w) return;
  if (Visible) {
    // Applied again at each showing, since the modal flag and the parent window depend on how the
    // form is opened this time.
    ApplyWindowProperties();
    gtk_widget_show(w);
    // Presenting restores a window: one shown minimised stays so.
    if (windowState_ != wsMinimized) gtk_window_present(GTK_WINDOW(w));
  } else {
    gtk_widget_hide(w);
  }
}

void TCustomForm::Close() {
  // A modal form is not closed here. The result makes the loop in ShowModal call CloseModal, which
  // asks CloseQuery and runs OnClose there, so they are not run twice.
  if (formState_.Contains(fsModal)) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // Closing the main form ends the program unless its handler asks for
  // something else (hiding to the notification area, say).
  const bool mainForm = Application->MainForm() == this;
  // The handler gets the default action and may replace it. If it turns caFree into caHide for the
  // main form, the test below fails, the form is hidden and the program runs on.
  TCloseAction action = mainForm ? caFree : caHide;
  DoClose(action);
  if (action == caNone) return;
  if (mainForm && action == caFree) {
    // The main form is not released: ending the loop is enough, and the form is still there when
    // Run returns.
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide:
      Hide();
      break;
    case caMinimize:
      SetWindowState(wsMinimized);
      break;
    case caFree:
      Release();
      break;
    case caNone:
      break;
  }
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

// Deferred through the application, so a form can ask for its own release from inside one of its
// handlers.
void TCustomForm::Release() {
  Application->ReleaseComponent(this);
}

// Decides whether a modal result stands. A refused query or caNone puts the result back to mrNone,
// which keeps the loop in ShowModal running; any other action leaves it set and the loop ends.
// Hiding is left to ShowModal, so caHide and caMinimize need no case of their own.
void TCustomForm::CloseModal() {
  TCloseAction action = caNone;
  if (CloseQuery()) {
    action = caHide;
    DoClose(action);
  }
  switch (action) {
    case caNone:
      modalResult_ = mrNone;
      break;
    case caFree:
      Release();
      break;
    default:
      break;
  }
}

// Runs a nested message loop until a result is accepted. For example, a handler sets a result
// during HandleMessage; the next pass calls CloseModal; if the close query refuses, the result is
// mrNone again and the loop goes on pumping.
TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || formState_.Contains(fsModal))
    throw EInvalidOperation("Cannot make a visible window modal");
  TCustomForm* previousForm = Screen->ActiveForm();
  TWinControl* focused = ControlAccess::Focused();
  // Kept as a handle and not as a pointer, since the control may be destroyed while the loop runs;
  // it is looked up again at the end.
  HWND previousFocus = focused ? focused->HandleIfAllocated() : 0;
  // Set before Show, so that ApplyWindowProperties already makes the window modal and gives it a
  // parent.
  formState_.Include(fsModal);
  ++Application->modalLevel_;
  modalResult_ = mrNone;
  // Runs on the normal way out and after an exception, so the modal flag and level are restored in
  // both cases.
  auto finish = [&] {
    formState_.Exclude(fsModal);
    --Application->modalLevel_;
    if (Visible()) Hide();
    // The list is searched before the pointer is used: the previous form may have been freed
    // during the loop, and SetActiveForm would put a dead pointer back into the list.
    if (previousForm && IsLiveForm(previousForm) && previousForm->Visible())
      Screen->SetActiveForm(previousForm);
    if (TWinControl* c = TWinControl::FindControl(previousFocus); c && c->CanFocus()) c->SetFocus();
  };
  try {
    Show();
    for (;;) {
      // Ending the application counts as cancelling the dialog, which still goes through the close
      // query.
      if (Application->Terminated()) modalResult_ = mrCancel;
      if (modalResult_ != mrNone) {
        CloseModal();
        if (modalResult_ != mrNone) break;
      }
      Application->HandleMessage();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return modalResult_;
}

void TCustomForm::SetBorderStyle(TBorderStyle Value) {
  TWinControl::SetBorderStyle(Value);
  ApplyWindowProperties();
}

void TCustomForm::SetBorderIcons(TBorderIcons Value) {
  borderIcons_ = Value;
  ApplyWindowProperties();
}

void TCustomForm::SetShowInTaskBar(TShowInTaskbar Value) {
  showInTaskBar_ = Value;
  ApplyWindowProperties();
}

void TCustomForm::SetWindowState(TWindowState Value) {
  // The size is saved only when leaving the normal state. A 320 by 240 form that is maximised and
  // then minimised still has 320 by 240 as its restored size, not the maximised one.
  if (windowState_ == wsNormal && Value != wsNormal) {
    // Asked before the window manager moves: the size now is the normal one.
    CancelKeepRestoredSize();
    restoredWidth_ = Width();
    restoredHeight_ = Height();
  }
  windowState_ = Value;
  GtkWidget* w = Widget();
  if (!w) return;
  GtkWindow* win = GTK_WINDOW(w);
  switch (Value) {
    case wsMinimized:
      gtk_window_iconify(win);
      break;
    case wsMaximized:
      gtk_window_maximize(win);
      break;
    case wsFullScreen:
      gtk_window_fullscreen(win);
      break;
    case wsNormal:
      // All three are undone, because a window can be minimised and maximised at once while
      // windowState_ holds a single value.
      gtk_window_deiconify(win);
      gtk_window_unmaximize(win);
      gtk_window_unfullscreen(win);
      break;
  }
}

int32_t TCustomForm::RestoredWidth() const {
  return windowState_ == wsNormal ? Width() : restoredWidth_;
}

int32_t TCustomForm::RestoredHeight() const {
  return windowState_ == wsNormal ? Height() : restoredHeight_;
}

// Only records what the window manager did and asks nothing of the window, so a report cannot set
// off another change.
void TCustomForm::WindowStateReported(TWindowState Value) {
  windowState_ = Value;
  if (Value == wsNormal)
    KeepRestoredSizeLater();
  else
    CancelKeepRestoredSize();
}

// A window manager may report the size of a maximised window before it
// reports the state (the two come in one go): a size it reports is kept as
// the restored one only once the events that came with it are handled and
// the window is still a normal one.
void TCustomForm::KeepRestoredSizeLater() {
  // One pending source is enough: it reads the size when it runs, not when it is queued.
  if (restoredSource_) return;
  restoredSource_ = g_idle_add(&TCustomForm::KeepRestoredSize, this);
}

void TCustomForm::CancelKeepRestoredSize() {
  if (restoredSource_) g_source_remove(restoredSource_);
  restoredSource_ = 0;
}

int TCustomForm::KeepRestoredSize(void* data) {
  auto* form = static_cast<TCustomForm*>(data);
  // Cleared first, as GLib drops the source on return; a stale id would make
  // CancelKeepRestoredSize remove a source that no longer exists.
  form->restoredSource_ = 0;
  if (form->windowState_ == wsNormal) {
    form->restoredWidth_ = form->Width();
    form->restoredHeight_ = form->Height();
  }
  return G_SOURCE_REMOVE;
}

bool TCustomForm::Active() const {
  return Screen->ActiveForm() == this;
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  // A control outside this form is ignored and the current one stays; null clears it.
  if (Control && !ContainsControl(Control)) return;
  if (activeControl_ == Control) return;
  if (activeControl_) RemoveFreeNotification(activeControl_);
  activeControl_ = Control;
  // Asks to be told when the control is freed, so that Notification can clear the pointer.
  if (activeControl_) FreeNotification(activeControl_);
  if (Control && Visible() && !Control->Focused() && Control->CanFocus()) Control->SetFocus();
}

void TCustomForm::SetDefaultControl(TButtonControl* Control) {
  if (defaultControl_ == Control) return;
  if (defaultControl_) RemoveFreeNotification(defaultControl_);
  defaultControl_ = Control;
  if (defaultControl_) FreeNotification(defaultControl_);
}

void TCustomForm::SetCancelControl(TButtonControl* Control) {
  if (cancelControl_ == Control) return;
  if (cancelControl_) RemoveFreeNotification(cancelControl_);
  cancelControl_ = Control;
  if (cancelControl_) FreeNotification(cancelControl_);
}

// Clears the pointers to a component that is going away. One component may hold several of these
// roles, so the tests are not exclusive.
void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == activeControl_) activeControl_ = nullptr;
  if (AComponent == defaultControl_) defaultControl_ = nullptr;
  if (AComponent == cancelControl_) cancelControl_ = nullptr;
  if (AComponent == menu_) {
    menu_ = nullptr;
    menuBar_ = nullptr;
    menuHeight_ = 0;
    // The space of the menu bar goes back to the client area, but a form under destruction is no
    // longer laid out.
    if (!ComponentState().Contains(csDestroying)) ClientSizeChanged();
  }
}

void TCustomForm::SetMenu(TMainMenu* Value) {
  if (menu_ == Value) return;
  if (menu_) {
    RemoveFreeNotification(menu_);
    menu_->Form = nullptr;
    if (menuBar_ && clientWidget_) gtk_container_remove(GTK_CONTAINER(clientWidget_), menuBar_);
  }
  menuBar_ = nullptr;
  menu_ = Value;
  if (menu_) {
    // A menu serves one form at a time. The other form's SetMenu(nullptr) also sets the menu's
    // Form to null, so this form must be entered after that call, not before.
    if (menu_->Form) menu_->Form->SetMenu(nullptr);
    menu_->Form = this;
    FreeNotification(menu_);
  }
  MenuChanged();
}

// Makes the bar once both the menu and the window exist, so a menu set early gets its bar when
// InitializeWidget calls this. Without a bar the height is 0, which gives the space back after a
// menu is removed.
void TCustomForm::MenuChanged() {
  if (menu_ && clientWidget_ && !menuBar_) {
    menuBar_ = menu_->MenuBar();
    if (menuBar_) gtk_widget_show(menuBar_);
  }
  int32_t height = 0;
  if (menuBar_) {
    gint minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(menuBar_, &minimum, &natural);
    height = natural;
  }
  // A new height changes the client area, so the controls must be laid out again; with the same
  // height only the bar itself needs placing.
  if (height != menuHeight_) {
    menuHeight_ = height;
    ClientSizeChanged();
  } else if (HandleData()) {
    LayoutInnerWidgets();
  }
}

void TCustomForm::LayoutInnerWidgets() {
  TWinControl::LayoutInnerWidgets();
  if (!HandleData()) return;
  // Moves the origin of the child controls below the bar: with a bar 25 high, a control at top 0
  // sits at 25 in the container.
  HandleData()->ContainerOffset = {0, menuHeight_};
  if (menuBar_ && clientWidget_)
    detail::ContainerPlace(clientWidget_, menuBar_, Rect(0, 0, Width(), menuHeight_));
}

// The menu is asked before the action lists, and the first that accepts the key ends the search.
// Only lists owned directly by the form are seen, not those owned by a frame or panel on it.
bool TCustomForm::IsShortCut(uint16_t Key, TShiftState Shift) {
  TShortCut shortCut = ShortCut(Key, Shift);
  if (shortCut == 0) return false;
  if (menu_ && menu_->IsShortCut(shortCut)) return true;
  for (int32_t i = 0; i < ComponentCount(); ++i)
    if (auto* list = dynamic_cast<TCustomActionList*>(Components(i));
        list && list->IsShortCut(shortCut))
      return true;
  return false;
}

void TCustomForm::UpdateActions() {
  for (int32_t i = 0; i < ComponentCount(); ++i)
    if (auto* list = dynamic_cast<TCustomActionList*>(Components(i))) list->UpdateActions();
}

// Returns true only when a button was pressed, so the key is otherwise left for normal handling.
bool TCustomForm::DialogKey(uint16_t Key, TShiftState Shift, TWinControl* From) {
  if (Shift.Contains(ssAlt) || Shift.Contains(ssCtrl)) return false;
  auto press = [](TButtonControl* b) {
    // A hidden or disabled button does not take the key, and no other button is tried in its
    // place.
    if (!b || !b->IsVisible() || !b->IsEnabled()) return false;
    b->Click();
    return true;
  };
  // The buttons marked Default or Cancel, when none was set on the form.
  auto find = [this](bool wantDefault) -> TButtonControl* {
    // Walks the tree with a stack instead of recursion. The form's direct children are looked at
    // first; of two panels A and B added in that order, B is popped first, so a marked button in B
    // wins over one in A.
    std::vector<TWinControl*> stack{this};
    while (!stack.empty()) {
      TWinControl* w = stack.back();
      stack.pop_back();
      for (int32_t i = 0; i < w->ControlCount(); ++i) {
        TControl* c = w->Controls(i);
        if (auto* b = dynamic_cast<TCustomButton*>(c);
            b && (wantDefault ? b->Default() : b->Cancel()))
          return b;
        if (auto* cw = dynamic_cast<TWinControl*>(c)) stack.push_back(cw);
      }
    }
    return nullptr;
  };
  if (Key == VK_RETURN) {
    // A control that wants all keys, as a multi-line editor may, keeps Return for itself.
    if (From && (From->Perform(WM_GETDLGCODE, Key, 0) & DLGC_WANTALLKEYS)) return false;
    // A focused button is pressed by Return itself, ahead of the default button.
    if (auto* b = dynamic_cast<TCustomButton*>(From)) return press(b);
    return press(defaultControl_ ? defaultControl_ : find(true));
  }
  if (Key == VK_ESCAPE) {
    if (From && (From->Perform(WM_GETDLGCODE, Key, 0) & DLGC_WANTALLKEYS)) return false;
    return press(cancelControl_ ? cancelControl_ : find(false));
  }
  return false;
}

void TCustomForm::MoveToDefaultPosition() {
  TRect area{0, 0, Screen->Width(), Screen->Height()};
  TCustomForm* ref = nullptr;
  switch (position_) {
    case poMainFormCenter:
      ref = Application->MainForm();
      break;
    case poOwnerFormCenter:
      ref = dynamic_cast<TCustomForm*>(Owner());
      if (!ref) ref = Application->MainForm();
      break;
    default:
      break;
  }
  // A hidden reference form, or the form itself, gives nothing to centre on, so the whole screen
  // is used.
  if (ref == this || (ref && !ref->Visible())) ref = nullptr;
  switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
    case poWorkAreaCenter:
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TRect r = ref ? ref->BoundsRect() : area;
      // For a reference form at left 100 with width 800 and a form 320 wide, the left edge becomes
      // 100 + (800 - 320) / 2 = 340.
      SetBounds(r.Left + (r.Width() - Width()) / 2, r.Top + (r.Height() - Height()) / 2, Width(),
                Height());
      break;
    }
    default:
      break;
  }
  // Also applies to the positions that do not centre, and corrects centring on a form near the
  // edge of a monitor.
  KeepInsideWorkArea();
}

void TCustomForm::ScrollInsideWorkArea() {
  GtkWidget* w = Widget();
  // Done at most once per window: scroller_ stays set until DestroyHandle.
  if (!w || !clientWidget_ || scroller_) return;
  const TPoint middle{Left() + Width() / 2, Top() + Height() / 2};
  const TRect work = Screen->MonitorFromPoint(middle).WorkareaRect;
  if (work.IsEmpty()) return;
  // What the window manager's frame takes around the client area.
  constexpr int32_t kFrameWidth = 8, kFrameHeight = 40;
  // On a work area of 1280 by 720 the limits are 1272 and 680. A form of 1000 by 900 then scrolls
  // only downwards, in a window 1000 by 680. The floor of 100 keeps the limits positive on a tiny
  // area.
  const int32_t maxWidth = std::max(work.Width() - kFrameWidth, 100);
  const int32_t maxHeight = std::max(work.Height() - kFrameHeight, 100);
  if (Width() <= maxWidth && Height() <= maxHeight) return;
  // Larger than the work area (a high scale on a small screen): the client
  // area scrolls inside a window that fits, its layout untouched.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(scroller);
  const bool across = Width() > maxWidth, down = Height() > maxHeight;
  // Only the direction that does not fit scrolls; the other keeps the
  // client area's full size (and makes room for the scroll bar).
  gtk_scrolled_window_set_policy(sw, across ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                 down ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
  // A scroll bar that always shows: the buttons below are not out of mind.
  gtk_scrolled_window_set_overlay_scrolling(sw, FALSE);
  gtk_widget_set_size_request(scroller, across ? maxWidth : -1, down ? maxHeight : -1);
  {
    // Held while it moves: the window's reference goes with the removal.
    GObjectPtr<GtkWidget> hold(GTK_WIDGET(g_object_ref(clientWidget_)));
    // GtkWindow holds a single child, so the client widget must leave before the scroller can take
    // its place.
    gtk_container_remove(GTK_CONTAINER(w), clientWidget_);
    gtk_container_add(GTK_CONTAINER(scroller), clientWidget_);
  }
  gtk_container_add(GTK_CONTAINER(w), scroller);
  gtk_widget_show(scroller);
  scroller_ = scroller;
  const int32_t width = std::min(Width(), maxWidth), height = std::min(Height(), maxHeight);
  gtk_window_set_default_size(GTK_WINDOW(w), width, height);
  gtk_window_resize(GTK_WINDOW(w), width, height);
}

void TCustomForm::KeepInsideWorkArea() {
  // Inside the work area of the monitor that holds the window's middle: the
  // title bar never starts above or left of it, and what fits shows whole.
  const TPoint middle{Left() + Width() / 2, Top() + Height() / 2};
  const TRect work = Screen->MonitorFromPoint(middle).WorkareaRect;
  if (work.IsEmpty()) return;
  // The left and top edges win when the form does not fit. With a work area from 0 to 1920 and a
  // form 2000 wide, the inner min gives at most -80 and the outer max brings it back to 0.
  const int32_t left = std::max(std::min(Left(), work.Right - Width()), work.Left);
  const int32_t top = std::max(std::min(Top(), work.Bottom - Height()), work.Top);
  if (left != Left() || top != Top()) SetBounds(left, top, Width(), Height());
}

void TCustomForm::BringToFront() {
  GtkWidget* w = Widget();
  if (!w || !Visible()) return;
  // Restored first: a window manager may keep a minimised window minimised
  // when it is only asked to activate it.
  gtk_window_deiconify(GTK_WINDOW(w));
  gtk_window_present(GTK_WINDOW(w));
}

// Asks GDK for the real place on the screen once the client widget has a window; until then the
// form's own bounds have to do.
TPoint TCustomForm::ClientOrigin() const {
  if (clientWidget_) {
    if (GdkWindow* gw = gtk_widget_get_window(clientWidget_)) {
      gint x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      return {x, y + menuHeight_};
    }
  }
  return {Left(), Top() + menuHeight_};
}

TRect TCustomForm::GetClientBoundsInControl() const {
  // The min keeps the rectangle from turning upside down when the form is lower than its menu bar.
  return {0, std::min(menuHeight_, Height()), Width(), Height()};
}

void TCustomForm::BoundsChanged(bool Moved, bool Resized) {
  TWinControl::BoundsChanged(Moved, Resized);
  // A size that came from the window is not trusted yet, since it may belong to a maximised
  // window; the idle callback decides once the state is known.
  if (Resized && windowState_ == wsNormal && fromWindow_) {
    KeepRestoredSizeLater();
  } else if (Resized && !fromWindow_ &&
             (windowState_ == wsNormal || windowState_ == wsMinimized)) {
    // The program's own size for a normal window; a minimised one takes it
    // when it is restored (a window minimised before it first showed gets
    // its size only then, and must not keep the one it was made with).
    restoredWidth_ = Width();
    restoredHeight_ = Height();
  }
  GtkWidget* w = Widget();
  // Stops the echo: bounds that came from the window are not sent back to it, which would fight
  // with the user's dragging.
  if (!w || fromWindow_) return;
  GtkWindow* win = GTK_WINDOW(w);
  if (Resized) {
    detail::ContainerSetNaturalSize(clientWidget_, Width(), Height(),
                                    !gtk_window_get_resizable(win));
    // The size is kept at 1 or more because gtk_window_resize does not accept zero.
    gtk_window_set_default_size(win, std::max(Width(), 1), std::max(Height(), 1));
    gtk_window_resize(win, std::max(Width(), 1), std::max(Height(), 1));
  }
  if (Moved) gtk_window_move(win, Left(), Top());
}

// Applies the bounds reported by GTK with fromWindow_ set, which BoundsChanged reads. The flag is
// cleared on an exception too; left set, it would cut off the program's own later moves and
// resizes.
void TCustomForm::WindowConfigured(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  fromWindow_ = true;
  try {
    ControlAccess::ApplyBounds(this, ALeft, ATop, AWidth, AHeight);
  } catch (...) {
    fromWindow_ = false;
    throw;
  }
  fromWindow_ = false;
}

void TCustomForm::WindowActivated(bool IsActive) {
  if (IsActive) {
    Screen->SetActiveForm(this);
    Perform(WM_ACTIVATE, WA_ACTIVE, 0);
  } else {
    // The screen's active form is left as it is, so it is still known while another program has
    // the focus.
    Perform(WM_ACTIVATE, WA_INACTIVE, 0);
  }
}

void TCustomForm::WMClose(TLMessage&) {
  Close();
}

void TCustomForm::WMActivate(TLMessage& M) {
  if (LOWORD(M.WParam) != WA_INACTIVE) {
    if (OnActivate) OnActivate(this);
  } else if (OnDeactivate) {
    OnDeactivate(this);
  }
}

namespace {

// Returning TRUE keeps GTK from destroying the window itself, so hiding or freeing stays with
// Close.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TCustomForm*>(data)->Perform(WM_CLOSE, 0, 0); });
  return TRUE;  // the form decides whether it hides or goes
}

gboolean OnConfigureEvent(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
  detail::GuardedCallback([&] {
    gint x = e->x, y = e->y;
    // The position is asked from the window rather than taken from the event, so that it matches
    // what gtk_window_move expects, frame included.
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    static_cast<TCustomForm*>(data)->WindowConfigured(x, y, e->width, e->height);
  });
  // FALSE lets GTK's own handling of the event go on, which it needs to resize the window's
  // contents.
  return FALSE;
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  const GdkWindowState s = e->new_window_state;
  // Several flags can be set at once, so the order matters: a maximised window that is minimised
  // is reported as wsMinimized.
  const TWindowState state = (s & GDK_WINDOW_STATE_ICONIFIED)    ? wsMinimized
                             : (s & GDK_WINDOW_STATE_FULLSCREEN) ? wsFullScreen
                             : (s & GDK_WINDOW_STATE_MAXIMIZED)  ? wsMaximized
                                                                 : wsNormal;
  static_cast<TCustomForm*>(data)->WindowStateReported(state);
  return FALSE;
}

void OnScaleChanged(GObject*, GParamSpec*, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TCustomForm*>(data)->DisplayChanged(); });
}

void OnScreenChanged(GdkScreen*, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TCustomForm*>(data)->DisplayChanged(); });
}

// Serves both focus signals; the in field of the event tells gaining from losing.
gboolean OnWindowFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TCustomForm*>(data)->WindowActivated(e->in != 0); });
  return FALSE;
}

}  // namespace

GtkWidget* TCustomForm::CreateWidget() {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  clientWidget_ = detail::ContainerNew();
  // The client container is the window's only child; the menu bar and the controls live inside it,
  // which lets ScrollInsideWorkArea move them all together.
  gtk_container_add(GTK_CONTAINER(win), clientWidget_);
  gtk_widget_show(clientWidget_);
  ConnectSignal(win, "delete-event", G_CALLBACK(OnDeleteEvent));
  ConnectSignal(win, "configure-event", G_CALLBACK(OnConfigureEvent));
  ConnectSignal(win, "window-state-event", G_CALLBACK(OnWindowState));
  ConnectSignal(win, "notify::scale-factor", G_CALLBACK(OnScaleChanged));
  GdkScreen* screen = gtk_widget_get_screen(win);
  ConnectSignal(screen, "monitors-changed", G_CALLBACK(OnScreenChanged));
  ConnectSignal(screen, "size-changed", G_CALLBACK(OnScreenChanged));
  ConnectSignal(win, "focus-in-event", G_CALLBACK(OnWindowFocus));
  ConnectSignal(win, "focus-out-event", G_CALLBACK(OnWindowFocus));
  return win;
}

void TCustomForm::InitializeWidget() {
  TWinControl::InitializeWidget();
  GtkWindow* win = GTK_WINDOW(Widget());
  // Comes first because the natural size set below depends on whether the window is resizable.
  ApplyWindowProperties();
  detail::ContainerSetNaturalSize(clientWidget_, Width(), Height(), !gtk_window_get_resizable(win));
  gtk_window_set_default_size(win, std::max(Width(), 1), std::max(Height(), 1));
  gtk_window_move(win, Left(), Top());
  // Attaches the bar of a menu that was set before there was a window.
  MenuChanged();
}

void TCustomForm::DestroyHandle() {
  // The bar belongs to the menu: it leaves before the window takes its
  // children down.
  if (menuBar_ && clientWidget_) gtk_container_remove(GTK_CONTAINER(clientWidget_), menuBar_);
  menuBar_ = nullptr;
  TWinControl::DestroyHandle();
  // These widgets went with the window. The menu itself stays set, so a window created later gets
  // a bar again through MenuChanged.
  clientWidget_ = nullptr;
  scroller_ = nullptr;
}

GtkWidget* TCustomForm::ClientWidget() const {
  return clientWidget_;
}

void TCustomForm::UpdateWidgetText() {
  if (GtkWidget* w = Widget()) gtk_window_set_title(GTK_WINDOW(w), Caption().c_str());
}

void TCustomForm::ApplyWindowProperties() {
  GtkWidget* w = Widget();
  // The setters may run before the window exists: they only store their value, and
  // InitializeWidget applies it later.
  if (!w) return;
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, Caption().c_str());
  TBorderStyle bs = BorderStyle();
  gtk_window_set_resizable(win, bs == bsSizeable || bs == bsSizeToolWin);
  gtk_window_set_decorated(win, bs != bsNone);
  gtk_window_set_deletable(win, borderIcons_.Contains(biSystemMenu));
  gtk_window_set_type_hint(win, bs == bsDialog ? GDK_WINDOW_TYPE_HINT_DIALOG
                                : (bs == bsToolWindow || bs == bsSizeToolWin)
                                    ? GDK_WINDOW_TYPE_HINT_UTILITY
                                    : GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_skip_taskbar_hint(win, showInTaskBar_ == stNever);
  bool modal = formState_.Contains(fsModal);
  gtk_window_set_modal(win, modal);
  GtkWindow* transient = nullptr;
  if (modal || bs == bsDialog) {
    TCustomForm* owner = dynamic_cast<TCustomForm*>(Owner());
    // The parent is the owner form if it is visible, otherwise the active form. The form itself or
    // a hidden one is ruled out next, and then the window has no parent.
    if (!owner || !owner->Visible()) owner = Screen->ActiveForm();
    if (owner == this || (owner && !owner->Visible())) owner = nullptr;
    if (owner && owner->Widget()) transient = GTK_WINDOW(owner->Widget());
  }
  gtk_window_set_transient_for(win, transient);
  detail::ContainerSetNaturalSize(clientWidget_, Width(), Height(), !gtk_window_get_resizable(win));
}

// --- TApplication ---

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

void TApplication::Initialize(TWidgetSetKind Kind) {
  // The environment is consulted only for wskAuto; a kind the caller names outright is kept.
  if (Kind == wskAuto) {
    const char* env = std::getenv("VOL_WIDGETS_HEADLESS");
    if (env && std::strcmp(env, "1") == 0) Kind = wskHeadless;
  }
  detail::StartWidgetSet(Kind);
  if (UsesGtk()) detail::WatchSessionManager(this);
}

bool TApplication::UsesGtk() const {
  return detail::UsingGtk();
}

namespace {

// Asked from outside to end: SIGTERM (what a logout sends the session's
// processes, and `kill`'s default) or SIGINT (Ctrl+C in the terminal that
// started the program). The program ends as at the end of the session: it
// is told so, then the main form closes, so that its close handler runs and
// what the forms own is cleaned up as on any other way out. A second signal
// finds the loop ending already.
gboolean EndRequested(gpointer data) {
  auto* app = static_cast<TApplication*>(data);
  detail::GuardedCallback([&] {
    if (app->OnEndSession) app->OnEndSession(app);
    if (TCustomForm* form = app->MainForm(); form && !app->Terminated()) form->Close();
  });
  // Not bound to the outcome of Close: the loop ends even if the close query refused.
  app->Terminate();
  // The source must stay alive, because the destructor of TEndSignalWatch removes it by its id.
  return G_SOURCE_CONTINUE;
}

// The signals are the loop's while it runs; removing the last watch of a
// signal gives it its default action back.
class TEndSignalWatch {
 public:
  explicit TEndSignalWatch(TApplication* app)
      : term_(g_unix_signal_add(SIGTERM, &EndRequested, app)),
        interrupt_(g_unix_signal_add(SIGINT, &EndRequested, app)) {}
  ~TEndSignalWatch() {
    g_source_remove(term_);
    g_source_remove(interrupt_);
  }
  // A copy would remove the same two sources a second time.
  TEndSignalWatch(const TEndSignalWatch&) = delete;
  TEndSignalWatch& operator=(const TEndSignalWatch&) = delete;

 private:
  guint term_;
  guint interrupt_;
};

}  // namespace

void TApplication::Run() {
  detail::EnsureWidgetSet();
  // Lives until Run returns, so the signals are watched exactly as long as the loop runs, also
  // when an exception ends it.
  const TEndSignalWatch endSignals(this);
  if (mainForm_ && ShowMainForm) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

void TApplication::Terminate() {
  terminated_ = true;
  // Idle may be asleep in a blocking iteration; without the wakeup the loop would notice the flag
  // only at the next event.
  g_main_context_wakeup(nullptr);
}

// Handles what is pending without blocking and returns; only a pass that found nothing goes on to
// Idle, where it may sleep. Callers therefore check their own condition after each batch of
// events.
void TApplication::HandleMessage() {
  bool any = false;
  while (g_main_context_iteration(nullptr, FALSE)) any = true;
  // Something happened: the caller (a modal loop, Run) looks at its state first.
  if (any || terminated_) return;
  Idle(true);
}

void TApplication::Idle(bool Wait) {
  // Starts as true, so the loop sleeps unless OnIdle sets it to false to be called again soon.
  bool done = true;
  try {
    // The count is read anew on each pass, since updating actions runs program code that may add
    // or remove forms.
    for (int32_t i = 0; i < Screen->FormCount(); ++i) Screen->Forms(i)->UpdateActions();
  } catch (...) {
    HandleException(std::current_exception(), this);
  }
  if (OnIdle) {
    try {
      OnIdle(this, done);
    } catch (...) {
      HandleException(std::current_exception(), this);
    }
  }
  // The flag is tested again because the handlers above may have called Terminate; blocking then
  // could leave the program waiting for an event.
  if (Wait && done && !terminated_) g_main_context_iteration(nullptr, TRUE);
}

void TApplication::ProcessMessages() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Owner is only a key for RemoveAsyncCalls. A form's destructor removes the calls queued under its
// own address, so a call that uses a form should name it as owner.
void TApplication::QueueAsyncCall(TDataEvent Method, PtrInt Data, const void* Owner) {
  detail::QueueCall([Method = std::move(Method), Data] { Method(Data); }, Owner);
}

void TApplication::RemoveAsyncCalls(const void* Owner) {
  detail::RemoveCalls(Owner);
}

void TApplication::ReleaseComponent(TComponent* AComponent) {
  if (!AComponent) return;
  // Queued without an owner: RemoveAsyncCalls of the component must not drop its own release.
  detail::QueueCall(
      [AComponent] {
        bool live = true;
        if (auto* form = dynamic_cast<TCustomForm*>(AComponent)) live = IsLiveForm(form);
        if (live) AComponent->Free();
      },
      nullptr);
}

bool TApplication::IsMainThread() {
  return detail::IsMainThread();
}

void TApplication::HandleException(std::exception_ptr E, TObject* Sender) {
  if (!E) return;
  try {
    // Rethrowing is the way to get at the type of the stored exception. One not derived from
    // std::exception is wrapped below, so that handlers always receive a std::exception.
    std::rethrow_exception(E);
  } catch (const std::exception& ex) {
    if (OnException) {
      try {
        OnException(Sender ? Sender : this, ex);
      } catch (const std::exception& inner) {
        ShowException(inner);
      }
    } else {
      ShowException(ex);
    }
  } catch (...) {
    std::runtime_error unknown("Unknown exception");
    if (OnException)
      OnException(Sender ? Sender : this, unknown);
    else
      ShowException(unknown);
  }
}

void TApplication::ShowException(const std::exception& E) {
  // Written to stderr before any window is tried, so the message is also there without GTK.
  std::fprintf(stderr, "%s: %s\n", title_.empty() ? "Exception" : title_.c_str(), E.what());
  if (!detail::UsingGtk()) return;
  // The message goes in through "%s", so percent signs in it are not read as format codes.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", E.what());
  gtk_window_set_title(GTK_WINDOW(dialog), title_.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// --- TScreen ---

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

int32_t TScreen::Width() const {
  return detail::ScreenSize().cx;
}
int32_t TScreen::Height() const {
  return detail::ScreenSize().cy;
}
int32_t TScreen::PixelsPerInch() const {
  return detail::ScreenPixelsPerInch();
}

TWinControl* TScreen::ActiveControl() const {
  return ControlAccess::Focused();
}

void TScreen::SetCursor(TCursor Value) {
  cursor_ = Value;
  for (TCustomForm* f : forms_)
    if (GtkWidget* w = f->Widget())
      detail::ApplyWidgetCursor(w, Value == crDefault ? f->Cursor() : Value);
}

void TScreen::AddHandlerFormAdded(TScreenFormEvent Handler, const void* Owner) {
  formAddedHandlers_.emplace_back(std::move(Handler), Owner);
}

void TScreen::RemoveHandlerFormAdded(const void* Owner) {
  // Removes all handlers registered under this owner, not just one.
  std::erase_if(formAddedHandlers_, [Owner](const auto& h) { return h.second == Owner; });
}

void TScreen::AddForm(TCustomForm* Form) {
  forms_.push_back(Form);
}

void TScreen::RemoveForm(TCustomForm* Form) {
  std::erase(forms_, Form);
  // No other form is made active here; picking the next one is done when a form is hidden.
  if (activeForm_ == Form) activeForm_ = nullptr;
}

void TScreen::FormAdded(TCustomForm* Form) {
  // Works on a copy, so a handler may add or remove handlers without upsetting the loop. One
  // removed during the loop is still called this time.
  auto handlers = formAddedHandlers_;
  for (auto& [handler, owner] : handlers) handler(Form);
}

void TScreen::SetActiveForm(TCustomForm* Form) {
  if (activeForm_ == Form) return;
  activeForm_ = Form;
  // The forms are kept in z-order: the active one first.
  if (Form) {
    // Reorders the list, so it must not be called from a loop that is walking it. The form is put
    // in front even if it was not in the list, so only live forms may be passed.
    std::erase(forms_, Form);
    forms_.insert(forms_.begin(), Form);
  }
}

}  // namespace widgets
