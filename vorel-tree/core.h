// TBaseVorelTree: a virtual list and tree control. It keeps one small node
// record per item under a hidden root and asks its owner for everything else
// (texts, images, child counts, heights) through events.
//
// The class is one unit cut at its seams: node storage and structure
// (core_structure.cpp), the position cache and its worker thread
// (core_cache.cpp), navigation (core_navigation.cpp), events and dispatchers
// (core_events.cpp), structure editing and update batching
// (core_editing.cpp), and the seams that paint, scroll and handle input in
// their own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/enum_set.h"
#include "base/exception.h"
#include "base/gtk_handles.h"
#include "vorel-tree/header.h"
#include "vorel-tree/node.h"
#include "vorel-tree/node_pool.h"
#include "vorel-tree/options.h"
#include "vorel-tree/platform.h"
#include "vorel-tree/rendering.h"
#include "widgets/controls.h"
#include "widgets/hint_window.h"
#include "widgets/sync_objs.h"

namespace marro {
class TMarroBitmap;
class TMarroDrawingCanvas;
}  // namespace marro

namespace widgets {
class TCustomImageList;
class TChangeLink;
}  // namespace widgets

namespace vorel {

class TBaseVorelTree;
class TVorelTreeColumn;
class TVorelTreeHintWindow;
class TTreeImageCache;

using widgets::TColor;
using widgets::TLMessage;
using widgets::TMouseButton;
using widgets::TShiftState;
using widgets::TSize;

// The message that carries the worker's state changes to the tree's window:
// WParam the states to enter, LParam the states to leave (ChangeStateBits).
constexpr uint32_t WM_CHANGESTATE = 0x8020;
enum : uint32_t {
  CS_STOPVALIDATION = 1,
  CS_USECACHE = 2,
  CS_VALIDATING = 4,
  CS_VALIDATIONNEEDED = 8,
};

// Raised for misuse of the tree's interface.
class EVorelTreeError : public base::Exception {
 public:
  using base::Exception::Exception;
};

enum TVorelTreeState : uint8_t {
  tsCancelHintAnimation,
  tsChangePending,
  tsCheckPropagation,
  tsCollapsing,
  tsToggleFocusedSelection,
  tsClearPending,
  tsDrawSelPending,
  tsDrawSelecting,
  tsExpanding,
  tsNodeHeightTracking,
  tsNodeHeightTrackPending,
  tsHint,
  tsInAnimation,
  tsIncrementalSearching,
  tsIncrementalSearchPending,
  tsIterating,
  tsKeyCheckPending,
  tsLeftButtonDown,
  tsLeftDblClick,
  tsMouseCheckPending,
  tsMiddleButtonDown,
  tsMiddleDblClick,
  tsNeedRootCountUpdate,
  tsPainting,
  tsRightButtonDown,
  tsRightDblClick,
  tsPopupMenuShown,
  tsScrolling,
  tsScrollPending,
  tsSizing,
  tsStopValidation,
  tsStructureChangePending,
  tsSynchMode,
  tsThumbTracking,
  tsWheelScrolling,
  tsToggling,
  tsUpdateHiddenChildrenNeeded,
  tsUpdating,
  tsUseCache,
  tsUserDragObject,
  tsUseThemes,
  tsValidating,
  tsPreviouslySelectedLocked,
  tsValidationNeeded,
  tsDragging,
  tsDragPending,
  tsDragFinished,
  tsWindowCreating
};
using TVorelTreeStates = base::EnumSet<TVorelTreeState>;

enum TVRNodeAttachMode : uint8_t {
  amNoWhere,
  amInsertBefore,
  amInsertAfter,
  amAddChildFirst,
  amAddChildLast
};

enum TVRDensity : uint8_t { vdCompact, vdStandard, vdExpanded };

// Why the layout is adjusted to new proportions.
enum TLayoutAdjustmentPolicy : uint8_t {
  lapDefault,
  lapFixedLayout,
  lapAutoAdjustWithoutHorizontalScrolling,
  lapAutoAdjustForDPI
};

enum THitPosition : uint8_t {
  hiAbove,
  hiBelow,
  hiNowhere,
  hiOnItem,
  hiOnItemButton,
  hiOnItemButtonExact,
  hiOnItemCheckbox,
  hiOnItemIndent,
  hiOnItemLabel,
  hiOnItemLeft,
  hiOnItemRight,
  hiOnNormalIcon,
  hiOnStateIcon,
  hiToLeft,
  hiToRight,
  hiUpperSplitter,
  hiLowerSplitter
};
using THitPositions = base::EnumSet<THitPosition>;

struct THitInfo {
  PVorelNode HitNode = nullptr;
  THitPositions HitPositions;
  TColumnIndex HitColumn = NoColumn;
  widgets::TPoint HitPoint;
};

enum TVRImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TVRCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
enum TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };
enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TVRDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };
enum TVROperationKind : uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };
using TVROperationKinds = base::EnumSet<TVROperationKind>;
enum TVRUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usUpdate, usEnd, usEndSynch };
enum TChangeReason : uint8_t {
  crIgnore,
  crAccumulated,
  crChildAdded,
  crChildDeleted,
  crNodeAdded,
  crNodeCopied,
  crNodeMoved
};
enum TVRHintKind : uint8_t { vhkText, vhkOwnerDraw };
enum TVRTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
enum TVRHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TCheckImageKind : uint8_t { ckLight, ckDark, ckSystem };
enum TVRDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
enum TVRIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
enum TVRSearchDirection : uint8_t { sdForward, sdBackward };
enum TVRSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
enum TVRLineMode : uint8_t { lmNormal, lmBands };
enum TVRNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
// The widget layer's drag protocol (drag_manager.h).
using widgets::dsDragEnter;
using widgets::dsDragLeave;
using widgets::dsDragMove;
using widgets::TDragState;
enum THeaderPaintElement : uint8_t {
  hpeBackground,
  hpeDropMark,
  hpeHeaderGlyph,
  hpeSortGlyph,
  hpeText
};
using THeaderPaintElements = base::EnumSet<THeaderPaintElement>;
using TAutoScrollInterval = uint32_t;  // 1 .. 1000 ms

// Row line pattern elements, one per indentation level of a row.
enum TVRLineType : uint8_t {
  ltNone,
  ltBottomRight,
  ltTopDown,
  ltTopDownRight,
  ltRight,
  ltTopRight,
  ltLeft,
  ltLeftBottom
};
using TLineImage = std::vector<TVRLineType>;

// What SetOffsetXY updates besides the offsets.
enum TScrollUpdateOption : uint8_t {
  suoRepaintHeader,
  suoRepaintScrollBars,
  suoScrollClientArea,
  suoUpdateNCArea
};
using TScrollUpdateOptions = base::EnumSet<TScrollUpdateOption>;
inline constexpr TScrollUpdateOptions DefaultScrollUpdateFlags = TScrollUpdateOptions::FromBits(15);

enum TScrollDirection : uint8_t { sdLeft, sdUp, sdRight, sdDown };

// What one pass of PaintTree draws.
enum TVRPaintPassOption : uint8_t {
  tpoColumnColor,
  tpoDrawFocusRect,
  tpoDrawSelection,
  tpoDrawDropMark,
  tpoGridLines,
  tpoMainOnly,
  tpoSelectedOnly
};
using TVRPaintPassOptions = base::EnumSet<TVRPaintPassOption>;

// The image slots of a cell.
enum TVRCellImageSlot : uint8_t { iiNormal, iiState, iiCheck, iiOverlay };

// Where one image of a cell goes (cell coordinates).
struct TVRCellImagePlace {
  int32_t Index = -1;
  int32_t XPos = 0;
  int32_t YPos = 0;
  bool Ghosted = false;
  widgets::TCustomImageList* Images = nullptr;
};

// The record every per-cell painting step works on.
struct TVRCellPaintState {
  marro::TMarroDrawingCanvas* Canvas = nullptr;
  TVRPaintPassOptions PaintOptions;
  PVorelNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  uint32_t Position = 0;
  widgets::TRect CellRect;
  widgets::TRect ContentRect;
  int32_t NodeWidth = 0;
  widgets::TAlignment Alignment = widgets::taLeftJustify;
  TBiDiMode BidiMode = bdLeftToRight;
  widgets::TPoint BrushOrigin;
  TVRCellImagePlace ImageInfo[4];
};

// What the header's owner-draw events get for one caption (or the band).
struct THeaderPaintInfo {
  marro::TMarroDrawingCanvas* TargetCanvas = nullptr;
  TVorelTreeColumn* Column = nullptr;
  widgets::TRect PaintRectangle;
  widgets::TRect TextRectangle;
  bool IsHoverIndex = false;
  bool IsDownIndex = false;
  bool IsEnabled = false;
  bool ShowHeaderGlyph = false;
  bool ShowSortGlyph = false;
  bool ShowRightBorder = false;
  TVRDropMarkMode DropMark = dmmNone;
  widgets::TPoint GlyphPos;
  widgets::TPoint SortGlyphPos;
};
using TScrollDirections = base::EnumSet<TScrollDirection>;

// One entry of the position cache: a visible node and its absolute top.
struct TCacheEntry {
  PVorelNode Node = nullptr;
  uint32_t AbsoluteTop = 0;
};
using TCache = std::vector<TCacheEntry>;
// A cache entry every this many visible nodes; more visible nodes than this
// make the worker build the cache.
constexpr uint32_t CacheThreshold = 2000;

// The hint being prepared.
struct TVRHintData {
  TBaseVorelTree* Tree = nullptr;
  PVorelNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TVRHintKind Kind = vhkText;
  widgets::TRect Rect;
  std::string DefaultHint;
  std::string HintText;
  void* HintInfo = nullptr;
};

// --- events ---

using TVRAddToSelectionEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node)>;
using TVRRemoveFromSelectionEvent = TVRAddToSelectionEvent;
using TVRChangeEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node)>;
using TVRChangingEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, bool& Allowed)>;
using TVRAdvancedHeaderPaintEvent = std::function<void(
    TVRHeader* Sender, THeaderPaintInfo& PaintInfo, const THeaderPaintElements& Elements)>;
using TVRAfterCellPaintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, TColumnIndex Column, const widgets::TRect& CellRect)>;
using TVRAfterItemEraseEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, const widgets::TRect& ItemRect)>;
using TVRAfterItemPaintEvent = TVRAfterItemEraseEvent;
using TVRPaintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas)>;
using TVRBeforeCellPaintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, TColumnIndex Column, TVRCellPaintMode CellPaintMode,
                       widgets::TRect CellRect, widgets::TRect& ContentRect)>;
using TVRBeforeDrawLineImageEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, int32_t Level, int32_t& PosX)>;
using TVRBeforeItemEraseEvent = std::function<void(
    TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas, PVorelNode Node,
    const widgets::TRect& ItemRect, TColor& ItemColor, TItemEraseAction& EraseAction)>;
using TVRBeforeItemPaintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, const widgets::TRect& ItemRect, bool& CustomDraw)>;
using TVRCanSplitterResizeNodeEvent =
    std::function<void(TBaseVorelTree* Sender, widgets::TPoint P, PVorelNode Node,
                       TColumnIndex Column, bool& Allowed)>;
using TVRCheckChangingEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                                 TCheckState& NewState, bool& Allowed)>;
using TVRColumnClickEvent =
    std::function<void(TBaseVorelTree* Sender, TColumnIndex Column, TShiftState Shift)>;
using TVRColumnDblClickEvent = TVRColumnClickEvent;
using TVRHeaderNotifyEvent = std::function<void(TVRHeader* Sender, TColumnIndex Column)>;
using TVRCompareEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node1,
                                           PVorelNode Node2, TColumnIndex Column, int32_t& Result)>;
using TVRDragAllowedEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                               TColumnIndex Column, bool& Allowed)>;
using TVRDragOverEvent =
    std::function<void(TBaseVorelTree* Sender, widgets::TObject* Source, TShiftState Shift,
                       TDragState State, const widgets::TPoint& Pt, TDropMode Mode, bool& Accept)>;
using TVRDragDropEvent =
    std::function<void(TBaseVorelTree* Sender, widgets::TObject* Source, TShiftState Shift,
                       const widgets::TPoint& Pt, TDropMode Mode)>;
using TVROperationEvent =
    std::function<void(TBaseVorelTree* Sender, TVROperationKind OperationKind)>;
using TVRFocusChangeEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column)>;
using TVRFocusChangingEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode OldNode, PVorelNode NewNode,
                       TColumnIndex OldColumn, TColumnIndex NewColumn, bool& Allowed)>;
using TVRFreeNodeEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node)>;
using TVRGetCellIsEmptyEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                                  TColumnIndex Column, bool& IsEmpty)>;
using TVRGetCursorEvent = std::function<void(TBaseVorelTree* Sender, widgets::TCursor& Cursor)>;
using TVRGetHeaderCursorEvent = std::function<void(TVRHeader* Sender, widgets::TCursor& Cursor)>;
using TVRHelpContextEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                               TColumnIndex Column, int32_t& HelpContext)>;
using TVRGetImageEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TVRImageKind Kind,
                       TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex)>;
using TVRGetImageExEvent = std::function<void(
    TBaseVorelTree* Sender, PVorelNode Node, TVRImageKind Kind, TColumnIndex Column, bool& Ghosted,
    int32_t& ImageIndex, widgets::TCustomImageList*& ImageList)>;
using TVRGetImageTextEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TVRImageKind Kind,
                       TColumnIndex Column, std::string& ImageText)>;
using TVRPopupEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                         TColumnIndex Column, const widgets::TPoint& P,
                                         bool& AskParent, widgets::TPopupMenuBase*& PopupMenu)>;
using TVRHeaderClickEvent = std::function<void(TVRHeader* Sender, TVRHeaderHitInfo HitInfo)>;
using TVRHeaderDraggedEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, int32_t OldPosition)>;
using TVRHeaderDraggedOutEvent = std::function<void(TVRHeader* Sender, TColumnIndex Column,
                                                    const widgets::TPoint& DropPosition)>;
using TVRHeaderDraggingEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, bool& Allowed)>;
using TVRHeaderPaintEvent = std::function<void(
    TVRHeader* Sender, marro::TMarroDrawingCanvas* HeaderCanvas, TVorelTreeColumn* Column,
    const widgets::TRect& R, bool Hover, bool Pressed, TVRDropMarkMode DropMark)>;
using TVRHeaderPaintQueryElementsEvent = std::function<void(
    TVRHeader* Sender, THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements)>;
using TVRHeaderMouseEvent = std::function<void(TVRHeader* Sender, TMouseButton Button,
                                               TShiftState Shift, int32_t X, int32_t Y)>;
using TVRHeaderMouseMoveEvent =
    std::function<void(TVRHeader* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TVRHotNodeChangeEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode OldNode, PVorelNode NewNode)>;
using TVRIncrementalSearchEvent = std::function<void(
    TBaseVorelTree* Sender, PVorelNode Node, const std::string& SearchText, int32_t& Result)>;
using TVRInitChildrenEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, uint32_t& ChildCount)>;
using TVRInitNodeEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode ParentNode,
                                            PVorelNode Node, TVorelNodeInitStates& InitialStates)>;
using TVRKeyActionEvent = std::function<void(TBaseVorelTree* Sender, uint16_t& CharCode,
                                             TShiftState& Shift, bool& DoDefault)>;
using TVRMeasureItemEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, int32_t& NodeHeight)>;
using TVRNodeClickEvent = std::function<void(TBaseVorelTree* Sender, const THitInfo& HitInfo)>;
using TVRNodeCopiedEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node)>;
using TVRNodeCopyingEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, PVorelNode Target, bool& Allowed)>;
using TVRNodeHeightDblClickResizeEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column,
                       TShiftState Shift, widgets::TPoint P, bool& Allowed)>;
using TVRNodeHeightTrackingEvent = std::function<void(
    TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column, TShiftState Shift,
    widgets::TPoint& TrackPoint, widgets::TPoint P, bool& Allowed)>;
using TVRNodeMovedEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node)>;
using TVRNodeMovingEvent = TVRNodeCopyingEvent;
using TVRBackgroundPaintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       const widgets::TRect& R, bool& Handled)>;
using TVRScrollEvent = std::function<void(TBaseVorelTree* Sender, int32_t DeltaX, int32_t DeltaY)>;
using TVRScrollBarShowEvent = std::function<void(TBaseVorelTree* Sender, int32_t Bar, bool Show)>;
using TVRStateChangeEvent =
    std::function<void(TBaseVorelTree* Sender, TVorelTreeStates Enter, TVorelTreeStates Leave)>;
using TVRStructureChangeEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TChangeReason Reason)>;
using TVRUpdatingEvent = std::function<void(TBaseVorelTree* Sender, TVRUpdateState State)>;
using TVRBeforeGetMaxColumnWidthEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, bool& UseSmartColumnWidth)>;
using TVRAfterGetMaxColumnWidthEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, int32_t& MaxWidth)>;
using TVRGetNodeDataSizeEvent = std::function<void(TBaseVorelTree* Sender, int32_t& NodeDataSize)>;

// --- hints, drag and drop, animation ---
using TVRColumnWidthTrackingEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, TShiftState Shift,
                       widgets::TPoint& TrackPoint, widgets::TPoint P, bool& Allowed)>;
using TVRColumnWidthDblClickResizeEvent = std::function<void(
    TVRHeader* Sender, TColumnIndex Column, TShiftState Shift, widgets::TPoint P, bool& Allowed)>;
using TVRBeforeColumnWidthTrackingEvent =
    std::function<void(TVRHeader* Sender, TColumnIndex Column, TShiftState Shift)>;
using TVRHeaderHeightTrackingEvent =
    std::function<void(TVRHeader* Sender, widgets::TPoint& P, TShiftState Shift, bool& Allowed)>;
using TVRHeaderHeightDblClickResizeEvent = TVRHeaderHeightTrackingEvent;
using TVRBeforeHeaderHeightTrackingEvent =
    std::function<void(TVRHeader* Sender, TShiftState Shift)>;
using TVRHeaderEvent = std::function<void(TVRHeader* Sender)>;
using TVRCanSplitterResizeHeaderEvent =
    std::function<void(TVRHeader* Sender, widgets::TPoint P, bool& Allowed)>;
using TVRCanSplitterResizeColumnEvent =
    std::function<void(TVRHeader* Sender, widgets::TPoint P, TColumnIndex Column, bool& Allowed)>;
using TVRBeforeAutoFitColumnEvent = std::function<void(TVRHeader* Sender, TColumnIndex Column,
                                                       TVorelAutoFitType& FitType, bool& Allowed)>;
using TVRBeforeAutoFitColumnsEvent =
    std::function<void(TVRHeader* Sender, TVorelAutoFitType& FitType)>;
using TVRDrawHintEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* HintCanvas,
                       PVorelNode Node, const widgets::TRect& R, TColumnIndex Column)>;
using TVRGetHintSizeEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                               TColumnIndex Column, widgets::TRect& R)>;
using TVRGetHintKindEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                               TColumnIndex Column, TVRHintKind& Kind)>;

// The hint request that CM_HINTSHOW carries (LParam points to it): where the
// cursor is, the area in which the hint stays valid, its text, maximum width
// and position, and what the tree attaches for its hint window. Result 0 of
// the message shows the hint.
using THintInfo = widgets::THintInfo;

// The steps of a drag that the drag manager reports to the control under the
// mouse.
using widgets::dmDragCancel;
using widgets::dmDragDrop;
using widgets::dmDragEnter;
using widgets::dmDragLeave;
using widgets::dmDragMove;
using widgets::dmFindTarget;
using widgets::TDragMessage;

// A band of the window that a toggle animation scrolls.
enum TToggleAnimationMode : uint8_t { tamScrollUp, tamScrollDown, tamNoScroll };

// What the toggle step works on (ToggleNode prepares it).
struct TToggleAnimationData {
  // Fills a strip that a scroll exposed (client coordinates) with a colour.
  std::function<void(const widgets::TRect& R, TColor Color)> FillStrip;
  // Scrolls a band of the window by Dy pixels (down when positive).
  std::function<void(const widgets::TRect& Band, int32_t Dy)> ScrollBand;
  TColor Background = widgets::clWindow;
  widgets::TRect R1;
  widgets::TRect R2;
  TToggleAnimationMode Mode1 = tamNoScroll;
  TToggleAnimationMode Mode2 = tamNoScroll;
  double ScaleFactor = 0;
  double MissedSteps = 0;
};

