#include "widgets/controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "widgets/application_hints.h"
#include "widgets/dark_classes.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_intf.h"
#include "widgets/main_queue.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// Live windows by handle. Handles are never reused, so a stale handle finds
// nothing. Other threads ask whether a handle is still a window. The table
// lives to the end of the process, like the windows that may be in it.
struct THandleTable {
  std::mutex Mutex;
  std::unordered_map<HWND, TWinControl*> Map;
  HWND Next = 0x10000;
};
THandleTable& Handles() {
  static THandleTable* t = new THandleTable;
  return *t;
}

// The control that has the keyboard focus (GetFocus).
TWinControl* gFocused = nullptr;

LRESULT DeliverToWindow(HWND wnd, uint32_t msg, WPARAM w, LPARAM l) {
  TWinControl* c = TWinControl::FindControl(wnd);
  return c ? c->Perform(msg, w, l) : 0;
}

struct RegisterDeliverer {
  RegisterDeliverer() { detail::SetMessageDeliverer(&DeliverToWindow); }
} gRegisterDeliverer;

bool IsWinControl(const TControl* c) {
  return dynamic_cast<const TWinControl*>(c) != nullptr;
}

}  // namespace

TWinControl*& ControlAccess::Focused() {
  return gFocused;
}
void ControlAccess::ApplyBounds(TControl* c, int32_t l, int32_t t, int32_t w, int32_t h) {
  c->ApplyBounds(l, t, w, h);
}
void ControlAccess::ClientSizeChanged(TWinControl* c) {
  c->ClientSizeChanged();
}
void ControlAccess::Paint(TCustomControl* c, cairo_t* cr) {
  PaintControlTo(c, cr);
}
TPoint ControlAccess::ContainerOffset(TWinControl* c) {
  return c->data_ ? c->data_->ContainerOffset : TPoint{};
}

// Moves the focus to C (or nowhere), telling the old and the new control.
void ControlAccess::SetFocusedControl(TWinControl* c) {
  TWinControl* old = gFocused;
  if (old == c) return;
  gFocused = c;
  if (old) old->Perform(WM_KILLFOCUS, c ? c->HandleIfAllocated() : 0, 0);
  if (c && gFocused == c) c->Perform(WM_SETFOCUS, old ? old->HandleIfAllocated() : 0, 0);
}

// --- message maps ---

TMessageMethod TMessageMap::Find(uint32_t Msg) const {
  for (const TMessageMap* m = this; m; m = m->parent_) {
    auto it = m->entries_.find(Msg);
    if (it != m->entries_.end()) return it->second;
  }
  return nullptr;
}

// --- shift states ---

TShiftState KeysToShiftState(uint32_t Keys) {
  TShiftState s;
  if (Keys & MK_SHIFT) s.Include(ssShift);
  if (Keys & MK_CONTROL) s.Include(ssCtrl);
  if (Keys & MK_LBUTTON) s.Include(ssLeft);
  if (Keys & MK_RBUTTON) s.Include(ssRight);
  if (Keys & MK_MBUTTON) s.Include(ssMiddle);
  if (Keys & MK_XBUTTON1) s.Include(ssExtra1);
  if (Keys & MK_XBUTTON2) s.Include(ssExtra2);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

TShiftState KeyDataToShiftState(LPARAM KeyData) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (static_cast<uint32_t>(KeyData) & KF_ALTDOWN_BIT) s.Include(ssAlt);
  return s;
}

TShiftState GetKeyShiftState() {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  if (GetKeyState(VK_LBUTTON) < 0) s.Include(ssLeft);
  if (GetKeyState(VK_RBUTTON) < 0) s.Include(ssRight);
  if (GetKeyState(VK_MBUTTON) < 0) s.Include(ssMiddle);
  return s;
}

int32_t TSizeConstraints::ConstrainWidth(int32_t W) const {
  if (maxWidth_ > 0 && W > maxWidth_) W = maxWidth_;
  if (W < minWidth_) W = minWidth_;
  return std::max(W, 0);
}

int32_t TSizeConstraints::ConstrainHeight(int32_t H) const {
  if (maxHeight_ > 0 && H > maxHeight_) H = maxHeight_;
  if (H < minHeight_) H = minHeight_;
  return std::max(H, 0);
}

// --- TControl ---

const TMessageMap& TControl::ClassMessageMap() {
  static const TMessageMap map(
      nullptr, {
                   MessageEntry(WM_LBUTTONDOWN, &TControl::WMLButtonDown),
                   MessageEntry(WM_RBUTTONDOWN, &TControl::WMRButtonDown),
                   MessageEntry(WM_MBUTTONDOWN, &TControl::WMMButtonDown),
                   MessageEntry(WM_LBUTTONUP, &TControl::WMLButtonUp),
                   MessageEntry(WM_RBUTTONUP, &TControl::WMRButtonUp),
                   MessageEntry(WM_MBUTTONUP, &TControl::WMMButtonUp),
                   MessageEntry(WM_LBUTTONDBLCLK, &TControl::WMLButtonDblClk),
                   MessageEntry(WM_RBUTTONDBLCLK, &TControl::WMRButtonDblClk),
                   MessageEntry(WM_MBUTTONDBLCLK, &TControl::WMMButtonDblClk),
                   MessageEntry(WM_MOUSEMOVE, &TControl::WMMouseMove),
                   MessageEntry(WM_MOUSEWHEEL, &TControl::WMMouseWheel),
                   MessageEntry(WM_CONTEXTMENU, &TControl::WMContextMenu),
                   MessageEntry(CM_MOUSEENTER, &TControl::CMMouseEnter),
                   MessageEntry(CM_MOUSELEAVE, &TControl::CMMouseLeave),
                   MessageEntry(CM_PARENTCOLORCHANGED, &TControl::CMParentColorChanged),
                   MessageEntry(CM_PARENTFONTCHANGED, &TControl::CMParentFontChanged),
                   MessageEntry(CM_PARENTSHOWHINTCHANGED, &TControl::CMParentShowHintChanged),
                   MessageEntry(CM_DRAG, &TControl::CMDrag),
               });
  return map;
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  font_.OnChange = [this](TObject*) { FontChanged(); };
  borderSpacing_.OnChange = [this] {
    if (parent_) parent_->ReAlign();
  };
  constraints_.OnChange = [this] { SetBounds(left_, top_, width_, height_); };
}

