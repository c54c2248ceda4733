// Tree painting: the control's paint, the row loop that draws a window of
// the content into the offscreen bitmap, the per-cell steps, and repainting
// parts of the client area.
#include <algorithm>
#include <cmath>

#include "marro/canvas/bitmap.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;

namespace {

// Saves the target's state and the drawing canvas's pen, brush and font,
// and restores both when it goes (also when an event throws).
class TCanvasStateGuard {
 public:
  // Colours, pens and fonts are plain fields of the canvas, so they are copied separately from the
  // state that SaveState keeps, such as the clip and the transform. Guards are nested by scope,
  // which keeps saves and restores paired.
  explicit TCanvasStateGuard(marro::TMarroDrawingCanvas& Canvas)
      : canvas_(Canvas), pen_(Canvas.Pen), brush_(Canvas.Brush), font_(Canvas.Font) {
    canvas_.SaveState();
  }
  ~TCanvasStateGuard() {
    canvas_.RestoreState();
    canvas_.Pen = pen_;
    canvas_.Brush = brush_;
    canvas_.Font = font_;
  }
  // A copy would restore the same saved state a second time.
  TCanvasStateGuard(const TCanvasStateGuard&) = delete;
  TCanvasStateGuard& operator=(const TCanvasStateGuard&) = delete;

 private:
  marro::TMarroDrawingCanvas& canvas_;
  marro::TMarroPen pen_;
  marro::TMarroBrush brush_;
  marro::TMarroDrawingFont font_;
};

void Translate(marro::TMarroDrawingCanvas& Canvas, float X, float Y) {
  if (Canvas.Target != nullptr) Canvas.Target->ApplyTransform(1, 0, 0, 1, X, Y);
}

TRect OrderedRect(const TRect& R) {
  // A drag may go up or to the left, leaving the edges swapped. IsEmpty and the drawing calls need
  // them in order.
  return widgets::Rect(std::min(R.Left, R.Right), std::min(R.Top, R.Bottom),
                       std::max(R.Left, R.Right), std::max(R.Top, R.Bottom));
}

void OffsetRect(TRect& R, int32_t DX, int32_t DY) {
  R.Left += DX;
  R.Right += DX;
  R.Top += DY;
  R.Bottom += DY;
}

}  // namespace

// --- the control's paint ---

void TBaseVorelTree::Paint() {
  currentScale_ = 1.0;
  renderer_->Dark = TTreeRenderer::IsWindowDark();
  // Kept in a field because ClipToUpdateArea reads it during painting.
  updateRect_ = Canvas().ClipRect();
  TVorelTreeColumns& columns = header_->Columns();
  // Subtracting this from effectiveOffsetX_ below gives ContentShiftX again. It is kept apart
  // because fixed columns need the shift without the scroll offset.
  const int32_t rtlOffset = effectiveOffsetX_ - ContentShiftX();
  if (updateRect_.IsEmpty()) return;

  const TVRPaintPassOptions options{tpoColumnColor, tpoDrawFocusRect, tpoDrawSelection,
                                    tpoDrawDropMark, tpoGridLines};
  const bool headerVisible = header_->Options().Contains(hoVisible);
  const int32_t headerHeight = headerVisible ? header_->Height() : 0;
  UpdateHeaderRect();
  TRect visibleHeader;
  const bool paintHeader =
      headerVisible && widgets::IntersectRect(visibleHeader, headerRect_, updateRect_);
  if (paintHeader) header_->Columns().PaintHeaderToDC(Canvas(), headerRect_, -effectiveOffsetX_);
  // The header is already painted at this point, so just the area below it is covered by the
  // picture.
  if (animationPicture_) {
    // A toggle animation is running: its picture stands for the rows.
    cairo_t* cr = Canvas().Handle();
    cairo_save(cr);
    cairo_set_source_surface(cr, animationPicture_.get(), 0, headerHeight);
    cairo_rectangle(cr, 0, headerHeight, cairo_image_surface_get_width(animationPicture_.get()),
                    cairo_image_surface_get_height(animationPicture_.get()));
    cairo_fill(cr);
    cairo_restore(cr);
    return;
  }

  const int32_t fixedWidth = columns.Count() > 0 ? columns.FixedColumnsWidth() : 0;
  // PaintTree takes a window in content coordinates and the client point where it goes. Without
  // fixed columns one call covers the whole update area.
  if (fixedWidth == 0) {
    TRect r = updateRect_;
    TPoint target{r.Left, r.Top};
    if (headerVisible) {
      // Client y includes the header, content y does not. With a header of 20, an update from 10
      // to 70 becomes the window 0 to 50 drawn at 20, and one from 30 to 70 becomes 10 to 50 drawn
      // at 30. An update inside the header leaves an empty window, which PaintTree rejects.
      if (r.Top < headerHeight) {
        r.Top = 0;
        target.Y = headerHeight;
      } else {
        r.Top -= headerHeight;
      }
      r.Bottom -= headerHeight;
    }
    // Turns client positions into content positions. With offsetY_ at -100, client row 20 is
    // content row 120.
    OffsetRect(r, effectiveOffsetX_ - rtlOffset, -offsetY_);
    PaintTree(Canvas(), r, target, options);
    return;
  }

  // Fixed columns stay put while the rest scrolls.
  TRect area = TreeClientRect();
  TRect update = updateRect_;
  OffsetRect(update, 0, -headerHeight);
  TRect fixed = area;
  fixed.Right = std::min(fixed.Right, fixedWidth);
  // The tree area is split at the right edge of the fixed columns, and a part that the update does
  // not touch is not painted.
  if (widgets::IntersectRect(fixed, fixed, update)) {
    const TPoint target{fixed.Left, fixed.Top + headerHeight};
    // No effectiveOffsetX_ here, which is what keeps these columns in place while the others
    // scroll. The target point is taken before this shift because it is a client position.
    OffsetRect(fixed, -rtlOffset, -offsetY_);
    PaintTree(Canvas(), fixed, target, options);
  }
  TRect scrolling = area;
  // If the fixed columns fill the client there is no scrolling part left.
  if (scrolling.Right > fixedWidth) {
    scrolling.Left = fixedWidth;
    if (widgets::IntersectRect(scrolling, scrolling, update)) {
      const TPoint target{scrolling.Left, scrolling.Top + headerHeight};
      OffsetRect(scrolling, effectiveOffsetX_ - rtlOffset, -offsetY_);
      PaintTree(Canvas(), scrolling, target, options);
    }
  }
}

