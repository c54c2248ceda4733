// What the program's lists share: the fill of a selection without focus and
// columns as wide as their captions.
#pragma once

#include <string>

#include "vorel-tree/string_tree.h"
#include "widgets/graphics.h"

namespace gui {

// The fill of a selected row while its list has no focus (behind an open
// menu or dialog): the selection colour over the window colour, faint enough
// to keep the row's text legible and strong enough to be plainly seen on the
// light and the dark window colour alike.
widgets::TColor UnfocusedSelectionFill(widgets::TColor Window, widgets::TColor Highlight);
// Gives a list that fill (with the colours in force now) for its unfocused
// selection.
void UseVisibleUnfocusedSelection(vorel::TBaseVorelTree& Tree);

// The width a column needs for Caption: the text and four times the width of
// "=" (the margins and the sort mark), measured with the list's canvas font.
// 0 while the list has no canvas.
int32_t ColumnCaptionWidth(vorel::TBaseVorelTree& Tree, const std::string& Caption);
// The width a column needs for Caption to show whole in the header: the
// wider of the canvas's measure above and the header font's.
int32_t ColumnCaptionNeed(vorel::TBaseVorelTree& Tree, const std::string& Caption);
// Widens every column but the automatic size one that is narrower than its
// caption needs.
void GrowColumnsToCaptions(vorel::TBaseVorelTree& Tree);
// The header width at which every caption shows whole: the columns' present
// widths, the automatic size column counted with what its caption needs (it
// takes whatever width is left, so the list must leave it that much).
int32_t HeaderWidthForCaptions(vorel::TBaseVorelTree& Tree);

}  // namespace gui