TControl::~TControl() {
  ApplicationHints().ControlDestroying(this);
  DragManager().ControlDestroying(this);
  Destroying();
  DestroyComponents();
  if (popupMenu_) RemoveFreeNotification(popupMenu_);
  if (parent_) parent_->RemoveControl(this);
  DestroyControlWidget();
}

LRESULT TControl::Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  TLMessage m{Msg, WParam, LParam, 0};
  // A running drag takes the mouse and Escape from whichever control GTK
  // gives them to.
  if (DragManager().PreviewMessage(this, m)) return m.Result;
  if (WindowProc)
    WindowProc(m);
  else
    WndProc(m);
  return m.Result;
}

void TControl::WndProc(TLMessage& Message) {
  Dispatch(Message);
}

void TControl::Dispatch(TLMessage& Message) {
  DispatchFrom(GetMessageMap(), Message);
}

void TControl::DispatchFrom(const TMessageMap& Map, TLMessage& Message) {
  if (TMessageMethod h = Map.Find(Message.Msg))
    (this->*h)(Message);
  else
    DefaultHandler(Message);
}

// What the platform does with a message no class handled.
void TControl::DefaultHandler(TLMessage& Message) {
  switch (Message.Msg) {
    case WM_RBUTTONUP: {
      TPoint p = ClientToScreen({GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)});
      HWND wnd = IsWinControl(this) ? static_cast<TWinControl*>(this)->HandleIfAllocated() : 0;
      Perform(WM_CONTEXTMENU, wnd, MAKELPARAM(p.X, p.Y));
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (Message.WParam == VK_APPS) {
        HWND wnd = IsWinControl(this) ? static_cast<TWinControl*>(this)->HandleIfAllocated() : 0;
        Perform(WM_CONTEXTMENU, wnd, -1);
      }
      break;
    case WM_SYSKEYDOWN:
      if (Message.WParam == VK_F10 && GetKeyState(VK_SHIFT) < 0) {
        HWND wnd = IsWinControl(this) ? static_cast<TWinControl*>(this)->HandleIfAllocated() : 0;
        Perform(WM_CONTEXTMENU, wnd, -1);
      }
      break;
    case WM_CONTEXTMENU:
      if (parent_) Message.Result = parent_->Perform(Message.Msg, Message.WParam, Message.LParam);
      break;
    default:
      break;
  }
}

void TControl::SetParent(TWinControl* NewParent) {
  if (NewParent == parent_) return;
  if (NewParent == this) throw std::invalid_argument("A control cannot have itself as parent");
  if (parent_) parent_->RemoveControl(this);
  if (NewParent) NewParent->InsertControl(this);
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = constraints_.ConstrainWidth(AWidth);
  AHeight = constraints_.ConstrainHeight(AHeight);
  // The anchors work from these bounds from now on, also for layouts that
  // applying them sets off (an auto-sized control tells its parent).
  anchorBase_ = Bounds(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
  if (parent_) {
    TRect pr = parent_->GetClientRect();
    anchorBaseParent_ = {pr.Width(), pr.Height()};
  }
  ApplyBounds(ALeft, ATop, AWidth, AHeight);
  if (parent_ && !parent_->aligning_) parent_->ReAlign();
}

void TControl::SetAlignedBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  ApplyBounds(ALeft, ATop, constraints_.ConstrainWidth(AWidth),
              constraints_.ConstrainHeight(AHeight));
}

void TControl::ApplyBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  bool moved = ALeft != left_ || ATop != top_;
  bool resized = AWidth != width_ || AHeight != height_;
  if (!moved && !resized) return;
  left_ = ALeft;
  top_ = ATop;
  width_ = AWidth;
  height_ = AHeight;
  BoundsChanged(moved, resized);
}

void TControl::RecordAnchorBase() {
  anchorBase_ = BoundsRect();
  if (parent_) {
    TRect pr = parent_->GetClientRect();
    anchorBaseParent_ = {pr.Width(), pr.Height()};
  } else {
    anchorBaseParent_ = {-1, -1};
  }
}

void TControl::BoundsChanged(bool, bool Resized) {
  UpdateWidgetPlacement();
  if (Resized) Resize();
  if (OnChangeBounds) OnChangeBounds(this);
}

TRect TControl::GetClientRect() const {
  return {0, 0, width_, height_};
}

void TControl::SetClientWidth(int32_t V) {
  SetWidth(width_ - ClientWidth() + V);
}
void TControl::SetClientHeight(int32_t V) {
  SetHeight(height_ - ClientHeight() + V);
}

TPoint TControl::ClientOrigin() const {
  if (!parent_) return {left_, top_};
  TPoint p = parent_->ClientOrigin();
  return {p.X + left_, p.Y + top_};
}

