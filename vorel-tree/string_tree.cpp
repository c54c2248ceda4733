// The string tree: texts from the owner, measured with a per-node cache of
// the main column's width, shortened, spanned and searched.
#include "vorel-tree/string_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vorel-tree/columns.h"
#include "vorel-tree/header.h"
#include "vorel-tree/painting.h"

namespace vorel {

using widgets::TRect;

TCustomVorelStringTree::TCustomVorelStringTree(widgets::TComponent* AOwner)
    : TBaseVorelTree(AOwner) {
  // A tree made in code for a form shows empty cells unless told otherwise;
  // one without an owner (or in the designer) shows a placeholder.
  if (AOwner == nullptr || (ComponentState().Contains(widgets::csDesigning) &&
                            !ComponentState().Contains(widgets::csReading)))
    defaultText_ = "Node";
  // Reserves one int32_t per node for the cached width of the main column. WidthSlot adds this
  // byte offset to the node's address, and ClearCachedWidths reads 0 as not reserved yet.
  internalDataOffset_ = ReserveInternalData(sizeof(int32_t));
}

// Nil and the root node have no slot and give nullptr, which callers that may be handed either
// must test for. The offset counts bytes, hence the step through uint8_t.
int32_t* TCustomVorelStringTree::WidthSlot(PVorelNode Node) const {
  if (Node == nullptr || Node == RootNode()) return nullptr;
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(Node) + internalDataOffset_);
}

// Reads the cache without measuring; 0 means the width is not known at the moment.
int32_t TCustomVorelStringTree::CachedTextWidth(PVorelNode Node) const {
  const int32_t* slot = WidthSlot(Node);
  return slot ? *slot : 0;
}

void TCustomVorelStringTree::ClearCachedWidths() {
  if (internalDataOffset_ == 0) return;  // the font may change before the area is reserved
  // The NoInit walk is used so that wiping the cache does not initialise nodes as a side effect.
  for (PVorelNode run = GetFirstNoInit(); run != nullptr; run = GetNextNoInit(run))
    *WidthSlot(run) = 0;
}

// The node is initialised before its text is asked for. The text starts as the default, so a
// handler that leaves it alone, or no handler at all, yields the default text.
std::string TCustomVorelStringTree::GetText(PVorelNode Node, TColumnIndex Column) {
  if (Node != nullptr && Node != RootNode() && !Node->States.Contains(vsInitialized))
    InitNode(Node);
  std::string text = defaultText_;
  DoGetText(Node, Column, ttNormal, text);
  return text;
}

// Static text starts empty, not with the default text, so a cell shows none unless the handler
// supplies it.
std::string TCustomVorelStringTree::GetStaticText(PVorelNode Node, TColumnIndex Column) {
  if (Node != nullptr && Node != RootNode() && !Node->States.Contains(vsInitialized))
    InitNode(Node);
  std::string text;
  DoGetText(Node, Column, ttStatic, text);
  return text;
}

void TCustomVorelStringTree::SetDefaultText(const std::string& Value) {
  if (Value == defaultText_) return;
  defaultText_ = Value;
  if (!Loading() && HandleAllocated()) Invalidate();
}

void TCustomVorelStringTree::SetStringOptions(TVRStringOptions Value) {
  // The comparison needs the old set, so it comes before the assignment. A change to any other
  // option does not repaint from here.
  const bool staticChanged =
      Value.Contains(toShowStaticText) != stringOptions_.Contains(toShowStaticText);
  stringOptions_ = Value;
  if (staticChanged && !Loading() && HandleAllocated()) Invalidate();
}

void TCustomVorelStringTree::DoGetText(PVorelNode Node, TColumnIndex Column, TVSTTextType TextType,
                                       std::string& Text) {
  // Text arrives filled in by the caller and stays as it is when there is no handler.
  if (OnGetText) OnGetText(this, Node, Column, TextType, Text);
}

void TCustomVorelStringTree::DoNewText(PVorelNode Node, TColumnIndex Column,
                                       const std::string& Text) {
  if (OnNewText) OnNewText(this, Node, Column, Text);
  // While updates are being counted the scroll range is left alone, which spares a recalculation
  // for each of many changes.
  if (UpdateCount() == 0) {
    UpdateHorizontalRange();
    UpdateHorizontalScrollBar(true);
  }
}

