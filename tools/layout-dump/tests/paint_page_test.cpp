// Pages painted through the Cairo canvas, as layout-dump --png writes them:
// boxes, their borders and the pictures beside the page land where layout
// put them.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "tools/layout-dump/layout_dump_format.h"

namespace layoutdump {
namespace {

// The colour of one pixel of the open capture as "#RRGGBB".
std::string PixelAt(marro::TMarroCairoCanvas& Canvas, int32_t X, int32_t Y) {
  cairo_surface_t* Surface = Canvas.CaptureBitmap.get();
  if (!Surface) return "no capture";
  cairo_surface_flush(Surface);
  const uint8_t* Row =
      cairo_image_surface_get_data(Surface) + Y * cairo_image_surface_get_stride(Surface);
  const uint8_t* P = Row + X * 4;  // premultiplied BGRA, opaque here
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%02X%02X%02X", P[2], P[1], P[0]);
  return Text;
}

TEST(PaintPageTest, BoxesAndPicturesLandWhereLayoutPutThem) {
  const char* Source = std::getenv("VOL_SOURCE_DIR");
  const std::string Folder = std::string(Source ? Source : VOL_SOURCE_DIR) + "/tests/layout";
  auto Canvas = marro::CreateCairoCanvas();
  PaintPage(
      "<!DOCTYPE html><body style='margin:0'>"
      "<div style='margin:10px;width:20px;height:20px;background:#ff0000;"
      "border:5px solid #0000ff'></div>"
      "<img src=img-rgb.png style='display:block;margin-left:100px'>"
      "<div style='height:10px;background:#00ff00;opacity:0.5'></div></body>",
      Folder, 200, 120, *Canvas);
  EXPECT_EQ(PixelAt(*Canvas, 5, 5), "#FFFFFF");     // the margin
  EXPECT_EQ(PixelAt(*Canvas, 12, 12), "#0000FF");   // the border
  EXPECT_EQ(PixelAt(*Canvas, 25, 25), "#FF0000");   // the background
  EXPECT_NE(PixelAt(*Canvas, 110, 60), "#FFFFFF");  // the picture, 32 px high from y 50
  EXPECT_EQ(PixelAt(*Canvas, 50, 60), "#FFFFFF");   // beside it
  EXPECT_EQ(PixelAt(*Canvas, 50, 86), "#7FFF7F");   // half of the green over white
  Canvas->EndCapture();
}

}  // namespace
}  // namespace layoutdump