TPoint TControl::ClientToScreen(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X + o.X, P.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X - o.X, P.Y - o.Y};
}

TPoint TControl::ClientToParent(TPoint P, TWinControl* AParent) const {
  if (!AParent) AParent = parent_;
  TPoint s = ClientToScreen(P);
  return AParent ? AParent->ScreenToClient(s) : s;
}

void TControl::SetAlign(TAlign Value) {
  if (align_ == Value) return;
  align_ = Value;
  if (parent_) parent_->ReAlign();
}

void TControl::SetAnchors(TAnchors Value) {
  if (anchors_ == Value) return;
  anchors_ = Value;
  RecordAnchorBase();
  if (parent_) parent_->ReAlign();
}

void TControl::AnchorToNeighbour(TAnchorKind Kind, TControl* Sibling, TAnchorSideReference Side) {
  anchorSides_[Kind] = {Sibling, Side};
  anchors_.Include(Kind);
  if (parent_) parent_->ReAlign();
}

void TControl::SetAutoSize(bool Value) {
  if (autoSize_ == Value) return;
  autoSize_ = Value;
  if (Value) AdjustSize();
}

void TControl::GetPreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) {
  PreferredWidth = width_;
  PreferredHeight = height_;
  CalculatePreferredSize(PreferredWidth, PreferredHeight);
  PreferredWidth = constraints_.ConstrainWidth(PreferredWidth);
  PreferredHeight = constraints_.ConstrainHeight(PreferredHeight);
}

void TControl::CalculatePreferredSize(int32_t&, int32_t&) {}

void TControl::AdjustSize() {
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    // A window sizes itself to its children at the end of its layout.
    w->AlignControls();
    if (parent_) parent_->ReAlign();
    return;
  }
  if (autoSize_ && !autoSizing_) {
    autoSizing_ = true;
    int32_t w, h;
    GetPreferredSize(w, h);
    // An aligned control keeps the size its alignment gives it.
    if (align_ == alTop || align_ == alBottom || align_ == alClient) w = width_;
    if (align_ == alLeft || align_ == alRight || align_ == alClient) h = height_;
    ApplyBounds(left_, top_, w, h);
    anchorBase_.Right = anchorBase_.Left + w;
    anchorBase_.Bottom = anchorBase_.Top + h;
    autoSizing_ = false;
  }
  if (parent_) parent_->ReAlign();
}

void TControl::SetVisible(bool Value) {
  if (visible_ == Value) return;
  VisibleChanging();
  visible_ = Value;
  Perform(CM_VISIBLECHANGED, Value ? 1 : 0, 0);
  UpdateWidgetVisibility();
  if (parent_) parent_->ReAlign();
}

bool TControl::IsVisible() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  if (widget_) gtk_widget_set_sensitive(widget_, Value);
  Perform(CM_ENABLEDCHANGED, 0, 0);
  Invalidate();
}

bool TControl::IsEnabled() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->enabled_) return false;
  return true;
}

void TControl::SetParentFont(bool Value) {
  if (parentFont_ == Value) return;
  parentFont_ = Value;
  if (Value && parent_) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::FontChanged() {
  UpdateWidgetStyle();
  Perform(CM_FONTCHANGED, 0, 0);
  Invalidate();
  if (autoSize_) AdjustSize();
}

void TControl::SetColor(TColor Value) {
  parentColor_ = false;
  if (color_ == Value) return;
  color_ = Value;
  UpdateWidgetStyle();
  Perform(CM_COLORCHANGED, 0, 0);
  Invalidate();
}

void TControl::SetParentColor(bool Value) {
  if (parentColor_ == Value) return;
  parentColor_ = Value;
  if (Value && parent_) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

TColor TControl::GetColorResolvingParent() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (c->color_ != clDefault && c->color_ != clNone) return c->color_;
  return GetDefaultColor();
}

TColor TControl::GetDefaultColor() const {
  return clForm;
}

void TControl::SetText(const std::string& Value) {
  if (caption_ == Value) return;
  caption_ = Value;
  TextChanged();
}

void TControl::TextChanged() {
  UpdateWidgetText();
  Perform(CM_TEXTCHANGED, 0, 0);
  if (autoSize_) AdjustSize();
}

void TControl::SetHint(const std::string& Value) {
  hint_ = Value;
  UpdateWidgetStyle();
}

void TControl::SetShowHint(bool Value) {
  parentShowHint_ = false;
  if (showHint_ == Value) return;
  showHint_ = Value;
  UpdateWidgetStyle();
  if (auto* w = dynamic_cast<TWinControl*>(this))
    for (int32_t i = 0; i < w->ControlCount(); ++i)
      w->Controls(i)->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void TControl::SetParentShowHint(bool Value) {
  if (parentShowHint_ == Value) return;
  parentShowHint_ = Value;
  if (Value && parent_) Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor Value) {
  if (cursor_ == Value) return;
  cursor_ = Value;
  tempCursor_ = crDefault;
  if (widget_) detail::ApplyWidgetCursor(widget_, Value);
  Perform(CM_CURSORCHANGED, 0, 0);
}

void TControl::SetTempCursor(TCursor Value) {
  if (tempCursor_ == Value) return;
  tempCursor_ = Value;
  if (widget_) detail::ApplyWidgetCursor(widget_, Value == crDefault ? cursor_ : Value);
}

void TControl::SetPopupMenu(TPopupMenuBase* Value) {
  if (popupMenu_ == Value) return;
  if (popupMenu_) RemoveFreeNotification(popupMenu_);
  popupMenu_ = Value;
  if (popupMenu_) FreeNotification(popupMenu_);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == popupMenu_) popupMenu_ = nullptr;
  for (auto& side : anchorSides_)
    if (side.Control == AComponent) side.Control = nullptr;
}

void TControl::Invalidate() {
  if (widget_) gtk_widget_queue_draw(widget_);
}

void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

void TControl::BringToFront() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  std::erase(list, this);
  list.push_back(this);
  if (widget_ && parent_->ClientWidget()) {
    // Held while it is out of the container, which drops its reference.
    GObjectPtr<GtkWidget> hold(GTK_WIDGET(g_object_ref(widget_)));
    gtk_container_remove(GTK_CONTAINER(parent_->ClientWidget()), widget_);
    UpdateWidgetPlacement();
    UpdateWidgetVisibility();
  }
}

