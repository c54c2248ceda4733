// Controls: the base of everything placed on a form (TControl), controls with
// a window of their own (TWinControl), and controls that paint themselves
// (TCustomControl).
//
// Messages. Every control has a message map: a table from message number to
// handler, one per class, chained to the parent class's table. Perform hands
// a message to the control's window procedure (WndProc, overridable), which
// dispatches it to the most derived handler for that number, or to
// DefaultHandler when no class has one. A handler passes the message on to the
// handlers of the classes above its own with InheritedMessage. A class that
// handles messages declares VOL_MESSAGE_MAP(Class, Parent) in its body and
// defines its table:
//
//   const TMessageMap& TMyTree::ClassMessageMap() {
//     static const TMessageMap map(&TCustomControl::ClassMessageMap(), {
//         MessageEntry(WM_PAINT, &TMyTree::WMPaint),
//         MessageEntry(WM_TIMER, &TMyTree::WMTimer),
//     });
//     return map;
//   }
//
// GTK events reach self-painting controls as Win32-numbered messages with
// Win32 parameter packing; tests send the same messages with Perform.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/enum_set.h"
#include "base/exception.h"
#include "widgets/classes.h"
#include "widgets/drag_manager.h"
#include "widgets/graphics.h"
#include "widgets/lcl_type.h"
#include "widgets/lmessages.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TControl;
class TWinControl;
class TCustomForm;

// A call that the object's state does not allow (focusing a hidden control,
// showing a visible form modally, ...).
class EInvalidOperation : public base::Exception {
 public:
  using base::Exception::Exception;
};

// What a control needs of a pop-up menu (the menu unit's TPopupMenu derives
// from it): the control that opened it and a way to show it.
class TPopupMenuBase : public TComponent {
 public:
  using TComponent::TComponent;
  // Shows the menu with its top-left corner at a screen point.
  virtual void PopUp(int32_t X, int32_t Y) = 0;

  TComponent* PopupComponent = nullptr;
};

// --- message maps ---

using TMessageMethod = void (TObject::*)(TLMessage&);

class TMessageMap {
 public:
  TMessageMap(const TMessageMap* Parent,
              std::initializer_list<std::pair<uint32_t, TMessageMethod>> Entries)
      : parent_(Parent), entries_(Entries.begin(), Entries.end()) {}
  const TMessageMap* Parent() const { return parent_; }
  // The handler of Msg in this table or the nearest table above it.
  TMessageMethod Find(uint32_t Msg) const;

 private:
  const TMessageMap* parent_;
  std::unordered_map<uint32_t, TMessageMethod> entries_;
};

template <typename T>
std::pair<uint32_t, TMessageMethod> MessageEntry(uint32_t Msg, void (T::*Handler)(TLMessage&)) {
  return {Msg, static_cast<TMessageMethod>(Handler)};
}

// Declares a class's message table. Inside the class's handlers,
// InheritedMessage(Message) runs the handler of the classes above (or
// DefaultHandler).
#define VOL_MESSAGE_MAP(Class, ParentClass)                      \
 public:                                                         \
  static const ::widgets::TMessageMap& ClassMessageMap();        \
  const ::widgets::TMessageMap& GetMessageMap() const override { \
    return ClassMessageMap();                                    \
  }                                                              \
                                                                 \
 protected:                                                      \
  void InheritedMessage(::widgets::TLMessage& Message) {         \
    DispatchFrom(ParentClass::ClassMessageMap(), Message);       \
  }                                                              \
                                                                 \
 private:

// --- layout types ---

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind : uint8_t { akTop, akLeft, akRight, akBottom };
using TAnchors = base::EnumSet<TAnchorKind>;
// Which side of the other control a side is anchored to (asrLeft = asrTop,
// asrRight = asrBottom).
enum TAnchorSideReference : uint8_t { asrTop, asrBottom, asrCenter };
constexpr TAnchorSideReference asrLeft = asrTop;
constexpr TAnchorSideReference asrRight = asrBottom;

enum TFormBorderStyle : uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
using TBorderStyle = TFormBorderStyle;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