// This runs before measuring as well as before painting, so a font the handler sets on the canvas
// counts in the measured width too.
void TCustomVorelStringTree::DoPaintText(PVorelNode Node, marro::TMarroDrawingCanvas* Canvas,
                                         TColumnIndex Column, TVSTTextType TextType) {
  if (OnPaintText) OnPaintText(this, Canvas, Node, Column, TextType);
}

std::string TCustomVorelStringTree::DoShortenString(marro::TMarroDrawingCanvas* Canvas,
                                                    PVorelNode Node, TColumnIndex Column,
                                                    const std::string& S, int32_t Width) {
  std::string result;
  bool done = false;
  if (OnShortenString) OnShortenString(this, Canvas, Node, Column, S, Width, result, done);
  // The handler's result stands only if it also sets done, even when that result is empty;
  // otherwise the canvas cuts the text to Width with an ellipsis.
  if (!done) result = Canvas->EllipsizeText(S, static_cast<float>(Width));
  return result;
}

void TCustomVorelStringTree::DoDrawText(TVRCellPaintState& PaintInfo, const std::string& Text,
                                        const TRect& CellRect,
                                        const marro::TMarroTextFormat& Format) {
  bool defaultDraw = true;
  if (OnDrawText)
    OnDrawText(this, PaintInfo.Canvas, PaintInfo.Node, PaintInfo.Column, Text, CellRect,
               defaultDraw);
  // An empty rectangle suppresses only the default drawing; the handler above has already been
  // called.
  if (!defaultDraw || CellRect.IsEmpty()) return;
  marro::TMarroTextLayout layout;
  PaintInfo.Canvas->DrawText(layout, float(CellRect.Left), float(CellRect.Top),
                             float(CellRect.Width()), float(CellRect.Height()), Text, Format);
}

// Measures with whatever font the canvas holds, so callers set the font and run DoPaintText first.
// The limits of 1e9 keep the width from forcing a wrap.
widgets::TSize TCustomVorelStringTree::DoMeasureTextWidth(marro::TMarroDrawingCanvas* Canvas,
                                                          PVorelNode Node, TColumnIndex Column,
                                                          const std::string& Text) {
  marro::TMarroTextFormat format;
  BuildTextFormat(format, Alignment(), BiDiMode(),
                  Node != nullptr && Node->States.Contains(vsMultiline));
  marro::TMarroTextLayout layout;
  Canvas->MeasureText(layout, Text, 1e9f, 1e9f, format);
  // Fractions are rounded up so the text fits: 30.2 becomes 31. The two handlers then may replace
  // width and height independently.
  int32_t cx = static_cast<int32_t>(std::ceil(layout.Width));
  int32_t cy = static_cast<int32_t>(std::ceil(layout.Height));
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, Canvas, Node, Column, Text, cx);
  if (OnMeasureTextHeight) OnMeasureTextHeight(this, Canvas, Node, Column, Text, cy);
  return {cx, cy};
}

int32_t TCustomVorelStringTree::MeasureCellText(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                                TColumnIndex Column, const std::string& Text) {
  // An empty cell still takes its two margins. With a margin of 4 that is 8, while a text of 30.2
  // gives 31 + 8 = 39.
  if (Text.empty()) return 2 * TextMargin();
  // The canvas may still carry another cell's font, so the tree's font is put back before the
  // handler adjusts it.
  FontToCanvas(*Canvas, Font());
  DoPaintText(Node, Canvas, Column, ttNormal);
  return 2 * TextMargin() + DoMeasureTextWidth(Canvas, Node, Column, Text).cx;
}

int32_t TCustomVorelStringTree::MeasureExtraText(marro::TMarroDrawingCanvas* Canvas,
                                                 PVorelNode Node, TColumnIndex Column,
                                                 const std::string& Text) {
  // These conditions match the ones in PaintNodeContent, so static text that would not be painted
  // takes up no width.
  if (Text.empty() || Alignment() == widgets::taCenter ||
      (Node != nullptr && Node->States.Contains(vsMultiline)) ||
      !stringOptions_.Contains(toShowStaticText))
    return 0;
  FontToCanvas(*Canvas, Font());
  DoPaintText(Node, Canvas, Column, ttStatic);
  // One margin is enough here, because MeasureCellText already counts the margins on both sides of
  // the normal text.
  return DoMeasureTextWidth(Canvas, Node, Column, Text).cx + TextMargin();
}

