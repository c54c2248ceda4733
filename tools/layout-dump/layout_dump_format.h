// The boxes of a laid-out document as JSON: one object per element in
// document order with its render-item class, border box in document
// coordinates, margins, padding and borders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "marro/base/types.h"
#include "marro/testing/test_host.h"

namespace marro {
class TMarroCanvas;
class TMarroDocument;
class TMarroNativeContainer;
}  // namespace marro

namespace layoutdump {

// The fixed-metrics test host that also knows the pictures beside a page:
// image sizes come from the files in Folder (relative URLs resolve against
// it), decoded by a canvas of the product.
class TFixtureHost : public marro::TMarroTestHost {
 public:
  explicit TFixtureHost(const std::string& Folder);
  ~TFixtureHost() override;

  uint64_t LoadImage(const std::string& Url, const std::string& BaseUrl) override;
  void GetImageSize(const std::string& Url, const std::string& BaseUrl,
                    marro::TMarroSizeF& Size) override;

 private:
  std::unique_ptr<marro::TMarroCanvas> Canvas_;
  std::unique_ptr<marro::TMarroNativeContainer> Images_;
};

struct TLayoutBox {
  std::string Tag;
  std::string Id;
  std::string ClassName;            // empty for an element without a box
  marro::TMarroPosition BorderBox;  // document coordinates
  marro::TMarroMargins Margins;
  marro::TMarroMargins Padding;
  marro::TMarroMargins Borders;
};

// Lays Text out in a Width x Height view and paints it on a white ground
// into a capture of Canvas (left open for the caller to read or save),
// through a native container whose relative URLs resolve against Folder.
// With a Scale, the capture has Scale device pixels a px, as a screen of
// that density shows the page.
void PaintPage(std::string Text, const std::string& Folder, int32_t Width, int32_t Height,
               marro::TMarroCanvas& Canvas, int32_t Scale = 1);

// Every tag element of the laid-out document, in document order.
std::vector<TLayoutBox> CollectBoxes(const marro::TMarroDocument& Document);

// The document must have been laid out (TMarroDocument::Render).
std::string FormatLayoutJson(const marro::TMarroDocument& Document);
// The same, written to Out as it is made.
void PrintLayoutJson(const marro::TMarroDocument& Document, std::FILE* Out);

// The element hit at (X, Y) of the view (scroll offsets 0) as a JSON object
// with the point and the element's tag and id, "hit" being null when no box
// is there. The document must have been laid out.
std::string FormatHitJson(marro::TMarroDocument& Document, float X, float Y);

}  // namespace layoutdump