void TControl::SetControlState(TControlStateEnum S, bool On) {
  if (On)
    controlState_.Include(S);
  else
    controlState_.Exclude(S);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

bool TControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

void TControl::DoContextPopup(TPoint MousePos, bool& Handled) {
  if (OnContextPopup) OnContextPopup(this, MousePos, Handled);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

// --- TControl message handlers ---

void TControl::DoMouseDownMsg(TLMessage& M, TMouseButton Button, bool Double) {
  TShiftState shift = KeysToShiftState(LOWORD(M.WParam));
  if (Double) shift.Include(ssDouble);
  if (controlStyle_.Contains(csCaptureMouse) && IsWinControl(this)) {
    HWND wnd = static_cast<TWinControl*>(this)->HandleIfAllocated();
    if (wnd && GetCapture() != wnd) SetCapture(wnd);
  }
  if (Button == mbLeft && controlStyle_.Contains(csClickEvents)) controlState_.Include(csClicked);
  MouseDown(Button, shift, GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
}

void TControl::DoMouseUpMsg(TLMessage& M, TMouseButton Button) {
  uint32_t keys = LOWORD(M.WParam);
  TPoint p{GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)};
  if (IsWinControl(this) && (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) {
    HWND wnd = static_cast<TWinControl*>(this)->HandleIfAllocated();
    if (wnd && GetCapture() == wnd) ReleaseCapture();
  }
  if (Button == mbLeft && controlState_.Contains(csClicked)) {
    controlState_.Exclude(csClicked);
    if (GetClientRect().Contains(p)) Click();
  }
  MouseUp(Button, KeysToShiftState(keys), p.X, p.Y);
}

void TControl::WMLButtonDown(TLMessage& M) {
  if (dragMode_ == dmAutomatic) BeginAutoDrag();
  DoMouseDownMsg(M, mbLeft, false);
}
void TControl::WMRButtonDown(TLMessage& M) {
  DoMouseDownMsg(M, mbRight, false);
}
void TControl::WMMButtonDown(TLMessage& M) {
  DoMouseDownMsg(M, mbMiddle, false);
}

void TControl::WMLButtonUp(TLMessage& M) {
  DoMouseUpMsg(M, mbLeft);
}
void TControl::WMMButtonUp(TLMessage& M) {
  DoMouseUpMsg(M, mbMiddle);
}

void TControl::WMRButtonUp(TLMessage& M) {
  DoMouseUpMsg(M, mbRight);
  InheritedMessage(M);  // the platform's handling: the context menu
}

void TControl::WMLButtonDblClk(TLMessage& M) {
  if (controlStyle_.Contains(csDoubleClicks)) DblClick();
  DoMouseDownMsg(M, mbLeft, true);
}

void TControl::WMRButtonDblClk(TLMessage& M) {
  DoMouseDownMsg(M, mbRight, true);
}
void TControl::WMMButtonDblClk(TLMessage& M) {
  DoMouseDownMsg(M, mbMiddle, true);
}

void TControl::WMMouseMove(TLMessage& M) {
  MouseMove(KeysToShiftState(LOWORD(M.WParam)), GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam));
}

void TControl::WMMouseWheel(TLMessage& M) {
  TShiftState shift = KeysToShiftState(GET_KEYSTATE_WPARAM(M.WParam));
  TPoint p = ScreenToClient({GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)});
  M.Result = DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(M.WParam), p) ? 1 : 0;
}

void TControl::WMContextMenu(TLMessage& M) {
  TPoint screen{GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)};
  bool fromKeyboard = M.LParam == -1 || (screen.X == -1 && screen.Y == -1);
  TPoint client = fromKeyboard ? TPoint{-1, -1} : ScreenToClient(screen);
  bool handled = false;
  DoContextPopup(client, handled);
  if (handled) {
    M.Result = 1;
    return;
  }
  if (popupMenu_) {
    if (fromKeyboard) screen = ClientToScreen({width_ / 2, height_ / 2});
    popupMenu_->PopupComponent = this;
    popupMenu_->PopUp(screen.X, screen.Y);
    M.Result = 1;
    return;
  }
  InheritedMessage(M);
}

void TControl::CMMouseEnter(TLMessage&) {
  MouseEnter();
}
void TControl::CMMouseLeave(TLMessage&) {
  MouseLeave();
}

void TControl::CMParentColorChanged(TLMessage&) {
  if (!parentColor_ || !parent_) return;
  TColor c = parent_->Color();
  if (color_ != c) {
    color_ = c;
    UpdateWidgetStyle();
    Perform(CM_COLORCHANGED, 0, 0);
    Invalidate();
  }
}

