// Row painting elements that the paint loop and the hit test share: button,
// check-box and image geometry, the vertical anchor of a row, line images
// and how their elements are drawn, the row background, and the widest row.
#include <algorithm>
#include <cmath>

#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"
#include "widgets/themes.h"

namespace vorel {

using widgets::TRect;

namespace {

int32_t ScaleTo(int32_t Pixels, int32_t PixelsPerInch) {
  // Lengths are given for 96 pixels per inch. The product is formed in 64 bits so that it cannot
  // overflow, and the division drops the fraction: 13 at 144 pixels per inch is 1872 / 96 = 19.5,
  // giving 19.
  return static_cast<int32_t>(int64_t{Pixels} * PixelsPerInch / 96);
}

}  // namespace

TSize TBaseVorelTree::GetButtonSize() {
  int32_t size = ScaleTo(13, Font().PixelsPerInch());
  // An odd size has a middle pixel, so the button can be centred on a one-pixel tree line. At 120
  // pixels per inch 13 scales to 16, which becomes 15.
  if (size % 2 == 0) --size;
  return {size, size};
}

int32_t TBaseVorelTree::CheckImageSize() {
  const int32_t ppi = Font().PixelsPerInch();
  // The size comes from the first source that gives one: the tree's own themed size, the widget
  // layer's theme, then 16 scaled to the font, which is 24 at 144 pixels per inch. MaxRightExtent,
  // PaintTree and PaintCheckImage take it from here, so measuring and drawing agree.
  if (checkImageKind_ == ckSystem && TreeStates().Contains(tsUseThemes)) {
    int32_t themed = ThemedCheckBoxSize(ppi);
    // Without a provider of its own the tree asks the widget layer's theme.
    const widgets::TThemeServices& theme = widgets::ThemeServices();
    if (themed == 0 && theme.ThemesEnabled())
      themed =
          ScaleTo(theme
                      .GetDetailSize(theme.GetElementDetails(
                          widgets::teButton, widgets::BP_CHECKBOX, widgets::CBS_UNCHECKEDNORMAL))
                      .cx,
                  ppi);
    if (themed > 0) return themed;
  }
  return ScaleTo(16, ppi);
}

widgets::TScaledImageListResolution TBaseVorelTree::ImageResolution(widgets::TCustomImageList* List,
                                                                    int32_t ListWidth) {
  // Besides answering for a missing list, this keeps the division by the list's width below from
  // dividing by zero.
  if (List == nullptr || List->Width() <= 0) return {};
  const double fontScale = Font().PixelsPerInch() / 96.0;
  // A ListWidth of 0 or less means the list's own width. A 16-pixel list asked for at 24 pixels
  // with a font at 144 pixels per inch is scaled by 1.5 * 1.5 = 2.25, times imageScale_.
  const double widthScale = ListWidth > 0 ? double(ListWidth) / List->Width() : 1.0;
  return List->ResolutionForScale(widthScale * fontScale * imageScale_);
}

void TBaseVorelTree::AutoScale() {
  if (!HandleAllocated() || !options_->AutoOptions().Contains(toAutoChangeScale)) return;
  if (drawingCanvas_->Target == nullptr) return;
  FontToCanvas(*drawingCanvas_, Font());
  marro::TMarroTextLayout layout;
  // The huge box keeps the sample from wrapping. The sample has a capital and a letter with a
  // descender, so its height covers a full text line.
  drawingCanvas_->MeasureText(layout, "Tg", 1e6f, 1e6f, marro::TMarroTextFormat());
  const auto height = static_cast<uint32_t>(std::ceil(layout.Height));
  // The default height only grows here; a smaller font leaves it as it is.
  if (height > defaultNodeHeight_) SetDefaultNodeHeight(height);
}

void TBaseVorelTree::PlaceImageInCell(widgets::TCustomImageList* Images, int32_t ListWidth,
                                      bool RightToLeft, int32_t VAlign, TRect& R,
                                      TVRCellImagePlace& Place) {
  // Cuts the image and a two-pixel gap off the leading side of R, so the next image or the text
  // starts behind this one. With R.Left at 4 and an image 16 wide, XPos is 4 and R.Left becomes
  // 22. Right to left the same amount comes off R.Right.
  const widgets::TScaledImageListResolution size = ImageResolution(Images, ListWidth);
  if (RightToLeft) {
    Place.XPos = R.Right - size.Width;
    R.Right -= size.Width + 2;
  } else {
    Place.XPos = R.Left;
    R.Left += size.Width + 2;
  }
  // VAlign is a centre line measured from the top of the row, so half the image height is taken
  // off: with VAlign 9 and a height of 16 the image starts one pixel below R.Top.
  Place.YPos = R.Top + VAlign - size.Height / 2;
}

TColumnIndex TBaseVorelTree::FitCellPaintRect(TVRCellPaintState& PaintInfo) {
  // Tells PaintTree which column follows; the rectangle in PaintInfo is left as it is. A negative
  // result ends the row there.
  return header_->Columns().GetNextVisibleColumn(PaintInfo.Column);
}

// How far the columns move right so that they end at the right edge of a
// header wider than they are. The vertical scroll bar counts only where the
// header reaches over it; here the header rectangle is the client width,
// which the bar is not part of.
int32_t TBaseVorelTree::RightToLeftOffset(bool ExcludeScrollBar) {
  const widgets::TScrollStyle bars = scrollBarOptions_->ScrollBars;
  int32_t scrollBar = 0;
  if (rangeY_ > TreeClientHeight() && (bars == widgets::ssVertical || bars == widgets::ssBoth))
    scrollBar = std::max(0, headerRect_.Width() - TreeClientWidth());
  int32_t result = 0;
  // A header 500 wide over columns 300 wide shifts them by 200. If a bar of 16 counts, the test is
  // 500 >= 316, and with ExcludeScrollBar the result is 200 - 16 = 184.
  if (headerRect_.Width() >= rangeX_ + scrollBar) result = headerRect_.Width() - rangeX_;
  if (ExcludeScrollBar) result -= scrollBar;
  return result;
}

widgets::TSize TBaseVorelTree::BorderSize() {
  // Our windows draw a one-pixel frame for a single border and nothing else.
  if (BorderStyle() == widgets::bsSingle) return {-1, -1};
  return {0, 0};
}

widgets::TSize TBaseVorelTree::GetImageSize() {
  if (images_ == nullptr) return {0, 0};
  const widgets::TScaledImageListResolution r = ImageResolution(images_, imagesWidth_);
  return {r.Width, r.Height};
}

void TBaseVorelTree::ResolveImageIndex(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column,
                                       widgets::TCustomImageList* DefaultImages, int32_t& Index,
                                       bool& Ghosted, widgets::TCustomImageList*& Images) {
  // The outputs start as "no image, not ghosted", so nothing from an earlier cell reaches the
  // query. A list returned by the query takes precedence over DefaultImages.
  Index = -1;
  Ghosted = false;
  Images = DoGetImageIndex(Node, Kind, Column, Ghosted, Index);
  if (Images == nullptr) Images = DefaultImages;
}

bool TBaseVorelTree::HasImage(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column) {
  if (Node == nullptr) return false;
  // Asking about an uninitialised node initialises it first, so this query can change the node's
  // state.
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  bool ghosted = false;
  int32_t index = -1;
  DoGetImageIndex(Node, Kind, Column, ghosted, index);
  return index >= 0;
}

int32_t TBaseVorelTree::MaxRightExtent() {
  const TVRPaintOptions paint = options_->PaintOptions();
  const bool withCheck = options_->MiscOptions().Contains(toCheckSupport);
  const int32_t clientHeight = TreeClientHeight();
  int32_t top = 0;
  // The walk starts at the row at the top edge of the client and stops at its bottom edge. The
  // result therefore holds for the rows now on screen and can change with vertical scrolling.
  PVorelNode node = GetNodeAt(0, true, top);
  int32_t result = 0;
  while (node != nullptr && top < clientHeight) {
    if (!node->States.Contains(vsInitialized)) InitNode(node);
    // With toShowRoot a top-level node is indented too: level 2 at an indent of 18 takes 3 * 18 =
    // 54 pixels, and 36 without it.
    const int32_t levels =
        static_cast<int32_t>(GetNodeLevel(node)) + (paint.Contains(toShowRoot) ? 1 : 0);
    int32_t width = levels * static_cast<int32_t>(indent_);
    // Room for an image is counted as soon as the list is set, whether or not this node shows one.
    // The extra 2 is the gap that PaintImageInCell's caller sees in PlaceImageInCell.
    if (stateImages_ != nullptr)
      width += ImageResolution(stateImages_, stateImagesWidth_).Width + 2;
    if (images_ != nullptr) width += ImageResolution(images_, imagesWidth_).Width + 2;
    if (withCheck && node->CheckType != ctNone) width += CheckImageSize() + 2;
    width += MeasureNodeWidth(node, NoColumn, drawingCanvas_.get()) +
             ExtraNodeWidth(node, NoColumn, drawingCanvas_.get());
    result = std::max(result, width);
    top += static_cast<int32_t>(NodeHeightOf(node));
    node = GetNextVisible(node, true);
  }
  // The margin is the same for the rows, so it is added once to the widest instead of inside the
  // loop.
  return result + margin_;
}

void TBaseVorelTree::DoBeforeCellPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                       TColumnIndex Column, TVRCellPaintMode CellPaintMode,
                                       TRect CellRect, TRect& ContentRect) {
  if (!OnBeforeCellPaint) return;
  if (Canvas != nullptr) FontToCanvas(*Canvas, Font());
  if (CellPaintMode != cpmGetContentMargin || !HandleAllocated()) {
    OnBeforeCellPaint(this, Canvas, Node, Column, CellPaintMode, CellRect, ContentRect);
    return;
  }
  // Asked for its margins only, the owner must not draw on the window: the
  // redraw is off around the call, and what waited for a paint still does.
  const widgets::HWND wnd = HandleIfAllocated();
  TRect pending;
  // The waiting area has to be read before the redraw is switched off, so that it can be handed
  // back afterwards.
  const bool hadPending = widgets::GetUpdateRect(wnd, &pending, false);
  struct TRedraw {
    TBaseVorelTree* Tree;
    widgets::HWND Wnd;
    bool HadPending;
    TRect Pending;
    // A destructor does this so that the redraw comes back even when the handler throws. The order
    // matters: the area is marked again once redrawing is on.
    ~TRedraw() {
      Tree->Perform(widgets::WM_SETREDRAW, 1, 0);
      if (HadPending) widgets::InvalidateRect(Wnd, &Pending, false);
    }
  } redraw{this, wnd, hadPending, pending};
  Perform(widgets::WM_SETREDRAW, 0, 0);
  OnBeforeCellPaint(this, Canvas, Node, Column, CellPaintMode, CellRect, ContentRect);
}

