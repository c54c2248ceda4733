// Header painting: the captions are composed in the collection's offscreen
// bitmap and copied to the window in one operation. A caption is its
// background with hover, press and separator lines, then its glyph, text,
// sort arrow and drop mark as ComputeHeaderLayout places them.
#include <algorithm>
#include <cmath>
#include <memory>

#include "marro/canvas/bitmap.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/header.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;
using widgets::TSize;

namespace {

// The layout reserves all 29 pixels for the arrow, while PaintCaption draws it into a rectangle of
// height + 2, so 11 pixels wide, at the left end of that space.
constexpr int32_t SortGlyphWidth = 29;
constexpr int32_t SortGlyphHeight = 9;

void OffsetRect(TRect& R, int32_t DX, int32_t DY) {
  R.Left += DX;
  R.Right += DX;
  R.Top += DY;
  R.Bottom += DY;
}

// Saves the target state and the drawing canvas's font around a caption.
class TStateGuard {
 public:
  // The font is copied by value before anything changes, because the destructor puts it back
  // separately from the saved target state.
  explicit TStateGuard(marro::TMarroDrawingCanvas& Canvas) : canvas_(Canvas), font_(Canvas.Font) {
    canvas_.SaveState();
  }
  // Running in the destructor covers early returns too, such as the owner-draw exit of
  // PaintCaption. Guards nest, so an inner one must end before the outer one restores its state.
  ~TStateGuard() {
    canvas_.RestoreState();
    canvas_.Font = font_;
  }
  // A copied guard would restore the same saved state twice.
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;

 private:
  marro::TMarroDrawingCanvas& canvas_;
  marro::TMarroDrawingFont font_;
};

}  // namespace

// --- layout of one caption ---

