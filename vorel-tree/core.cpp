// Construction and destruction of the tree, its message table and timers.
#include "vorel-tree/core.h"

#include <cstdlib>

#include "marro/canvas/bitmap.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/hint_window.h"
#include "vorel-tree/painting.h"

#include "widgets/img_list.h"
#include "widgets/lcl_intf.h"
#include "widgets/themes.h"

namespace vorel {

// Declared here by hand instead of through an include, so the signatures must match the
// definitions or the link fails. The constructor makes one call to the first and the destructor
// one call to the second, which also needs to know the tree that is leaving.
void AddThreadReference();
void ReleaseThreadReference(TBaseVorelTree* Tree);

namespace {

// Converts a size given for 96 pixels per inch to the font's resolution. The product is formed in
// 64 bits so it can't overflow, and the division drops the fraction: 25 at 144 gives 3600 / 96 =
// 37, not 37.5.
int32_t ScaleToFont(const widgets::TFont& Font, int32_t Pixels) {
  return static_cast<int32_t>(int64_t{Pixels} * Font.PixelsPerInch() / 96);
}

}  // namespace

const widgets::TMessageMap& TBaseVorelTree::ClassMessageMap() {
  // Built once on the first call and shared by all trees after that, so it must hold nothing
  // specific to one instance. The pointer to the base class's map chains the two, which leaves
  // messages not listed here to TCustomControl.
  static const widgets::TMessageMap map(
      &widgets::TCustomControl::ClassMessageMap(),
      {
          widgets::MessageEntry(WM_CHANGESTATE, &TBaseVorelTree::WMChangeState),
          widgets::MessageEntry(widgets::WM_TIMER, &TBaseVorelTree::WMTimer),
          widgets::MessageEntry(widgets::CM_HINTSHOW, &TBaseVorelTree::CMHintShow),
          widgets::MessageEntry(widgets::WM_KEYDOWN, &TBaseVorelTree::WMKeyDown),
          widgets::MessageEntry(widgets::WM_KEYUP, &TBaseVorelTree::WMKeyUp),
          widgets::MessageEntry(widgets::WM_CHAR, &TBaseVorelTree::WMChar),
          widgets::MessageEntry(widgets::WM_GETDLGCODE, &TBaseVorelTree::WMGetDlgCode),
          widgets::MessageEntry(widgets::WM_HSCROLL, &TBaseVorelTree::WMHScroll),
          widgets::MessageEntry(widgets::WM_VSCROLL, &TBaseVorelTree::WMVScroll),
          widgets::MessageEntry(widgets::WM_MOUSEWHEEL, &TBaseVorelTree::WMMouseWheel),
          widgets::MessageEntry(widgets::WM_SETFOCUS, &TBaseVorelTree::WMSetFocus),
          widgets::MessageEntry(widgets::WM_KILLFOCUS, &TBaseVorelTree::WMKillFocus),
          widgets::MessageEntry(widgets::WM_CANCELMODE, &TBaseVorelTree::WMCancelMode),
          widgets::MessageEntry(widgets::WM_CONTEXTMENU, &TBaseVorelTree::WMContextMenu),
          widgets::MessageEntry(widgets::WM_SIZE, &TBaseVorelTree::WMSize),
          widgets::MessageEntry(widgets::WM_ERASEBKGND, &TBaseVorelTree::WMEraseBkgnd),
          widgets::MessageEntry(widgets::WM_ENABLE, &TBaseVorelTree::WMEnable),
          widgets::MessageEntry(widgets::CM_COLORCHANGED, &TBaseVorelTree::CMColorChanged),
          widgets::MessageEntry(widgets::CM_BIDIMODECHANGED, &TBaseVorelTree::CMBiDiModeChanged),
          widgets::MessageEntry(widgets::WM_LBUTTONDOWN, &TBaseVorelTree::WMLButtonDown),
          widgets::MessageEntry(widgets::WM_LBUTTONUP, &TBaseVorelTree::WMLButtonUp),
          widgets::MessageEntry(widgets::WM_LBUTTONDBLCLK, &TBaseVorelTree::WMLButtonDblClk),
          widgets::MessageEntry(widgets::WM_MBUTTONDOWN, &TBaseVorelTree::WMMButtonDown),
          widgets::MessageEntry(widgets::WM_MBUTTONUP, &TBaseVorelTree::WMMButtonUp),
          widgets::MessageEntry(widgets::WM_MBUTTONDBLCLK, &TBaseVorelTree::WMMButtonDblClk),
          widgets::MessageEntry(widgets::WM_RBUTTONDOWN, &TBaseVorelTree::WMRButtonDown),
          widgets::MessageEntry(widgets::WM_RBUTTONUP, &TBaseVorelTree::WMRButtonUp),
          widgets::MessageEntry(widgets::WM_RBUTTONDBLCLK, &TBaseVorelTree::WMRButtonDblClk),
          widgets::MessageEntry(widgets::CM_MOUSEENTER, &TBaseVorelTree::CMMouseEnter),
          widgets::MessageEntry(widgets::CM_MOUSELEAVE, &TBaseVorelTree::CMMouseLeave),
          widgets::MessageEntry(widgets::CM_DRAG, &TBaseVorelTree::CMDrag),
      });
  return map;
}

TBaseVorelTree::TBaseVorelTree(widgets::TComponent* AOwner) : TCustomControl(AOwner) {
  drawingCanvas_ = std::make_unique<marro::TMarroDrawingCanvas>();
  bitmap_ = std::make_unique<marro::TMarroBitmap>();
  // The measuring canvas measures with the bitmap's canvas outside painting.
  drawingCanvas_->AttachTarget(bitmap_->Canvas);
  // Needs the bitmap's canvas, so it has to come after bitmap_ is created.
  imageCache_ = std::make_unique<TTreeImageCache>(bitmap_->Canvas);
  SetWidth(200);
  SetHeight(100);
  SetTabStop(true);
  SetParentColor(false);
  SetShowHint(true);
  scrollBarOptions_ = std::make_unique<TScrollBarOptions>(this);
  const widgets::TFont& font = Font();
  // These sizes are scaled once, from the font as it is during construction. At 96 pixels per inch
  // they keep the numbers written here; at 144 the indent of 18 becomes 27.
  defaultNodeHeight_ = static_cast<uint32_t>(ScaleToFont(font, 25));
  indent_ = static_cast<uint32_t>(ScaleToFont(font, 18));
  margin_ = ScaleToFont(font, 4);
  textMargin_ = ScaleToFont(font, 4);
  dragHeight_ = ScaleToFont(font, 350);
  dragWidth_ = ScaleToFont(font, 200);
  SetBorderStyle(widgets::bsSingle);
  renderer_ = std::make_unique<TTreeRenderer>(buttonStyle_);
  // A changed image list shows at once.
  imagesLink_ = std::make_unique<widgets::TChangeLink>();
  stateImagesLink_ = std::make_unique<widgets::TChangeLink>();
  for (widgets::TChangeLink* link : {imagesLink_.get(), stateImagesLink_.get()})
    link->OnChange = [this](widgets::TObject*) {
      // A list may report a change while the tree is being torn down, and a repaint must not be
      // requested then.
      if (!ComponentState().Contains(widgets::csDestroying)) Invalidate();
    };
  // Descendants that answer their own classes replace these in their
  // constructors (a base constructor cannot reach their overrides).
  header_ = GetHeaderClass();
  colors_ = std::make_unique<TVRColors>(this);
  options_ = GetOptionsClass();
  // Balanced by ReleaseThreadReference in the destructor.
  AddThreadReference();
  SetUpRoot(0);
  RecalculateRangeY();
  // Comes last because a changed direction performs CM_BIDIMODECHANGED at once, and by now the
  // header, options and root exist. There is no window yet, so InitializeWnd asks again with the
  // real widget.
  FollowToolkitDirection();
}

// The order matters: background validation stops before nodes are freed, the image lists are
// released while the change links still exist, and root_ goes after Clear() has removed the nodes
// below it.
TBaseVorelTree::~TBaseVorelTree() {
  // Sets csDestroying, which keeps SetImages, SetStateImages and the change links from requesting
  // a repaint during the steps below.
  Destroying();
  StopCacheValidation();
  // Nodes are freed even in a read-only tree.
  options_->SetMiscOptions(options_->MiscOptions() - TVRMiscOptions{toReadOnly});
  ReleaseThreadReference(this);
  SetImages(nullptr);
  SetStateImages(nullptr);
  Clear();
  StopTimer(ChangeTimer);
  StopTimer(StructureChangeTimer);
  workerWindow_.store(0);
  // root_ is raw memory from the C allocator, so SetUpRoot must keep using that family of
  // functions and delete would be wrong here.
  std::free(root_);
  root_ = nullptr;
}

// Does the work that needs a window. A second call returns at once, but after DestroyHandle the
// whole sequence runs again, so every step has to tolerate being repeated.
void TBaseVorelTree::CreateHandle() {
  if (HandleAllocated()) return;
  DoStateChange({tsWindowCreating});
  {
    // Clears tsWindowCreating when the block ends, even if the base class throws. The inner block
    // also makes sure the flag is gone before the theme, scaling and scroll bar steps run.
    struct TLeave {
      TBaseVorelTree* Tree;
      ~TLeave() { Tree->DoStateChange({}, {tsWindowCreating}); }
    } leave{this};
    TCustomControl::CreateHandle();
  }
  // Decided anew for each window, and the else branch is needed to drop a tsUseThemes left from an
  // earlier one.
  if (options_->PaintOptions().Contains(toThemeAware) && widgets::ThemeServices().ThemesEnabled())
    DoStateChange({tsUseThemes});
  else
    DoStateChange({}, {tsUseThemes});
  AutoScale();
  if (header_->States().Contains(hsNeedScaling)) header_->ScaleHeaderToFont();
  // Follows the header scaling so that the automatic column gets its share of the already scaled
  // widths.
  if (header_->Options().Contains(hoAutoResize))
    header_->Columns().ApplyAutoSizeColumn(InvalidColumn, false);
  UpdateScrollBars(true);
  UpdateHeaderRect();
}

void TBaseVorelTree::InitializeWnd() {
  TCustomControl::InitializeWnd();
  // Makes the window known to code that reads workerWindow_; DestroyHandle and the destructor set
  // it back to 0 before the window goes away.
  workerWindow_.store(HandleIfAllocated());
  // The widget's direction is the one to follow from now on.
  if (GtkWidget* widget = Widget()) {
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer as the
    // signal needs. The tree arrives as the last argument. The middle one is the previous
    // direction and is ignored, because FollowToolkitDirection reads the current one from the
    // widget.
    ConnectSignal(widget, "direction-changed",
                  reinterpret_cast<void (*)()>(+[](void*, int, void* Tree) {
                    static_cast<TBaseVorelTree*>(Tree)->FollowToolkitDirection();
                  }));
  }
  FollowToolkitDirection();
}

// Does nothing once a direction has been set explicitly, so it can be called from the signal, the
// constructor and InitializeWnd without a check there.
void TBaseVorelTree::FollowToolkitDirection() {
  if (parentBiDiMode_)
    ApplyBiDiMode(WidgetReadsRightToLeft(Widget()) ? bdRightToLeft : bdLeftToRight);
}

// The field is set before the message is performed, so handlers already see the new direction. An
// unchanged value sends no message.
void TBaseVorelTree::ApplyBiDiMode(TBiDiMode Value) {
  if (Value == biDiMode_) return;
  biDiMode_ = Value;
  Perform(widgets::CM_BIDIMODECHANGED, 0, 0);
}

// Stops following the toolkit even if Value equals the current direction. A tree that already
// reads right to left and is given bdRightToLeft sends no message, but later toolkit changes no
// longer affect it.
void TBaseVorelTree::SetBiDiMode(TBiDiMode Value) {
  parentBiDiMode_ = false;
  ApplyBiDiMode(Value);
}

void TBaseVorelTree::SetParentBiDiMode(bool Value) {
  if (Value == parentBiDiMode_) return;
  parentBiDiMode_ = Value;
  // Turning the flag on adopts the toolkit's direction at once. Turning it off leaves the present
  // direction in place, since the call then does nothing.
  FollowToolkitDirection();
}

// The timers must be stopped before the base class destroys the window, because StopTimer needs
// the handle to find them.
void TBaseVorelTree::DestroyHandle() {
  StopCacheValidation();
  StopTimer(ChangeTimer);
  StopTimer(StructureChangeTimer);
  workerWindow_.store(0);
  TCustomControl::DestroyHandle();
}

namespace {

// Moves a change link and the free notification from one image list to another.
void SwitchImageList(widgets::TComponent* Owner, widgets::TChangeLink* Link,
                     widgets::TCustomImageList*& Field, widgets::TCustomImageList* Value) {
  // Field refers to the caller's own member, so the old list is let go before it is overwritten.
  // Either list may be null, which covers both the first assignment and a reset.
  if (Field != nullptr) {
    Field->UnRegisterChanges(Link);
    Owner->RemoveFreeNotification(Field);
  }
  Field = Value;
  if (Field != nullptr) {
    Field->RegisterChanges(Link);
    Owner->FreeNotification(Field);
  }
}

}  // namespace

void TBaseVorelTree::SetImages(widgets::TCustomImageList* Value) {
  if (Value == images_) return;
  SwitchImageList(this, imagesLink_.get(), images_, Value);
  if (!Loading() && !ComponentState().Contains(widgets::csDestroying)) Invalidate();
}

void TBaseVorelTree::SetStateImages(widgets::TCustomImageList* Value) {
  if (Value == stateImages_) return;
  SwitchImageList(this, stateImagesLink_.get(), stateImages_, Value);
  // Unlike SetImages, this also requires an existing window before it asks for a repaint.
  if (!Loading() && HandleAllocated() && !ComponentState().Contains(widgets::csDestroying))
    Invalidate();
}

void TBaseVorelTree::Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) {
  if (Operation == widgets::opRemove && AComponent != this) {
    // A list being freed has let go of its links already.
    const bool destroying = ComponentState().Contains(widgets::csDestroying);
    // Two separate tests rather than an else, because one list may serve as both images and state
    // images, and both fields must then be cleared.
    if (AComponent == images_) {
      images_ = nullptr;
      if (!destroying) Invalidate();
    }
    if (AComponent == stateImages_) {
      stateImages_ = nullptr;
      if (!destroying) Invalidate();
    }
    // header_ is still null while the first part of the constructor runs, and a notification may
    // arrive that early.
    if (header_ != nullptr && AComponent == header_->PopupMenu()) header_->SetPopupMenu(nullptr);
  }
  TCustomControl::Notification(AComponent, Operation);
}