enum TControlStyleEnum : uint8_t {
  csAcceptsControls,
  csCaptureMouse,
  csDesignInteractive,
  csClickEvents,
  csFramed,
  csSetCaption,
  csOpaque,
  csDoubleClicks,
  csTripleClicks,
  csQuadClicks,
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,
  csNoStdEvents,
  csDisplayDragImage,
  csReflector,
  csActionClient,
  csMenuEvents,
  csNoFocus,
  csNeedsBorderPaint,
  csParentBackground,
  csDesignFixedBounds,
  csHasDefaultAction,
  csHasCancelAction,
  csNoDesignSelectable,
  csOwnedChildrenNotSelectable,
  csAutoSize0x0,
  csAutoSizeKeepChildLeft,
  csAutoSizeKeepChildTop,
  csRequiresKeyboardInput
};
using TControlStyle = base::EnumSet<TControlStyleEnum>;

enum TControlStateEnum : uint8_t {
  csLButtonDown,
  csClicked,
  csPalette,
  csReadingState,
  csFocusing,
  csCreating,
  csPaintCopy,
  csCustomPaint,
  csDestroyingHandle,
  csDocking,
  csVisibleSetInLoading
};
using TControlState = base::EnumSet<TControlStateEnum>;

// Space kept around a control by the layout: Around is added to each side.
class TControlBorderSpacing {
 public:
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Right() const { return right_; }
  int32_t Bottom() const { return bottom_; }
  int32_t Around() const { return around_; }
  void SetLeft(int32_t V) { Set(left_, V); }
  void SetTop(int32_t V) { Set(top_, V); }
  void SetRight(int32_t V) { Set(right_, V); }
  void SetBottom(int32_t V) { Set(bottom_, V); }
  void SetAround(int32_t V) { Set(around_, V); }
  // The whole space on each side.
  int32_t SpaceLeft() const { return left_ + around_; }
  int32_t SpaceTop() const { return top_ + around_; }
  int32_t SpaceRight() const { return right_ + around_; }
  int32_t SpaceBottom() const { return bottom_ + around_; }

  std::function<void()> OnChange;

 private:
  void Set(int32_t& f, int32_t v) {
    if (f == v) return;
    f = v;
    if (OnChange) OnChange();
  }
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0, around_ = 0;
};

// Limits of a control's size; 0 means no limit.
class TSizeConstraints {
 public:
  int32_t MinWidth() const { return minWidth_; }
  int32_t MinHeight() const { return minHeight_; }
  int32_t MaxWidth() const { return maxWidth_; }
  int32_t MaxHeight() const { return maxHeight_; }
  void SetMinWidth(int32_t V) { Set(minWidth_, V); }
  void SetMinHeight(int32_t V) { Set(minHeight_, V); }
  void SetMaxWidth(int32_t V) { Set(maxWidth_, V); }
  void SetMaxHeight(int32_t V) { Set(maxHeight_, V); }
  int32_t ConstrainWidth(int32_t W) const;
  int32_t ConstrainHeight(int32_t H) const;

  std::function<void()> OnChange;

 private:
  void Set(int32_t& f, int32_t v) {
    if (f == v) return;
    f = v;
    if (OnChange) OnChange();
  }
  int32_t minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
};

// One side of a control anchored to a side of another control (a sibling or
// the parent) instead of keeping its distance to the parent's edge.
struct TAnchorSide {
  TControl* Control = nullptr;
  TAnchorSideReference Side = asrTop;
};