void TControl::CMParentFontChanged(TLMessage&) {
  if (!parentFont_ || !parent_) return;
  font_.Assign(parent_->Font());
  parentFont_ = true;
}

void TControl::CMParentShowHintChanged(TLMessage&) {
  if (!parentShowHint_ || !parent_) return;
  showHint_ = parent_->ShowHint();
  UpdateWidgetStyle();
}

// --- GTK widget of a control ---

void TControl::CreateControlWidget() {
  if (widget_ || !detail::UsingGtk()) return;
  GtkWidget* w = CreateWidget();
  if (!w) return;
  g_object_ref_sink(w);
  widget_ = w;
  ApplyDarkClass(*this, w);
  InitializeWidget();
}

void TControl::InitializeWidget() {
  gtk_widget_set_sensitive(widget_, enabled_);
  UpdateWidgetText();
  UpdateWidgetStyle();
  if (cursor_ != crDefault) detail::ApplyWidgetCursor(widget_, cursor_);
  UpdateWidgetPlacement();
  UpdateWidgetVisibility();
}

void TControl::ConnectSignal(void* Instance, const char* Signal, void (*Callback)(), void* Data) {
  gulong id = g_signal_connect_data(Instance, Signal, Callback, Data ? Data : this, nullptr,
                                    static_cast<GConnectFlags>(0));
  signals_.emplace_back(Instance, id);
}

void TControl::DestroyControlWidget() {
  // Handlers that reach this control must not outlive it; the widgets are all
  // still alive here (the outer widget holds the inner ones).
  for (auto& [instance, id] : signals_)
    if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
  signals_.clear();
  if (!widget_) return;
  GObjectPtr<GtkWidget> w(widget_);  // the reference CreateControlWidget took
  widget_ = nullptr;
  gtk_widget_destroy(w.get());
}

void TControl::UpdateWidgetStyle() {
  if (!widget_) return;
  TColor text = font_.Color();
  detail::ApplyWidgetStyle(widget_, font_, text, color_);
  UpdateWidgetTooltip(widget_);
}

namespace {

// Whether GTK may show Control's hint now: not while the program's own hint
// window shows one (one hint at a time), nor while a modal window other than
// Control's own is open (a dialog opened from a tool button must not keep
// the button's hint over it).
bool ToolkitHintAllowed(const TControl& control) {
  if (!control.ShowHint() || control.Hint().empty()) return false;
  if (ApplicationHints().HintControl() != nullptr) return false;
  if (!Screen) return true;
  const TCustomForm* own = GetParentForm(&control);
  for (int32_t i = 0; i < Screen->FormCount(); ++i) {
    const TCustomForm* form = Screen->Forms(i);
    if (form != own && form->Visible() && form->FormState().Contains(fsModal)) return false;
  }
  return true;
}

gboolean OnQueryTooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) {
  bool show = false;
  detail::GuardedCallback([&] {
    const auto* control = static_cast<const TControl*>(data);
    show = ToolkitHintAllowed(*control);
    if (show) gtk_tooltip_set_text(tooltip, control->Hint().c_str());
  });
  return show ? TRUE : FALSE;
}

}  // namespace

void TControl::UpdateWidgetTooltip(GtkWidget* w) {
  // Controls that paint themselves show their hints in the program's own
  // hint window (the application's hint machinery): GTK shows none there.
  const bool tip = showHint_ && !hint_.empty() && !dynamic_cast<TCustomControl*>(this);
  gtk_widget_set_has_tooltip(w, tip);
  if (!tip || g_object_get_data(G_OBJECT(w), "vol-query-tooltip")) return;
  g_object_set_data(G_OBJECT(w), "vol-query-tooltip", GINT_TO_POINTER(1));
  ConnectSignal(w, "query-tooltip", G_CALLBACK(OnQueryTooltip));
}

void TControl::UpdateWidgetPlacement() {
  if (!widget_ || !parent_) return;
  GtkWidget* container = parent_->ClientWidget();
  if (!container || gtk_widget_is_toplevel(widget_)) return;
  TPoint off = parent_->data_ ? parent_->data_->ContainerOffset : TPoint{};
  detail::ContainerPlace(container, widget_, Bounds(left_ + off.X, top_ + off.Y, width_, height_));
}

void TControl::UpdateWidgetVisibility() {
  if (!widget_ || gtk_widget_is_toplevel(widget_)) return;
  gtk_widget_set_visible(widget_, visible_);
}

// --- TWinControl ---

const TMessageMap& TWinControl::ClassMessageMap() {
  static const TMessageMap map(
      &TControl::ClassMessageMap(),
      {
          MessageEntry(WM_SIZE, &TWinControl::WMSize),
          MessageEntry(WM_MOVE, &TWinControl::WMMove),
          MessageEntry(WM_KEYDOWN, &TWinControl::WMKeyDown),
          MessageEntry(WM_SYSKEYDOWN, &TWinControl::WMKeyDown),
          MessageEntry(WM_KEYUP, &TWinControl::WMKeyUp),
          MessageEntry(WM_SYSKEYUP, &TWinControl::WMKeyUp),
          MessageEntry(WM_CHAR, &TWinControl::WMChar),
          MessageEntry(WM_SETFOCUS, &TWinControl::WMSetFocus),
          MessageEntry(WM_KILLFOCUS, &TWinControl::WMKillFocus),
          MessageEntry(WM_ERASEBKGND, &TWinControl::WMEraseBkgnd),
          MessageEntry(WM_GETDLGCODE, &TWinControl::WMGetDlgCode),
          MessageEntry(CM_SHOWINGCHANGED, &TWinControl::CMShowingChanged),
          MessageEntry(CM_PARENTCOLORCHANGED, &TWinControl::CMParentColorChanged),
      });
  return map;
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  Destroying();
  // Owned children go first, while this window is still whole.
  DestroyComponents();
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
  if (gFocused == this) gFocused = nullptr;
  DestroyHandle();
}