void TBaseVorelTree::SetTimer(uintptr_t ID, uint32_t Interval) {
  // Without a window the request is dropped, not remembered. The null callback makes the ticks
  // arrive as WM_TIMER, which the message map sends to WMTimer.
  if (HandleAllocated()) TimerList().SetTimer(HandleIfAllocated(), ID, Interval, nullptr);
}

void TBaseVorelTree::StopTimer(uintptr_t ID) {
  if (HandleAllocated()) TimerList().KillTimer(HandleIfAllocated(), ID);
}

// The caller receives ownership of the new column, whose Index() stays -1 until it joins a
// collection.
std::unique_ptr<TVorelTreeColumn> TBaseVorelTree::GetColumnClass(TVRHeader* Owner) {
  return std::make_unique<TVorelTreeColumn>(Owner);
}

std::unique_ptr<TVRHeader> TBaseVorelTree::GetHeaderClass() {
  return std::make_unique<TVRHeader>(this);
}

std::unique_ptr<TVorelTreeHintWindow> TBaseVorelTree::GetHintWindowClass() {
  return std::make_unique<TVorelTreeHintWindow>();
}

std::unique_ptr<TCustomVorelTreeOptions> TBaseVorelTree::GetOptionsClass() {
  return std::make_unique<TCustomVorelTreeOptions>(this);
}

}  // namespace vorel