// --- events ---

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                       int32_t X, int32_t Y)>;
using TMouseMoveEvent =
    std::function<void(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t WheelDelta,
                                            TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TUTF8KeyPressEvent = std::function<void(TObject* Sender, std::string& UTF8Key)>;
using TContextPopupEvent = std::function<void(TObject* Sender, TPoint MousePos, bool& Handled)>;
using TStartDragEvent = std::function<void(TObject* Sender, TDragObject*& DragObject)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent =
    std::function<void(TObject* Sender, TObject* Source, int32_t X, int32_t Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int32_t X, int32_t Y)>;

// Mouse-message key flags and key-message data to a shift state.
TShiftState KeysToShiftState(uint32_t Keys);
TShiftState KeyDataToShiftState(LPARAM KeyData);
// The shift state of the keyboard and mouse buttons now (GetKeyState).
TShiftState GetKeyShiftState();

// --- TControl ---

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // Messages.
  static const TMessageMap& ClassMessageMap();
  virtual const TMessageMap& GetMessageMap() const { return ClassMessageMap(); }
  // Hands a message to the window procedure (WindowProc when set, else
  // WndProc) and returns its Result.
  LRESULT Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam);
  virtual void WndProc(TLMessage& Message);
  // Runs the most derived handler of the message, or DefaultHandler.
  void Dispatch(TLMessage& Message);
  virtual void DefaultHandler(TLMessage& Message);
  // Replaces the window procedure (subclassing); empty restores WndProc.
  std::function<void(TLMessage&)> WindowProc;

  // Parent and geometry. Positions are relative to the parent's client area.
  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* NewParent);
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t V) { SetBounds(V, top_, width_, height_); }
  void SetTop(int32_t V) { SetBounds(left_, V, width_, height_); }
  void SetWidth(int32_t V) { SetBounds(left_, top_, V, height_); }
  void SetHeight(int32_t V) { SetBounds(left_, top_, width_, V); }
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }
  // Sets the bounds as the program wants them (the anchors then work from these).
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  // The client area: (0, 0, ClientWidth, ClientHeight).
  virtual TRect GetClientRect() const;
  TRect ClientRect() const { return GetClientRect(); }
  int32_t ClientWidth() const { return GetClientRect().Width(); }
  int32_t ClientHeight() const { return GetClientRect().Height(); }
  void SetClientWidth(int32_t V);
  void SetClientHeight(int32_t V);
  // Where the client area's origin is on the screen.
  virtual TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;
  TPoint ClientToParent(TPoint P, TWinControl* AParent = nullptr) const;

  TAlign Align() const { return align_; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Value);
  TAnchorSide& AnchorSide(TAnchorKind Kind) { return anchorSides_[Kind]; }
  // Anchors Kind to Side of Sibling (a control with the same parent, or the
  // parent) and includes Kind in Anchors.
  void AnchorToNeighbour(TAnchorKind Kind, TControl* Sibling, TAnchorSideReference Side);
  TControlBorderSpacing& BorderSpacing() { return borderSpacing_; }
  TSizeConstraints& Constraints() { return constraints_; }
  const TSizeConstraints& Constraints() const { return constraints_; }
  bool AutoSize() const { return autoSize_; }
  virtual void SetAutoSize(bool Value);
  // The size the control would like (text, children); the current size when
  // it has no opinion.
  void GetPreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight);
  // Recomputes the automatic size (when AutoSize) and the parent's layout.
  void AdjustSize();

  // Visibility and state.
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent visible (and the form shown).
  bool IsVisible() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool Value);
  bool IsEnabled() const;

  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool Value);
  TColor Color() const { return color_; }
  virtual void SetColor(TColor Value);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool Value);
  // The colour this control shows: its own, or for clDefault/clNone the first
  // parent's that is not, or GetDefaultColor.
  TColor GetColorResolvingParent() const;
  virtual TColor GetDefaultColor() const;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value) { SetText(Value); }
  const std::string& Text() const { return caption_; }
  void SetText(const std::string& Value);

  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& Value);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool Value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool Value);

  TCursor Cursor() const { return cursor_; }
  virtual void SetCursor(TCursor Value);
  // Shows Value over the control until the next call, without changing
  // Cursor (crDefault shows Cursor again): what a control that picks its
  // cursor by the point under the mouse sets on every move.
  void SetTempCursor(TCursor Value);
  TCursor TempCursor() const { return tempCursor_; }

  // The control's topic in the program's help (0: none, its parents' apply).
  int32_t HelpContext() const { return helpContext_; }
  void SetHelpContext(int32_t Value) { helpContext_ = Value; }

  TPopupMenuBase* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenuBase* Value);

  // Drag and drop (drag_manager.h). DragMode automatic begins a drag on a
  // left press; DragKind dock makes the drag a dock operation; DragCursor
  // shows over a target that accepts the drop.
  TDragMode DragMode() const { return dragMode_; }
  void SetDragMode(TDragMode Value) { dragMode_ = Value; }
  TDragKind DragKind() const { return dragKind_; }
  void SetDragKind(TDragKind Value) { dragKind_ = Value; }
  TCursor DragCursor() const { return dragCursor_; }
  void SetDragCursor(TCursor Value) { dragCursor_ = Value; }
  // Begins a drag of this control: at once, or once the mouse has moved more
  // than Threshold pixels (negative: the platform's drag threshold).
  void BeginDrag(bool Immediate, int32_t Threshold = -1);
  // Ends this control's drag: dropped where the pointer is, or cancelled.
  void EndDrag(bool Drop);
  // A drag of this control is pending or running.
  bool Dragging() const;

  TControlStyle ControlStyle() const { return controlStyle_; }
  void SetControlStyle(TControlStyle Value) { controlStyle_ = Value; }
  TControlState ControlState() const { return controlState_; }

  // Repainting.
  virtual void Invalidate();
  virtual void Update();
  void Repaint();
  void Refresh() { Repaint(); }

  void BringToFront();

  virtual bool Focused() const { return false; }
  // The user has finished editing: the focus left the control, or a button
  // of its form was pressed. A control that lets typed text stand apart from
  // its value while the user types shows the value again.
  virtual void EditingDone() {}

  // The GTK widget that shows this control inside its parent (nullptr
  // without a display or before the parent has a window).
  GtkWidget* Widget() const { return widget_; }
  // GTK glue: connects a signal of one of this control's widgets, with the
  // control as the handler's data unless Data is given. The connection is
  // cut before the widgets go.
  void ConnectSignal(void* Instance, const char* Signal, void (*Callback)(), void* Data = nullptr);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnResize;
  TNotifyEvent OnChangeBounds;
  TContextPopupEvent OnContextPopup;
  TStartDragEvent OnStartDrag;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;
  TStartDragEvent OnStartDock;
  TEndDragEvent OnEndDock;

 protected:
  void DispatchFrom(const TMessageMap& Map, TLMessage& Message);
  void InheritedMessage(TLMessage& Message) { DefaultHandler(Message); }
  void Notification(TComponent* AComponent, TOperation Operation) override;

  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseEnter();
  virtual void MouseLeave();
  // True when the turn was handled (by OnMouseWheel or a descendant).
  virtual bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos);
  virtual void DoContextPopup(TPoint MousePos, bool& Handled);
  virtual void Resize();
  virtual void TextChanged();
  virtual void VisibleChanging() {}
  virtual void FontChanged();
  // The size the control would like; the default keeps the current size.
  virtual void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight);
  // Bounds changed (moved or resized) by the program or by the layout.
  virtual void BoundsChanged(bool Moved, bool Resized);
  // The bounds the layout gives; unlike SetBounds they keep the anchor base.
  void SetAlignedBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void RecordAnchorBase();

  // The drag's steps as this control sees them. A left press with DragMode
  // automatic calls BeginAutoDrag; the drag manager calls DoStartDrag
  // (DoStartDock) when the drag starts, DragCanceled when it is cancelled and
  // DoEndDrag (DoEndDock) when it ends, with the target that took the drop
  // (nullptr when none did) and the point in its client area (else in this
  // control's). As a target, a control answers DragOver (accepting only with
  // an OnDragOver handler) and receives DragDrop.
  virtual void BeginAutoDrag();
  virtual void DoStartDrag(TDragObject*& DragObject);
  virtual void DoEndDrag(TObject* Target, int32_t X, int32_t Y);
  virtual void DoStartDock(TDragObject*& DragObject);
  virtual void DoEndDock(TObject* Target, int32_t X, int32_t Y);
  virtual void DragCanceled() {}
  virtual void DragOver(TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept);
  virtual void DragDrop(TObject* Source, int32_t X, int32_t Y);
  void CMDrag(TLMessage& M);

  void SetControlState(TControlStateEnum S, bool On);
  void IncludeStyle(TControlStyleEnum S) { controlStyle_.Include(S); }
  void ExcludeStyle(TControlStyleEnum S) { controlStyle_.Exclude(S); }

  // GTK widget of the control (see widgets_gtk.cpp). CreateWidget makes the
  // widget that the parent places; the default makes none.
  virtual GtkWidget* CreateWidget() { return nullptr; }
  // Called once the widget exists, to copy the control's state into it.
  virtual void InitializeWidget();
  void CreateControlWidget();
  void DestroyControlWidget();
  // Copies text, font, colours, enabled state and hint into the widget.
  virtual void UpdateWidgetText() {}
  // Hint of W as GTK's tooltip (asked for when it is about to show).
  void UpdateWidgetTooltip(GtkWidget* W);
  virtual void UpdateWidgetStyle();
  void UpdateWidgetPlacement();
  void UpdateWidgetVisibility();

  // Message handlers of TControl.
  void WMLButtonDown(TLMessage& M);
  void WMRButtonDown(TLMessage& M);
  void WMMButtonDown(TLMessage& M);
  void WMLButtonUp(TLMessage& M);
  void WMRButtonUp(TLMessage& M);
  void WMMButtonUp(TLMessage& M);
  void WMLButtonDblClk(TLMessage& M);
  void WMRButtonDblClk(TLMessage& M);
  void WMMButtonDblClk(TLMessage& M);
  void WMMouseMove(TLMessage& M);
  void WMMouseWheel(TLMessage& M);
  void WMContextMenu(TLMessage& M);
  void CMMouseEnter(TLMessage& M);
  void CMMouseLeave(TLMessage& M);
  void CMParentColorChanged(TLMessage& M);
  void CMParentFontChanged(TLMessage& M);
  void CMParentShowHintChanged(TLMessage& M);

  friend class TWinControl;
  friend class TCustomForm;
  friend class TDragManager;
  friend struct ControlAccess;

 private:
  void DoMouseDownMsg(TLMessage& M, TMouseButton Button, bool Double);
  void DoMouseUpMsg(TLMessage& M, TMouseButton Button);
  void ApplyBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);

  TWinControl* parent_ = nullptr;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  // Bounds and parent client size when the program last placed the control.
  TRect anchorBase_;
  TSize anchorBaseParent_{-1, -1};
  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  std::array<TAnchorSide, 4> anchorSides_{};
  TControlBorderSpacing borderSpacing_;
  TSizeConstraints constraints_;
  bool autoSize_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  TFont font_;
  bool parentFont_ = true;
  TColor color_ = clDefault;
  bool parentColor_ = false;
  std::string caption_;
  std::string hint_;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  TCursor cursor_ = crDefault;
  TCursor tempCursor_ = crDefault;
  int32_t helpContext_ = 0;
  TPopupMenuBase* popupMenu_ = nullptr;
  TDragMode dragMode_ = dmManual;
  TDragKind dragKind_ = dkDrag;
  TCursor dragCursor_ = crDrag;
  TControlStyle controlStyle_{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  TControlState controlState_;
  bool autoSizing_ = false;
  GtkWidget* widget_ = nullptr;
  std::vector<std::pair<void*, unsigned long>> signals_;
};