// --- the row loop ---

void TBaseVorelTree::PaintTree(widgets::TCanvas& Target, const TRect& Window, TPoint TargetPoint,
                               TVRPaintPassOptions PaintOptions) {
  // Handlers called while painting may cause another paint; tsPainting stops it, since both would
  // draw into the same bitmap.
  if (Window.IsEmpty() || TreeStates().Contains(tsPainting)) return;
  DoStateChange({tsPainting});
  // Clears tsPainting on every way out, including a failed BeginDrawFor and a handler that throws.
  // If it stayed set, later paints would return at once.
  struct LeavePainting {
    TBaseVorelTree* tree;
    ~LeavePainting() { tree->DoStateChange({}, {tsPainting}); }
  } leavePainting{this};

  const bool selectedOnly = PaintOptions.Contains(tpoSelectedOnly);
  // A picture of the selected nodes starts fully transparent, so the rows left out do not cover
  // what lies behind it.
  const marro::TMarroWebColor background =
      selectedOnly ? marro::TMarroWebColor::Create(0, 0, 0, 0)
                   : TreeColorToWebColor(GetColorResolvingParent(), 255);
  marro::TMarroDrawingCanvas* canvas = bitmap_->BeginDrawFor(
      Target.Handle(), float(Window.Width()), float(Window.Height()), background, 1.0f);
  if (canvas == nullptr) return;
  // Ends the drawing if a handler throws. It is declared after the tsPainting guard, so it is
  // destroyed first and the drawing has ended before the tree may paint again.
  struct EndDraw {
    marro::TMarroBitmap* bitmap;
    bool open = true;
    ~EndDraw() {
      if (open) bitmap->EndDraw();
    }
  } endDraw{bitmap_.get()};

  TVRCellPaintState info;
  info.Canvas = canvas;
  TCanvasStateGuard paintState(*canvas);
  // The bitmap starts at the target point. Drawing is thus expressed in target positions and moved
  // back to the bitmap's own origin.
  Translate(*canvas, float(-TargetPoint.X), float(-TargetPoint.Y));
  FontToCanvas(*canvas, Font());
  DoBeforePaint(canvas);

  const TVorelTreeStates states = TreeStates();
  TRect selectionRect = OrderedRect(newSelRect_);
  // The band shows only while the left mouse button is down: GetKeyState returns a negative value
  // for a pressed key.
  const bool drawRubberBand =
      (states.Contains(tsDrawSelPending) || states.Contains(tsDrawSelecting)) &&
      !selectionRect.IsEmpty() && widgets::GetKeyState(widgets::VK_LBUTTON) < 0;

  const TVRPaintOptions paint = options_->PaintOptions();
  const TVRSelectionOptions selection = options_->SelectionOptions();
  const TVRMiscOptions misc = options_->MiscOptions();
  const int32_t clientWidth = TreeClientWidth();
  // A mirrored tree narrower than its client leaves a strip left of the
  // columns, at negative content x; the rows reach into it as they reach the
  // right edge when left to right.
  const TRect itemRect =
      widgets::Rect(std::min(0, Window.Left), 0, std::max(clientWidth, rangeX_), 0);
  const bool withImages = images_ != nullptr;
  const bool withStateImages = stateImages_ != nullptr;
  const bool withCheck = misc.Contains(toCheckSupport);
  TVorelTreeColumns& columns = header_->Columns();
  const bool useColumns = columns.Count() > 0;
  const bool focused = Focused();
  // The two passes are removed from the local copy of the options, so the checks further down need
  // not look at the focus or the hide options again.
  if (paint.Contains(toAlwaysHideSelection) || (paint.Contains(toHideSelection) && !focused))
    PaintOptions = PaintOptions - TVRPaintPassOptions{tpoDrawSelection};
  if (paint.Contains(toHideFocusRect))
    PaintOptions = PaintOptions - TVRPaintPassOptions{tpoDrawFocusRect};

  int32_t nodeTop = 0;
  PVorelNode node = GetNodeAt(Window.Top, false, nodeTop);
  // Without a node the start is the window's top, so the area below the last row covers the whole
  // window.
  int32_t y0 = node != nullptr ? nodeTop : Window.Top;
  // The first row may start above the window. With the window at 50, its row at 40 and the target
  // at 20, drawY is 10, and the clip cuts off the ten rows in front.
  int32_t drawY = TargetPoint.Y + y0 - Window.Top;
  const int32_t bottom = TargetPoint.Y + Window.Height();
  // The band is held relative to the current row and moves up by each row's height, so every row
  // draws its own slice of it.
  if (drawRubberBand) OffsetRect(selectionRect, 0, -y0);

  const TSize buttonSize = GetButtonSize();
  // Centres the button in one indentation step: an indent of 18 and a button of 13 give 2.5,
  // rounded to 2, plus 1. With toFixedIndent this position serves for all rows.
  int32_t buttonX =
      static_cast<int32_t>(std::nearbyint((int32_t(indent_) - buttonSize.cx) * 0.5)) + 1;
  const int32_t checkSize = CheckImageSize();
  const TColumnIndex mainColumn = header_->MainColumn();
  TLineImage lineImage;

  while (node != nullptr) {
    // Starts as the number of selected ancestors; the node's own selection is added further down,
    // except with toChildrenAbove.
    int32_t selectionLevel = BuildLineImage(node, lineImage);
    const int32_t indentCount = static_cast<int32_t>(lineImage.size());
    // The button sits in the last step of the node's indentation. With three steps of 18 the
    // position 3 becomes 39.
    if (!paint.Contains(toFixedIndent))
      buttonX = static_cast<int32_t>(std::nearbyint((int32_t(indent_) - buttonSize.cx) * 0.5)) +
                static_cast<int32_t>(indent_) * (indentCount - 1) + 1;
    if (!node->States.Contains(vsInitialized)) InitNode(node);
    if (node->States.Contains(vsSelected) && !paint.Contains(toChildrenAbove)) ++selectionLevel;
    // Measuring comes before the height is read, because it may change the height that the
    // position of the next row depends on.
    MeasureItemHeight(node);
    const int32_t rowHeight = static_cast<int32_t>(NodeHeightOf(node));
    info.BrushOrigin = {Window.Left & 1, y0 & 1};
    y0 += rowHeight;

    // With tpoSelectedOnly a row is drawn if its selection level is above zero. Skipped rows still
    // advance drawY, so the drawn ones keep their distance.
    if (selectionLevel > 0 || !selectedOnly) {
      TCanvasStateGuard rowState(*canvas);
      // Together with the first translation this maps content x Window.Left to bitmap column 0, so
      // cells can be drawn at their content positions with y starting at 0.
      Translate(*canvas, float(TargetPoint.X - Window.Left), float(drawY));
      canvas->ClipRect(float(Window.Left), 0, float(Window.Width()), float(rowHeight));
      canvas->Brush.Clear = false;
      canvas->Pen.Style = marro::mpsSolid;
      canvas->Pen.Width = 1;
      FontToCanvas(*canvas, Font());
      const int32_t vAlign = VerticalAlignmentPosition(node, rowHeight, false);
      // An odd button size takes off one extra pixel. For a size of 13 and vAlign 9 the top is 2
      // and the middle row 8, the same row PaintTreeLines uses for its horizontal line.
      const int32_t buttonY = vAlign - buttonSize.cy / 2 - (buttonSize.cy % 2);

      TRect rowRect = itemRect;
      rowRect.Bottom = rowHeight;
      info.Node = node;
      // True means the handler has painted the row itself, so background, cells and drop mark are
      // left out. The rubber band is still drawn over it.
      if (!DoBeforeItemPaint(canvas, node, rowRect)) {
        PaintRowBackground(canvas, node, rowRect, PaintOptions);
        info.CellRect = rowRect;
        TColumnIndex column = NoColumn;
        uint32_t position = 0;
        if (useColumns) {
          column = columns.GetFirstVisibleColumn();
          if (column >= 0) {
            int32_t left = 0;
            int32_t right = 0;
            columns.GetColumnBounds(column, left, right);
            // Content coordinates: undo the scroll the bounds include.
            const TVorelTreeColumn& c = columns[column];
            info.CellRect.Left = c.Left();
            info.CellRect.Right = c.Left() + c.Width();
            position = c.Position();
          }
        }
        const bool selectedRow = node->States.Contains(vsSelected);
        while (true) {
          info.Column = column;
          info.Position = position;
          TVorelTreeColumn* c = columns.Items(column);
          info.BidiMode = c ? c->BiDiMode() : biDiMode_;
          info.Alignment = c ? c->Alignment() : alignment_;
          // Left and right change places in a mirrored column, so the later steps can read
          // Alignment as the side on screen.
          if (info.BidiMode != bdLeftToRight) info.Alignment = Mirrored(info.Alignment);
          info.PaintOptions = PaintOptions;
          // The column colour is left out where it would hide something: the full-row selection
          // painted with the row background, or the parent's colour that the column asks for.
          // Without columns there is no such colour.
          if (!useColumns ||
              (selectedRow && selection.Contains(toFullRowSelect) &&
               PaintOptions.Contains(tpoDrawSelection)) ||
              (c != nullptr && c->Options().Contains(coParentColor)))
            info.PaintOptions = info.PaintOptions - TVRPaintPassOptions{tpoColumnColor};
          const bool isMain = column == mainColumn;
          TColumnIndex nextColumn = NoColumn;
          const bool skip =
              (c != nullptr && !c->Visible()) || (PaintOptions.Contains(tpoMainOnly) && !isMain);
          if (!skip) {
            nextColumn = useColumns ? FitCellPaintRect(info) : NoColumn;
            // Cells entirely left of the window are stepped over without painting; the columns
            // right of it are cut off by the break below.
            if (info.CellRect.Right > Window.Left)
              PaintCell(info, isMain, indentCount, vAlign, buttonX, buttonY, checkSize, lineImage,
                        withImages, withStateImages, withCheck);
          } else if (useColumns) {
            nextColumn = columns.GetNextVisibleColumn(column);
          }
          if (!useColumns) break;
          // PaintCell may shrink the right and bottom edges of CellRect but leaves Left alone, so
          // the test still sees the cell's real start.
          if (info.CellRect.Left >= Window.Right || nextColumn < 0) break;
          column = nextColumn;
          const TVorelTreeColumn& next = columns[column];
          position = next.Position();
          if (next.Visible()) {
            // The rectangle is set up afresh because the grid lines of the previous cell took a
            // pixel off its right and bottom.
            info.CellRect.Left = next.Left();
            info.CellRect.Right = next.Left() + next.Width();
            info.CellRect.Bottom = rowHeight;
            info.ContentRect.Bottom = rowHeight;
          }
        }
        DoAfterItemPaint(canvas, node, rowRect);
        if (node == dropTargetNode_ && paint.Contains(toShowDropmark) &&
            PaintOptions.Contains(tpoDrawDropMark))
          PaintDropMark(canvas, node, rowRect);
      }
      if (drawRubberBand) PaintSelectionRectangle(canvas, selectionRect);
    }
    drawY += rowHeight;
    // Leaves before asking for another node once the window is full, which also avoids drawing the
    // area below the rows.
    if (drawY >= bottom) break;
    // Keeps the band relative to the row that comes next, or to the empty area if this was the
    // last one.
    if (drawRubberBand) OffsetRect(selectionRect, 0, -rowHeight);
    node = GetNextVisible(node, true);
  }

  // The area below the last row.
  if (!selectedOnly && drawY < bottom) {
    TCanvasStateGuard belowState(*canvas);
    // Unlike in the rows, x 0 is here the window's left edge. Column positions and the band
    // therefore subtract Window.Left themselves.
    Translate(*canvas, float(TargetPoint.X), float(drawY));
    canvas->ClipRect(0, 0, float(Window.Width()), float(bottom - drawY));
    const TRect below = widgets::Rect(0, 0, Window.Width(), bottom - drawY);
    // A handler that returns true has painted the area. Otherwise the columns go on to the bottom,
    // while places without a column keep the background the bitmap was started with.
    if (!DoPaintBackground(canvas, below) && useColumns) {
      const TColumnIndex last = columns.GetLastVisibleColumn();
      for (TColumnIndex column = columns.GetFirstVisibleColumn(); column >= 0;
           column = columns.GetNextVisibleColumn(column)) {
        const TVorelTreeColumn& c = columns[column];
        const int32_t left = c.Left() - Window.Left;
        const int32_t right = c.Left() + c.Width() - Window.Left;
        if (!c.Options().Contains(coParentColor)) {
          canvas->Brush.Color = TreeColorToWebColor(c.Color(), 255);
          CanvasFillRect(*canvas, widgets::Rect(left, 0, right, below.Bottom));
        }
        // The last column gets no line if it is sized to fill the header, as its edge is then the
        // edge of the tree. PaintCell applies the same rule to the rows.
        if (PaintOptions.Contains(tpoGridLines) && paint.Contains(toFullVertGridLines) &&
            paint.Contains(toShowVertGridLines) &&
            !(column == last && header_->Options().Contains(hoAutoResize))) {
          canvas->Font.Color = TreeColorToWebColor(colors_->Color(TVRColors::GridLineColor), 255);
          DrawDottedVLine(canvas, 0, below.Bottom, right - 1);
        }
      }
    }
    if (drawRubberBand) {
      TRect r = selectionRect;
      OffsetRect(r, -Window.Left, 0);
      PaintSelectionRectangle(canvas, r);
    }
  }

  // The empty-list message.
  if (root_->ChildCount == 0 && !emptyListMessage_.empty() && !selectedOnly) {
    TCanvasStateGuard messageState(*canvas);
    FontToCanvas(*canvas, Font());
    canvas->Font.Color = TreeColorToWebColor(widgets::clGrayText, 255);
    marro::TMarroTextFormat format;
    BuildTextFormat(format, widgets::taCenter, biDiMode_, false);
    marro::TMarroTextLayout layout;
    // The text box is the whole client area placed relative to the window, so the message stays
    // centred in the client even if just a part of it is repainted.
    canvas->DrawText(layout, float(TargetPoint.X - Window.Left), float(TargetPoint.Y - Window.Top),
                     float(TreeClientWidth()), float(TreeClientHeight()), emptyListMessage_,
                     format);
  }

  DoAfterPaint(canvas);
  // Cleared first so that the guard does not end the drawing a second time. The drawing has to be
  // finished before the bitmap is copied to the target.
  endDraw.open = false;
  bitmap_->EndDraw();
  bitmap_->BlitTo(Target.Handle(), TargetPoint.X, TargetPoint.Y, Window.Width(), Window.Height(),
                  !selectedOnly);
}

