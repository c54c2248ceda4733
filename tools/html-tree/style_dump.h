// The element tree of a styled document as text: one line per element,
// indented two spaces per level, with its tag, id and classes ("p#intro.lead")
// and chosen computed values; adjacent text runs are shown together as one
// quoted line (line feeds as \n), runs of white space alone and comments are
// left out.
#pragma once

#include <string>

#include "marro/dom/document.h"

namespace htmltree {

// display, position, float, margin and padding (top right bottom left, px),
// font-size (px), color and background (#rrggbb, or #rrggbbaa when not
// opaque; "none" for a background without colour).
std::string FormatStyledTree(const marro::TMarroDocument& Document);

}  // namespace htmltree