// A control without a window of its own (a label).
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

// --- TWinControl ---

struct TWinControlHandle;  // the window behind a handle (widgets_gtk.cpp)

class TWinControl : public TControl {
  VOL_MESSAGE_MAP(TWinControl, TControl)

 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  // The window handle, made on first use (with the parents' handles).
  HWND Handle();
  HWND HandleIfAllocated() const { return handle_; }
  bool HandleAllocated() const { return handle_ != 0; }
  void HandleNeeded();
  // The control of a handle; nullptr for a window that does not exist (any more).
  static TWinControl* FindControl(HWND Wnd);

  int32_t ControlCount() const { return static_cast<int32_t>(controls_.size()); }
  TControl* Controls(int32_t Index) const { return controls_.at(Index); }
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  bool ContainsControl(const TControl* Control) const;

  TRect GetClientRect() const override;
  TPoint ClientOrigin() const override;
  int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t Value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  virtual void SetBorderStyle(TBorderStyle Value);

  // Lays the children out (aligned, anchored, auto-sized).
  void ReAlign();
  void DisableAlign();
  void EnableAlign();

  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool Value);
  int32_t TabOrder() const { return tabOrder_; }
  void SetTabOrder(int32_t Value) { tabOrder_ = Value; }
  virtual bool CanFocus() const;
  bool Focused() const override;
  virtual void SetFocus();
  // The UTF-8 text of a typed character, before WM_CHAR: the form (with key
  // preview) and then the control may change or swallow it; true when
  // something is left to deliver.
  bool IntfUTF8KeyPress(std::string& UTF8Key);

  // Scroll bars of the window (SetScrollInfo and friends in lcl_intf.h).
  bool ScrollBarVisible(int32_t Bar) const;
  // A shown bar that cannot scroll (SIF_DISABLENOSCROLL) is disabled.
  bool ScrollBarEnabled(int32_t Bar) const;

  void Invalidate() override;
  void Update() override;
  void SetVisible(bool Value) override;
  void SetEnabled(bool Value) override;
  void SetColor(TColor Value) override;
  void SetCursor(TCursor Value) override;

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TUTF8KeyPressEvent OnUTF8KeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  // The state of the window behind Handle (nullptr without one).
  TWinControlHandle* HandleData() const { return data_.get(); }

 protected:
  virtual void CreateHandle();
  virtual void DestroyHandle();
  // Called after the handle and the widgets exist.
  virtual void InitializeWnd() {}
  // The area of the client rectangle that aligned children share.
  virtual void AdjustClientRect(TRect& ARect) const;
  // Where the client area sits inside the control's bounds.
  virtual TRect GetClientBoundsInControl() const;
  void AlignControls();
  void ClientSizeChanged();
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  void BoundsChanged(bool Moved, bool Resized) override;
  void FontChanged() override;

  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);
  virtual void UTF8KeyPress(std::string& UTF8Key);
  virtual void DoEnter();
  virtual void DoExit();
  // GTK: the widget that holds the children (nullptr: the control takes none).
  virtual GtkWidget* ClientWidget() const;
  // GTK: the widget that takes the keyboard focus for this control.
  virtual GtkWidget* FocusWidget() const;
  void InitializeWidget() override;
  // The client area moved or changed size: a control with inner widgets
  // (scroll bars, a frame) places them again.
  virtual void LayoutInnerWidgets();

  void WMSize(TLMessage& M);
  void WMMove(TLMessage& M);
  void WMKeyDown(TLMessage& M);
  void WMKeyUp(TLMessage& M);
  void WMChar(TLMessage& M);
  void WMSetFocus(TLMessage& M);
  void WMKillFocus(TLMessage& M);
  void WMEraseBkgnd(TLMessage& M);
  void WMGetDlgCode(TLMessage& M);
  void CMShowingChanged(TLMessage& Message);
  // A window whose colour is the parent's passes the news on to its children.
  void CMParentColorChanged(TLMessage& Message);

 public:
  // Lets the form see keys first (key preview) and use the keys the control
  // left alone (default and cancel buttons), around the inherited procedure.
  void WndProc(TLMessage& Message) override;

 protected:
  friend class TControl;
  friend struct TWinControlHandle;
  friend struct ControlAccess;
  friend class TCustomForm;

 private:
  void CreateChildHandles();
  void UpdateShowing();

  HWND handle_ = 0;
  std::unique_ptr<TWinControlHandle> data_;
  std::vector<TControl*> controls_;
  int32_t borderWidth_ = 0;
  TBorderStyle borderStyle_ = bsNone;
  int32_t alignDisabled_ = 0;
  bool alignPending_ = false;
  bool aligning_ = false;
  bool tabStop_ = false;
  int32_t tabOrder_ = -1;
  bool showing_ = false;
  TSize lastClientSize_{-1, -1};
};