void TVorelTreeColumn::ComputeHeaderLayout(marro::TMarroDrawingCanvas& Canvas, const TRect& Client,
                                           bool UseHeaderGlyph, bool UseSortGlyph,
                                           TPoint& HeaderGlyphPos, TPoint& SortGlyphPos,
                                           TSize& SortGlyphSize, TRect& TextBounds) {
  // All outputs get defined values before the early return, so a caption with nothing to show
  // yields an empty text rectangle at the client corner. From here to the final clamping,
  // positions are relative to the client's corner; Client.Left and Client.Top are added at the
  // end.
  HeaderGlyphPos = SortGlyphPos = {Client.Left, Client.Top};
  SortGlyphSize = {0, 0};
  TextBounds = widgets::Rect(Client.Left, Client.Top, Client.Left, Client.Top);
  const std::string& text = Text();
  if (text.empty() && !UseHeaderGlyph && !UseSortGlyph) return;

  const bool rtl = biDiMode_ != bdLeftToRight;
  // In a right-to-left column the alignment is swapped first, so the switch below deals with
  // physical sides only.
  const widgets::TAlignment alignment = rtl ? Mirrored(CaptionAlignment()) : CaptionAlignment();
  const int32_t w = Client.Width();
  const int32_t h = Client.Height();
  // Stays zero without a tree, a check box or an image list, and the arithmetic below then treats
  // the glyph as having no extent.
  TSize glyphSize{0, 0};
  TBaseVorelTree* tree = Tree();
  if (UseHeaderGlyph && tree != nullptr) {
    if (checkBox_) {
      const int32_t size = tree->CheckImageSize();
      glyphSize = {size, size};
    } else if (owner_ != nullptr && owner_->Images() != nullptr) {
      const widgets::TScaledImageListResolution r =
          tree->ImageResolution(owner_->Images(), owner_->ImagesWidth());
      glyphSize = {r.Width, r.Height};
    }
  }
  if (UseSortGlyph) {
    SortGlyphSize = {SortGlyphWidth, SortGlyphHeight};
    SortGlyphPos.Y = (h - SortGlyphHeight) / 2;
  }
  // With the glyph beside the text the two share the width; otherwise they are stacked and share
  // the height.
  const bool sideLayout = layout_ == blGlyphLeft || layout_ == blGlyphRight;
  TSize textSize{0, 0};
  // Gap between text and glyph. It stays zero without text, so that a lone glyph is centred
  // exactly.
  int32_t ts = 0;
  if (!text.empty()) {
    captionText_ = text;
    marro::TMarroTextFormat format;
    BuildTextFormat(format, alignment, biDiMode_, options_.Contains(coWrapCaption));
    format.Ellipsis = false;
    // With w = 100, margin 4, spacing 3, a sort arrow and a 16 pixel glyph at the side: 100 - 8 -
    // 29 = 63, less 3 is 60, less 19 leaves 41 pixels for the text.
    int32_t available = std::max(1, w - 2 * margin_ - SortGlyphSize.cx);
    if (UseSortGlyph) available -= spacing_;
    if (UseHeaderGlyph && sideLayout) available -= spacing_ + glyphSize.cx;
    // The subtractions can push a narrow column below zero again, and the wrapping width must stay
    // positive.
    available = std::max(1, available);
    marro::TMarroTextLayout layout;
    const bool wrap = options_.Contains(coWrapCaption);
    // Unwrapped text is measured against a practically unlimited width to get its natural size;
    // the cut to the column comes at the end of the method.
    Canvas.MeasureText(layout, text, wrap ? float(available) : 1e6f, 1e6f, format);
    textSize = {static_cast<int32_t>(std::ceil(layout.Width)) + 2,
                static_cast<int32_t>(std::ceil(layout.Height))};
    // Wrapped text takes the whole available width rather than its measured one, so the position
    // computed below matches the width the lines were broken at.
    if (wrap) textSize.cx = available;
    ts = spacing_;
  }

  const bool onlySortGlyph = text.empty() && !UseHeaderGlyph && UseSortGlyph;
  if (onlySortGlyph) {
    // With w = 100 and h = 21 the arrow starts at 35, 6.
    SortGlyphPos = {(w - SortGlyphWidth) / 2, (h - SortGlyphHeight) / 2};
  } else {
    int32_t textY = 0;
    if (!UseHeaderGlyph || sideLayout) {
      HeaderGlyphPos.Y = (h - glyphSize.cy) / 2;
      // Text taller than the client may start at most 5 pixels above it: h = 16 and a text height
      // of 40 give -12, raised to -5. The final step then cuts the rectangle to the client.
      textY = std::max(-5, (h - textSize.cy) / 2);
    } else {
      // Glyph, gap and text are centred as one block. With h = 50, glyph 16, text 14 and gap 3, y0
      // is 8: a glyph on top sits at 8 and the text at 27, a glyph below sits at 25 with the text
      // at 8.
      const int32_t y0 = (h - glyphSize.cy - textSize.cy - ts) / 2;
      if (layout_ == blGlyphTop) {
        HeaderGlyphPos.Y = y0;
        textY = y0 + glyphSize.cy + ts;
      } else {
        textY = y0;
        HeaderGlyphPos.Y = y0 + textSize.cy + ts;
      }
    }
    int32_t textX = 0;
    const bool glyph = UseHeaderGlyph;
    switch (alignment) {
      case widgets::taLeftJustify: {
        int32_t x = margin_;
        // Right-to-left captions carry the arrow on the left, so left-aligned content has to start
        // behind it.
        if (UseSortGlyph && rtl) x += spacing_ + SortGlyphWidth;
        if (sideLayout || !glyph) {
          if (glyph && layout_ == blGlyphLeft) {
            HeaderGlyphPos.X = x;
            x += spacing_ + glyphSize.cx;
          }
          textX = x;
          x += ts + textSize.cx;
          if (glyph && layout_ == blGlyphRight) HeaderGlyphPos.X = x;
        } else {
          textX = x;
          // A stacked glyph is centred in the column whatever the text alignment, but never starts
          // before the content edge.
          HeaderGlyphPos.X = std::max(x, (w - glyphSize.cx) / 2);
        }
        break;
      }
      case widgets::taCenter:
        if (sideLayout || !glyph) {
          // With w = 100, a left glyph of 16, gap 3 and text width 40, the block starts at 20 and
          // the text at 39.
          int32_t x = (w - glyphSize.cx - ts - textSize.cx) / 2;
          if (glyph && layout_ == blGlyphLeft) {
            HeaderGlyphPos.X = x;
            x += ts + glyphSize.cx;
          }
          textX = x;
          if (glyph && layout_ == blGlyphRight) HeaderGlyphPos.X = x + ts + textSize.cx;
        } else {
          HeaderGlyphPos.X = (w - glyphSize.cx) / 2;
          textX = (w - textSize.cx) / 2;
          // Moves the centred text half an arrow width to the left, 14 pixels, to make up for the
          // space the arrow takes.
          if (UseSortGlyph) textX -= SortGlyphSize.cx / 2;
        }
        break;
      case widgets::taRightJustify: {
        // Here x is the right edge of the content and the parts are placed from right to left,
        // after the arrow's space in left-to-right captions.
        int32_t x = w - margin_;
        if (UseSortGlyph && !rtl) x -= SortGlyphWidth + spacing_;
        if (sideLayout || !glyph) {
          if (glyph && layout_ == blGlyphRight) {
            HeaderGlyphPos.X = x - glyphSize.cx;
            x -= glyphSize.cx + spacing_;
          }
          textX = x - textSize.cx;
          if (glyph && layout_ == blGlyphLeft) HeaderGlyphPos.X = textX - ts - glyphSize.cx;
        } else {
          textX = x - textSize.cx;
          HeaderGlyphPos.X = (w - glyphSize.cx) / 2;
          // A centred glyph that would come closer than the spacing to the content edge is moved
          // left of it.
          if (HeaderGlyphPos.X + glyphSize.cx > x - spacing_)
            HeaderGlyphPos.X = x - glyphSize.cx - spacing_;
        }
        break;
      }
    }
    TextBounds = widgets::Rect(textX, textY, textX + textSize.cx, textY + textSize.cy);
  }

  // Keep every part inside the margins, the sort arrow first.
  int32_t l = margin_;
  // The span from l to rt is what is still free. Each part placed below narrows it for the next
  // one, so the order arrow, glyph, text decides which part gives way in a narrow column.
  int32_t rt = w - margin_;
  if (UseSortGlyph) {
    // A caption with nothing but the arrow keeps it centred; otherwise the
    // arrow goes to the trailing edge.
    if (onlySortGlyph) {
    } else if (!rtl) {
      SortGlyphPos.X = rt - SortGlyphWidth;
      rt = SortGlyphPos.X - spacing_;
    } else {
      SortGlyphPos.X = l;
    }
    // In a column too narrow for the arrow its left edge wins: w = 20 and margin 4 give 16 - 29 =
    // -13, raised to 4.
    SortGlyphPos.X = std::max(SortGlyphPos.X, l);
    if (rtl) l = SortGlyphPos.X + SortGlyphWidth + spacing_;
    SortGlyphPos.X += Client.Left;
    SortGlyphPos.Y += Client.Top;
  }
  if (UseHeaderGlyph) {
    // The right limit is applied before the left one, so a glyph that fits neither way starts at l
    // and sticks out on the right. PaintCaption tests for that and leaves such a glyph out.
    if (HeaderGlyphPos.X + glyphSize.cx > rt) HeaderGlyphPos.X = rt - glyphSize.cx;
    if (layout_ == blGlyphRight) rt = HeaderGlyphPos.X - spacing_;
    HeaderGlyphPos.X = std::max(HeaderGlyphPos.X, l);
    if (layout_ == blGlyphLeft) l = HeaderGlyphPos.X + glyphSize.cx + spacing_;
    const bool mainWithoutCheck = owner_ != nullptr && owner_->MainColumn() == index_ && !checkBox_;
    // Applied after the clamping, so the glyph can start up to 2 pixels before l.
    if (!mainWithoutCheck) HeaderGlyphPos.X -= 2;
    HeaderGlyphPos.X += Client.Left;
    HeaderGlyphPos.Y += Client.Top;
  }
  if (!text.empty()) {
    const int32_t width = TextBounds.Width();
    const int32_t height = TextBounds.Height();
    // The text is first moved right as a whole and only then cut. With l = 23, rt = 60 and a text
    // from 10 to 70, it becomes 23 to 83 and ends as 23 to 60.
    const int32_t x = std::max(TextBounds.Left, l);
    TextBounds = widgets::Rect(x, TextBounds.Top, x + width, TextBounds.Top + height);
    TextBounds.Right = std::min(TextBounds.Right, rt);
    OffsetRect(TextBounds, Client.Left, Client.Top);
    TextBounds.Top = std::max(TextBounds.Top, Client.Top);
    TextBounds.Bottom = std::min(TextBounds.Bottom, Client.Bottom);
  }
}