widgets::TPoint TBaseVorelTree::CellContentOffset(PVorelNode Node, TColumnIndex Column,
                                                  int32_t MarginKind,
                                                  marro::TMarroDrawingCanvas* Canvas) {
  if (!OnBeforeCellPaint) return {0, 0};
  if (Canvas == nullptr) Canvas = drawingCanvas_.get();
  // The owner's margins are found by passing the cell itself as the content and measuring how far
  // each side was moved. For a cell from 0 to 100 whose content comes back as 5 to 90, left is 5
  // and right is 10. MarginKind 1 gives left and top, 2 gives right and bottom, other values give
  // the sums, here 15.
  const TRect cell = GetDisplayRect(Node, Column, true);
  TRect content = cell;
  DoBeforeCellPaint(Canvas, Node, Column, cpmGetContentMargin, cell, content);
  const int32_t left = content.Left - cell.Left;
  const int32_t top = content.Top - cell.Top;
  const int32_t right = cell.Right - content.Right;
  const int32_t bottom = cell.Bottom - content.Bottom;
  switch (MarginKind) {
    case 1:
      return {left, top};
    case 2:
      return {right, bottom};
    default:
      return {left + right, top + bottom};
  }
}

void TBaseVorelTree::PaintDropMark(marro::TMarroDrawingCanvas* Canvas, PVorelNode, const TRect& R) {
  // A drop onto the node itself has no line; PaintCellBackground shows it by colouring the cell.
  if (Canvas == nullptr || (lastDropMode_ != dmAbove && lastDropMode_ != dmBelow)) return;
  renderer_->DrawDropMark(*Canvas, R, lastDropMode_ == dmAbove,
                          TreeColorToWebColor(colors_->Color(TVRColors::DropMarkColor), 255));
}

