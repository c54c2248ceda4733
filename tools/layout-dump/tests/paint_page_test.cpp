// Pages painted through the Cairo canvas, as layout-dump --png writes them:
// boxes, their borders and the pictures beside the page land where layout
// put them.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/dom/document.h"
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

// A W x H PNG of one grey whose image data is cut to half its length (the
// chunk itself intact), as a file damaged past its header looks.
imgtest::Bytes DamagedPng(uint32_t W, uint32_t H) {
  imgtest::Bytes raw;
  for (uint32_t y = 0; y < H; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), W, 0x80);
  }
  imgtest::Bytes data = imgtest::Zlib(raw);
  data.resize(data.size() / 2);
  return imgtest::PngFile({imgtest::Ihdr(W, H, 8, 0), {"IDAT", data}, {"IEND", {}}});
}

// A damaged picture gives way to its alt text at any size: a large one
// (600 x 500, 1.2 MB of pixels, measured when loaded) is laid out and
// painted as a small one is, not as a blank box of its header's size.
TEST(PaintPageTest, ADamagedPictureShowsItsAltTextWhateverItsSize) {
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("paint-page-damaged-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  for (const auto& [Name, W, H] : {std::tuple{"small.png", 20u, 10u}, {"large.png", 600u, 500u}}) {
    const imgtest::Bytes Png = DamagedPng(W, H);
    std::ofstream(Folder / Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
  }
  const std::string Page =
      "<!DOCTYPE html><body style='margin:0;font-size:10px;line-height:1'>"
      "<img id=small src=small.png alt='no picture' style='display:block'>"
      "<img id=large src=large.png alt='no picture' style='display:block'></body>";

  TFixtureHost Host(Folder.string());
  const auto Document = marro::TMarroDocument::CreateFromString(Page, &Host);
  Document->Render(300);
  marro::TMarroPosition Small, Large;
  for (const TLayoutBox& Box : CollectBoxes(*Document)) {
    if (Box.Id == "small") Small = Box.BorderBox;
    if (Box.Id == "large") Large = Box.BorderBox;
  }
  EXPECT_EQ(Small.Width, 100);  // ten characters of 10 px
  EXPECT_EQ(Small.Height, 10);
  EXPECT_EQ(Large.Width, Small.Width);
  EXPECT_EQ(Large.Height, Small.Height);
  EXPECT_EQ(Large.Y, Small.Y + Small.Height);
  EXPECT_NE(FormatHitJson(*Document, 50, 15).find("\"id\": \"large\""), std::string::npos);

  auto Canvas = marro::CreateCairoCanvas();
  PaintPage(Page, Folder.string(), 300, 60, *Canvas);
  int32_t Inked = 0;  // the alt text's pixels in the large picture's row
  for (int32_t Y = 10; Y < 20; ++Y)
    for (int32_t X = 0; X < 100; ++X) Inked += PixelAt(*Canvas, X, Y) != "#FFFFFF";
  EXPECT_GT(Inked, 20);
  Canvas->EndCapture();
  std::filesystem::remove_all(Folder);
}

}  // namespace
}  // namespace layoutdump