HWND TWinControl::Handle() {
  HandleNeeded();
  return handle_;
}

void TWinControl::HandleNeeded() {
  if (handle_) return;
  if (parent_) parent_->HandleNeeded();
  if (!handle_) CreateHandle();
}

TWinControl* TWinControl::FindControl(HWND Wnd) {
  THandleTable& t = Handles();
  std::lock_guard lock(t.Mutex);
  auto it = t.Map.find(Wnd);
  return it == t.Map.end() ? nullptr : it->second;
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  detail::EnsureWidgetSet();
  {
    THandleTable& t = Handles();
    std::lock_guard lock(t.Mutex);
    handle_ = t.Next++;
    t.Map[handle_] = this;
  }
  data_ = std::make_unique<TWinControlHandle>();
  data_->Control = this;
  data_->Wnd = handle_;
  CreateControlWidget();
  InitializeWnd();
  CreateChildHandles();
  lastClientSize_ = {-1, -1};
  ClientSizeChanged();
  UpdateShowing();
}

void TWinControl::CreateChildHandles() {
  for (TControl* c : controls_) {
    if (auto* w = dynamic_cast<TWinControl*>(c))
      w->CreateHandle();
    else
      c->CreateControlWidget();
  }
}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  controlState_.Include(csDestroyingHandle);
  for (TControl* c : controls_) {
    if (auto* w = dynamic_cast<TWinControl*>(c))
      w->DestroyHandle();
    else
      c->DestroyControlWidget();
  }
  for (auto& [id, source] : data_->Timers) g_source_remove(source);
  data_->Timers.clear();
  if (GetCapture() == handle_) ReleaseCapture();
  // Out of the table first: a sender on another thread that still finds the
  // window has queued its message before the queues are cleared below.
  {
    THandleTable& t = Handles();
    std::lock_guard lock(t.Mutex);
    t.Map.erase(handle_);
  }
  detail::WindowDestroyed(handle_);
  if (data_->IM)
    g_signal_handlers_disconnect_matched(data_->IM.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                         nullptr, this);
  // The widgets go first: unrealizing still talks to the input method.
  DestroyControlWidget();
  data_.reset();  // releases the scroll bars, the input method and the radio-group leader
  handle_ = 0;
  showing_ = false;
  controlState_.Exclude(csDestroyingHandle);
}

void TWinControl::InitializeWidget() {
  data_->Outer = Widget();
  data_->Container = ClientWidget();
  TControl::InitializeWidget();
}

GtkWidget* TWinControl::ClientWidget() const {
  if (!data_ || !controlStyle_.Contains(csAcceptsControls)) return nullptr;
  return data_->Container ? data_->Container : data_->Outer;
}

GtkWidget* TWinControl::FocusWidget() const {
  return data_ ? data_->Outer : nullptr;
}

void TWinControl::InsertControl(TControl* AControl) {
  if (!AControl || AControl->parent_ == this) return;
  if (auto* w = dynamic_cast<TWinControl*>(AControl); w && w->ContainsControl(this))
    throw std::invalid_argument("A control cannot be placed inside its own child");
  controls_.push_back(AControl);
  AControl->parent_ = this;
  if (AControl->parentFont_) {
    AControl->font_.Assign(Font());
    AControl->parentFont_ = true;
  }
  if (AControl->parentColor_) AControl->color_ = Color();
  if (AControl->parentShowHint_) AControl->showHint_ = ShowHint();
  AControl->RecordAnchorBase();
  if (handle_) {
    if (auto* w = dynamic_cast<TWinControl*>(AControl))
      w->CreateHandle();
    else
      AControl->CreateControlWidget();
  }
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(AControl), 1);
  if (AControl->autoSize_)
    AControl->AdjustSize();
  else
    ReAlign();
}

void TWinControl::RemoveControl(TControl* AControl) {
  if (!AControl || AControl->parent_ != this) return;
  if (auto* w = dynamic_cast<TWinControl*>(AControl)) {
    if (gFocused && w->ContainsControl(gFocused)) gFocused = nullptr;
    w->DestroyHandle();
  } else {
    AControl->DestroyControlWidget();
  }
  std::erase(controls_, AControl);
  AControl->parent_ = nullptr;
  for (TControl* c : controls_)
    for (auto& side : c->anchorSides_)
      if (side.Control == AControl) side.Control = nullptr;
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(AControl), 0);
  if (!ComponentState().Contains(csDestroying)) ReAlign();
}

bool TWinControl::ContainsControl(const TControl* Control) const {
  for (const TControl* c = Control; c; c = c->parent_)
    if (c == this) return true;
  return false;
}

TRect TWinControl::GetClientBoundsInControl() const {
  int32_t b = (borderStyle_ == bsNone) ? 0 : 1;
  TRect r{b, b, Width() - b, Height() - b};
  if (data_) {
    if (data_->Bars[SB_VERT].Visible) r.Right -= detail::ScrollBarSize();
    if (data_->Bars[SB_HORZ].Visible) r.Bottom -= detail::ScrollBarSize();
  }
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  return r;
}

TRect TWinControl::GetClientRect() const {
  TRect r = GetClientBoundsInControl();
  return {0, 0, r.Width(), r.Height()};
}