// A multiline node is as wide as its column, since its text wraps there. Otherwise the main
// column's width comes from the node's cache and other columns are measured on every call. Without
// a canvas the answer is 0 and nothing is cached.
int32_t TCustomVorelStringTree::MeasureNodeWidth(PVorelNode Node, TColumnIndex Column,
                                                 marro::TMarroDrawingCanvas* Canvas) {
  if (Node != nullptr && Node->States.Contains(vsMultiline) &&
      Header().Columns().IsValidColumn(Column))
    return Header().Columns()[Column].Width();
  if (Canvas == nullptr) Canvas = MeasuringCanvas();
  if (Canvas == nullptr) return 0;
  if (Column == Header().MainColumn()) {
    int32_t* slot = WidthSlot(Node);
    if (slot == nullptr) return 0;
    // Zero marks an unmeasured slot. InvalidateNode, ReinitNode, FontChanged and
    // MainColumnSwitched set it back to zero, which leads to a new measurement here.
    if (*slot == 0) *slot = MeasureCellText(Canvas, Node, Column, GetText(Node, Column));
    return *slot;
  }
  return MeasureCellText(Canvas, Node, Column, GetText(Node, Column));
}

// Unlike the main column's text, the static text has no cache and is fetched and measured on each
// call.
int32_t TCustomVorelStringTree::ExtraNodeWidth(PVorelNode Node, TColumnIndex Column,
                                               marro::TMarroDrawingCanvas* Canvas) {
  if (Canvas == nullptr) Canvas = MeasuringCanvas();
  if (Canvas == nullptr) return 0;
  return MeasureExtraText(Canvas, Node, Column, GetStaticText(Node, Column));
}

void TCustomVorelStringTree::GetCellFontAndRect(PVorelNode Node, TColumnIndex Column,
                                                widgets::TFont& AFont, TRect& R,
                                                std::string& Text) {
  Text.clear();
  marro::TMarroDrawingCanvas& canvas = *MeasuringCanvas();
  // AFont goes in as the starting font and comes back with the paint handler's changes, after a
  // round trip through the canvas.
  FontToCanvas(canvas, AFont);
  DoPaintText(Node, &canvas, Column, ttNormal);
  FontFromCanvas(AFont, canvas);
  const int32_t lineHeight =
      canvas.Target != nullptr ? static_cast<int32_t>(std::ceil(canvas.TextHeight())) : 0;
  Text = GetText(Node, Column);
  const bool multiline = Node != nullptr && Node->States.Contains(vsMultiline);
  R = GetDisplayRect(Node, Column, true, !multiline);
  // The bottom pixel belongs to the horizontal grid line.
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines)) --R.Bottom;
  // The rectangle is fitted to the line height around its middle. From 10 to 26 with a line height
  // of 20, grow is (10 + 20 - 26) / 2 = 2, giving 8 to 28; a row taller than the line gives a
  // negative grow and shrinks.
  const int32_t grow = (R.Top + lineHeight - R.Bottom) / 2;
  R.Top -= grow;
  R.Bottom += grow;
}