// A scroll button in a 24-pixel square centred on the caption's height,
// pointing to the side the dragged column would go.
void TBaseVorelTree::PaintHeaderDropMark(marro::TMarroDrawingCanvas* Canvas, const TRect& R,
                                         TVRDropMarkMode Mode) {
  if (Canvas == nullptr || Mode == dmmNone) return;
  constexpr int32_t Size = 24;
  const int32_t top = (R.Top + R.Bottom - Size) / 2;
  // 28 is the size of 24 plus the same 4-pixel margin that the left side has. For a caption from 0
  // to 30 the top comes out at 3.
  const int32_t left = Mode == dmmLeft ? R.Left + 4 : R.Right - 28;
  renderer_->DrawScrollButton(*Canvas, widgets::Rect(left, top, left + Size, top + Size),
                              Mode == dmmLeft);
}

// Dotted lines go through pixel centres so that every dot covers one pixel.
void TBaseVorelTree::DrawDottedHLine(marro::TMarroDrawingCanvas* Canvas, int32_t Left,
                                     int32_t Right, int32_t Top) {
  if (Canvas == nullptr) return;
  // The line takes its colour from Font.Color, so callers set the font colour first. The pen is
  // put back so that the caller's later drawing is not dotted.
  const marro::TMarroPen saved = Canvas->Pen;
  Canvas->Pen.Width = 1.0f;
  Canvas->Pen.Style = marro::mpsDotted;
  Canvas->Pen.Color = Canvas->Font.Color;
  Canvas->Line(float(Left), Top + 0.5f, float(Right), Top + 0.5f);
  Canvas->Pen = saved;
}