// --- the collection's paint ---

bool TVorelTreeColumns::AdvancedOwnerDraw() const {
  // Both handlers are required: the query tells which elements the application paints, the draw
  // handler paints them. A true result also guarantees a tree, on which the callers rely when they
  // use it without a check.
  TBaseVorelTree* tree = Tree();
  return tree != nullptr && header_->Options().Contains(hoOwnerDraw) &&
         tree->OnAdvancedHeaderDraw && tree->OnHeaderDrawQueryElements &&
         !tree->ComponentState().Contains(widgets::csDesigning);
}

// Excludes the advanced mode, so a caption is painted by one protocol or the other. PaintCaption
// also asks for the column style vsOwnerDraw.
bool TVorelTreeColumns::PlainOwnerDraw() const {
  TBaseVorelTree* tree = Tree();
  return tree != nullptr && header_->Options().Contains(hoOwnerDraw) && tree->OnHeaderDraw &&
         !AdvancedOwnerDraw() && !tree->ComponentState().Contains(widgets::csDesigning);
}

void TVorelTreeColumns::PaintHeaderToDC(widgets::TCanvas& TargetCanvas, const TRect& R,
                                        int32_t HOffset) {
  if (R.IsEmpty()) return;
  marro::TMarroDrawingCanvas* canvas =
      headerBitmap_->BeginDrawFor(TargetCanvas.Handle(), float(R.Width()), float(R.Height()),
                                  TreeColorToWebColor(header_->Background(), 255), 1.0f);
  if (canvas == nullptr) return;
  // Ends the drawing when the inner block is left, which must happen before BlitTo copies the
  // bitmap.
  struct EndDraw {
    marro::TMarroBitmap* bitmap;
    ~EndDraw() { bitmap->EndDraw(); }
  };
  {
    EndDraw endDraw{headerBitmap_.get()};
    // Limited to the window's width, so that wide fixed columns leave an empty scrolling part,
    // which PaintHeader skips.
    const int32_t fw = std::min(FixedColumnsWidth(), R.Width());
    TBaseVorelTree* tree = Tree();
    const int32_t rtlOffset =
        tree != nullptr && tree->RightToLeftLayout() ? tree->RightToLeftOffset(false) : 0;
    // The scrolling part goes first. With fw = 50, HOffset = -30 and a width of 300, the source is
    // 80 to 330 and lands at 50, so a column whose Left is 100 appears at 70. The fixed columns
    // follow without the offset.
    PaintHeader(canvas, widgets::Rect(fw - HOffset, 0, R.Width() - HOffset, R.Height()), {fw, 0},
                rtlOffset);
    if (fw > 0) PaintHeader(canvas, widgets::Rect(0, 0, fw, R.Height()), {0, 0}, rtlOffset);
  }
  headerBitmap_->BlitTo(TargetCanvas.Handle(), R.Left, R.Top, R.Width(), R.Height(), true);
}