// Finds the height the text needs when wrapped to the width its cell offers. An empty S stands for
// the node's own text, and a nil Canvas for the measuring canvas.
int32_t TCustomVorelStringTree::WrappedTextHeight(marro::TMarroDrawingCanvas* Canvas,
                                                  PVorelNode Node, TColumnIndex Column,
                                                  std::string S) {
  if (S.empty()) S = GetText(Node, Column);
  if (Canvas == nullptr) Canvas = MeasuringCanvas();
  FontToCanvas(*Canvas, Font());
  DoPaintText(Node, Canvas, Column, ttNormal);

  TVorelTreeColumns& columns = Header().Columns();
  const bool inColumn = Column >= 0 && columns.IsValidColumn(Column);
  TVRCellPaintState info;
  info.Canvas = Canvas;
  info.Node = Node;
  info.Column = Column;
  info.BidiMode = inColumn ? columns[Column].BiDiMode() : BiDiMode();
  info.Alignment = inColumn ? columns[Column].Alignment() : Alignment();
  // Alignment is mirrored for right-to-left cells before it goes into the text format.
  if (info.BidiMode != bdLeftToRight) info.Alignment = Mirrored(info.Alignment);
  if (!inColumn) {
    info.CellRect = widgets::Rect(0, 0, ClientWidth(), 0);
  } else {
    // Only the width of this rectangle matters, so its height stays 0. A column of 100 with
    // TextMargin and Margin both 4 runs from 8 to 96, which leaves 88.
    info.CellRect =
        widgets::Rect(TextMargin() + Margin(), 0, columns[Column].Width() - TextMargin(), 0);
    if (Column == Header().MainColumn() && Node != nullptr && Node != RootNode()) {
      if (TreeOptions().PaintOptions().Contains(toFixedIndent)) {
        info.CellRect.Right -= static_cast<int32_t>(Indent());
      } else {
        TLineImage lineImage;
        // The line image has one entry per indentation step in front of the node: two entries at
        // an indent of 18 take 36 off the width. With toFixedIndent a single indent is taken off
        // at any depth.
        BuildLineImage(Node, lineImage);
        info.CellRect.Right -= static_cast<int32_t>(Indent() * lineImage.size());
      }
    }
    // With column spanning on, empty neighbours widen the cell, so the text may need fewer lines.
    // Finding that out asks for the neighbours' texts and so can call the owner's handler.
    FitCellPaintRect(info);
  }

  marro::TMarroTextFormat format;
  BuildTextFormat(format, info.Alignment, info.BidiMode, true);
  // Ellipsis is switched off so that the whole text is measured.
  format.Ellipsis = false;
  marro::TMarroTextLayout layout;
  // Margins and indents can use up a narrow column; a width of at least 1 keeps the measurement
  // valid.
  const float width = static_cast<float>(std::max(1, info.CellRect.Width()));
  Canvas->MeasureText(layout, S, width, 1e9f, format);
  int32_t height = static_cast<int32_t>(std::ceil(layout.Height));
  // One more pixel leaves room for the grid line, the one GetCellFontAndRect takes off again.
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines)) ++height;
  return height;
}

// Any text makes the cell non-empty, the default text included, so a placeholder also stops a
// neighbour from spanning over this cell. Only a cell without text is left to the base class.
bool TCustomVorelStringTree::IsCellEmpty(PVorelNode Node, TColumnIndex Column) {
  if (!GetText(Node, Column).empty()) return false;
  return TBaseVorelTree::IsCellEmpty(Node, Column);
}

int32_t TCustomVorelStringTree::DoIncrementalSearch(PVorelNode Node, const std::string& Text) {
  // A handler for the search replaces the comparison below entirely.
  if (OnIncrementalSearch) return TBaseVorelTree::DoIncrementalSearch(Node, Text);
  // The result is 0 for a match and 1 otherwise: typing "No" finds "Node", while "no" does not. An
  // empty search text matches any cell.
  const std::string cell = GetText(Node, FocusedColumn());
  // A byte-exact, case-sensitive prefix match.
  return cell.compare(0, Text.size(), Text) == 0 && cell.size() >= Text.size() ? 0 : 1;
}

std::string TCustomVorelStringTree::TooltipTextOf(PVorelNode Node, TColumnIndex Column,
                                                  TVRTooltipLineBreakStyle& LineBreakStyle) {
  std::string text = TBaseVorelTree::TooltipTextOf(Node, Column, LineBreakStyle);
  // Without a hint handler the tooltip shows the cell's full text in place of the base text. The
  // base call above still comes first, as it receives LineBreakStyle by reference.
  if (!OnGetHint) return GetText(Node, Column);
  OnGetHint(this, Node, Column, LineBreakStyle, text);
  return text;
}

void TCustomVorelStringTree::PrepareTooltipFont(marro::TMarroDrawingCanvas& Canvas, PVorelNode Node,
                                                TColumnIndex Column) {
  TBaseVorelTree::PrepareTooltipFont(Canvas, Node, Column);
  // The paint handler runs after the base has prepared the font, so the tooltip picks up the font
  // changes made for the cell.
  DoPaintText(Node, &Canvas, Column, ttNormal);
}

// Unlike TooltipTextOf, this does not fall back on the cell's text: without a handler the base
// class's hint is returned.
std::string TCustomVorelStringTree::DoGetHint(PVorelNode Node, TColumnIndex Column,
                                              TVRTooltipLineBreakStyle& LineBreakStyle) {
  std::string text = TBaseVorelTree::DoGetHint(Node, Column, LineBreakStyle);
  if (OnGetHint) OnGetHint(this, Node, Column, LineBreakStyle, text);
  return text;
}