void TBaseVorelTree::PaintCell(TVRCellPaintState& Info, bool IsMain, int32_t IndentCount,
                               int32_t VAlign, int32_t ButtonX, int32_t ButtonY, int32_t CheckSize,
                               const TLineImage& LineImage, bool WithImages, bool WithStateImages,
                               bool WithCheck) {
  marro::TMarroDrawingCanvas* canvas = Info.Canvas;
  PVorelNode node = Info.Node;
  const TVRPaintOptions paint = options_->PaintOptions();
  TCanvasStateGuard cellState(*canvas);
  const bool rtl = Info.BidiMode != bdLeftToRight;
  Info.NodeWidth = MeasureNodeWidth(node, Info.Column, canvas);
  // The content starts as the cell without its margin and loses room to the check box, the state
  // image and the normal image in turn. With a margin of 4 and three images 16 wide they start at
  // 4, 22 and 40, and the text at 58.
  Info.ContentRect = Info.CellRect;
  if (rtl)
    Info.ContentRect.Right -= margin_;
  else
    Info.ContentRect.Left += margin_;

  TVRCellImagePlace& check = Info.ImageInfo[iiCheck];
  // Info is reused from cell to cell, so each image slot is reset; otherwise an image from the
  // previous cell could be drawn here.
  check = TVRCellImagePlace{};
  if (IsMain && WithCheck) {
    const int32_t glyph = CheckGlyphIndex(node);
    // A negative glyph index means that the node has no check box, and then no room is taken for
    // it.
    if (glyph >= 0) {
      check.Index = glyph;
      check.XPos = rtl ? Info.ContentRect.Right - CheckSize : Info.ContentRect.Left;
      if (rtl)
        Info.ContentRect.Right -= CheckSize + 2;
      else
        Info.ContentRect.Left += CheckSize + 2;
      check.YPos = Info.ContentRect.Top + VAlign - CheckSize / 2;
    }
  }
  TVRCellImagePlace& state = Info.ImageInfo[iiState];
  state = TVRCellImagePlace{};
  if (WithStateImages) {
    ResolveImageIndex(node, ikState, Info.Column, stateImages_, state.Index, state.Ghosted,
                      state.Images);
    // The state image has its own anchor, because its list may have another height than the normal
    // images.
    if (state.Index >= 0)
      PlaceImageInCell(state.Images, stateImagesWidth_, rtl,
                       VerticalAlignmentPosition(node, Info.CellRect.Height(), true),
                       Info.ContentRect, state);
  }
  TVRCellImagePlace& normal = Info.ImageInfo[iiNormal];
  normal = TVRCellImagePlace{};
  if (WithImages) {
    ResolveImageIndex(node, node->States.Contains(vsSelected) ? ikSelected : ikNormal, Info.Column,
                      images_, normal.Index, normal.Ghosted, normal.Images);
    if (normal.Index >= 0)
      PlaceImageInCell(normal.Images, imagesWidth_, rtl, VAlign, Info.ContentRect, normal);
  }
  Info.ImageInfo[iiOverlay] = TVRCellImagePlace{};
  // PaintTree keeps a fixed button position for toFixedIndent, and the content moves by one step
  // to match it.
  const int32_t levels = paint.Contains(toFixedIndent) ? 1 : IndentCount;
  // The images were placed as if there were no indentation, and this moves them and the content
  // together. With two steps of 18 the positions 4, 22, 40 and 58 become 40, 58, 76 and 94.
  if (IsMain) AdjustCoordinatesByIndent(Info, levels);
  // Keeps long content from running into the neighbouring column. Without columns the clip of the
  // row is enough.
  if (header_->Columns().Count() > 0)
    canvas->ClipRect(float(Info.CellRect.Left), float(Info.CellRect.Top),
                     float(Info.CellRect.Width()), float(Info.CellRect.Height()));

  const marro::TMarroWebColor gridColor =
      TreeColorToWebColor(colors_->Color(TVRColors::GridLineColor), 255);
  if (Info.PaintOptions.Contains(tpoGridLines) && paint.Contains(toShowHorzGridLines)) {
    canvas->Font.Color = gridColor;
    const int32_t y = Info.CellRect.Bottom - 1;
    const int32_t n = levels * static_cast<int32_t>(indent_);
    // With bands the tree lines frame the branches in the indentation, so the grid line in the
    // main column begins after it.
    if (IsMain && lineMode_ == lmBands) {
      if (rtl)
        DrawDottedHLine(canvas, Info.CellRect.Left, Info.CellRect.Right - n - 1, y);
      else
        DrawDottedHLine(canvas, Info.CellRect.Left + n, Info.CellRect.Right - 1, y);
    } else {
      DrawDottedHLine(canvas, Info.CellRect.Left, Info.CellRect.Right, y);
    }
    // The line's pixel is taken out of both rectangles so that the background and selection
    // painted next do not cover it.
    --Info.CellRect.Bottom;
    --Info.ContentRect.Bottom;
  }
  if (header_->Columns().Count() > 0 && Info.PaintOptions.Contains(tpoGridLines) &&
      paint.Contains(toShowVertGridLines) &&
      !(Info.Column == header_->Columns().GetLastVisibleColumn() &&
        header_->Options().Contains(hoAutoResize))) {
    // A mirrored tree leaves out the line beside an empty cell, but the pixel is given up either
    // way, so cell widths do not depend on their content.
    if (!rtl || !IsCellEmpty(node, Info.Column)) {
      canvas->Font.Color = gridColor;
      DrawDottedVLine(canvas, Info.CellRect.Top, Info.CellRect.Bottom, Info.CellRect.Right - 1);
    }
    --Info.CellRect.Right;
    --Info.ContentRect.Right;
  }

  // Background and selection come first because lines, button, images and text are drawn on top of
  // them.
  PaintCellBackground(Info);

  if (IsMain) {
    if (paint.Contains(toShowTreeLines)) PaintTreeLines(Info, VAlign, IndentCount, LineImage);
    // The button is hidden for a node whose children are all hidden when toAutoHideButtons is set,
    // as there would be nothing to expand.
    const bool allHidden = options_->AutoOptions().Contains(toAutoHideButtons) &&
                           node->States.Contains(vsAllChildrenHidden);
    if (paint.Contains(toShowButtons) && node->States.Contains(vsHasChildren) && !allHidden)
      PaintNodeButton(canvas, node, Info.Column, Info.CellRect, ButtonX, ButtonY, Info.BidiMode);
    if (check.Index >= 0) PaintCheckImage(canvas, check, node->States.Contains(vsSelected));
  }
  if (state.Index >= 0) PaintImage(Info, iiState, false);
  if (normal.Index >= 0) PaintImage(Info, iiNormal, true);
  PaintNodeContent(Info);
  DoAfterCellPaint(canvas, node, Info.Column, Info.CellRect);
}