TPoint TWinControl::ClientOrigin() const {
  TRect r = GetClientBoundsInControl();
  if (!Parent()) return {Left() + r.Left, Top() + r.Top};
  TPoint p = Parent()->ClientOrigin();
  return {p.X + Left() + r.Left, p.Y + Top() + r.Top};
}

void TWinControl::SetBorderWidth(int32_t Value) {
  if (borderWidth_ == Value) return;
  borderWidth_ = std::max(Value, 0);
  ReAlign();
  if (AutoSize()) AdjustSize();
}

void TWinControl::SetBorderStyle(TBorderStyle Value) {
  if (borderStyle_ == Value) return;
  borderStyle_ = Value;
  Perform(CM_BORDERCHANGED, 0, 0);
  ClientSizeChanged();
  Invalidate();
}

void TWinControl::BoundsChanged(bool Moved, bool Resized) {
  UpdateWidgetPlacement();
  if (Resized) ClientSizeChanged();
  if (Moved && handle_) Perform(WM_MOVE, 0, MAKELPARAM(Left(), Top()));
  if (OnChangeBounds) OnChangeBounds(this);
}

// The client area may have changed (size, border, scroll bars): the inner
// widgets move, the children are laid out again and the window hears WM_SIZE.
void TWinControl::ClientSizeChanged() {
  if (data_) {
    TRect cb = GetClientBoundsInControl();
    data_->ContainerOffset =
        (data_->Container && data_->Container != data_->Outer) ? TPoint{} : TPoint{cb.Left, cb.Top};
    LayoutInnerWidgets();
  }
  TRect cr = GetClientRect();
  TSize cs{cr.Width(), cr.Height()};
  if (cs == lastClientSize_) return;
  lastClientSize_ = cs;
  for (TControl* c : controls_) c->UpdateWidgetPlacement();
  AlignControls();
  if (handle_)
    Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  else
    Resize();
}

