/*
 * Gives the tree lists a visible unfocused selection and sizes their columns by their captions. A
 * caption is measured with both the canvas font and the header font, and the wider result decides.
 * GrowColumnsToCaptions applies that need to the fixed columns, and HeaderWidthForCaptions then
 * adds up the widths, so growing has to come first if the sum is to fit every caption.
 */
#include "gui/common_tree.h"

#include <algorithm>
#include <cmath>

#include "marro/canvas/drawing_canvas.h"
#include "widgets/std_ctrls.h"

namespace gui {

widgets::TColor UnfocusedSelectionFill(widgets::TColor Window, widgets::TColor Highlight) {
  using widgets::Blue, widgets::Green, widgets::Red;
  const widgets::TColor w = widgets::ColorToRGB(Window);
  const widgets::TColor h = widgets::ColorToRGB(Highlight);
  // Two fifths of the way from the window colour to the selection colour.
  auto mix = [](uint8_t a, uint8_t b) {
    // Adding 2 before dividing by 5 rounds to the nearest value: 255 and 54 give 875 / 5 = 175,
    // where the exact mix is 174.6. The result cannot exceed 255.
    return static_cast<uint8_t>((a * 3 + b * 2 + 2) / 5);
  };
  return widgets::RGBToColor(mix(Red(w), Red(h)), mix(Green(w), Green(h)), mix(Blue(w), Blue(h)));
}

void UseVisibleUnfocusedSelection(vorel::TBaseVorelTree& Tree) {
  const widgets::TColor fill = UnfocusedSelectionFill(widgets::clWindow, widgets::clHighlight);
  vorel::TVRColors& colors = Tree.Colors();
  colors.SetColor(vorel::TVRColors::UnfocusedSelectionColor, fill);
  // The border gets the same colour as the fill, so no differing outline shows around the row.
  colors.SetColor(vorel::TVRColors::UnfocusedSelectionBorderColor, fill);
}

int32_t ColumnCaptionWidth(vorel::TBaseVorelTree& Tree, const std::string& Caption) {
  marro::TMarroDrawingCanvas* canvas = Tree.MeasuringCanvas();
  if (!canvas) return 0;
  // The huge layout box keeps the text from being wrapped or cut, so Width is that of the whole
  // caption on one line.
  auto measure = [canvas](const std::string& text) {
    marro::TMarroTextLayout layout;
    canvas->MeasureText(layout, text, 1e9f, 1e9f, marro::TMarroTextFormat());
    return layout.Width;
  };
  // Rounded up so that no fraction of a pixel is lost: a text of 61.2 and an equals sign of 7.3
  // make 90.4, hence 91.
  return static_cast<int32_t>(std::ceil(measure(Caption) + 4 * measure("=")));
}

int32_t ColumnCaptionNeed(vorel::TBaseVorelTree& Tree, const std::string& Caption) {
  // The header paints with its own font, which may fall back to another
  // face than the canvas's for some scripts: the wider measure counts.
  const widgets::TFont& font = Tree.Header().Font();
  const int32_t painted =
      widgets::MeasureText(font, Caption).cx + 4 * widgets::MeasureText(font, "=").cx;
  return std::max(ColumnCaptionWidth(Tree, Caption), painted);
}

void GrowColumnsToCaptions(vorel::TBaseVorelTree& Tree) {
  vorel::TVorelTreeColumns& columns = Tree.Header().Columns();
  const vorel::TColumnIndex autoSize = Tree.Header().AutoSizeIndex();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    // The automatic size column takes what the others leave, so a width set here would not last.
    if (i == autoSize) continue;
    vorel::TVorelTreeColumn* column = columns.Items(i);
    const int32_t need = ColumnCaptionNeed(Tree, column->Text());
    // Only ever widens: a column that is already wider keeps its width.
    if (column->Width() < need) column->SetWidth(need);
  }
}

int32_t HeaderWidthForCaptions(vorel::TBaseVorelTree& Tree) {
  vorel::TVorelTreeColumns& columns = Tree.Header().Columns();
  const vorel::TColumnIndex autoSize = Tree.Header().AutoSizeIndex();
  int32_t width = 0;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    vorel::TVorelTreeColumn* column = columns.Items(i);
    // With fixed columns of 100 and 80 and an automatic one whose caption needs 150, the sum is
    // 330, whatever width the automatic one has now.
    width += i == autoSize ? ColumnCaptionNeed(Tree, column->Text()) : column->Width();
  }
  return width;
}

}  // namespace gui