// R selects a part of the header in header coordinates and Target is where its top left corner
// lands. Clipping to that area keeps the scrolling and the fixed pass from painting over each
// other.
void TVorelTreeColumns::PaintHeader(marro::TMarroDrawingCanvas* TargetCanvas, const TRect& R,
                                    const TPoint& Target, int32_t RTLOffset) {
  if (R.IsEmpty() || TargetCanvas == nullptr) return;
  marro::TMarroDrawingCanvas& canvas = *TargetCanvas;
  TBaseVorelTree* tree = Tree();
  TSize glyphSize{0, 0};
  if (header_->Images() != nullptr && tree != nullptr) {
    const widgets::TScaledImageListResolution r =
        tree->ImageResolution(header_->Images(), header_->ImagesWidth());
    glyphSize = {r.Width, r.Height};
  }
  const TRect rp = widgets::Rect(Target.X, Target.Y, Target.X + R.Width(), Target.Y + R.Height());
  std::unique_ptr<TTreeImageCache> temporaryCache;
  TTreeImageCache* cache = headerImageCache_.get();
  // The shared image cache is used only with the header bitmap's own canvas; for another canvas a
  // temporary one is made for that canvas's target and lives until this call returns.
  if (&canvas != &headerBitmap_->Drawing || cache == nullptr) {
    temporaryCache = std::make_unique<TTreeImageCache>(canvas.Target);
    cache = temporaryCache.get();
  }

  TStateGuard state(canvas);
  canvas.ClipRect(float(rp.Left), float(rp.Top), float(rp.Width()), float(rp.Height()));
  FontToCanvas(canvas, header_->Font());

  const int32_t height = header_->Height();
  THeaderPaintInfo band;
  band.TargetCanvas = &canvas;
  band.PaintRectangle =
      widgets::Rect(rp.Left, Target.Y - R.Top, rp.Right, Target.Y + height - R.Top);
  THeaderPaintElements elements;
  // Without advanced owner drawing the set stays empty, and an empty set means that everything is
  // painted here.
  if (AdvancedOwnerDraw()) tree->DoHeaderDrawQueryElements(band, elements);
  if (elements.Contains(hpeBackground)) {
    {
      // Undoes what the handler changes on the canvas before the captions are painted.
      TStateGuard ownerState(canvas);
      tree->DoAdvancedHeaderDraw(band, {hpeBackground});
    }
    FontToCanvas(canvas, header_->Font());
  } else {
    // Fills the full width, which also covers the space no column occupies.
    PaintCaptionBackground(canvas, band.PaintRectangle, false, false, false);
  }

  PaintGroupRow(canvas, R, Target, RTLOffset);

  const bool groups = HasGroupTexts();
  for (TColumnIndex index : positionToIndex_) {
    TVorelTreeColumn* column = Items(index);
    if (column == nullptr || !column->Visible()) continue;
    TRect cr = widgets::Rect(Target.X + column->Left() + RTLOffset - R.Left, Target.Y - R.Top, 0,
                             Target.Y + height - R.Top);
    cr.Right = cr.Left + column->Width();
    // Relies on Left growing with the position: once a column starts past the painted area, so do
    // the ones after it.
    if (cr.Left >= rp.Right) break;
    // Uses the same halving as PaintGroupRow, so the rows meet without a gap: a height of 41 gives
    // 20 pixels to the groups and 21 to the captions.
    if (groups) cr.Top += height / 2;
    if (cr.Left < rp.Right && rp.Left < cr.Right) {
      // Each caption gets its own guard, so its clip and font changes end before the next one.
      TStateGuard captionState(canvas);
      canvas.ClipRect(float(cr.Left), float(cr.Top), float(cr.Width()), float(cr.Height()));
      PaintCaption(canvas, *column, cr, *cache, glyphSize);
    }
  }
}