TRect TCustomVorelStringTree::InvalidateNode(PVorelNode Node) {
  const TRect r = TBaseVorelTree::InvalidateNode(Node);
  // An invalidated node may have a new text, so both its cached width and its measured height are
  // given up. Nil and the root have no slot and are passed over.
  if (int32_t* slot = WidthSlot(Node)) {
    *slot = 0;
    Node->States.Exclude(vsHeightMeasured);
  }
  return r;
}

void TCustomVorelStringTree::ReinitNode(PVorelNode Node, bool Recursive) {
  TBaseVorelTree::ReinitNode(Node, Recursive);
  // The slot is cleared after the base has reinitialised the node, so a width cached during that
  // call is dropped too.
  if (int32_t* slot = WidthSlot(Node)) *slot = 0;
}

// The slots hold widths of the main column only, so a change of main column makes them all stale.
void TCustomVorelStringTree::MainColumnSwitched() {
  ClearCachedWidths();
}

void TCustomVorelStringTree::FontChanged() {
  TBaseVorelTree::FontChanged();
  ClearCachedWidths();
}

bool TCustomVorelStringTree::RestoresSelection() {
  // The kept selection is recognised by node text, so without a text handler there is nothing to
  // compare and the option has no effect.
  return TreeOptions().SelectionOptions().Contains(toRestoreSelection) && OnGetText != nullptr;
}

// Asks for column 0 whichever column is the main one. Unlike GetText it neither initialises the
// node nor starts from the default text, so it can be used on a node that was only just added.
std::string TCustomVorelStringTree::RestoreTextOf(PVorelNode Node) {
  std::string text;
  DoGetText(Node, 0, ttNormal, text);
  return text;
}

bool TCustomVorelStringTree::AddToSelection(PVorelNode Node, bool NotifySynced) {
  const bool result = TBaseVorelTree::AddToSelection(Node, NotifySynced);
  // The base may decline the selection, so the node is checked again before its text is kept. The
  // locked state is set while AddChild restores a selection.
  if (RestoresSelection() && Selected(Node) && !TreeStates().Contains(tsPreviouslySelectedLocked)) {
    if (!previouslySelected_) previouslySelected_ = std::make_unique<std::set<std::string>>();
    // A new single selection replaces what was kept.
    if (SelectedCount() == 1) previouslySelected_->clear();
    // Being a set, this keeps one entry for several nodes with the same text.
    previouslySelected_->insert(RestoreTextOf(Node));
  }
  return result;
}

void TCustomVorelStringTree::RemoveFromSelection(PVorelNode Node) {
  TBaseVorelTree::RemoveFromSelection(Node);
  // A node that is still selected after the base call keeps its text.
  if (!RestoresSelection() || !previouslySelected_ || Selected(Node)) return;
  // While other nodes remain selected only this node's text is dropped; when the last one goes,
  // the whole set is emptied.
  if (SelectedCount() > 0)
    previouslySelected_->erase(RestoreTextOf(Node));
  else
    previouslySelected_->clear();
}

// Adding a node whose column 0 text is among the kept ones selects it again, so a selection
// survives clearing and refilling the tree as far as the texts are still kept. The cheap tests
// come first, so the text handler is asked only when a kept set exists.
PVorelNode TCustomVorelStringTree::AddChild(PVorelNode Parent, void* UserData) {
  PVorelNode node = TBaseVorelTree::AddChild(Parent, UserData);
  if (node == nullptr || !RestoresSelection() || !previouslySelected_ ||
      previouslySelected_->count(RestoreTextOf(node)) == 0)
    return node;
  {
    // Re-selecting must not rewrite the kept texts, even if selecting throws.
    struct TLock {
      TCustomVorelStringTree& Tree;
      // The constructor enters the locked state and the destructor leaves it, so AddToSelection
      // skips its bookkeeping in between. Without the lock, restoring the first node would make
      // SelectedCount 1 and clear the texts still waiting for their nodes.
      explicit TLock(TCustomVorelStringTree& T) : Tree(T) {
        Tree.DoStateChange({tsPreviouslySelectedLocked});
      }
      ~TLock() { Tree.DoStateChange({}, {tsPreviouslySelectedLocked}); }
      TLock(const TLock&) = delete;
      TLock& operator=(const TLock&) = delete;
    } lock(*this);
    SetSelected(node, true);
  }
  // Scrolling comes after the lock has ended and goes to the first selected node, which need not
  // be the one just added.
  if (PVorelNode first = GetFirstSelected()) ScrollIntoView(first, true, false);
  return node;
}