// What an animated toggle is planned from, in client coordinates below the
// header and taken before the change: the node's row, its own and total
// height, the client height, the vertical offset and range, and the change
// of the tree's height (negative for a collapse).
struct TToggleFacts {
  int32_t RowLeft = 0;
  int32_t RowRight = 0;
  int32_t RowTop = 0;
  int32_t RowBottom = 0;
  int64_t OwnHeight = 0;
  int64_t TotalHeight = 0;
  int64_t ClientHeight = 0;
  int64_t OffsetY = 0;
  int64_t RangeY = 0;
  int64_t HeightDelta = 0;
  bool Expanding = false;
  bool ChildrenAbove = false;
  bool Advanced = false;            // toAdvancedAnimatedToggle
  bool AutoScrollOnExpand = false;  // toAutoScrollOnExpand
};

// Up to two bands of the window a toggle animation scrolls, each by its
// distance, and whether the whole control is repainted afterwards.
struct TToggleBands {
  widgets::TRect R1;
  widgets::TRect R2;
  TToggleAnimationMode Mode1 = tamNoScroll;
  TToggleAnimationMode Mode2 = tamNoScroll;
  int64_t Distance1 = 0;
  int64_t Distance2 = 0;
  bool RepaintAll = false;
};

// The bands of an animated toggle: the plain toggle moves the part of the
// window beside the node's row; the advanced one also keeps the view in
// place where the change would scroll it.
TToggleBands PlanToggleAnimation(const TToggleFacts& Facts);

// A for-each walk over the tree's nodes (TBaseVorelTree::Nodes and friends).
struct TVRNodeWalk {
  // What a walk enumerates.
  enum TMode : uint8_t {
    wmAll = 0,
    wmChecked = 1,
    wmChildren = 2,
    wmInitialized = 3,
    wmLeaves = 4,
    wmLevel = 5,
    wmAllNoInit = 6,
    wmSelected = 7,
    wmSelectedNoInit = 8,
    wmVisible = 9,
    wmVisibleChildren = 10,
    wmVisibleChildrenNoInit = 11,
    wmVisibleNoInit = 12,
  };

  TMode Mode = wmAll;
  TBaseVorelTree* Tree = nullptr;
  bool ConsiderChildrenAbove = false;
  PVorelNode Node = nullptr;
  uint32_t Level = 0;
  TCheckState State = csUncheckedNormal;
  bool IncludeFiltered = false;

  // The first node of the mode when Current is nil, else the one after it.
  PVorelNode GetNext(PVorelNode Current) const;

  class Iterator {
   public:
    Iterator(const TVRNodeWalk* Walk, PVorelNode Node) : walk_(Walk), node_(Node) {}
    PVorelNode operator*() const { return node_; }
    Iterator& operator++() {
      node_ = walk_->GetNext(node_);
      return *this;
    }
    bool operator!=(const Iterator& o) const { return node_ != o.node_; }

   private:
    const TVRNodeWalk* walk_;
    PVorelNode node_;
  };
  // The enumerator starts without a current node; the first nil ends it.
  Iterator begin() const { return Iterator(this, GetNext(nullptr)); }
  Iterator end() const { return Iterator(this, nullptr); }
};

// The process-wide worker that builds the position caches (GUI thread).
bool WorkerThreadExists();
// Trees waiting for the worker (not counting the one it walks).
uint32_t WorkerQueueLength();

// --- the tree ---

class TBaseVorelTree : public widgets::TCustomControl {
  VOL_MESSAGE_MAP(TBaseVorelTree, widgets::TCustomControl)

 public:
  explicit TBaseVorelTree(widgets::TComponent* AOwner);
  ~TBaseVorelTree() override;

  // --- node record and structure ---
  PVorelNode RootNode() const { return root_; }
  uint32_t RootNodeCount() const { return root_->ChildCount; }
  void SetRootNodeCount(uint32_t Value);
  int32_t NodeDataSize() const { return nodeDataSize_; }
  void SetNodeDataSize(int32_t Value);
  uint32_t DefaultNodeHeight() const { return defaultNodeHeight_; }
  void SetDefaultNodeHeight(uint32_t Value);
  TVRDensity Density() const { return density_; }
  void SetDensity(TVRDensity Value);
  uint32_t InternalDataTotalSize() const { return totalInternalDataSize_; }
  uint32_t VisibleCount() const { return visibleCount_; }
  uint32_t TotalCount() const { return root_->TotalCount - 1; }
  int32_t RangeY() const { return rangeY_; }
  int32_t RangeX() const { return rangeX_; }
  uint32_t BottomSpace() const { return bottomSpace_; }
  void SetBottomSpace(uint32_t Value);

  void SetChildCount(PVorelNode Node, uint32_t NewChildCount);
  uint32_t ChildCount(PVorelNode Node) const { return (Node ? Node : root_)->ChildCount; }
  void SetNodeHeight(PVorelNode Node, uint32_t Value);
  uint32_t NodeHeightOf(PVorelNode Node);
  PVorelNode NodeParent(PVorelNode Node) const;
  bool FullyVisible(PVorelNode Node) const;
  bool IsExpanded(PVorelNode Node) const { return Node && Node->States.Contains(vsExpanded); }
  bool IsSelected(PVorelNode Node) const { return Node && Node->States.Contains(vsSelected); }
  bool IsVisible(PVorelNode Node) const { return Node && Node->States.Contains(vsVisible); }
  bool HasFilteredNodes();
  int32_t CompareNodePositions(PVorelNode Node1, PVorelNode Node2, bool ConsiderChildrenAbove);
  // The node whose row holds Y (client coordinates when Relative) and its top;
  // nil past the last row.
  PVorelNode GetNodeAt(int32_t Y, bool Relative, int32_t& NodeTop);
  PVorelNode GetNodeAt(int32_t Y) {
    int32_t top;
    return GetNodeAt(Y, true, top);
  }
  PVorelNode TopNode();
  PVorelNode BottomNode();
  void AddToBranchCount(PVorelNode Node, int64_t Value, bool Relative);
  void AddToBranchHeight(PVorelNode Node, int64_t Value, bool Relative);