void TVorelTreeColumns::PaintCaptionBackground(marro::TMarroDrawingCanvas& Canvas, const TRect& R,
                                               bool Hot, bool Pressed, bool RightBorder) {
  Canvas.Brush.Color = TreeColorToWebColor(header_->Background(), 255);
  CanvasFillRect(Canvas, R);
  // The highlight is a thin translucent layer over the background just filled. Pressed takes
  // precedence over hover and is twice as opaque.
  if (Hot || Pressed) {
    Canvas.Brush.Color = TreeColorToWebColor(widgets::clHighlight, Pressed ? 32 : 16);
    CanvasFillRect(Canvas, R);
  }
  Canvas.Brush.Color = TreeColorToWebColor(widgets::clBtnShadow, 100);
  CanvasFillRect(Canvas, widgets::Rect(R.Left, R.Bottom - 1, R.Right, R.Bottom));
  // The separator keeps 4 pixels off top and bottom: in a caption 20 high it runs from 4 to 16,
  // and at 8 or less it has no height.
  if (RightBorder)
    CanvasFillRect(Canvas, widgets::Rect(R.Right - 1, R.Top + 4, R.Right,
                                         R.Top + 4 + std::max(0, R.Height() - 8)));
}

void TVorelTreeColumns::PaintCaption(marro::TMarroDrawingCanvas& Canvas, TVorelTreeColumn& Column,
                                     const TRect& CR, TTreeImageCache& ImageCache,
                                     const TSize& GlyphSize) {
  TBaseVorelTree* tree = Tree();
  FontToCanvas(Canvas, header_->Font());
  const TColumnIndex index = Column.Index();
  THeaderPaintInfo info;
  info.TargetCanvas = &Canvas;
  info.Column = &Column;
  info.PaintRectangle = CR;
  info.IsEnabled = Column.Options().Contains(coEnabled) && tree != nullptr && tree->Enabled();
  info.IsHoverIndex = info.IsEnabled && index == HoverIndex &&
                      header_->Options().Contains(hoHotTrack) &&
                      !header_->States().Contains(hsDragging);
  // Pressing the check box does not make the whole caption look pressed.
  info.IsDownIndex = index == DownIndex && !CheckBoxHit;
  // The dragged column shows no mark on itself.
  if (Column.Options().Contains(coShowDropMark) && index == DropTarget && index != DragIndex)
    info.DropMark = DropBefore ? dmmLeft : dmmRight;
  // The border is dropped only for the last visible column of an auto-resized header whose style
  // is not hsThickButtons.
  info.ShowRightBorder =
      !(header_->Style() != hsThickButtons && header_->Options().Contains(hoAutoResize) &&
        index == GetLastVisibleColumn());
  // The index is checked against the list's count, so an out-of-range image index takes no space
  // in the layout.
  info.ShowHeaderGlyph =
      header_->Options().Contains(hoShowImages) &&
      (Column.CheckBox() || (header_->Images() != nullptr && Column.ImageIndex() >= 0 &&
                             Column.ImageIndex() < header_->Images()->Count()));
  info.ShowSortGlyph = index == header_->SortColumn() && header_->SortDirection() != sdNone &&
                       header_->Options().Contains(hoShowSortGlyphs);

  THeaderPaintElements elements;
  const bool advanced = AdvancedOwnerDraw();
  if (advanced) tree->DoHeaderDrawQueryElements(info, elements);
  // Keeps the old rectangle but clears its flag until the fit test below sets it, so no earlier
  // result survives if the glyph is not shown or the method returns early.
  Column.SetImageArea(Column.ImageRect(), false);

  // In this mode the handler paints the entire caption, background included.
  if (PlainOwnerDraw() && Column.Style() == vsOwnerDraw) {
    tree->DoHeaderDraw(&Canvas, &Column, CR, info.IsHoverIndex, info.IsDownIndex, info.DropMark);
    return;
  }

  if (elements.Contains(hpeBackground))
    tree->DoAdvancedHeaderDraw(info, {hpeBackground});
  else
    PaintCaptionBackground(Canvas, CR, info.IsHoverIndex, info.IsDownIndex, info.ShowRightBorder);

  // A reference, so the inset changes info itself: the background handler above got the full
  // caption, while the later handler call and the drop mark get the rectangle less 2 pixels on
  // each side.
  TRect& pr = info.PaintRectangle;
  pr.Left += 2;
  pr.Top += 2;
  pr.Right -= 2;
  pr.Bottom -= 2;
  TSize sortGlyphSize;
  Column.ComputeHeaderLayout(Canvas, pr, info.ShowHeaderGlyph, info.ShowSortGlyph, info.GlyphPos,
                             info.SortGlyphPos, sortGlyphSize, info.TextRectangle);
  // The pressed look shifts the finished layout by one pixel, so the fit test below sees the
  // shifted glyph.
  if (info.IsDownIndex) {
    OffsetRect(info.TextRectangle, 1, 1);
    ++info.GlyphPos.X;
    ++info.GlyphPos.Y;
    ++info.SortGlyphPos.X;
    ++info.SortGlyphPos.Y;
  }

  if (info.ShowHeaderGlyph && tree != nullptr) {
    TSize size = GlyphSize;
    if (Column.CheckBox()) size = {tree->CheckImageSize(), tree->CheckImageSize()};
    const TRect imageRect = widgets::Rect(info.GlyphPos.X, info.GlyphPos.Y,
                                          info.GlyphPos.X + size.cx, info.GlyphPos.Y + size.cy);
    // The glyph is shown whole or not at all: it must lie within the content and must not overlap
    // the sort arrow, which is on the left in right-to-left columns.
    bool inside = imageRect.Left >= pr.Left && imageRect.Right <= pr.Right;
    if (inside && info.ShowSortGlyph) {
      if (Column.BiDiMode() != bdLeftToRight)
        inside = imageRect.Left >= info.SortGlyphPos.X + sortGlyphSize.cx;
      else
        inside = imageRect.Right <= info.SortGlyphPos.X;
    }
    // Recorded even when the application paints the glyph itself.
    Column.SetImageArea(imageRect, inside);
    if (inside && !elements.Contains(hpeHeaderGlyph)) {
      if (Column.CheckBox()) {
        TVRCellImagePlace place;
        place.Index =
            tree->CheckGlyphIndex(Column.CheckType(), Column.CheckState(), info.IsEnabled);
        place.XPos = info.GlyphPos.X;
        place.YPos = info.GlyphPos.Y;
        if (place.Index >= 0) tree->PaintCheckImage(&Canvas, place, false);
      } else {
        ImageCache.DrawImage(Canvas, header_->Images(),
                             tree->ImageResolution(header_->Images(), header_->ImagesWidth()),
                             Column.ImageIndex(), info.GlyphPos.X, info.GlyphPos.Y,
                             info.IsEnabled ? widgets::gdeNormal : widgets::gdeDisabled);
      }
    }
  }

  widgets::TAlignment alignment = Column.CaptionAlignment();
  // Must match the alignment and wrapping ComputeHeaderLayout measured with, or the text would not
  // fit its rectangle.
  if (Column.BiDiMode() != bdLeftToRight) alignment = Mirrored(alignment);
  marro::TMarroTextFormat format;
  BuildTextFormat(format, alignment, Column.BiDiMode(), Column.Options().Contains(coWrapCaption));
  // Captions are cut at their content edge, never shortened with an ellipsis.
  format.Ellipsis = false;
  if (!elements.Contains(hpeText))
    DrawHeaderText(Canvas, Column.Text(), info.TextRectangle, info.IsEnabled, info.IsHoverIndex,
                   format);

  if (info.ShowSortGlyph && !elements.Contains(hpeSortGlyph) && tree != nullptr)
    tree->Renderer().DrawSortArrow(Canvas,
                                   widgets::Rect(info.SortGlyphPos.X, info.SortGlyphPos.Y,
                                                 info.SortGlyphPos.X + sortGlyphSize.cy + 2,
                                                 info.SortGlyphPos.Y + sortGlyphSize.cy),
                                   header_->SortDirection() == sdDescending);

  if (info.DropMark != dmmNone && !elements.Contains(hpeDropMark) && tree != nullptr)
    tree->PaintHeaderDropMark(&Canvas, pr, info.DropMark);

  // The background was handed to the handler earlier; repeating it here would cover the parts
  // painted since. The other owner-drawn elements come last, in one call.
  THeaderPaintElements owned = elements - THeaderPaintElements{hpeBackground};
  if (!owned.Empty()) tree->DoAdvancedHeaderDraw(info, owned);
}