void TBaseVorelTree::DrawDottedVLine(marro::TMarroDrawingCanvas* Canvas, int32_t Top,
                                     int32_t Bottom, int32_t Left) {
  if (Canvas == nullptr) return;
  const marro::TMarroPen saved = Canvas->Pen;
  Canvas->Pen.Width = 1.0f;
  Canvas->Pen.Style = marro::mpsDotted;
  Canvas->Pen.Color = Canvas->Font.Color;
  Canvas->Line(Left + 0.5f, float(Top), Left + 0.5f, float(Bottom));
  Canvas->Pen = saved;
}

int32_t TBaseVorelTree::BuildLineImage(PVorelNode Node, TLineImage& LineImage) {
  const TVRPaintOptions paint = options_->PaintOptions();
  const bool showRoot = paint.Contains(toShowRoot);
  const int32_t level = static_cast<int32_t>(GetNodeLevel(Node));
  // One element per indentation step. A node at level 2 gets three elements with toShowRoot, its
  // own being element 2, and two without it, its own being element 1. PaintTree takes the indent
  // count from this size.
  const int32_t count = level + (showRoot ? 1 : 0);
  LineImage.assign(static_cast<size_t>(std::max(0, count)), ltNone);
  int32_t selectedAncestors = 0;
  // The count returned is independent of the line image: PaintTree uses it to tell whether a row
  // lies under a selected node.
  for (PVorelNode run = Node->Parent; run != nullptr && run != root_; run = run->Parent)
    if (run->States.Contains(vsSelected)) ++selectedAncestors;
  // A top-level node without toShowRoot has no elements, so leaving here also keeps the code below
  // from indexing an empty image.
  if (!paint.Contains(toShowTreeLines) || count == 0) return selectedAncestors;

  // Element index of a node at Level.
  auto slot = [&](int32_t Level) { return static_cast<size_t>(Level - (showRoot ? 0 : 1)); };
  // With children above, a node sits below its own branch. Its line goes up if there is an earlier
  // sibling, and down if there is a parent or a later sibling to reach.
  if (paint.Contains(toChildrenAbove)) {
    const bool hasPrevious = GetPreviousVisibleSibling(Node) != nullptr;
    const bool hasParentOrNext = Node->Parent != root_ || GetNextVisibleSibling(Node) != nullptr;
    if (level > 0 || showRoot) {
      if (hasParentOrNext)
        LineImage[slot(level)] = hasPrevious ? ltTopDownRight : ltBottomRight;
      else
        LineImage[slot(level)] = hasPrevious ? ltTopRight : ltRight;
    }
    // An ancestor's row lies further down and its earlier siblings further up, so the line between
    // them passes through this row.
    int32_t l = level - 1;
    for (PVorelNode run = Node->Parent; run != root_; run = run->Parent, --l)
      if ((l > 0 || showRoot) && GetPreviousVisibleSibling(run) != nullptr)
        LineImage[slot(l)] = ltTopDown;
  } else {
    // A later sibling needs the line to continue downwards; the last sibling ends it with a
    // corner.
    if (level > 0)
      LineImage[slot(level)] = GetNextVisibleSibling(Node) != nullptr ? ltTopDownRight : ltTopRight;
    // An ancestor with a later sibling has a line running past this row. The loop stops above
    // level 0, whose element is left to the root lines below.
    int32_t l = level - 1;
    for (PVorelNode run = Node->Parent; run != root_ && l > 0; run = run->Parent, --l)
      if (GetNextVisibleSibling(run) != nullptr) LineImage[slot(l)] = ltTopDown;
  }

  // Element 0 is written last, so the choice made here replaces what the branches above put there.
  if (showRoot && paint.Contains(toShowRootTreeLines)) {
    if (level == 0) {
      const bool first = GetPreviousVisibleSibling(Node) == nullptr;
      const bool last = GetNextVisibleSibling(Node) == nullptr;
      if (first && last)
        LineImage[0] = ltRight;
      else if (first)
        LineImage[0] = ltBottomRight;
      else if (last)
        LineImage[0] = ltTopRight;
      else
        LineImage[0] = ltTopDownRight;
    } else {
      // A deeper row carries the root line through if its top-level ancestor has a later visible
      // sibling; otherwise the line has already ended.
      PVorelNode top = Node;
      while (top->Parent != root_) top = top->Parent;
      LineImage[0] = GetNextVisibleSibling(top) != nullptr ? ltTopDown : ltNone;
    }
  }
  return selectedAncestors;
}

