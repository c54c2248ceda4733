// The boxes of a laid-out document as JSON: one object per element in
// document order with its render-item class, border box in document
// coordinates, margins, padding and borders.
#pragma once

#include <string>
#include <vector>

#include "marro/base/types.h"

namespace marro {
class TMarroDocument;
}

namespace layoutdump {

struct TLayoutBox {
  std::string Tag;
  std::string Id;
  std::string ClassName;            // empty for an element without a box
  marro::TMarroPosition BorderBox;  // document coordinates
  marro::TMarroMargins Margins;
  marro::TMarroMargins Padding;
  marro::TMarroMargins Borders;
};

// Every tag element of the laid-out document, in document order.
std::vector<TLayoutBox> CollectBoxes(const marro::TMarroDocument& Document);

// The document must have been laid out (TMarroDocument::Render).
std::string FormatLayoutJson(const marro::TMarroDocument& Document);

// The element hit at (X, Y) of the view (scroll offsets 0) as a JSON object
// with the point and the element's tag and id, "hit" being null when no box
// is there. The document must have been laid out.
std::string FormatHitJson(marro::TMarroDocument& Document, float X, float Y);

}  // namespace layoutdump