// Lets a cell run on over the empty cells to its right and returns the next column to paint. If
// column 0 is followed by empty columns of 50 and 60 and a filled column 3, Right grows by 110 and
// the result is 3. InvalidColumn means no visible column is left.
TColumnIndex TCustomVorelStringTree::FitCellPaintRect(TVRCellPaintState& PaintInfo) {
  TVorelTreeColumns& columns = Header().Columns();
  // Spanning only extends to the right, so right-to-left cells, like invalid columns, are left to
  // the base class.
  if (!TreeOptions().AutoOptions().Contains(toAutoSpanColumns) ||
      !columns.IsValidColumn(PaintInfo.Column) || PaintInfo.BidiMode != bdLeftToRight)
    return TBaseVorelTree::FitCellPaintRect(PaintInfo);
  TColumnIndex next = columns.GetNextVisibleColumn(PaintInfo.Column);
  // The index is tested before it is used. A right-to-left neighbour ends the span even if its
  // cell is empty.
  while (next >= 0 && columns[next].BiDiMode() == bdLeftToRight &&
         IsCellEmpty(PaintInfo.Node, next)) {
    PaintInfo.CellRect.Right += columns[next].Width();
    next = columns.GetNextVisibleColumn(next);
  }
  return next >= 0 ? next : InvalidColumn;
}

// Decides whether text takes the selection colour. With full-row selection any column qualifies;
// otherwise only the focused one does, and not even that when FullRowOnly is set, as
// PaintExtraText does for static text. The tree must also have the focus or be in popup mode.
bool TCustomVorelStringTree::ShowsSelectionText(const TVRCellPaintState& PaintInfo,
                                                bool FullRowOnly) {
  if (!PaintInfo.PaintOptions.Contains(tpoDrawSelection)) return false;
  const TVRSelectionOptions selection = TreeOptions().SelectionOptions();
  const bool columnOk =
      selection.Contains(toFullRowSelect) || (!FullRowOnly && PaintInfo.Column == FocusedColumn());
  if (!columnOk) return false;
  return Selected(PaintInfo.Node) &&
         (Focused() || TreeOptions().PaintOptions().Contains(toPopupMode));
}

void TCustomVorelStringTree::PrepareTextFont(TVRCellPaintState& PaintInfo) {
  marro::TMarroDrawingCanvas& canvas = *PaintInfo.Canvas;
  FontToCanvas(canvas, Font());
  // Later choices override earlier ones: the normal or disabled colour gives way to the hot
  // colour, and that to the selection colour. The clDefault test comes last because any of them
  // may yield it.
  widgets::TColor color = Enabled() ? Font().Color() : Colors().Color(TVRColors::DisabledColor);
  if (TreeOptions().PaintOptions().Contains(toHotTrack) && PaintInfo.Node == HotNode()) {
    canvas.Font.Style |= marro::mfsUnderline;
    color = Colors().Color(TVRColors::HotColor);
  }
  if (ShowsSelectionText(PaintInfo, false)) color = Colors().Color(TVRColors::SelectionTextColor);
  if (color == widgets::clDefault) color = widgets::clWindowText;
  canvas.Font.Color = TreeColorToWebColor(color, 255);
}