// --- per-cell steps ---

void TBaseVorelTree::PaintCellBackground(TVRCellPaintState& PaintInfo) {
  marro::TMarroDrawingCanvas* canvas = PaintInfo.Canvas;
  TVorelTreeColumn* column = header_->Columns().Items(PaintInfo.Column);
  if (PaintInfo.PaintOptions.Contains(tpoColumnColor) && column != nullptr) {
    canvas->Brush.Color = TreeColorToWebColor(column->Color(), 255);
    CanvasFillRect(*canvas, PaintInfo.CellRect);
  }
  // Runs after the column colour and before the selection, so the owner's drawing lies between
  // them. The content rectangle is passed on for the owner to adjust.
  DoBeforeCellPaint(canvas, PaintInfo.Node, PaintInfo.Column, cpmPaint, PaintInfo.CellRect,
                    PaintInfo.ContentRect);
  // The handler may have changed brush and pen, so both are set to known values again.
  canvas->Brush.Clear = false;
  canvas->Pen.Style = marro::mpsSolid;
  canvas->Pen.Width = 1;

  const TVRMiscOptions misc = options_->MiscOptions();
  const TVRPaintOptions paint = options_->PaintOptions();
  const bool gridExtensions = misc.Contains(toGridExtensions);
  const bool fullRow = options_->SelectionOptions().Contains(toFullRowSelect);
  TRect inner = PaintInfo.ContentRect;
  const int32_t nodeWidth = PaintInfo.NodeWidth;
  // Without grid extensions the selection covers just the node's own width, placed by the
  // alignment. A node wider than its content keeps the whole content rectangle.
  if (!gridExtensions) {
    switch (PaintInfo.Alignment) {
      case widgets::taLeftJustify:
        if (inner.Left + nodeWidth < inner.Right) inner.Right = inner.Left + nodeWidth;
        break;
      case widgets::taRightJustify:
        if (nodeWidth < inner.Width()) inner.Left = inner.Right - nodeWidth;
        break;
      case widgets::taCenter:
        if (nodeWidth < inner.Width()) {
          // For content from 10 to 110 and a node 40 wide this gives (10 + 110 - 40) / 2 = 40, so
          // the selection runs from 40 to 80.
          inner.Left = (inner.Left + inner.Right - nodeWidth) / 2;
          inner.Right = inner.Left + nodeWidth;
        }
        break;
    }
  }

  PVorelNode node = PaintInfo.Node;
  const bool focused = Focused() || paint.Contains(toPopupMode);
  // Without full-row selection just the focused column shows the selected state.
  if ((PaintInfo.Column == focusedColumn_ || fullRow) &&
      PaintInfo.PaintOptions.Contains(tpoDrawSelection)) {
    bool draw = false;
    widgets::TColor fill = widgets::clNone;
    widgets::TColor border = widgets::clNone;
    // Tested before the plain selection, so a selected node that is the drop target takes the drop
    // colours.
    if (node == dropTargetNode_ &&
        (lastDropMode_ == dmOnNode || node->States.Contains(vsSelected))) {
      fill = colors_->Color(TVRColors::DropTargetColor);
      border = colors_->Color(TVRColors::DropTargetBorderColor);
      draw = true;
    } else if (node->States.Contains(vsSelected)) {
      fill = colors_->Color(focused ? TVRColors::FocusedSelectionColor
                                    : TVRColors::UnfocusedSelectionColor);
      border = colors_->Color(focused ? TVRColors::FocusedSelectionBorderColor
                                      : TVRColors::UnfocusedSelectionBorderColor);
      draw = true;
    }
    if (draw) {
      // Full-row selection and grid extensions fill the whole cell instead of the node's width.
      // The focus rectangle below then uses the larger area too.
      if (gridExtensions || fullRow) inner = PaintInfo.CellRect;
      if (!inner.IsEmpty()) {
        // The blended form is a translucent fill without a border, so the background stays visible
        // through it.
        if (paint.Contains(toUseBlendedSelection)) {
          canvas->Brush.Color = TreeColorToWebColor(fill, selectionBlendFactor_);
          CanvasFillRect(*canvas, inner);
        } else {
          const marro::TMarroPen pen = canvas->Pen;
          canvas->Brush.Color = TreeColorToWebColor(fill, 255);
          canvas->Pen.Color = TreeColorToWebColor(border, 255);
          // The half-pixel inset keeps the one-pixel border within the rectangle, as in
          // PaintRowBackground.
          canvas->RoundRect(inner.Left + 0.5f, inner.Top + 0.5f, inner.Width() - 1.0f,
                            inner.Height() - 1.0f, selectionCurveRadius_ * 0.5f);
          canvas->Pen = pen;
        }
      }
    }
  }

  if (PaintInfo.PaintOptions.Contains(tpoDrawFocusRect) && focused && node == focusedNode_ &&
      PaintInfo.Column == focusedColumn_) {
    const TRect r = gridExtensions ? PaintInfo.CellRect : inner;
    if (!r.IsEmpty())
      CanvasOutlineRect(*canvas, r, TreeColorToWebColor(widgets::clGray, 255), true);
  }
}