// --- TCustomControl ---

using TPaintEvent = TNotifyEvent;

// A control that paints itself: WM_PAINT (WParam the device context, LParam a
// TPaintStruct) calls Paint with Canvas bound to the device context.
class TCustomControl : public TWinControl {
  VOL_MESSAGE_MAP(TCustomControl, TWinControl)

 public:
  explicit TCustomControl(TComponent* AOwner);
  ~TCustomControl() override;

  TCanvas& Canvas() { return canvas_; }

  TNotifyEvent OnPaint;

 protected:
  virtual void Paint();
  // Runs Paint on DC; the default WM_PAINT handling.
  void PaintWindow(HDC DC);

  void WMPaint(TLMessage& M);
  GtkWidget* CreateWidget() override;
  void LayoutInnerWidgets() override;

 private:
  TCanvas canvas_;
};

// The form that holds Control (nullptr when it is on none).
TCustomForm* GetParentForm(const TControl* Control);
// The top-level control that holds Control (itself for a parentless one).
TWinControl* GetTopParent(const TControl* Control);

// Paints a self-painting control into Cairo context CR, as a repaint of its
// client area does (WM_ERASEBKGND, then WM_PAINT with the clip of CR). Tests
// and offscreen captures use it; the GTK draw handler does the same.
void PaintControlTo(TWinControl* Control, cairo_t* CR);

}  // namespace widgets