void TCustomVorelStringTree::PaintCellText(TVRCellPaintState& PaintInfo, std::string Text) {
  marro::TMarroDrawingCanvas& canvas = *PaintInfo.Canvas;
  PrepareTextFont(PaintInfo);
  // The handler runs after the font is prepared, so it can override colour and style, but before
  // the disabled colour, which therefore wins for a disabled node or tree.
  DoPaintText(PaintInfo.Node, &canvas, PaintInfo.Column, ttNormal);
  if (PaintInfo.Node->States.Contains(vsDisabled) || !Enabled())
    canvas.Font.Color = TreeColorToWebColor(Colors().Color(TVRColors::DisabledColor), 255);
  // NodeWidth holds the text plus both margins and is kept in PaintInfo because PaintExtraText
  // places the static text by it.
  PaintInfo.NodeWidth =
      DoMeasureTextWidth(&canvas, PaintInfo.Node, PaintInfo.Column, Text).cx + 2 * TextMargin();

  TRect r = PaintInfo.ContentRect;
  r.Left += TextMargin();
  r.Right -= TextMargin();
  const bool wrap = PaintInfo.Node->States.Contains(vsMultiline);
  marro::TMarroTextFormat format;
  BuildTextFormat(format, PaintInfo.Alignment, PaintInfo.BidiMode, wrap);
  // Both sides are compared without margins. With a margin of 4, a content width of 60 and a text
  // of 58, NodeWidth is 66 and 58 exceeds 52, so the text is cut to 52. Wrapped text and a tree
  // without columns are not shortened.
  if (!wrap && PaintInfo.Column >= 0 && PaintInfo.NodeWidth - 2 * TextMargin() > r.Width()) {
    Text = DoShortenString(&canvas, PaintInfo.Node, PaintInfo.Column, Text, r.Width());
    // The string has already been cut, so the canvas must not add an ellipsis of its own. Centred
    // text moves to the left edge, which keeps its beginning in view.
    format.Ellipsis = false;
    if (PaintInfo.Alignment != widgets::taRightJustify) format.HAlign = marro::mthLeft;
  }
  DoDrawText(PaintInfo, Text, r, format);
}

// Draws the static text beside the normal text, so PaintCellText has to run first to set
// NodeWidth. The selection colour applies here only with full-row selection.
void TCustomVorelStringTree::PaintExtraText(const TVRCellPaintState& PaintInfo,
                                            const std::string& Text) {
  marro::TMarroDrawingCanvas& canvas = *PaintInfo.Canvas;
  FontToCanvas(canvas, Font());
  widgets::TColor color = Font().Color();
  if (ShowsSelectionText(PaintInfo, true)) color = Colors().Color(TVRColors::SelectionTextColor);
  if (color == widgets::clDefault) color = widgets::clWindowText;
  canvas.Font.Color = TreeColorToWebColor(color, 255);
  DoPaintText(PaintInfo.Node, &canvas, PaintInfo.Column, ttStatic);
  if (PaintInfo.Node->States.Contains(vsDisabled) || !Enabled())
    canvas.Font.Color = TreeColorToWebColor(Colors().Color(TVRColors::DisabledColor), 255);
  TRect r = PaintInfo.ContentRect;
  // With ContentRect starting at 100, a margin of 4 and a NodeWidth of 66, the static text begins
  // at 170, which is 8 past the end of the 58-wide text. Right-aligned cells reserve the same
  // space on the right.
  if (PaintInfo.Alignment == widgets::taRightJustify)
    r.Right -= TextMargin() + PaintInfo.NodeWidth;
  else
    r.Left += TextMargin() + PaintInfo.NodeWidth;
  marro::TMarroTextFormat format;
  BuildTextFormat(format, PaintInfo.Alignment, PaintInfo.BidiMode, false);
  marro::TMarroTextLayout layout;
  canvas.DrawText(layout, float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), Text,
                  format);
}

void TCustomVorelStringTree::PaintNodeContent(TVRCellPaintState& PaintInfo) {
  // GetText also initialises the node, so the static text below can go straight to DoGetText.
  const std::string text = GetText(PaintInfo.Node, PaintInfo.Column);
  if (!text.empty()) PaintCellText(PaintInfo, text);
  // Static text needs a free side next to a single line, so centred trees and multiline nodes do
  // without it.
  if (Alignment() != widgets::taCenter && !PaintInfo.Node->States.Contains(vsMultiline) &&
      stringOptions_.Contains(toShowStaticText)) {
    std::string extra;
    DoGetText(PaintInfo.Node, PaintInfo.Column, ttStatic, extra);
    if (!extra.empty()) PaintExtraText(PaintInfo, extra);
  }
}

// Passes a double click on only if it hit a node's item area and not its check box; other double
// clicks are dropped here.
void TVorelStringTree::DoNodeDblClick(const THitInfo& HitInfo) {
  if (HitInfo.HitNode != nullptr && HitInfo.HitPositions.Contains(hiOnItem) &&
      !HitInfo.HitPositions.Contains(hiOnItemCheckbox))
    TCustomVorelStringTree::DoNodeDblClick(HitInfo);
}

}  // namespace vorel
