// The tree whose cells are texts the owner supplies on demand (OnGetText):
// measured, shortened with an ellipsis, spanned over empty neighbour cells
// and searched incrementally. The texts are never stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "vorel-tree/core.h"

namespace vorel {

enum TVSTTextType : uint8_t { ttNormal, ttStatic };
enum TVRStringOption : uint8_t { toShowStaticText, toAutoAcceptEditChange };
using TVRStringOptions = base::EnumSet<TVRStringOption>;

class TCustomVorelStringTree;

using TVSTGetTextEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column,
                       TVSTTextType TextType, std::string& CellText)>;
using TVSTNewTextEvent = std::function<void(TBaseVorelTree* Sender, PVorelNode Node,
                                            TColumnIndex Column, const std::string& NewText)>;
using TVRPaintText =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, TColumnIndex Column, TVSTTextType TextType)>;
using TVSTShortenStringEvent = std::function<void(
    TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas, PVorelNode Node,
    TColumnIndex Column, const std::string& S, int32_t TextSpace, std::string& Result, bool& Done)>;
using TVRMeasureTextEvent = std::function<void(
    TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas, PVorelNode Node,
    TColumnIndex Column, const std::string& CellText, int32_t& Extent)>;
using TVSTGetHintEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column,
                       TVRTooltipLineBreakStyle& LineBreakStyle, std::string& HintText)>;
using TVRDrawTextEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* TargetCanvas,
                       PVorelNode Node, TColumnIndex Column, const std::string& CellText,
                       const widgets::TRect& CellRect, bool& DefaultDraw)>;

class TCustomVorelStringTree : public TBaseVorelTree {
 public:
  explicit TCustomVorelStringTree(widgets::TComponent* AOwner);

  // The cell's text: DefaultText unless OnGetText changes it. The node is
  // initialised first.
  std::string GetText(PVorelNode Node, TColumnIndex Column);
  std::string GetStaticText(PVorelNode Node, TColumnIndex Column);
  const std::string& DefaultText() const { return defaultText_; }
  void SetDefaultText(const std::string& Value);
  TVRStringOptions StringOptions() const { return stringOptions_; }
  void SetStringOptions(TVRStringOptions Value);
  // The main column's text width kept in the node (0: not measured).
  int32_t CachedTextWidth(PVorelNode Node) const;

  TVSTGetTextEvent OnGetText;
  TVSTNewTextEvent OnNewText;
  TVRPaintText OnPaintText;
  TVSTShortenStringEvent OnShortenString;
  TVRMeasureTextEvent OnMeasureTextWidth;
  TVRMeasureTextEvent OnMeasureTextHeight;
  TVRDrawTextEvent OnDrawText;
  // The hint of a cell, and its tooltip in place of the cell's text.
  TVSTGetHintEvent OnGetHint;

  // With toRestoreSelection the column-0 texts of the selected nodes are
  // kept, and a node added later with one of those texts is selected again.
  PVorelNode AddChild(PVorelNode Parent, void* UserData = nullptr) override;
  void RemoveFromSelection(PVorelNode Node) override;
  // The kept texts, sorted; nil until the first selection is kept.
  const std::set<std::string>* PreviouslySelected() const { return previouslySelected_.get(); }

  widgets::TRect InvalidateNode(PVorelNode Node) override;
  void ReinitNode(PVorelNode Node, bool Recursive) override;
  int32_t DoIncrementalSearch(PVorelNode Node, const std::string& Text) override;
  int32_t MeasureNodeWidth(PVorelNode Node, TColumnIndex Column,
                           marro::TMarroDrawingCanvas* Canvas) override;
  bool IsCellEmpty(PVorelNode Node, TColumnIndex Column) override;
  // The font (with the owner's OnPaintText changes) and the text rectangle
  // of a cell, shrunk vertically to one line of text around its centre; for
  // in-place editing and hints.
  virtual void GetCellFontAndRect(PVorelNode Node, TColumnIndex Column, widgets::TFont& AFont,
                                  widgets::TRect& R, std::string& Text);
  // The height of the cell's text wrapped to the cell's width; an empty S
  // means the cell's own text, a nil Canvas the tree's measuring canvas.
  int32_t WrappedTextHeight(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                            TColumnIndex Column, std::string S);
  virtual std::string DoShortenString(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                      TColumnIndex Column, const std::string& S, int32_t Width);

 protected:
  virtual void PaintCellText(TVRCellPaintState& PaintInfo, std::string Text);
  virtual void PaintExtraText(const TVRCellPaintState& PaintInfo, const std::string& Text);
  virtual int32_t MeasureExtraText(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                   TColumnIndex Column, const std::string& Text);
  virtual int32_t MeasureCellText(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                  TColumnIndex Column, const std::string& Text);
  virtual void DoGetText(PVorelNode Node, TColumnIndex Column, TVSTTextType TextType,
                         std::string& Text);
  virtual void DoNewText(PVorelNode Node, TColumnIndex Column, const std::string& Text);
  virtual void DoPaintText(PVorelNode Node, marro::TMarroDrawingCanvas* Canvas, TColumnIndex Column,
                           TVSTTextType TextType);
  virtual void DoDrawText(TVRCellPaintState& PaintInfo, const std::string& Text,
                          const widgets::TRect& CellRect, const marro::TMarroTextFormat& Format);
  virtual widgets::TSize DoMeasureTextWidth(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                            TColumnIndex Column, const std::string& Text);
  // Sets the text font and colour for a cell (hot, selected, disabled).
  void PrepareTextFont(TVRCellPaintState& PaintInfo);

  void PaintNodeContent(TVRCellPaintState& PaintInfo) override;
  TColumnIndex FitCellPaintRect(TVRCellPaintState& PaintInfo) override;
  int32_t ExtraNodeWidth(PVorelNode Node, TColumnIndex Column,
                         marro::TMarroDrawingCanvas* Canvas) override;
  std::string TooltipTextOf(PVorelNode Node, TColumnIndex Column,
                            TVRTooltipLineBreakStyle& LineBreakStyle) override;
  std::string DoGetHint(PVorelNode Node, TColumnIndex Column,
                        TVRTooltipLineBreakStyle& LineBreakStyle) override;
  // The owner's OnPaintText changes the tooltip's font as it does the cell's.
  void PrepareTooltipFont(marro::TMarroDrawingCanvas& Canvas, PVorelNode Node,
                          TColumnIndex Column) override;
  void MainColumnSwitched() override;
  bool AddToSelection(PVorelNode Node, bool NotifySynced) override;
  using TBaseVorelTree::AddToSelection;
  // Texts measured in the old font no longer fit the new one.
  void FontChanged() override;

 private:
  int32_t* WidthSlot(PVorelNode Node) const;
  void ClearCachedWidths();
  bool RestoresSelection();
  std::string RestoreTextOf(PVorelNode Node);
  bool ShowsSelectionText(const TVRCellPaintState& PaintInfo, bool FullRowOnly);

  std::string defaultText_;
  uint32_t internalDataOffset_ = 0;
  TVRStringOptions stringOptions_{toAutoAcceptEditChange};
  std::unique_ptr<std::set<std::string>> previouslySelected_;
};

// The string tree the program places on its forms.
class TVorelStringTree : public TCustomVorelStringTree {
 public:
  explicit TVorelStringTree(widgets::TComponent* AOwner) : TCustomVorelStringTree(AOwner) {}

 protected:
  void DoNodeDblClick(const THitInfo& HitInfo) override;
};

}  // namespace vorel
