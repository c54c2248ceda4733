// Forms (top-level windows, shown normally or modally), the application
// object with its message loop, and the screen.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/controls.h"

namespace widgets {

class TButtonControl;
class TMainMenu;

// Which widget set runs: GTK with a display, or headless (windows exist
// without being drawn).
enum TWidgetSetKind : uint8_t { wskAuto, wskGtk, wskHeadless };

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
enum TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
  poWorkAreaCenter
};
enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = base::EnumSet<TBorderIcon>;
enum TFormStateEnum : uint8_t { fsCreating, fsVisible, fsShowing, fsModal, fsFirstShow };
using TFormState = base::EnumSet<TFormStateEnum>;
enum TShowInTaskbar : uint8_t { stDefault, stAlways, stNever };
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized, wsFullScreen };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& CloseAction)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A top-level window. Its Left and Top are its screen position, Width and
// Height the size of its content (the window manager's frame is outside).
class TCustomForm : public TWinControl {
  VOL_MESSAGE_MAP(TCustomForm, TWinControl)

 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  // Runs OnCreate; the factories (Create, MakeForm, TApplication::CreateForm)
  // call it once the form is fully constructed.
  void AfterConstruction();

  void Show();
  void Hide() { SetVisible(false); }
  // Asks the form to close: OnCloseQuery, then OnClose with the action to take.
  // A modal form only sets ModalResult to mrCancel.
  void Close();
  // Frees the form once the current message has been handled.
  void Release();
  // Shows the form and runs a message loop until ModalResult is set (by a
  // button with a ModalResult, Close or the program); returns it. The form is
  // hidden again, not freed.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult Value) { modalResult_ = Value; }
  bool CloseQuery();

  TPosition Position() const { return position_; }
  void SetPosition(TPosition Value) { position_ = Value; }
  void SetBorderStyle(TBorderStyle Value) override;
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons Value);
  TShowInTaskbar ShowInTaskBar() const { return showInTaskBar_; }
  void SetShowInTaskBar(TShowInTaskbar Value);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState Value);
  // The size of the window as a normal window: its size while it is one,
  // else the size it had when it last was one or that the program gave it
  // while minimised, which restoring gives back.
  int32_t RestoredWidth() const;
  int32_t RestoredHeight() const;
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool Value) { keyPreview_ = Value; }
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t Value) { pixelsPerInch_ = Value > 0 ? Value : 96; }
  // Scales the form designed at FromPPI to ToPPI: the positions and sizes of
  // the form and every control on it, and the fonts; PixelsPerInch becomes
  // ToPPI.
  void AutoAdjustLayout(int32_t FromPPI, int32_t ToPPI);
  // Lays the fonts of the form and its controls out at ToPPI.
  void ScaleFontsPPI(int32_t ToPPI);
  TFormState FormState() const { return formState_; }
  bool Active() const;

  // The control that has (or last had) the focus on this form.
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* Control);
  // The buttons that Enter and Escape press.
  TButtonControl* DefaultControl() const { return defaultControl_; }
  void SetDefaultControl(TButtonControl* Control);
  TButtonControl* CancelControl() const { return cancelControl_; }
  void SetCancelControl(TButtonControl* Control);

  // Moves the form where Position says (screen centre, owner's centre, ...).
  virtual void MoveToDefaultPosition();
  // Moves the window into its monitor's work area as far as it fits.
  void KeepInsideWorkArea();
  // A window larger than its monitor's work area gets a scrolling client
  // area in a window that fits.
  void ScrollInsideWorkArea();
  // The scrolled window around the client area, when it has one.
  GtkWidget* ClientScroller() const { return scroller_; }
  void BringToFront();

  void SetVisible(bool Value) override;
  TPoint ClientOrigin() const override;
  TRect GetClientBoundsInControl() const override;

  // Enter presses the default button, Escape the cancel button; true when
  // the key was used. Called for keys the focused control left alone.
  virtual bool DialogKey(uint16_t Key, TShiftState Shift, TWinControl* From);
  // Runs the menu item or action whose shortcut the key is (the main menu
  // first, then the form's action lists); true when one ran. Called for every
  // key press on the form before the focused control sees it.
  virtual bool IsShortCut(uint16_t Key, TShiftState Shift);
  // Runs the update handlers of the actions of the form's action lists.
  void UpdateActions();

  // The menu bar at the top of the client area (nullptr: none).
  TMainMenu* Menu() const { return menu_; }
  void SetMenu(TMainMenu* Value);
  // The main menu's items changed: the bar is placed again.
  void MenuChanged();

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // The GTK window (nullptr without a display or before the handle exists).
  GtkWidget* WindowWidget() const { return Widget(); }

  // The GTK glue reports what the window manager did.
  void WindowConfigured(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void WindowActivated(bool IsActive);
  // The screen's size or monitors changed, or the window moved to a monitor
  // of another scale: a form that sizes itself to the screen lays itself
  // out again.
  virtual void DisplayChanged() {}
  // The window manager minimised, maximised or restored the window.
  void WindowStateReported(TWindowState Value);

 protected:
  virtual void DoCreate();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& CloseAction);
  virtual void DoDestroy();
  // Ends the modal loop once ModalResult is set: CloseQuery and OnClose may
  // refuse (ModalResult back to mrNone).
  void CloseModal();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  GtkWidget* ClientWidget() const override;
  TColor GetDefaultColor() const override { return clForm; }
  void BoundsChanged(bool Moved, bool Resized) override;
  void UpdateWidgetText() override;
  void LayoutInnerWidgets() override;
  void DestroyHandle() override;

  void WMClose(TLMessage& M);
  void WMActivate(TLMessage& M);

  friend class TWinControl;
  friend class TApplication;

 private:
  void ApplyWindowProperties();
  void ShowWindow(bool Visible);
  void KeepRestoredSizeLater();
  void CancelKeepRestoredSize();
  static int KeepRestoredSize(void* data);

  TModalResult modalResult_ = mrNone;
  TPosition position_ = poDesigned;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TShowInTaskbar showInTaskBar_ = stDefault;
  TWindowState windowState_ = wsNormal;
  int32_t restoredWidth_ = 0;
  int32_t restoredHeight_ = 0;
  unsigned restoredSource_ = 0;  // keeps the reported size once no state change follows it
  bool keyPreview_ = false;
  int32_t pixelsPerInch_ = 96;
  TFormState formState_{fsFirstShow};
  TWinControl* activeControl_ = nullptr;
  TButtonControl* defaultControl_ = nullptr;
  TButtonControl* cancelControl_ = nullptr;
  bool created_ = false;
  bool fromWindow_ = false;  // bounds come from the window manager
  GtkWidget* clientWidget_ = nullptr;
  GtkWidget* scroller_ = nullptr;  // around clientWidget_ when the window is too large
  TMainMenu* menu_ = nullptr;
  GtkWidget* menuBar_ = nullptr;  // placed in clientWidget_, owned by the menu
  int32_t menuHeight_ = 0;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// Creates a form that the caller owns (no owner component).