void TBaseVorelTree::DrawLineImageElement(marro::TMarroDrawingCanvas* Canvas, TVRLineType Type,
                                          int32_t X, int32_t Y, int32_t H, int32_t VAlign,
                                          bool RightToLeft) {
  const int32_t indent = static_cast<int32_t>(indent_);
  // The vertical line runs through the middle of the step. Halves round to the even number in the
  // default rounding mode: an indent of 18 gives 9, 17 gives 8 and 19 gives 10.
  const int32_t mid = X + static_cast<int32_t>(std::nearbyint(indent / 2.0));
  const int32_t hEnd = RightToLeft ? X : X + indent;
  // The band styles draw on the leading edge of the step, which is its last pixel when mirrored.
  const int32_t edge = RightToLeft ? X + indent - 1 : X;
  auto horizontal = [&] {
    DrawDottedHLine(Canvas, std::min(mid, hEnd), std::max(mid, hEnd), Y + VAlign);
  };
  switch (Type) {
    case ltBottomRight:
      DrawDottedVLine(Canvas, Y + VAlign, Y + H, mid);
      horizontal();
      break;
    case ltTopDown:
      DrawDottedVLine(Canvas, Y, Y + H, mid);
      break;
    case ltTopDownRight:
      DrawDottedVLine(Canvas, Y, Y + H, mid);
      horizontal();
      break;
    case ltRight:
      horizontal();
      break;
    case ltTopRight:
      DrawDottedVLine(Canvas, Y, Y + VAlign, mid);
      horizontal();
      break;
    case ltLeft:
      DrawDottedVLine(Canvas, Y, Y + H, edge);
      break;
    case ltLeftBottom:
      DrawDottedVLine(Canvas, Y, Y + H, edge);
      // This line lies on row Y + H, just past the H rows of the vertical line. A caller passing
      // the full row height would put it into the next row.
      DrawDottedHLine(Canvas, X, X + indent, Y + H);
      break;
    case ltNone:
      break;
  }
}