  // --- navigation ---
  PVorelNode GetFirst(bool ConsiderChildrenAbove = false);
  PVorelNode GetFirstNoInit(bool ConsiderChildrenAbove = false);
  PVorelNode GetNext(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetNextNoInit(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetPrevious(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetPreviousNoInit(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetLast(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = false);
  PVorelNode GetLastNoInit(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = false);
  PVorelNode GetFirstChild(PVorelNode Node);
  PVorelNode GetFirstChildNoInit(PVorelNode Node);
  PVorelNode GetLastChild(PVorelNode Node);
  PVorelNode GetLastChildNoInit(PVorelNode Node);
  PVorelNode GetNextSibling(PVorelNode Node);
  PVorelNode GetPreviousSibling(PVorelNode Node);
  PVorelNode GetFirstVisible(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = true,
                             bool IncludeFiltered = false);
  PVorelNode GetFirstVisibleNoInit(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = true,
                                   bool IncludeFiltered = false);
  PVorelNode GetNextVisible(PVorelNode Node, bool ConsiderChildrenAbove = true);
  PVorelNode GetNextVisibleNoInit(PVorelNode Node, bool ConsiderChildrenAbove = true);
  PVorelNode GetPreviousVisible(PVorelNode Node, bool ConsiderChildrenAbove = true);
  PVorelNode GetPreviousVisibleNoInit(PVorelNode Node, bool ConsiderChildrenAbove = true);
  PVorelNode GetLastVisible(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = true,
                            bool IncludeFiltered = false);
  PVorelNode GetLastVisibleNoInit(PVorelNode Node = nullptr, bool ConsiderChildrenAbove = true,
                                  bool IncludeFiltered = false);
  PVorelNode GetFirstVisibleChild(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetFirstVisibleChildNoInit(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetNextVisibleSibling(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetNextVisibleSiblingNoInit(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetPreviousVisibleSibling(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetPreviousVisibleSiblingNoInit(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode NearestVisibleAncestor(PVorelNode Node, bool IncludeFiltered = false);
  PVorelNode GetFirstSelected(bool ConsiderChildrenAbove = false);
  PVorelNode GetNextSelected(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetFirstChecked(TCheckState State = csCheckedNormal,
                             bool ConsiderChildrenAbove = false);
  PVorelNode GetNextChecked(PVorelNode Node, TCheckState State = csCheckedNormal,
                            bool ConsiderChildrenAbove = false);
  PVorelNode GetFirstInitialized(bool ConsiderChildrenAbove = false);
  PVorelNode GetNextInitialized(PVorelNode Node, bool ConsiderChildrenAbove = false);
  PVorelNode GetFirstLeaf();
  PVorelNode GetNextLeaf(PVorelNode Node);
  PVorelNode FirstAtLevel(uint32_t Level);
  PVorelNode NextAtLevel(PVorelNode Node, uint32_t Level);
  void* GetNodeData(PVorelNode Node);
  template <typename T>
  T* GetNodeData(PVorelNode Node) {
    return static_cast<T*>(GetNodeData(Node));
  }
  uint32_t GetNodeLevel(PVorelNode Node) const;
  bool IsDescendantOf(PVorelNode Node, PVorelNode PParent) const;
  TNodeArray SelectionInTreeOrder(bool Resolve);
  TVRNodeWalk Nodes(bool ConsiderChildrenAbove = false);
  TVRNodeWalk SelectedNodes(bool ConsiderChildrenAbove = false);
  void ValidateNode(PVorelNode Node, bool Recursive);
  void ValidateChildren(PVorelNode Node, bool Recursive);
  bool IsHiddenByFilter(PVorelNode Node) const;
  bool IsShownInTree(PVorelNode Node) const;
  uint32_t SelectedCount() const { return selectionCount_; }
  // The selection store itself: node pointers in ascending address order.
  TNodeArray SelectionStore() const {
    return TNodeArray(selection_.begin(), selection_.begin() + selectionCount_);
  }
  bool Selected(PVorelNode Node) const { return IsSelected(Node); }
  // False when refused (locked selection, nil or the root).
  bool SetSelected(PVorelNode Node, bool Value);
  TCheckState CheckState(PVorelNode Node) const {
    return Node ? Node->CheckState : csUncheckedNormal;
  }
  void SetCheckState(PVorelNode Node, TCheckState Value);
  // Selection in display order (core_selection.cpp). A locked selection is
  // left as it is.
  virtual void RemoveFromSelection(PVorelNode Node);
  virtual void SelectNodes(PVorelNode StartNode, PVorelNode EndNode, bool AddOnly);
  virtual void ToggleSelection(PVorelNode StartNode, PVorelNode EndNode);
  virtual void UnselectNodes(PVorelNode StartNode, PVorelNode EndNode);
  void ClearSelection();
  void SelectAll(bool VisibleOnly);
  virtual void ResetRangeAnchor();
  virtual void PickNextNodeToSelect(PVorelNode Node);
  // Moves the focus and the focused column together; an invalid column keeps
  // the focused one. Answers whether the focus moved.
  virtual bool FocusNodeAndColumn(PVorelNode Node, TColumnIndex Column);
  bool IsMouseSelecting();
  PVorelNode RangeAnchor() const { return rangeAnchor_; }
  bool SelectionLocked() const { return selectionLocked_; }
  void SetSelectionLocked(bool Value) { selectionLocked_ = Value; }
  // Sorts every level by Column; the invalid column -2 sorts nothing.
  virtual void SortTree(TColumnIndex Column, TSortDirection Direction, bool DoInit = true);
  // Sorts Node's children (nil: the top level) by Column, stably.
  virtual void Sort(PVorelNode Node, TColumnIndex Column, TSortDirection Direction,
                    bool DoInit = true);
  TCheckType CheckType(PVorelNode Node) const { return Node ? Node->CheckType : ctNone; }
  void SetCheckType(PVorelNode Node, TCheckType Value);
  // The glyph of the node's check box (-1 for none).
  int32_t CheckGlyphIndex(PVorelNode Node);
  void BeginOperation(TVROperationKind Kind);
  void EndOperation(TVROperationKind Kind);

  // --- structure editing and update batching ---
  virtual PVorelNode AddChild(PVorelNode Parent, void* UserData = nullptr);
  void DeleteNode(PVorelNode Node, bool Reindex = true);
  void DeleteChildren(PVorelNode Node, bool ResetHasChildren = false);
  virtual void DeleteSelectedNodes();
  virtual void Clear();
  virtual void ResetNode(PVorelNode Node);
  virtual void ReinitNode(PVorelNode Node, bool Recursive);
  virtual void ReinitChildren(PVorelNode Node, bool Recursive);
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const { return updateCount_; }
  virtual void StructureChange(PVorelNode Node, TChangeReason Reason);
  virtual void ValidateCache();
  // The control's sizes multiplied by M / D (a change of scale the program
  // asks for): with toAutoChangeScale the row height and the header follow.
  void ChangeScale(int32_t M, int32_t D);
  // Scales the pixel settings that differ from their defaults (and every
  // row, when the row height does) by the given ratios, after a change of
  // resolution.
  void DoAutoAdjustLayout(TLayoutAdjustmentPolicy Mode, double XProportion, double YProportion);
  // Copies another tree's settings (not its nodes' data); a read-only tree
  // keeps its own.
  void Assign(const TBaseVorelTree& Source);
  // Creates the top-level nodes that RootNodeCount announced while loading.
  void Loaded() override;

  // --- geometry, expand and collapse ---
  virtual void ToggleNode(PVorelNode Node);
  void SetExpanded(PVorelNode Node, bool Value);
  virtual void FullExpand(PVorelNode Node = nullptr);
  virtual void FullCollapse(PVorelNode Node = nullptr);
  void UpdateScrollBars(bool DoRepaint);
  void UpdateHorizontalScrollBar(bool DoRepaint);
  void UpdateVerticalScrollBar(bool DoRepaint);
  void UpdateHorizontalRange();
  void InvalidateToBottom(PVorelNode Node);
  // The node's row (or cell of Column, or its text with TextOnly) in client
  // coordinates; empty for a node that is not shown.
  widgets::TRect GetDisplayRect(PVorelNode Node, TColumnIndex Column, bool TextOnly,
                                bool Unclipped = false, bool ApplyCellContentMargin = false);
  virtual void GetHitTestInfoAt(int32_t X, int32_t Y, bool Relative, THitInfo& HitInfo);
  virtual int32_t GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth = false);
  bool ScrollIntoView(PVorelNode Node, bool Center, bool Horizontally = false);
  bool ScrollIntoView(TColumnIndex Column, bool Center);
  // The client area below the header (the rows' area).
  widgets::TRect TreeClientRect() const;
  int32_t TreeClientWidth() const { return TreeClientRect().Width(); }
  int32_t TreeClientHeight() const { return TreeClientRect().Height(); }
  // The header's area in client coordinates (empty without a visible header).
  const widgets::TRect& HeaderRect() const { return headerRect_; }
  void UpdateHeaderRect();
  // In a mirrored layout: how far right the columns move so that they end at
  // the window's right edge when they are narrower than it.
  virtual int32_t RightToLeftOffset(bool ExcludeScrollBar);
  int32_t OffsetX() const { return offsetX_; }
  int32_t OffsetY() const { return offsetY_; }
  // The horizontal scroll position as the scroll bar shows it (0 or more).
  int32_t EffectiveOffsetX() const { return effectiveOffsetX_; }
  void SetOffsetX(int32_t Value);
  void SetOffsetY(int32_t Value);

  // --- painting ---
  // Draws the rows of Window (content coordinates) onto Target at TargetPoint.
  virtual void PaintTree(widgets::TCanvas& Target, const widgets::TRect& Window,
                         widgets::TPoint TargetPoint, TVRPaintPassOptions PaintOptions);
  virtual widgets::TRect InvalidateNode(PVorelNode Node);
  void InvalidateBelow(PVorelNode Node);
  void InvalidateColumn(TColumnIndex Column);
  void RepaintNode(PVorelNode Node);
  // The check glyph's size in pixels (square).
  int32_t CheckImageSize();
  TTreeRenderer& Renderer() { return *renderer_; }

  // --- cache validation and tree states ---
  // A copy of the state set, taken under the state lock.
  TVorelTreeStates TreeStates();
  void StopCacheValidation();
  void InvalidateCache();
  // Worker thread: whether the GUI thread asked the walk over this tree to stop.
  bool StopValidationRequested();
  const TCache& PositionCache() const { return positionCache_; }

  // --- reading direction ---
  // The control's reading order. While ParentBiDiMode is set it follows the
  // text direction of the control's widget (the toolkit's default direction
  // before the widget exists); setting BiDiMode clears ParentBiDiMode.
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode Value);
  bool ParentBiDiMode() const { return parentBiDiMode_; }
  void SetParentBiDiMode(bool Value);
  // The layout is mirrored: the columns' content hugs the right edge and
  // horizontal scrolling starts from there.
  bool RightToLeftLayout() const { return biDiMode_ == bdRightToLeft; }

  // --- settings ---
  TCustomVorelTreeOptions& TreeOptions() { return *options_; }
  TVRColors& Colors() { return *colors_; }
  TScrollBarOptions& ScrollBarOptions() { return *scrollBarOptions_; }
  TVRHeader& Header() { return *header_; }
  PVorelNode FocusedNode() const { return focusedNode_; }
  PVorelNode HotNode() const { return currentHotNode_; }
  TColumnIndex FocusedColumn() const { return focusedColumn_; }
  uint32_t ChangeDelay() const { return changeDelay_; }
  void SetChangeDelay(uint32_t Value) { changeDelay_ = Value; }
  bool OperationCanceled() const { return operationCanceled_ && operationCount_ > 0; }
  // Asks the running long operation to stop (nothing outside one).
  void CancelOperation() {
    if (operationCount_ > 0) operationCanceled_ = true;
  }
  void SetFocusedColumn(TColumnIndex Value);
  void SetFocusedNode(PVorelNode Value);
  widgets::TAlignment Alignment() const { return alignment_; }
  void SetAlignment(widgets::TAlignment Value);
  uint32_t AnimationDuration() const { return animationDuration_; }
  void SetAnimationDuration(uint32_t Value);
  uint32_t AutoExpandDelay() const { return autoExpandDelay_; }
  void SetAutoExpandDelay(uint32_t Value) { autoExpandDelay_ = Value; }
  uint32_t AutoScrollDelay() const { return autoScrollDelay_; }
  void SetAutoScrollDelay(uint32_t Value) { autoScrollDelay_ = Value; }
  TAutoScrollInterval AutoScrollInterval() const { return autoScrollInterval_; }
  // Kept within 1 .. 1000 ms.
  void SetAutoScrollInterval(TAutoScrollInterval Value);
  TVRButtonStyle ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(TVRButtonStyle Value);
  TCheckImageKind CheckImageKind() const { return checkImageKind_; }
  void SetCheckImageKind(TCheckImageKind Value);
  TVRNodeAttachMode DefaultPasteMode() const { return defaultPasteMode_; }
  void SetDefaultPasteMode(TVRNodeAttachMode Value) { defaultPasteMode_ = Value; }
  int32_t DragHeight() const { return dragHeight_; }
  void SetDragHeight(int32_t Value) { dragHeight_ = Value; }
  int32_t DragWidth() const { return dragWidth_; }
  void SetDragWidth(int32_t Value) { dragWidth_ = Value; }
  TVRDrawSelectionMode DrawSelectionMode() const { return drawSelectionMode_; }
  void SetDrawSelectionMode(TVRDrawSelectionMode Value) { drawSelectionMode_ = Value; }
  const std::string& EmptyListMessage() const { return emptyListMessage_; }
  void SetEmptyListMessage(const std::string& Value);
  TVRHintMode HintMode() const { return hintMode_; }
  void SetHintMode(TVRHintMode Value) { hintMode_ = Value; }
  widgets::TCursor HotCursor() const { return hotCursor_; }
  void SetHotCursor(widgets::TCursor Value) { hotCursor_ = Value; }
  // The lists of the nodes' images and state images (OnGetImageIndex picks
  // from them); a list that is freed leaves the tree without one.
  widgets::TCustomImageList* Images() const { return images_; }
  void SetImages(widgets::TCustomImageList* Value);
  widgets::TCustomImageList* StateImages() const { return stateImages_; }
  void SetStateImages(widgets::TCustomImageList* Value);
  int32_t ImagesWidth() const { return imagesWidth_; }
  void SetImagesWidth(int32_t Value);
  int32_t StateImagesWidth() const { return stateImagesWidth_; }
  void SetStateImagesWidth(int32_t Value);
  TVRIncrementalSearch IncrementalSearch() const { return incrementalSearch_; }
  void SetIncrementalSearch(TVRIncrementalSearch Value);
  TVRSearchDirection IncrementalSearchDirection() const { return searchDirection_; }
  void SetIncrementalSearchDirection(TVRSearchDirection Value) { searchDirection_ = Value; }
  TVRSearchStart IncrementalSearchStart() const { return searchStart_; }
  void SetIncrementalSearchStart(TVRSearchStart Value) { searchStart_ = Value; }
  uint32_t IncrementalSearchTimeout() const { return searchTimeout_; }
  void SetIncrementalSearchTimeout(uint32_t Value) { searchTimeout_ = Value; }
  uint32_t Indent() const { return indent_; }
  void SetIndent(uint32_t Value);
  TVRLineMode LineMode() const { return lineMode_; }
  void SetLineMode(TVRLineMode Value);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t Value);
  int32_t TextMargin() const { return textMargin_; }
  void SetTextMargin(int32_t Value);
  TVRNodeAlignment NodeAlignment() const { return nodeAlignment_; }
  void SetNodeAlignment(TVRNodeAlignment Value);
  uint8_t SelectionBlendFactor() const { return selectionBlendFactor_; }
  void SetSelectionBlendFactor(uint8_t Value) { selectionBlendFactor_ = Value; }
  uint32_t SelectionCurveRadius() const { return selectionCurveRadius_; }
  void SetSelectionCurveRadius(uint32_t Value);
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool Value) { wantTabs_ = Value; }
  // The canvas used for measuring outside painting.
  marro::TMarroDrawingCanvas* MeasuringCanvas() const { return drawingCanvas_.get(); }

  // --- events ---
  TVRAddToSelectionEvent OnAddToSelection;
  TVRAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;
  TVRAfterCellPaintEvent OnAfterCellPaint;
  TVRAfterGetMaxColumnWidthEvent OnAfterGetMaxColumnWidth;
  TVRAfterItemEraseEvent OnAfterItemErase;
  TVRAfterItemPaintEvent OnAfterItemPaint;
  TVRPaintEvent OnAfterPaint;
  TVRBeforeCellPaintEvent OnBeforeCellPaint;
  TVRBeforeDrawLineImageEvent OnBeforeDrawTreeLine;
  TVRBeforeGetMaxColumnWidthEvent OnBeforeGetMaxColumnWidth;
  TVRBeforeItemEraseEvent OnBeforeItemErase;
  TVRBeforeItemPaintEvent OnBeforeItemPaint;
  TVRPaintEvent OnBeforePaint;
  TVRCanSplitterResizeNodeEvent OnCanSplitterResizeNode;
  TVRChangeEvent OnChange;
  TVRChangeEvent OnChecked;
  TVRCheckChangingEvent OnChecking;
  TVRChangeEvent OnCollapsed;
  TVRChangingEvent OnCollapsing;
  TVRColumnClickEvent OnColumnClick;
  TVRColumnDblClickEvent OnColumnDblClick;
  TVRHeaderNotifyEvent OnColumnResize;
  TVRCompareEvent OnCompareNodes;
  TVRDragAllowedEvent OnDragAllowed;
  TVRDragOverEvent OnDragOver;
  TVRDragDropEvent OnDragDrop;
  TVROperationEvent OnEndOperation;
  TVRChangeEvent OnExpanded;
  TVRChangingEvent OnExpanding;
  TVRFocusChangeEvent OnFocusChanged;
  TVRFocusChangingEvent OnFocusChanging;
  TVRFreeNodeEvent OnFreeNode;
  TVRGetCellIsEmptyEvent OnGetCellIsEmpty;
  TVRGetCursorEvent OnGetCursor;
  TVRGetHeaderCursorEvent OnGetHeaderCursor;
  TVRHelpContextEvent OnGetHelpContext;
  TVRGetImageEvent OnGetImageIndex;
  TVRGetImageExEvent OnGetImageIndexEx;
  TVRGetImageTextEvent OnGetImageText;
  TVRGetNodeDataSizeEvent OnGetNodeDataSize;
  TVRPopupEvent OnGetPopupMenu;
  TVRHeaderClickEvent OnHeaderClick;
  TVRHeaderClickEvent OnHeaderDblClick;
  TVRHeaderDraggedEvent OnHeaderDragged;
  TVRHeaderDraggedOutEvent OnHeaderDraggedOut;
  TVRHeaderDraggingEvent OnHeaderDragging;
  TVRHeaderPaintEvent OnHeaderDraw;
  TVRHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  TVRHeaderMouseEvent OnHeaderMouseDown;
  TVRHeaderMouseMoveEvent OnHeaderMouseMove;
  TVRHeaderMouseEvent OnHeaderMouseUp;
  TVRHotNodeChangeEvent OnHotChange;
  TVRIncrementalSearchEvent OnIncrementalSearch;
  TVRInitChildrenEvent OnInitChildren;
  TVRInitNodeEvent OnInitNode;
  TVRKeyActionEvent OnKeyAction;
  TVRMeasureItemEvent OnMeasureItem;
  TVRNodeClickEvent OnNodeClick;
  TVRNodeCopiedEvent OnNodeCopied;
  TVRNodeCopyingEvent OnNodeCopying;
  TVRNodeClickEvent OnNodeDblClick;
  TVRNodeHeightDblClickResizeEvent OnNodeHeightDblClickResize;
  TVRNodeHeightTrackingEvent OnNodeHeightTracking;
  TVRNodeMovedEvent OnNodeMoved;
  TVRNodeMovingEvent OnNodeMoving;
  TVRBackgroundPaintEvent OnPaintBackground;
  TVRRemoveFromSelectionEvent OnRemoveFromSelection;
  TVRChangeEvent OnResetNode;
  TVRScrollEvent OnScroll;
  TVRScrollBarShowEvent OnShowScrollBar;
  TVROperationEvent OnStartOperation;
  TVRStateChangeEvent OnStateChange;
  TVRStructureChangeEvent OnStructureChange;
  TVRUpdatingEvent OnUpdating;

  // --- hints, drag and drop, animation ---
  TVRHeaderNotifyEvent OnAfterAutoFitColumn;
  TVRHeaderEvent OnAfterAutoFitColumns;
  TVRHeaderNotifyEvent OnAfterColumnWidthTracking;
  TVRHeaderEvent OnAfterHeaderHeightTracking;
  TVRBeforeAutoFitColumnEvent OnBeforeAutoFitColumn;
  TVRBeforeAutoFitColumnsEvent OnBeforeAutoFitColumns;
  TVRBeforeColumnWidthTrackingEvent OnBeforeColumnWidthTracking;
  TVRBeforeHeaderHeightTrackingEvent OnBeforeHeaderHeightTracking;
  TVRCanSplitterResizeColumnEvent OnCanSplitterResizeColumn;
  TVRCanSplitterResizeHeaderEvent OnCanSplitterResizeHeader;
  TVRColumnWidthDblClickResizeEvent OnColumnWidthDblClickResize;
  TVRColumnWidthTrackingEvent OnColumnWidthTracking;
  TVRHeaderHeightDblClickResizeEvent OnHeaderHeightDblClickResize;
  TVRHeaderHeightTrackingEvent OnHeaderHeightTracking;
  TVRDrawHintEvent OnDrawHint;
  TVRGetHintSizeEvent OnGetHintSize;
  TVRGetHintKindEvent OnGetHintKind;

  // The hint request (CM_HINTSHOW): decides whether and what to show.
  void CMHintShow(TLMessage& Message);
  const TVRHintData& HintData() const { return hintData_; }
  // The font a tooltip of the cell shows its text in: the tree's, as the
  // descendants paint the cell's text.
  virtual void PrepareTooltipFont(marro::TMarroDrawingCanvas& Canvas, PVorelNode Node,
                                  TColumnIndex Column);
  const widgets::TRect& LastHintRect() const { return lastHintRect_; }
  // Forgets the hint area (the mouse left the control).
  void ClearLastHintRect() { lastHintRect_ = widgets::TRect{}; }
  // The drag state of the tree's own drags.
  PVorelNode DropTargetNode() const { return dropTargetNode_; }
  TDropMode LastDropMode() const { return lastDropMode_; }
  const TNodeArray& DragSelection() const { return dragSelection_; }
  // The drag protocol: one step of a drag over this tree (ScreenPos in
  // screen coordinates), as CM_DRAG brings it. Answers whether a drop is
  // accepted (enter, move) or, for dmFindTarget, 1 when the tree is the
  // target.
  uint32_t DoDragMsg(TDragMessage Msg, widgets::TObject* Source, widgets::TPoint ScreenPos);
  // One step of a toggle animation: scrolls the bands by StepSize pixels
  // and, on the first step, fills the strips the scroll exposed.
  bool ToggleCallback(uint32_t Step, uint32_t StepSize, TToggleAnimationData& Data);
  // The toggle animation of Node before its children appear (Expanding) or
  // go, HeightDelta being the change of the tree's height.
  void AnimateToggle(PVorelNode Node, int64_t HeightDelta, bool Expanding);
  void DoDrawHint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node, const widgets::TRect& R,
                  TColumnIndex Column);
  void DoGetHintKind(PVorelNode Node, TColumnIndex Column, TVRHintKind& Kind);
  // Brings a node's row to the bottom or the top of the view.
  void ScrollNodeToBottom(PVorelNode Node);
  void ScrollNodeToTop(PVorelNode Node);

 protected:
  void Paint() override;
  // Image lists and pop-up menus that are freed leave the tree and its header.
  void Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) override;
  // A list control paints on the window colour unless told otherwise.
  widgets::TColor GetDefaultColor() const override { return widgets::clWindow; }
  virtual void PaintCellBackground(TVRCellPaintState& PaintInfo);
  // One cell of the row loop (core_paint_tree.cpp).
  void PaintCell(TVRCellPaintState& Info, bool IsMain, int32_t IndentCount, int32_t VAlign,
                 int32_t ButtonX, int32_t ButtonY, int32_t CheckSize, const TLineImage& LineImage,
                 bool WithImages, bool WithStateImages, bool WithCheck);
  virtual void PaintImage(TVRCellPaintState& PaintInfo, TVRCellImageSlot ImageInfoIndex,
                          bool DoOverlay);
  virtual void PaintCheckImage(marro::TMarroDrawingCanvas* Canvas,
                               const TVRCellImagePlace& ImageInfo, bool Selected);
  virtual void PaintNodeButton(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                               TColumnIndex Column, const widgets::TRect& R, int32_t ButtonX,
                               int32_t ButtonY, TBiDiMode BidiMode);
  virtual void PaintTreeLines(const TVRCellPaintState& PaintInfo, int32_t VAlignment,
                              int32_t IndentSize, const TLineImage& LineImage);
  virtual void PaintSelectionRectangle(marro::TMarroDrawingCanvas* Canvas, const widgets::TRect& R);
  // The row elements the painter and the hit test share (core_paint.cpp).
  // Draws one element of a line image in the indent cell at (X, Y).
  void DrawLineImageElement(marro::TMarroDrawingCanvas* Canvas, TVRLineType Type, int32_t X,
                            int32_t Y, int32_t H, int32_t VAlign, bool RightToLeft);
  // The y inside a row where buttons and images are centred.
  int32_t VerticalAlignmentPosition(PVorelNode Node, int32_t RowHeight, bool StateImage);
  // Erases a row's background (alternating colours, full-row selection).
  void PaintRowBackground(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                          const widgets::TRect& R, TVRPaintPassOptions PaintOptions);
  // Shifts the content rectangle and the image positions by Levels indents.
  void AdjustCoordinatesByIndent(TVRCellPaintState& PaintInfo, int32_t Levels);
  // Shows or hides a scroll bar when that differs from the remembered state.
  void ShowScrollBarIfChanged(int32_t Bar, bool Show, uint8_t& Remembered);
  int32_t SetScrollBar(int32_t Bar, int32_t Range, int32_t Page, int32_t Pos, uint8_t& Remembered,
                       bool DoRepaint);
  // Intersects R with the paint's update area; false when nothing is left.
  bool ClipToUpdateArea(widgets::TRect& R);
  // The image list's drawn size for this tree (the font's resolution and scale).
  widgets::TScaledImageListResolution ImageResolution(widgets::TCustomImageList* List,
                                                      int32_t ListWidth);
  // The absolute top of a node's row (the rows above it summed).
  int64_t AbsoluteTopOf(PVorelNode Node);
  // Which top-level row (counting visible ones) a node belongs to.
  uint32_t VisibleRootIndexOf(PVorelNode Node);

  // --- own virtual operations, in slot order ---
  virtual TSize GetButtonSize();
  virtual void AutoScale();
  virtual bool AddToSelection(PVorelNode Node, bool NotifySynced);
  virtual bool AddToSelection(const TNodeArray& NewItems, int32_t NewLength, bool ForceInsert);
  // Puts an image of Images at the start of R (its end for right to left)
  // and takes its width off R.
  virtual void PlaceImageInCell(widgets::TCustomImageList* Images, int32_t ListWidth,
                                bool RightToLeft, int32_t VAlign, widgets::TRect& R,
                                TVRCellImagePlace& Place);
  // The column painted after the cell's; descendants may widen the cell.
  virtual TColumnIndex FitCellPaintRect(TVRCellPaintState& PaintInfo);
  virtual void ScheduleChangeEvent(bool Structure, PVorelNode Node, TChangeReason Reason);
  virtual uint32_t ReserveInternalData(uint32_t Size);
  virtual void Animate(
      uint32_t Steps, uint32_t Duration,
      const std::function<bool(uint32_t Step, uint32_t StepSize, void* Data)>& Callback,
      void* Data);
  virtual bool CalculateSelectionRect(int32_t X, int32_t Y);
  virtual bool CanAutoScroll();
  virtual void Change(PVorelNode Node);
  virtual bool UpdateParentCheckState(PVorelNode Node, TCheckState NewCheckState);
  virtual void ClearNodeScratch();
  virtual bool IsCellEmpty(PVorelNode Node, TColumnIndex Column);
  virtual int32_t LevelDifference(PVorelNode Node1, PVorelNode Node2);
  virtual uint32_t VisibleChildCount(PVorelNode Node);
  virtual TDropMode DropModeAt(widgets::TPoint P, const THitInfo& HitInfo,
                               const widgets::TRect& NodeRect);
  virtual void RefreshHiddenChildren(PVorelNode Node);
  virtual void RefreshHiddenChildrenAll();
  virtual void HitPositionLeftToRight(int32_t X, THitInfo& HitInfo);
  virtual void HitPositionRightToLeft(int32_t X, THitInfo& HitInfo);
  // Fills the line image of a row; answers how many of its ancestors are
  // selected.
  virtual int32_t BuildLineImage(PVorelNode Node, TLineImage& LineImage);
  virtual TCheckState NextCheckState(TCheckType CheckType, TCheckState State);
  virtual TScrollDirections AutoScrollDirections(widgets::TPoint P);
  virtual void UpdateAutoScroll(widgets::TPoint P);
  virtual void DoAdvancedHeaderDraw(THeaderPaintInfo& PaintInfo,
                                    const THeaderPaintElements& Elements);
  virtual void DoAfterCellPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                TColumnIndex Column, const widgets::TRect& CellRect);
  virtual void DoAfterItemErase(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                const widgets::TRect& ItemRect);
  virtual void DoAfterItemPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                const widgets::TRect& ItemRect);
  virtual void DoAfterPaint(marro::TMarroDrawingCanvas* Canvas);
  virtual bool DoDragAllowed(PVorelNode Node, TColumnIndex Column);
  virtual void DoBeforeCellPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                 TColumnIndex Column, TVRCellPaintMode CellPaintMode,
                                 widgets::TRect CellRect, widgets::TRect& ContentRect);
  virtual void DoBeforeItemErase(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                 const widgets::TRect& ItemRect, TColor& Color,
                                 TItemEraseAction& EraseAction);
  virtual bool DoBeforeItemPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                 const widgets::TRect& ItemRect);
  virtual void DoBeforePaint(marro::TMarroDrawingCanvas* Canvas);
  virtual bool DoCanSplitterResizeNode(widgets::TPoint P, PVorelNode Node, TColumnIndex Column);
  virtual void DoChange(PVorelNode Node);
  virtual void CommitCheckState(PVorelNode Node, TCheckState Value);
  virtual void DoChecked(PVorelNode Node);
  virtual bool DoChecking(PVorelNode Node, TCheckState& NewCheckState);
  virtual void DoCollapsed(PVorelNode Node);
  virtual bool DoCollapsing(PVorelNode Node);
  virtual void DoColumnClick(TColumnIndex Column, TShiftState Shift);
  virtual void DoColumnDblClick(TColumnIndex Column, TShiftState Shift);
  virtual void DoColumnResize(TColumnIndex Column);
  virtual int32_t DoCompareNodes(PVorelNode Node1, PVorelNode Node2, TColumnIndex Column);
  virtual void StartNodeDrag(widgets::TPoint P);
  virtual void ExpandDropTarget();
  virtual void DoBeforeDrawTreeLine(PVorelNode Node, int32_t Level, int32_t& PosX);
  virtual bool DoDragOver(widgets::TObject* Source, TShiftState Shift, TDragState State,
                          const widgets::TPoint& Pt, TDropMode Mode);
  virtual void DoDragDrop(widgets::TObject* Source, TShiftState Shift, const widgets::TPoint& Pt,
                          TDropMode Mode);
  virtual void DoEndOperation(TVROperationKind OperationKind);
  virtual void DoExpanded(PVorelNode Node);
  virtual bool DoExpanding(PVorelNode Node);
  virtual void DoFocusChanged(PVorelNode Node, TColumnIndex Column);
  virtual bool DoFocusChanging(PVorelNode OldNode, PVorelNode NewNode, TColumnIndex OldColumn,
                               TColumnIndex NewColumn);
  virtual bool FocusNodeInternal(PVorelNode Node, bool Ask);
  virtual void DoFreeNode(PVorelNode Node);
  virtual widgets::TPoint CellContentOffset(PVorelNode Node, TColumnIndex Column,
                                            int32_t MarginKind, marro::TMarroDrawingCanvas* Canvas);
  virtual widgets::TCursor DoGetCursor(widgets::TCursor Cursor);
  virtual widgets::TCursor DoGetHeaderCursor(widgets::TCursor Cursor);
  virtual void DoGetHintSize(PVorelNode Node, TColumnIndex Column, widgets::TRect& R);
  virtual widgets::TCustomImageList* DoGetImageIndex(PVorelNode Node, TVRImageKind Kind,
                                                     TColumnIndex Column, bool& Ghosted,
                                                     int32_t& Index);
  virtual void DoGetImageText(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column,
                              std::string& ImageText);
  virtual std::string DoGetHint(PVorelNode Node, TColumnIndex Column,
                                TVRTooltipLineBreakStyle& LineBreakStyle);
  virtual std::string TooltipTextOf(PVorelNode Node, TColumnIndex Column,
                                    TVRTooltipLineBreakStyle& LineBreakStyle);
  virtual int32_t ExtraNodeWidth(PVorelNode Node, TColumnIndex Column,
                                 marro::TMarroDrawingCanvas* Canvas);
  virtual int32_t MeasureNodeWidth(PVorelNode Node, TColumnIndex Column,
                                   marro::TMarroDrawingCanvas* Canvas);
  virtual widgets::TPopupMenuBase* DoGetPopupMenu(PVorelNode Node, TColumnIndex Column,
                                                  widgets::TPoint Position);
  virtual void DoHeaderClick(const TVRHeaderHitInfo& HitInfo);
  virtual void DoHeaderDblClick(const TVRHeaderHitInfo& HitInfo);
  virtual void DoHeaderDragged(TColumnIndex Column, int32_t OldPosition);
  virtual void DoHeaderDraggedOut(TColumnIndex Column, widgets::TPoint DropPosition);
  virtual bool DoHeaderDragging(TColumnIndex Column);
  virtual void DoHeaderDraw(marro::TMarroDrawingCanvas* Canvas, TVorelTreeColumn* Column,
                            const widgets::TRect& R, bool Hover, bool Pressed,
                            TVRDropMarkMode DropMark);
  virtual void DoHeaderDrawQueryElements(THeaderPaintInfo& PaintInfo,
                                         THeaderPaintElements& Elements);
  virtual void DoHeaderMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void DoHeaderMouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void DoHeaderMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void DoHotChange(PVorelNode Old, PVorelNode New);
  virtual int32_t DoIncrementalSearch(PVorelNode Node, const std::string& Text);
  virtual bool DoInitChildren(PVorelNode Node, uint32_t& ChildCount);
  virtual void DoInitNode(PVorelNode Parent, PVorelNode Node, TVorelNodeInitStates& InitStates);
  virtual bool DoKeyAction(uint16_t& CharCode, TShiftState& Shift);
  virtual void DoMeasureItem(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                             int32_t& NodeHeight);
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  virtual void DoNodeCopied(PVorelNode Node);
  virtual bool DoNodeCopying(PVorelNode Node, PVorelNode NewParent);
  virtual void DoNodeClick(const THitInfo& HitInfo);
  virtual void DoNodeDblClick(const THitInfo& HitInfo);
  virtual bool DoNodeHeightDblClickResize(PVorelNode Node, TColumnIndex Column, TShiftState Shift,
                                          widgets::TPoint P);
  virtual bool DoNodeHeightTracking(PVorelNode Node, TColumnIndex Column, TShiftState Shift,
                                    widgets::TPoint& TrackPoint, widgets::TPoint P);
  virtual void DoNodeMoved(PVorelNode Node);
  virtual bool DoNodeMoving(PVorelNode Node, PVorelNode NewParent);
  virtual bool DoPaintBackground(marro::TMarroDrawingCanvas* Canvas, const widgets::TRect& R);
  virtual void PaintDropMark(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                             const widgets::TRect& R);
  virtual void PaintHeaderDropMark(marro::TMarroDrawingCanvas* Canvas, const widgets::TRect& R,
                                   TVRDropMarkMode Mode);
  virtual void PaintNodeContent(TVRCellPaintState& PaintInfo) = 0;
  virtual void PopupNodeMenu(PVorelNode Node, TColumnIndex Column, widgets::TPoint P);
  virtual void DoRemoveFromSelection(PVorelNode Node);
  virtual void DoResetNode(PVorelNode Node);
  virtual void DoScroll(int32_t DeltaX, int32_t DeltaY);
  virtual bool SetOffsetXY(widgets::TPoint Value, TScrollUpdateOptions Options,
                           const widgets::TRect* ClipRect = nullptr);
  virtual void DoShowScrollBar(int32_t Bar, bool Show);
  virtual void DoStartOperation(TVROperationKind OperationKind);
  virtual void DoStateChange(TVorelTreeStates Enter, TVorelTreeStates Leave = {});
  virtual void DoStructureChange(PVorelNode Node, TChangeReason Reason);
  virtual void AutoScrollStep();
  virtual void DoUpdating(TVRUpdateState State);
  // Runs on the worker thread. A descendant that overrides it calls
  // StopCacheValidation in its own destructor, so that the worker has left
  // the override before the descendant's members go.
  virtual bool RunCacheValidation();
  // The drag-data query of the platform's drag protocol; the tree has none.
  virtual uint32_t GetDragData(void* Medium);
  virtual void DragFinished();
  virtual void DragLeave();
  virtual bool DragOver(widgets::TObject* Source, uint32_t KeyState, TDragState State,
                        widgets::TPoint P, uint32_t& Effect);
  using TCustomControl::DragOver;
  // The drag manager's steps of a drag from this tree: the start prepares
  // the node drag, the end (or a cancel) clears the drag states; a left
  // press begins no drag of its own (the press handling decides).
  void BeginAutoDrag() override {}
  void DoStartDrag(widgets::TDragObject*& DragObject) override;
  void DoEndDrag(widgets::TObject* Target, int32_t X, int32_t Y) override;
  void DoEndDock(widgets::TObject* Target, int32_t X, int32_t Y) override;
  void DragCanceled() override;
  // The clean-up after a drag from this tree.
  void EndNodeDrag();
  virtual void DrawDottedHLine(marro::TMarroDrawingCanvas* Canvas, int32_t Left, int32_t Right,
                               int32_t Top);
  virtual void DrawDottedVLine(marro::TMarroDrawingCanvas* Canvas, int32_t Top, int32_t Bottom,
                               int32_t Left);
  virtual void EnsureNodeFocused();
  virtual bool SelectionIndexOf(PVorelNode Node, int32_t& Index, int32_t LowBound,
                                int32_t HighBound);
  virtual widgets::TSize BorderSize();
  virtual int32_t CheckGlyphIndex(TCheckType CheckType, TCheckState State, bool Enabled,
                                  bool Hot = false);
  virtual std::unique_ptr<TVorelTreeColumn> GetColumnClass(TVRHeader* Owner);
  virtual TVRHintKind GetDefaultHintKind();
  virtual std::unique_ptr<TVRHeader> GetHeaderClass();
  virtual std::unique_ptr<TVorelTreeHintWindow> GetHintWindowClass();
  virtual void ResolveImageIndex(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column,
                                 widgets::TCustomImageList* DefaultImages, int32_t& Index,
                                 bool& Ghosted, widgets::TCustomImageList*& Images);
  virtual widgets::TSize GetImageSize();
  virtual int32_t MaxRightExtent();
  virtual std::unique_ptr<TCustomVorelTreeOptions> GetOptionsClass();
  virtual void UpdateHotNode(widgets::TPoint P);
  virtual void RunIncrementalSearch(const std::string& Text);
  virtual void HandleMouseDblClick(TLMessage& Message, const THitInfo& HitInfo);
  virtual void HandleMouseDown(TLMessage& Message, THitInfo& HitInfo);
  virtual void HandleMouseUp(uint32_t KeyState, const THitInfo& HitInfo);
  virtual bool HasImage(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column);
  // The control's own pop-up menu or one the owner gives for the node.
  virtual bool HasPopupMenu(PVorelNode Node, TColumnIndex Column, widgets::TPoint P);
  virtual void InitChildren(PVorelNode Node);
  virtual void InitNode(PVorelNode Node);
  virtual void CacheNodeForSelection(PVorelNode Node);
  virtual void ClearSelectionStore(bool Keep);
  virtual void LinkNode(PVorelNode Node, PVorelNode Destination, TBaseVorelTree* Target,
                        TVRNodeAttachMode Mode);
  virtual void UnlinkNode(PVorelNode Node, bool KeepFocus, bool Reindex);
  virtual void RemoveFromSelectionStore(PVorelNode Node);
  virtual void MainColumnSwitched() = 0;

  // --- helpers of the seams ---
  // The selection store (core_selection_store.cpp). NewItems is worked on in
  // place: rejected entries are dropped and the rest sorted by address.
  bool AddToSelectionStore(TNodeArray& NewItems, int32_t NewLength, bool ForceInsert);
  // Removes the entries marked for removal; answers the new count.
  uint32_t CompactMarkedNodes();
  // The check-state change with its propagation; true when the state changed.
  bool ChangeCheckState(PVorelNode Node, TCheckState Value);
  // Clears the selection and tells the owner when anything was selected.
  void ClearSelectionNotify();
  // With toAlwaysSelectNode: selects a node when none is.
  void EnsureNodeSelected();
  // Switches window redrawing off (Updating) or on around an update.
  void SetUpdateState(bool Updating);
  // Reactions of the tree to changed option sets (core_options.cpp).
  void PaintOptionsChanged(TVRPaintOptions Old, TVRPaintOptions New);
  void AutoOptionsChanged(TVRAutoOptions Old, TVRAutoOptions New);
  void SelectionOptionsChanged(TVRSelectionOptions Old, TVRSelectionOptions New);
  void MiscOptionsChanged(TVRMiscOptions Old, TVRMiscOptions New);
  bool Loading() const { return ComponentState().Contains(widgets::csLoading); }
  void RepaintIfShown();
  // Repaints a node's row outside updates.
  void InvalidateNodeRow(PVorelNode Node);
  void WMTimer(TLMessage& Message);
  PVorelNode AllocateNode();
  void SetUpRoot(uint32_t PreviousSize);
  // Releases a node's memory (after its free notification).
  void FreeNodeMemory(PVorelNode Node);
  // The node data size when NodeDataSize is -1 (asks OnGetNodeDataSize).
  virtual void GetNodeDataSize(int32_t& Size);
  void SendTreeStateChange(uint32_t EnterBits, uint32_t LeaveBits);
  void MeasureItemHeight(PVorelNode Node);
  void SetTimer(uintptr_t ID, uint32_t Interval);
  void StopTimer(uintptr_t ID);
  void RecalculateRangeY();
  // Window creation: the tree's states, the row height for the font, the
  // header and the scroll bars follow once the window exists.
  void CreateHandle() override;
  void InitializeWnd() override;
  void DestroyHandle() override;
  // Takes the reading direction of the widget while ParentBiDiMode is set.
  void FollowToolkitDirection();
  // Stores the reading direction and tells the control when it changed.
  void ApplyBiDiMode(TBiDiMode Value);
  // The effective horizontal offset from OffsetX: what the horizontal scroll
  // bar shows (counted from the right end in right-to-left layout).
  void UpdateEffectiveOffsetX();
  // What a client x adds to become a content x: the scroll position, less
  // the room left of the columns in a mirrored layout.
  int32_t ContentShiftX();
  // Handling WM_CHANGESTATE from the worker.
  void WMChangeState(TLMessage& Message);

  // --- keyboard and mouse input (core_keyboard.cpp, core_mouse.cpp) ---
 public:
  // The header sees the messages first while it is busy; the left button of
  // a drag-enabled tree is routed by the tree itself.
  void WndProc(TLMessage& Message) override;

 protected:
  // Pointer movement: cursor, node-height tracking, rubber band, hot node.
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  // Shows the cursor that belongs to the point: the split cursor over a row
  // splitter that may be dragged, HotCursor over a hot node.
  void UpdateCursor(widgets::TPoint P);
  void WMKeyDown(TLMessage& Message);
  void WMKeyUp(TLMessage& Message);
  void WMChar(TLMessage& Message);
  void WMGetDlgCode(TLMessage& Message);
  void WMHScroll(TLMessage& Message);
  void WMVScroll(TLMessage& Message);
  void WMMouseWheel(TLMessage& Message);
  void WMSetFocus(TLMessage& Message);
  void WMKillFocus(TLMessage& Message);
  void WMCancelMode(TLMessage& Message);
  void WMContextMenu(TLMessage& Message);
  void WMSize(TLMessage& Message);
  void WMEraseBkgnd(TLMessage& Message);
  void WMEnable(TLMessage& Message);
  void CMColorChanged(TLMessage& Message);
  // The reading direction changed: the scroll position, the column order
  // and the header follow.
  void CMBiDiModeChanged(TLMessage& Message);
  // Rows at least as high as the new font's text (toAutoChangeScale).
  void FontChanged() override;
  // Taking the focus selects a node where one must always be selected.
  void DoEnter() override;
  void WMLButtonDown(TLMessage& Message);
  void WMLButtonUp(TLMessage& Message);
  void WMLButtonDblClk(TLMessage& Message);
  void WMMButtonDown(TLMessage& Message);
  void WMMButtonUp(TLMessage& Message);
  void WMMButtonDblClk(TLMessage& Message);
  void WMRButtonDown(TLMessage& Message);
  void WMRButtonUp(TLMessage& Message);
  void WMRButtonDblClk(TLMessage& Message);
  void CMMouseEnter(TLMessage& Message);
  void CMMouseLeave(TLMessage& Message);
  void CMDrag(TLMessage& Message);
  void HandleNavigationKey(uint16_t Key, TShiftState Shift);
  void HandleCommandKey(uint16_t Key, TShiftState Shift);
  // One typed character of the incremental search, a code point (8 is
  // Backspace).
  void RunIncrementalSearchChar(uint32_t CharCode);
  // Gives a pressed check box its look back without committing anything.
  void AbandonPendingCheck();
  void StopSearch();
  // A button press of the middle or right button (the left one has its own
  // routing); Option is the selection option that lets it select.
  void ButtonDown(TLMessage& Message, TVorelTreeState ButtonState, TVorelTreeState DblState,
                  TVRSelectionOption Option, bool Double);
  // The rubber-band step: the nodes between the last and the new selection
  // rectangle change their selection. True when the selection changed.
  bool HandleDrawSelection();
  // The part of the row of Node that the rubber band tests (absolute
  // coordinates; the label unless whole rows count).
  widgets::TRect DrawSelectionTarget(PVorelNode Node, int32_t Top, int32_t MainLeft,
                                     int32_t MainRight);
  static TCheckState PressedCheckState(TCheckState State);
  static TCheckState UnpressedCheckState(TCheckState State);
  // Both hit-position variants; Mirrored measures from the cell's right edge.
  void HitPositionInRow(int32_t X, THitInfo& HitInfo, bool Mirrored);
  // A click with Shift and/or Control on NewNode.
  void ClickSelection(PVorelNode LastFocused, PVorelNode NewNode, TShiftState Shift,
                      bool DragPending);

 private:
  // Where the last mouse message put the cursor (client coordinates).
  widgets::TPoint lastMousePos_;

 protected:
  friend class TWorkerThread;
  friend class TCustomVorelTreeOptions;
  // Lets the tests reach the stored node references.
  friend struct TVorelTreeTestAccess;
  friend class TVRColors;
  friend struct TVRNodeWalk;
  friend class TVRHeader;
  friend class TVorelTreeColumn;
  friend class TVorelTreeColumns;

 private:
  uint32_t NodeAllocationSize() const;
  // Navigation with or without initialising (core_navigation.cpp).
  bool ChildrenAboveMode(bool ConsiderChildrenAbove) const;
  PVorelNode Initialized(PVorelNode Node, bool Init);
  void CreateChildren(PVorelNode Node, bool Init);
  PVorelNode FirstChildWalk(PVorelNode Node, bool Init);
  PVorelNode NextSiblingWalk(PVorelNode Node, bool Init);
  PVorelNode DeepestFirst(PVorelNode Node, bool Init);
  PVorelNode FirstWalk(bool ConsiderChildrenAbove, bool Init);
  PVorelNode NextWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init);
  PVorelNode PreviousWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init);
  PVorelNode LastWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init);
  PVorelNode FirstVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                              bool Init);
  PVorelNode NextVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init);
  PVorelNode PreviousVisibleWalk(PVorelNode Node, bool ConsiderChildrenAbove, bool Init);
  PVorelNode LastVisibleWalk(PVorelNode Node, bool IncludeFiltered);
  PVorelNode VisibleSiblingWalk(PVorelNode Node, bool Forward, bool IncludeFiltered, bool Init);
  // The node where a walk from a node that is not fully visible goes on:
  // the collapsed ancestor or the invisible node that hides it.
  PVorelNode HidingNode(PVorelNode Node);
  void MarkVisibleRootIndexDirty() { visibleRootIndexDirty_ = true; }
  uint32_t CacheIndexBefore(uint32_t AbsoluteY) const;
  // The effectively visible node after Node in display order, without
  // initialising anything; the walk of the cache builder.
  PVorelNode NextVisibleForCache(PVorelNode Node);

  // Node storage (core_structure.cpp).
  TNodePool nodePool_;
  PVorelNode root_ = nullptr;
  uint32_t totalInternalDataSize_ = 0;
  int32_t nodeDataSize_ = -1;
  uint32_t defaultNodeHeight_ = 25;
  TVRDensity density_ = vdStandard;
  uint32_t visibleCount_ = 0;
  int32_t rangeX_ = 0;
  int32_t rangeY_ = 0;
  uint32_t bottomSpace_ = 0;
  int32_t updateCount_ = 0;
  // Visible-root index: each top-level node's position among the visible ones.
  std::unordered_map<PVorelNode, uint32_t> visibleRootIndex_;
  bool visibleRootIndexDirty_ = true;

  // Position cache and tree states (core_cache.cpp).
  TCache positionCache_;
  uint32_t startIndex_ = 0;
  TVorelTreeStates states_;
  widgets::TCriticalSection statesLock_;
  // Copies for the worker, which must not touch the control itself: the
  // window its state changes go to, and tsStopValidation (checked per node).
  std::atomic<widgets::HWND> workerWindow_{0};
  std::atomic<bool> stopRequested_{false};
  // GUI thread: inside the handling of a worker's WM_CHANGESTATE, and a
  // count of cache invalidations (to tell whether one happened meanwhile).
  bool handlingWorkerMessage_ = false;
  uint64_t cacheGeneration_ = 0;

  // Settings.
  TBiDiMode biDiMode_ = bdLeftToRight;
  bool parentBiDiMode_ = true;
  std::unique_ptr<TCustomVorelTreeOptions> options_;
  std::unique_ptr<TVRColors> colors_;
  std::unique_ptr<TScrollBarOptions> scrollBarOptions_;
  std::unique_ptr<TVRHeader> header_;
  widgets::TAlignment alignment_ = widgets::taLeftJustify;
  uint32_t animationDuration_ = 200;
  uint32_t autoExpandDelay_ = 1000;
  uint32_t autoScrollDelay_ = 1000;
  TAutoScrollInterval autoScrollInterval_ = 1;
  TVRButtonStyle buttonStyle_ = bsRectangle;
  uint32_t changeDelay_ = 0;
  TCheckImageKind checkImageKind_ = ckSystem;
  TVRNodeAttachMode defaultPasteMode_ = amAddChildLast;
  int32_t dragHeight_ = 350;
  int32_t dragWidth_ = 200;
  TVRDrawSelectionMode drawSelectionMode_ = smDottedRectangle;
  std::string emptyListMessage_;
  TVRHintMode hintMode_ = hmTooltip;
  widgets::TCursor hotCursor_ = widgets::crDefault;
  widgets::TCustomImageList* images_ = nullptr;
  widgets::TCustomImageList* stateImages_ = nullptr;
  std::unique_ptr<widgets::TChangeLink> imagesLink_;
  std::unique_ptr<widgets::TChangeLink> stateImagesLink_;
  int32_t imagesWidth_ = 0;
  int32_t stateImagesWidth_ = 0;
  TVRIncrementalSearch incrementalSearch_ = isNone;
  TVRSearchDirection searchDirection_ = sdForward;
  TVRSearchStart searchStart_ = ssFocusedNode;
  uint32_t searchTimeout_ = 1000;
  uint32_t indent_ = 18;
  TVRLineMode lineMode_ = lmNormal;
  int32_t margin_ = 4;
  int32_t textMargin_ = 4;
  TVRNodeAlignment nodeAlignment_ = naProportional;
  bool operationCanceled_ = false;
  uint8_t selectionBlendFactor_ = 128;
  uint32_t selectionCurveRadius_ = 0;
  bool wantTabs_ = false;

  // Painting (core_paint.cpp).
  std::unique_ptr<marro::TMarroBitmap> bitmap_;
  std::unique_ptr<marro::TMarroDrawingCanvas> drawingCanvas_;
  std::unique_ptr<TTreeImageCache> imageCache_;
  std::unique_ptr<TTreeRenderer> renderer_;
  widgets::TRect headerRect_;
  // Inside the expansion that initialising a node asks for.
  bool initExpanding_ = false;
  // Remembered scroll-bar states: 0 unknown, 1 hidden, 2 shown.
  uint8_t horzBarState_ = 0;
  uint8_t vertBarState_ = 0;
  double imageScale_ = 1.0;
  double currentScale_ = 1.0;
  widgets::TRect updateRect_;

  // Focus, hot node, scrolling, keyboard and mouse.
  PVorelNode focusedNode_ = nullptr;
  TColumnIndex focusedColumn_ = NoColumn;
  PVorelNode rangeAnchor_ = nullptr;
  int32_t lastSelectionLevel_ = -1;
  PVorelNode checkNode_ = nullptr;
  TCheckState pendingCheckState_ = csUncheckedNormal;
  std::string searchBuffer_;
  PVorelNode lastSearchNode_ = nullptr;
  // The first half of a typed character beyond the basic plane (0: none).
  uint32_t pendingHighSurrogate_ = 0;
  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  int32_t effectiveOffsetX_ = 0;
  PVorelNode currentHotNode_ = nullptr;
  TColumnIndex currentHotColumn_ = NoColumn;
  bool hotNodeButtonHit_ = false;
  PVorelNode lastHintNode_ = nullptr;
  TColumnIndex lastHintColumn_ = NoColumn;
  PVorelNode heightTrackNode_ = nullptr;
  TColumnIndex heightTrackColumn_ = NoColumn;
  widgets::TPoint heightTrackPoint_;
  TShiftState drawSelShiftState_;
  widgets::TRect lastSelRect_;
  widgets::TRect newSelRect_;
  TScrollDirections scrollDirections_;
  uint32_t lastScrollTime_ = 0;
  widgets::TPoint lastClickPos_;

  // Hints.
  TVRHintData hintData_;
  // The picture of the tree's client area that a toggle animation moves
  // band by band; the paint shows it instead of the rows while it exists.
  base::CairoSurfacePtr animationPicture_;
  widgets::TRect lastHintRect_;

  // Selection store and check states (core_selection_store.cpp).
  TNodeArray selection_;
  uint32_t selectionCount_ = 0;
  bool selectionLocked_ = false;
  TNodeArray tempNodeCache_;
  uint32_t tempNodeCount_ = 0;
  TNodeArray singletonNodeArray_{nullptr};
  PVorelNode nextNodeToSelect_ = nullptr;
  int32_t checkPropagationCount_ = 0;
  int32_t operationCount_ = 0;

  // Drag and drop and toggle animation.
  PVorelNode dropTargetNode_ = nullptr;
  TDropMode lastDropMode_ = dmNowhere;
  PVorelNode lastDropTarget_ = nullptr;
  TNodeArray dragSelection_;

  // Change notifications.
  PVorelNode lastChangedNode_ = nullptr;
  PVorelNode lastStructureChangeNode_ = nullptr;
  TChangeReason lastStructureChangeReason_ = crIgnore;
  PVorelNode lastSelected_ = nullptr;
};

}  // namespace vorel