void TWinControl::LayoutInnerWidgets() {}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : controls_) c->Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TWinControl::SetColor(TColor Value) {
  TControl::SetColor(Value);
  if (data_) LayoutInnerWidgets();
  for (TControl* c : controls_) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TWinControl::CMParentColorChanged(TLMessage& M) {
  TControl::CMParentColorChanged(M);
  if (data_) LayoutInnerWidgets();
  if (Color() == clDefault || Color() == clNone || ParentColor())
    for (TControl* c : controls_) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TWinControl::SetCursor(TCursor Value) {
  TControl::SetCursor(Value);
  if (data_ && data_->Outer && data_->Outer != Widget())
    detail::ApplyWidgetCursor(data_->Outer, Value);
}

void TWinControl::SetVisible(bool Value) {
  if (Visible() == Value) return;
  if (!Value && gFocused && ContainsControl(gFocused)) ControlAccess::SetFocusedControl(nullptr);
  TControl::SetVisible(Value);
  UpdateShowing();
}

void TWinControl::SetEnabled(bool Value) {
  if (Enabled() == Value) return;
  if (!Value && gFocused && ContainsControl(gFocused)) ControlAccess::SetFocusedControl(nullptr);
  TControl::SetEnabled(Value);
  if (handle_) Perform(WM_ENABLE, Value ? 1 : 0, 0);
}

void TWinControl::UpdateShowing() {
  bool showing = handle_ != 0 && IsVisible();
  if (showing != showing_) {
    showing_ = showing;
    Perform(CM_SHOWINGCHANGED, 0, 0);
  }
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateShowing();
}

void TWinControl::SetTabStop(bool Value) {
  if (tabStop_ == Value) return;
  tabStop_ = Value;
  Perform(CM_TABSTOPCHANGED, 0, 0);
}

bool TWinControl::CanFocus() const {
  TCustomForm* form = GetParentForm(this);
  if (form && !form->Visible()) return false;
  return IsVisible() && IsEnabled();
}

bool TWinControl::Focused() const {
  return gFocused == this && handle_ != 0;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  HandleNeeded();
  if (TCustomForm* form = GetParentForm(this); form && form != this) form->SetActiveControl(this);
  ControlAccess::SetFocusedControl(this);
  if (GtkWidget* target = FocusWidget();
      target && gtk_widget_get_can_focus(target) && !gtk_widget_is_toplevel(target))
    gtk_widget_grab_focus(target);
}

bool TWinControl::ScrollBarVisible(int32_t Bar) const {
  return data_ && (Bar == SB_HORZ || Bar == SB_VERT) && data_->Bars[Bar].Visible;
}

bool TWinControl::ScrollBarEnabled(int32_t Bar) const {
  return data_ && (Bar == SB_HORZ || Bar == SB_VERT) && data_->Bars[Bar].Enabled;
}

void TWinControl::Invalidate() {
  if (!handle_) return;
  InvalidateRect(handle_, nullptr, true);
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::WndProc(TLMessage& Message) {
  switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      TCustomForm* form = GetParentForm(this);
      if (form && form != this && form->KeyPreview()) {
        uint16_t key = LOWORD(Message.WParam);
        form->KeyDown(key, KeyDataToShiftState(Message.LParam));
        if (key == 0) {
          Message.Result = 1;
          return;
        }
        Message.WParam = key;
      }
      // Shortcuts of menus and actions come before the control's own use of the key.
      if (form && form->IsShortCut(LOWORD(Message.WParam), KeyDataToShiftState(Message.LParam))) {
        Message.Result = 1;
        return;
      }
      TControl::WndProc(Message);
      if (Message.Result == 0 && form && Message.Msg == WM_KEYDOWN &&
          form->DialogKey(LOWORD(Message.WParam), KeyDataToShiftState(Message.LParam), this))
        Message.Result = 1;
      return;
    }
    case WM_CHAR: {
      TCustomForm* form = GetParentForm(this);
      if (form && form != this && form->KeyPreview() && Message.WParam < 128) {
        char c = static_cast<char>(Message.WParam);
        form->KeyPress(c);
        if (c == 0) {
          Message.Result = 1;
          return;
        }
        Message.WParam = static_cast<unsigned char>(c);
      }
      break;
    }
    default:
      break;
  }
  TControl::WndProc(Message);
}

bool TWinControl::IntfUTF8KeyPress(std::string& UTF8Key) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview()) {
    form->UTF8KeyPress(UTF8Key);
    if (UTF8Key.empty()) return false;
  }
  UTF8KeyPress(UTF8Key);
  return !UTF8Key.empty();
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::UTF8KeyPress(std::string& UTF8Key) {
  if (OnUTF8KeyPress) OnUTF8KeyPress(this, UTF8Key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  EditingDone();
  if (OnExit) OnExit(this);
}

void TWinControl::WMSize(TLMessage&) {
  Resize();
}
void TWinControl::WMMove(TLMessage&) {}

void TWinControl::WMKeyDown(TLMessage& M) {
  uint16_t key = LOWORD(M.WParam);
  KeyDown(key, KeyDataToShiftState(M.LParam));
  M.WParam = key;
  if (key == 0)
    M.Result = 1;
  else
    InheritedMessage(M);
}

void TWinControl::WMKeyUp(TLMessage& M) {
  uint16_t key = LOWORD(M.WParam);
  KeyUp(key, KeyDataToShiftState(M.LParam));
  M.WParam = key;
  if (key == 0)
    M.Result = 1;
  else
    InheritedMessage(M);
}

void TWinControl::WMChar(TLMessage& M) {
  if (M.WParam >= 128) return;
  char c = static_cast<char>(M.WParam);
  KeyPress(c);
  M.WParam = static_cast<unsigned char>(c);
  if (c == 0) M.Result = 1;
}

void TWinControl::WMSetFocus(TLMessage&) {
  if (gFocused != this) gFocused = this;
  if (TCustomForm* form = GetParentForm(this); form && form != this) form->SetActiveControl(this);
  DoEnter();
}

void TWinControl::WMKillFocus(TLMessage&) {
  if (gFocused == this) gFocused = nullptr;
  DoExit();
}

void TWinControl::WMEraseBkgnd(TLMessage& M) {
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (dc && !ControlStyle().Contains(csOpaque)) {
    TRect r = GetClientRect();
    cairo_save(dc);
    SetSourceColor(dc, GetColorResolvingParent());
    cairo_rectangle(dc, r.Left, r.Top, r.Width(), r.Height());
    cairo_fill(dc);
    cairo_restore(dc);
  }
  M.Result = 1;
}

void TWinControl::WMGetDlgCode(TLMessage& M) {
  M.Result = 0;
}

void TWinControl::CMShowingChanged(TLMessage&) {}

// --- TCustomControl ---

const TMessageMap& TCustomControl::ClassMessageMap() {
  static const TMessageMap map(&TWinControl::ClassMessageMap(),
                               {
                                   MessageEntry(WM_PAINT, &TCustomControl::WMPaint),
                               });
  return map;
}

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
TCustomControl::~TCustomControl() = default;

void TCustomControl::Paint() {
  if (OnPaint) OnPaint(this);
}

void TCustomControl::PaintWindow(HDC DC) {
  canvas_.SetHandle(DC);
  canvas_.Font().Assign(Font());
  canvas_.Brush.Color = GetColorResolvingParent();
  canvas_.Brush.Style = bsSolid;
  try {
    Paint();
  } catch (...) {
    canvas_.SetHandle(nullptr);
    throw;
  }
  canvas_.SetHandle(nullptr);
}

void TCustomControl::WMPaint(TLMessage& M) {
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (dc) PaintWindow(dc);
}

// --- helpers ---

TCustomForm* GetParentForm(const TControl* Control) {
  return dynamic_cast<TCustomForm*>(GetTopParent(Control));
}

TWinControl* GetTopParent(const TControl* Control) {
  if (!Control) return nullptr;
  const TControl* c = Control;
  while (c->Parent()) c = c->Parent();
  return dynamic_cast<TWinControl*>(const_cast<TControl*>(c));
}

void PaintControlTo(TWinControl* Control, cairo_t* CR) {
  if (!Control || !CR) return;
  TRect client = Control->GetClientRect();
  double x1, y1, x2, y2;
  cairo_clip_extents(CR, &x1, &y1, &x2, &y2);
  TRect clip{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 + 0.999),
             static_cast<int32_t>(y2 + 0.999)};
  IntersectRect(clip, clip, client);
  if (TWinControlHandle* d = Control->HandleData()) d->Invalid = false;
  if (clip.IsEmpty()) return;
  cairo_save(CR);
  Control->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(CR), 0);
  cairo_restore(CR);
  TPaintStruct ps{CR, false, clip};
  cairo_save(CR);
  try {
    Control->Perform(WM_PAINT, reinterpret_cast<WPARAM>(CR), reinterpret_cast<LPARAM>(&ps));
  } catch (...) {
    cairo_restore(CR);
    throw;
  }
  cairo_restore(CR);
}

}  // namespace widgets