int32_t TBaseVorelTree::VerticalAlignmentPosition(PVorelNode Node, int32_t RowHeight,
                                                  bool StateImage) {
  switch (nodeAlignment_) {
    case naFromBottom:
      return RowHeight - Node->Align;
    case naFromTop:
      return Node->Align;
    case naProportional:
      break;
  }
  // A state image is measured against its own list; without that list the normal images decide.
  widgets::TCustomImageList* list = StateImage && stateImages_ != nullptr ? stateImages_ : images_;
  if (list != nullptr) {
    const int32_t h =
        ImageResolution(list, list == images_ ? imagesWidth_ : stateImagesWidth_).Height;
    // The result is the image's centre line. Align moves the free space, so 0 puts the image at
    // the top and 100 at the bottom. A row of 30 with an image of 16 and Align 50 gives 14 * 50 /
    // 100 + 8 = 15.
    return (RowHeight - h) * Node->Align / 100 + h / 2;
  }
  if (options_->PaintOptions().Contains(toShowButtons)) {
    const int32_t h = GetButtonSize().cy;
    return (RowHeight - h) * Node->Align / 100 + h / 2;
  }
  return RowHeight * Node->Align / 100;
}

void TBaseVorelTree::AdjustCoordinatesByIndent(TVRCellPaintState& PaintInfo, int32_t Levels) {
  // Called after the images are placed, so it must move them along with the content. Three levels
  // at an indent of 18 shift everything by 54, to the left when mirrored.
  const int32_t offset = Levels * static_cast<int32_t>(indent_);
  const bool rtl = PaintInfo.BidiMode != bdLeftToRight;
  if (rtl)
    PaintInfo.ContentRect.Right -= offset;
  else
    PaintInfo.ContentRect.Left += offset;
  for (TVRCellImagePlace& place : PaintInfo.ImageInfo) place.XPos += rtl ? -offset : offset;
}

uint32_t TBaseVorelTree::VisibleRootIndexOf(PVorelNode Node) {
  // The numbering is rebuilt on demand in one pass over the top-level nodes. The map is keyed by
  // node address, so a change to which top-level nodes exist, show or come first has to set the
  // dirty flag before the next paint.
  if (visibleRootIndexDirty_) {
    visibleRootIndex_.clear();
    uint32_t index = 0;
    for (PVorelNode run = root_->FirstChild; run != nullptr; run = run->NextSibling)
      if (IsShownInTree(run)) visibleRootIndex_[run] = index++;
    visibleRootIndexDirty_ = false;
  }
  PVorelNode top = Node;
  while (top->Parent != nullptr && top->Parent != root_) top = top->Parent;
  const auto it = visibleRootIndex_.find(top);
  // A top-level node that is not shown has no entry and is treated like the first one.
  return it == visibleRootIndex_.end() ? 0 : it->second;
}