void TBaseVorelTree::PaintImage(TVRCellPaintState& PaintInfo, TVRCellImageSlot ImageInfoIndex,
                                bool DoOverlay) {
  const TVRPaintOptions paint = options_->PaintOptions();
  const bool focusedPainting = Focused() || paint.Contains(toGhostedIfUnfocused);
  TVRCellImagePlace& overlay = PaintInfo.ImageInfo[iiOverlay];
  // The overlay belongs to the normal image. For the state image the index is reset, so no overlay
  // is drawn with it.
  if (DoOverlay) {
    ResolveImageIndex(PaintInfo.Node, ikOverlay, PaintInfo.Column, images_, overlay.Index,
                      overlay.Ghosted, overlay.Images);
  } else {
    overlay.Index = -1;
  }
  const TVRCellImagePlace& place = PaintInfo.ImageInfo[ImageInfoIndex];
  // Placed after the overlay step, so the overlay slot is filled in even if there is nothing to
  // draw.
  if (place.Images == nullptr || imageCache_ == nullptr) return;
  PVorelNode node = PaintInfo.Node;
  const TVRSelectionOptions selection = options_->SelectionOptions();
  widgets::TGraphicsDrawEffect effect = widgets::gdeNormal;
  // The disabled look takes precedence over the shadow. The shadow marks ghosted images, and
  // selected ones where neither full-row selection nor grid extensions already show the selection.
  if (node->States.Contains(vsDisabled) || !Enabled())
    effect = widgets::gdeDisabled;
  else if (focusedPainting && paint.Contains(toUseBlendedImages) &&
           (place.Ghosted ||
            (node->States.Contains(vsSelected) && !selection.Contains(toFullRowSelect) &&
             !options_->MiscOptions().Contains(toGridExtensions))))
    effect = widgets::gdeShadowed;
  // The width has to be the one PaintCell used when placing the image, or the drawn size would not
  // fit the room reserved for it.
  const int32_t width = place.Images == stateImages_ ? stateImagesWidth_ : imagesWidth_;
  const widgets::TScaledImageListResolution resolution = ImageResolution(place.Images, width);
  imageCache_->DrawImage(*PaintInfo.Canvas, place.Images, resolution, place.Index, place.XPos,
                         place.YPos, effect);
  // The overlay has no position of its own: it is drawn at the base image's corner and with the
  // normal effect.
  if (DoOverlay && overlay.Index >= 0 && overlay.Images != nullptr)
    imageCache_->DrawImage(*PaintInfo.Canvas, overlay.Images,
                           ImageResolution(overlay.Images, imagesWidth_), overlay.Index, place.XPos,
                           place.YPos, widgets::gdeNormal);
}