template <typename T, typename... Args>
std::unique_ptr<T> MakeForm(Args&&... args) {
  auto form = std::make_unique<T>(nullptr, std::forward<Args>(args)...);
  form->AfterConstruction();
  return form;
}

// Creates a form that AOwner owns.
template <typename T, typename... Args>
T* CreateForm(TComponent* AOwner, Args&&... args) {
  T* form = Create<T>(AOwner, std::forward<Args>(args)...);
  form->AfterConstruction();
  return form;
}

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TQueryEndSessionEvent = std::function<void(bool& Cancel)>;
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
using TDataEvent = std::function<void(PtrInt Data)>;

// The program: its forms, the message loop and the calls queued to the GUI thread.
class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Starts the widget set: GTK when a display answers (and Kind allows it),
  // else the headless set, in which windows exist without being drawn and
  // tests drive them with messages. The environment variable
  // VOL_WIDGETS_HEADLESS=1 turns wskAuto into wskHeadless.
  void Initialize(TWidgetSetKind Kind = wskAuto);
  bool UsesGtk() const;

  // Creates a form the application owns; the first becomes the main form.
  template <typename T>
  void CreateForm(T*& Reference) {
    T* form = Create<T>(this);
    Reference = form;
    if (!mainForm_) mainForm_ = form;
    form->AfterConstruction();
  }
  TCustomForm* MainForm() const { return mainForm_; }
  void SetMainForm(TCustomForm* Form) { mainForm_ = Form; }
  bool ShowMainForm = true;
  bool MainFormOnTaskBar = false;
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }
  // The program's manual (a file or a URL) that help for a topic opens;
  // empty when the program has none.
  const std::string& HelpFile() const { return helpFile_; }
  void SetHelpFile(const std::string& Value) { helpFile_ = Value; }

  // Shows the main form and runs the message loop until Terminate. While it
  // runs, SIGTERM and SIGINT end the program as the end of the session does:
  // OnEndSession, then the main form closes and the loop ends.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles everything pending, runs the idle handlers and, when they are
  // done, waits for the next event and handles it.
  void HandleMessage();
  // Handles everything pending without waiting.
  void ProcessMessages();
  // What the loop does when nothing is pending: updates the forms' actions,
  // runs OnIdle and, with Wait (and OnIdle done), waits for the next event.
  void Idle(bool Wait);

  // Any thread. Runs Method(Data) on the GUI thread later; RemoveAsyncCalls
  // with Owner drops the calls that have not run.
  void QueueAsyncCall(TDataEvent Method, PtrInt Data, const void* Owner = nullptr);
  template <typename T>
  void QueueAsyncCall(T* Object, void (T::*Method)(PtrInt), PtrInt Data) {
    QueueAsyncCall([Object, Method](PtrInt d) { (Object->*Method)(d); }, Data, Object);
  }
  void RemoveAsyncCalls(const void* Owner);
  // Frees a component after the current message (what TCustomForm::Release uses).
  void ReleaseComponent(TComponent* AComponent);
  // True on the thread that runs the GUI.
  static bool IsMainThread();

  // Reports an exception that escaped an event handler: OnException when set,
  // else ShowException.
  void HandleException(std::exception_ptr E, TObject* Sender = nullptr);
  void ShowException(const std::exception& E);

  int32_t ModalLevel() const { return modalLevel_; }

  TIdleEvent OnIdle;
  TExceptionEvent OnException;
  // The desktop session is about to end (the user logs out): the session
  // manager asks first (a handler may set Cancel to object), then tells.
  // Heard from a session manager on the session bus, where one runs.
  TQueryEndSessionEvent OnQueryEndSession;
  TNotifyEvent OnEndSession;

  friend class TCustomForm;

 private:
  TCustomForm* mainForm_ = nullptr;
  std::string title_;
  std::string helpFile_;
  bool terminated_ = false;
  int32_t modalLevel_ = 0;
};