// Paints the upper half of the header, where neighbouring visible columns with equal group text
// share one caption. It runs once per pass of PaintHeaderToDC and depends on the clip PaintHeader
// has set.
void TVorelTreeColumns::PaintGroupRow(marro::TMarroDrawingCanvas& Canvas, const TRect& R,
                                      const TPoint& Target, int32_t RTLOffset) {
  if (!HasGroupTexts()) return;
  TBaseVorelTree* tree = Tree();
  const int32_t fw = FixedColumnsWidth();
  const int32_t ox = tree != nullptr ? tree->EffectiveOffsetX() : 0;
  const bool fixedPass = fw > R.Left;
  // In the scrolling pass Target.X - R.Left equals HOffset. Group edges below already have the
  // scroll offset taken off, so adding ox cancels an HOffset of -ox.
  const int32_t shift = fixedPass ? 0 : ox;
  const int32_t height = header_->Height();
  const TRect paintRect =
      widgets::Rect(Target.X, Target.Y, Target.X + R.Width(), Target.Y + R.Height());

  // Hidden columns are left out first, so they do not split a group.
  std::vector<TColumnIndex> visible;
  for (TColumnIndex index : positionToIndex_)
    if (Items(index) != nullptr && Items(index)->Visible()) visible.push_back(index);
  size_t i = 0;
  while (i < visible.size()) {
    const TVorelTreeColumn& first = *Items(visible[i]);
    size_t j = i;
    while (j + 1 < visible.size() && Items(visible[j + 1])->GroupText() == first.GroupText()) ++j;
    const TVorelTreeColumn& last = *Items(visible[j]);
    int32_t gl = first.Left();
    int32_t gr = last.Left() + last.Width();
    // Advanced before the tests below, so that skipping a group cannot stall the loop.
    i = j + 1;
    if (first.GroupText().empty()) continue;
    // Each pass skips groups lying wholly in the other part. One that spans the border is painted
    // in both, each time clipped to its part.
    if (fixedPass ? gl >= fw : gr <= fw) continue;
    if (gl >= fw) gl -= ox;
    // Only edges in the scrolling part move, and never into the fixed one. With fw = 100 and ox =
    // 30, a group from 60 to 250 becomes 60 to 220, and one from 60 to 120 ends at 100.
    if (gr > fw) gr = std::max(gr - ox, fw);
    const int32_t x0 = Target.X - R.Left + shift + RTLOffset;
    const TRect g =
        widgets::Rect(x0 + gl, Target.Y - R.Top, x0 + gr, Target.Y - R.Top + height / 2);
    if (!(g.Left < paintRect.Right && paintRect.Left < g.Right)) continue;
    PaintCaptionBackground(Canvas, g, false, false, true);
    TStateGuard state(Canvas);
    FontToCanvas(Canvas, header_->Font());
    Canvas.Font.Style |= marro::mfsBold;
    marro::TMarroTextFormat format;
    BuildTextFormat(format, widgets::taCenter, bdLeftToRight, false);
    DrawHeaderText(Canvas, first.GroupText(),
                   widgets::Rect(g.Left + 4, g.Top + 2, g.Right - 4, g.Bottom - 2),
                   tree == nullptr || tree->Enabled(), false, format);
  }
}

void TVorelTreeColumns::DrawHeaderText(marro::TMarroDrawingCanvas& Canvas, const std::string& Text,
                                       const TRect& R, bool Enabled, bool Hot,
                                       const marro::TMarroTextFormat& Format) {
  if (Text.empty() || R.IsEmpty()) return;
  TBaseVorelTree* tree = Tree();
  widgets::TColor color = header_->Font().Color();
  // Disabled takes precedence over hover.
  if (!Enabled)
    color = widgets::clGrayText;
  else if (Hot && tree != nullptr)
    color = tree->Colors().Color(TVRColors::HeaderHotColor);
  // The placeholder colour is replaced before conversion, since it names no concrete colour.
  if (color == widgets::clDefault) color = widgets::clWindowText;
  // The colour stays set on the canvas afterwards; the callers' state guards undo it.
  Canvas.Font.Color = TreeColorToWebColor(color, 255);
  marro::TMarroTextLayout layout;
  Canvas.DrawText(layout, float(R.Left), float(R.Top), float(R.Width()), float(R.Height()), Text,
                  Format);
}

}  // namespace vorel