void TBaseVorelTree::PaintCheckImage(marro::TMarroDrawingCanvas* Canvas,
                                     const TVRCellImagePlace& ImageInfo, bool) {
  const bool dark = renderer_->Dark;
  // The renderer is shared with the other painting steps, so a forced light or dark check box must
  // not change the mode for them. The destructor restores it even if drawing throws.
  struct Restore {
    TTreeRenderer& renderer;
    bool dark;
    ~Restore() { renderer.Dark = dark; }
  } restore{*renderer_, dark};
  if (checkImageKind_ == ckLight) renderer_->Dark = false;
  if (checkImageKind_ == ckDark) renderer_->Dark = true;
  const int32_t size = CheckImageSize();
  renderer_->DrawCheckGlyph(
      *Canvas,
      widgets::Rect(ImageInfo.XPos, ImageInfo.YPos, ImageInfo.XPos + size, ImageInfo.YPos + size),
      ImageInfo.Index);
}

void TBaseVorelTree::PaintNodeButton(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                     TColumnIndex, const TRect& R, int32_t ButtonX, int32_t ButtonY,
                                     TBiDiMode BidiMode) {
  const bool hot =
      options_->PaintOptions().Contains(toHotTrack) && Node == currentHotNode_ && hotNodeButtonHit_;
  const TSize size = GetButtonSize();
  // ButtonX counts from the leading edge and already includes the indentation. For a cell ending
  // at 200, a button of 13 and ButtonX 3, the mirrored position is 200 - 3 - 13 = 184.
  const int32_t x = BidiMode != bdLeftToRight ? R.Right - ButtonX - size.cx : R.Left + ButtonX;
  const int32_t y = R.Top + ButtonY;
  renderer_->DrawExpandButton(*Canvas, widgets::Rect(x, y, x + size.cx, y + size.cy),
                              Node->States.Contains(vsExpanded), hot);
}