using TScreenFormEvent = std::function<void(TCustomForm* Form)>;

// One monitor of the screen, in the screen's coordinates (GDK's logical
// pixels). PixelsPerInch is the resolution text is laid out at (Xft.dpi);
// ScaleFactor is how many device pixels GDK draws per logical one.
struct TMonitor {
  int32_t MonitorNum = 0;
  TRect BoundsRect;
  TRect WorkareaRect;
  int32_t PixelsPerInch = 96;
  int32_t ScaleFactor = 1;
  bool Primary = false;
  int32_t Left() const { return BoundsRect.Left; }
  int32_t Top() const { return BoundsRect.Top; }
  int32_t Width() const { return BoundsRect.Width(); }
  int32_t Height() const { return BoundsRect.Height(); }
};

// The screen: its size and resolution, the forms and which one is active.
class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* AOwner);

  int32_t Width() const;
  int32_t Height() const;
  int32_t PixelsPerInch() const;
  int32_t FormCount() const { return static_cast<int32_t>(forms_.size()); }
  TCustomForm* Forms(int32_t Index) const { return forms_.at(Index); }
  TCustomForm* ActiveForm() const { return activeForm_; }
  TWinControl* ActiveControl() const;
  TCursor Cursor() const { return cursor_; }
  // A cursor shown over every form (crDefault: each control's own).
  void SetCursor(TCursor Value);
  // The monitors (one without a display: the default screen).
  int32_t MonitorCount() const;
  TMonitor Monitors(int32_t Index) const;
  TMonitor PrimaryMonitor() const;
  // The monitor that holds P (the nearest when none does).
  TMonitor MonitorFromPoint(TPoint P) const;
  // The monitor that holds most of the form.
  TMonitor MonitorFromWindow(const TCustomForm* Form) const;
  // The primary monitor's area without panels and docks.
  TRect WorkAreaRect() const { return PrimaryMonitor().WorkareaRect; }
  // Where the mouse pointer is on the screen.
  TPoint CursorPos() const;

  // Called for every form once it is fully constructed.
  void AddHandlerFormAdded(TScreenFormEvent Handler, const void* Owner = nullptr);
  void RemoveHandlerFormAdded(const void* Owner);

  friend class TCustomForm;

 private:
  void AddForm(TCustomForm* Form);
  void RemoveForm(TCustomForm* Form);
  void FormAdded(TCustomForm* Form);
  void SetActiveForm(TCustomForm* Form);

  std::vector<TCustomForm*> forms_;
  TCustomForm* activeForm_ = nullptr;
  TCursor cursor_ = crDefault;
  std::vector<std::pair<TScreenFormEvent, const void*>> formAddedHandlers_;
};

extern TApplication* Application;
extern TScreen* Screen;

}  // namespace widgets