void TBaseVorelTree::PaintRowBackground(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                        const TRect& R, TVRPaintPassOptions PaintOptions) {
  const widgets::TColor background = GetColorResolvingParent();
  widgets::TColor color = background;
  TItemEraseAction action = eaDefault;
  DoBeforeItemErase(Canvas, Node, R, color, action);
  // A colour changed by the erase handler wins over the striping. Index 0 takes OddRowColor, index
  // 1 EvenRowColor; clNone keeps the background.
  if (color == background && Node != nullptr && Node != root_) {
    // Child rows share the colour of their top-level row; the first row
    // counts as odd.
    const uint32_t index = VisibleRootIndexOf(Node);
    const widgets::TColor odd = colors_->Color(TVRColors::OddRowColor);
    const widgets::TColor even = colors_->Color(TVRColors::EvenRowColor);
    if (index % 2 == 0 && odd != widgets::clNone)
      color = odd;
    else if (index % 2 == 1 && even != widgets::clNone)
      color = even;
  }
  if (action == eaColor || action == eaDefault) {
    Canvas->Brush.Color = TreeColorToWebColor(color, 255);
    Canvas->Pen.Style = marro::mpsSolid;
    Canvas->Pen.Width = 1;
    CanvasFillRect(*Canvas, R);
  }
  const TVRPaintOptions paint = options_->PaintOptions();
  // Full-row selection is drawn as one shape across the columns, and only if the handler left the
  // default action. A blended selection is left to PaintCellBackground, which lays it over the
  // cell.
  if (action == eaDefault && PaintOptions.Contains(tpoDrawSelection) &&
      options_->SelectionOptions().Contains(toFullRowSelect) && Node != nullptr &&
      Node->States.Contains(vsSelected) && !paint.Contains(toUseBlendedSelection)) {
    TRect r = R;
    // Leaves the last pixel row free for the horizontal grid line.
    if (paint.Contains(toShowHorzGridLines)) --r.Bottom;
    const bool focused = Focused() || paint.Contains(toPopupMode);
    const widgets::TColor fill = colors_->Color(focused ? TVRColors::FocusedSelectionColor
                                                        : TVRColors::UnfocusedSelectionColor);
    const widgets::TColor border =
        colors_->Color(focused ? TVRColors::FocusedSelectionBorderColor
                               : TVRColors::UnfocusedSelectionBorderColor);
    const marro::TMarroPen pen = Canvas->Pen;
    const marro::TMarroBrush brush = Canvas->Brush;
    Canvas->Brush.Color = TreeColorToWebColor(fill, 255);
    Canvas->Brush.Clear = false;
    Canvas->Pen.Color = TreeColorToWebColor(border, 255);
    Canvas->Pen.Style = marro::mpsSolid;
    Canvas->Pen.Width = 1;
    // Half a pixel inwards, with one less in width and height, puts the one-pixel border on whole
    // pixels inside the rectangle. The curve setting is a diameter, hence the division by two.
    Canvas->RoundRect(r.Left + 0.5f, r.Top + 0.5f, r.Width() - 1.0f, r.Height() - 1.0f,
                      selectionCurveRadius_ / 2.0f);
    Canvas->Pen = pen;
    Canvas->Brush = brush;
  }
  DoAfterItemErase(Canvas, Node, R);
}

bool TBaseVorelTree::ClipToUpdateArea(TRect& R) {
  // An empty update rectangle means there is nothing to clip against, so R passes unchanged and
  // counts as visible.
  if (updateRect_.IsEmpty()) return true;
  TRect update = updateRect_;
  if (header_->Options().Contains(hoVisible)) {
    // updateRect_ includes the header while R is measured from below it, so the update area is
    // moved up before the two are compared.
    update.Top -= header_->Height();
    update.Bottom -= header_->Height();
  }
  return widgets::IntersectRect(R, R, update);
}

}  // namespace vorel