void TBaseVorelTree::PaintTreeLines(const TVRCellPaintState& PaintInfo, int32_t VAlignment,
                                    int32_t IndentSize, const TLineImage& LineImage) {
  marro::TMarroDrawingCanvas* canvas = PaintInfo.Canvas;
  const bool rtl = PaintInfo.BidiMode != bdLeftToRight;
  const int32_t indent = static_cast<int32_t>(indent_);
  const bool showRoot = options_->PaintOptions().Contains(toShowRoot);
  const int32_t count = std::min<int32_t>(IndentSize, static_cast<int32_t>(LineImage.size()));
  PVorelNode node = PaintInfo.Node;
  auto drawAll = [&](const TLineImage& Lines, int32_t Height) {
    // Element 0 lies at the leading edge, so a mirrored tree starts at the right and goes left.
    int32_t x = rtl ? PaintInfo.CellRect.Right - indent : PaintInfo.CellRect.Left;
    for (int32_t i = 0; i < count; ++i) {
      int32_t posX = x;
      // The handler gets a copy of the position. Moving one line therefore does not shift those
      // that follow. The level passed matches the numbering in BuildLineImage.
      DoBeforeDrawTreeLine(node, i + (showRoot ? 0 : 1), posX);
      DrawLineImageElement(canvas, Lines[size_t(i)], posX, PaintInfo.CellRect.Top, Height,
                           VAlignment - 1, rtl);
      x += rtl ? -indent : indent;
    }
  };
  if (lineMode_ == lmNormal) {
    canvas->Font.Color = TreeColorToWebColor(colors_->Color(TVRColors::TreeLineColor), 255);
    drawAll(LineImage, PaintInfo.CellRect.Height());
    return;
  }
  if (!PaintInfo.PaintOptions.Contains(tpoGridLines)) return;
  // Bands: the lines frame each branch instead of connecting the nodes.
  TLineImage bands = LineImage;
  const bool openBranch = node->States.Contains(vsExpanded) &&
                          !node->States.Contains(vsAllChildrenHidden) && node->ChildCount > 0;
  // An open branch continues below this row, so its frame is not closed here and the steps get
  // just their leading edge.
  if (openBranch) {
    std::fill(bands.begin(), bands.end(), ltLeft);
  } else {
    // Goes from the innermost step outwards because a step may copy the already rewritten step to
    // its right.
    for (int32_t i = count - 1; i >= 0; --i) {
      const TVRLineType own = LineImage[size_t(i)];
      // Past the end counts as ltNone.
      const TVRLineType ownNext = i + 1 < count ? LineImage[size_t(i + 1)] : ltNone;
      const TVRLineType rewrittenNext = i + 1 < count ? bands[size_t(i + 1)] : ltLeft;
      switch (own) {
        case ltNone:
        case ltTopDown:
          // The neighbour is judged by its original style and copied in its rewritten one.
          // ltTopDown before ltTopRight becomes ltLeftBottom like its neighbour, while ltTopDown
          // before ltTopDownRight becomes ltLeft.
          bands[size_t(i)] = (ownNext == ltNone || ownNext == ltTopRight) ? rewrittenNext : ltLeft;
          break;
        case ltLeft:
        case ltLeftBottom:
          break;
        default:
          // The remaining styles have an arm to the node, so the frame is closed with a bottom
          // line under them.
          bands[size_t(i)] = ltLeftBottom;
          break;
      }
    }
  }
  canvas->Font.Color = TreeColorToWebColor(colors_->Color(TVRColors::GridLineColor), 255);
  // One pixel less than in the normal mode, because the bottom line of ltLeftBottom is drawn just
  // past the height passed.
  drawAll(bands, PaintInfo.CellRect.Height() - 1);
}

void TBaseVorelTree::PaintSelectionRectangle(marro::TMarroDrawingCanvas* Canvas, const TRect& R) {
  // Blending fills the rectangle and adds a solid border. The plain mode draws just a dotted
  // outline.
  if (drawSelectionMode_ == smBlendedRectangle || TreeStates().Contains(tsUseThemes)) {
    const marro::TMarroBrush brush = Canvas->Brush;
    Canvas->Brush.Color = TreeColorToWebColor(
        colors_->Color(TVRColors::SelectionRectangleBlendColor), selectionBlendFactor_);
    CanvasFillRect(*Canvas, R);
    Canvas->Brush = brush;
    CanvasOutlineRect(
        *Canvas, R,
        TreeColorToWebColor(colors_->Color(TVRColors::SelectionRectangleBorderColor), 255), false);
  } else {
    CanvasOutlineRect(*Canvas, R, TreeColorToWebColor(widgets::clGray, 255), true);
  }
}

// --- invalidation ---

TRect TBaseVorelTree::InvalidateNode(PVorelNode Node) {
  // An empty rectangle tells the caller that nothing was marked, be it for a null node, a running
  // update or a missing window.
  if (Node == nullptr || updateCount_ > 0 || !HandleAllocated()) return {};
  const TRect r = GetDisplayRect(Node, NoColumn, false);
  if (!r.IsEmpty()) widgets::InvalidateRect(HandleIfAllocated(), &r, false);
  return r;
}

void TBaseVorelTree::InvalidateNodeRow(PVorelNode Node) {
  InvalidateNode(Node);
}

void TBaseVorelTree::InvalidateBelow(PVorelNode Node) {
  if (updateCount_ > 0 || !HandleAllocated()) return;
  // Below the root lies the whole tree, so this case marks the entire client area.
  if (Node == nullptr || Node == root_) {
    Invalidate();
    return;
  }
  // A node that is not initialised, lies in a collapsed branch or is filtered out has no row to
  // start from.
  if (!Node->States.Contains(vsInitialized) || !FullyVisible(Node) || IsHiddenByFilter(Node))
    return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  // With children above, an open branch begins above its node's row. For a TotalHeight of 90 and a
  // NodeHeight of 18 the area starts 72 pixels higher.
  if (options_->PaintOptions().Contains(toChildrenAbove) && Node->States.Contains(vsExpanded))
    r.Top -= static_cast<int32_t>(Node->TotalHeight) - Node->NodeHeight;
  // The display rectangle counts from the top of the client including the header, so the header
  // height belongs to the lower limit as well.
  if (r.Top >= TreeClientHeight() + headerHeight) return;
  r.Left = 0;
  r.Right = ClientWidth();
  r.Bottom = TreeClientHeight() + headerHeight;
  widgets::InvalidateRect(HandleIfAllocated(), &r, false);
}

void TBaseVorelTree::InvalidateColumn(TColumnIndex Column) {
  if (updateCount_ > 0 || !HandleAllocated() || !header_->Columns().IsValidColumn(Column)) return;
  int32_t left = 0;
  int32_t right = 0;
  header_->Columns().GetColumnBounds(Column, left, right);
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  // Covers the rows under the header; the column's caption is not part of the area.
  const TRect r = widgets::Rect(left, headerHeight, right, headerHeight + TreeClientHeight());
  widgets::InvalidateRect(HandleIfAllocated(), &r, false);
}

void TBaseVorelTree::RepaintNode(PVorelNode Node) {
  if (Node == nullptr || Node == root_ || updateCount_ > 0 || !HandleAllocated()) return;
  const TRect r = GetDisplayRect(Node, NoColumn, false);
  if (r.IsEmpty()) return;
  // RDW_UPDATENOW asks for the painting to happen within this call, while InvalidateNode leaves it
  // to the next paint message.
  widgets::RedrawWindow(HandleIfAllocated(), &r,
                        widgets::RDW_INVALIDATE | widgets::RDW_VALIDATE | widgets::RDW_NOERASE |
                            widgets::RDW_NOCHILDREN | widgets::RDW_UPDATENOW);
}

}  // namespace vorel
