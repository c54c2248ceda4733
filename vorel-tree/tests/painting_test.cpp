// The painting bridge: colours, fonts, outlines, text formats and the image
// cache, on a recording canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "marro/testing/recording_canvas.h"
#include "vorel-tree/painting.h"

namespace {

using marro::TMarroWebColor;
using vorel::TTreeImageCache;
using widgets::TFPColor;

TEST(TreeColorToWebColor, ResolvesSystemColoursAndKeepsAlpha) {
  // The expected value is resolved through the same system colour, so the test holds under any
  // desktop theme. The alpha of 77 must arrive unchanged.
  const widgets::TColor window = widgets::ColorToRGB(widgets::clWindow);
  EXPECT_EQ(vorel::TreeColorToWebColor(widgets::clWindow, 77),
            TMarroWebColor::Create(widgets::Red(window), widgets::Green(window),
                                   widgets::Blue(window), 77));
  EXPECT_EQ(vorel::TreeColorToWebColor(widgets::RGBToColor(1, 2, 3), 255),
            TMarroWebColor::Create(1, 2, 3, 255));
}

TEST(FontToCanvas, SizeNameAndStyle) {
  marro::TMarroDrawingCanvas canvas;
  widgets::TFont font;
  font.SetName("DejaVu Serif");
  font.SetSize(9);
  font.SetStyle(widgets::TFontStyles{widgets::fsBold, widgets::fsUnderline});
  font.SetColor(widgets::clRed);
  vorel::FontToCanvas(canvas, font);
  EXPECT_EQ(canvas.Font.Name, "DejaVu Serif");
  // Points become pixels at 96 per inch: 9 * 96 / 72 = 12.
  EXPECT_FLOAT_EQ(canvas.Font.Size, 12);
  EXPECT_EQ(canvas.Font.Style, marro::mfsBold | marro::mfsUnderline);
  EXPECT_EQ(canvas.Font.Color, TMarroWebColor::Create(255, 0, 0, 255));

  widgets::TFont plain;  // "default", size 0: the desktop's interface font
  vorel::FontToCanvas(canvas, plain);
  EXPECT_EQ(canvas.Font.Name, widgets::DefaultFontFamily());
  // The pixel size is rounded to a whole number; a 10 point default, for instance, would give
  // 13.33 and so 13.
  EXPECT_FLOAT_EQ(canvas.Font.Size, float(std::lround(widgets::DefaultFontPointSize() * 96 / 72)));
  EXPECT_EQ(canvas.Font.Style, 0);

  widgets::TFont back;
  canvas.Font.Style = marro::mfsItalic | marro::mfsStrikeOut;
  vorel::FontFromCanvas(back, canvas);
  EXPECT_EQ(back.Name(), widgets::DefaultFontFamily());
  // On the way back the pixel size is stored as a negative height, the form a font uses for
  // character height without the internal leading.
  EXPECT_EQ(back.Height(), -int32_t(std::lround(canvas.Font.Size)));
  EXPECT_EQ(back.Style(), (widgets::TFontStyles{widgets::fsItalic, widgets::fsStrikeOut}));
}

TEST(CanvasOutlineRect, OnPixelCentresAndRestoresPenAndBrush) {
  marro::TMarroRecordingCanvas target;
  marro::TMarroDrawingCanvas canvas;
  canvas.AttachTarget(&target);
  // Values unlike those the outline needs, so that the checks further down can tell whether they
  // were put back.
  canvas.Pen.Width = 5;
  canvas.Brush.Clear = false;
  const TMarroWebColor blue = TMarroWebColor::Create(0, 0, 255, 255);
  // The outline runs through pixel centres, half a pixel in from the edges. A rectangle 20 wide
  // and 1 high therefore strokes from 10.5, 20.5 with a size of 19 by 0. With the last argument
  // true it is drawn as four separate lines, clockwise from the top left.
  vorel::CanvasOutlineRect(canvas, widgets::Rect(10, 20, 30, 21), blue, false);
  vorel::CanvasOutlineRect(canvas, widgets::Rect(0, 0, 3, 3), blue, true);
  EXPECT_EQ(target.Log({"StrokeRect", "DrawLine"}),
            (std::vector<std::string>{
                "StrokeRect 10.5 20.5 19 0 1 #0000FFFF", "DrawLine 0.5 0.5 2.5 0.5 1 2 #0000FFFF",
                "DrawLine 2.5 0.5 2.5 2.5 1 2 #0000FFFF", "DrawLine 2.5 2.5 0.5 2.5 1 2 #0000FFFF",
                "DrawLine 0.5 2.5 0.5 0.5 1 2 #0000FFFF"}));
  EXPECT_EQ(canvas.Pen.Width, 5);
  EXPECT_EQ(canvas.Pen.Style, marro::mpsSolid);
  EXPECT_FALSE(canvas.Brush.Clear);

  // Filling ignores the clear flag.
  canvas.Brush.Clear = true;
  // The edges turn into a position and a size: from 1, 2 to 4, 8 is 3 wide and 6 high.
  vorel::CanvasFillRect(canvas, widgets::Rect(1, 2, 4, 8));
  EXPECT_EQ(target.Log({"FillRect"}).back(), "FillRect 1 2 3 6 #FFFFFFFF");
}

TEST(BuildTextFormat, AlignmentReadingOrderAndWrap) {
  marro::TMarroTextFormat f;
  // Starts from the opposite value, so the check on Clip shows that the function sets it.
  f.Clip = false;
  vorel::BuildTextFormat(f, widgets::taCenter, vorel::bdRightToLeftReadingOnly, false);
  EXPECT_FALSE(f.WordWrap);
  EXPECT_EQ(f.RightToLeft, 1);
  EXPECT_EQ(f.HAlign, marro::mthCenter);
  EXPECT_EQ(f.VAlign, marro::kMarroTextVAlignCenter);
  EXPECT_TRUE(f.Ellipsis);
  EXPECT_TRUE(f.Clip);
  // The same record is used again on purpose: the second call must overwrite the reading order and
  // wrap left by the first, not just add to them.
  vorel::BuildTextFormat(f, widgets::taRightJustify, vorel::bdLeftToRight, true);
  EXPECT_EQ(f.HAlign, marro::mthRight);
  EXPECT_EQ(f.RightToLeft, 0);
  EXPECT_TRUE(f.WordWrap);
}

TEST(PixelsToPremultipliedBgra, HighBytesPremultipliedWithRounding) {
  // Each 16-bit channel is cut to its high byte, then colour is multiplied by alpha: red 255 * 128
  // / 255 = 128, green 128 * 128 / 255 = 64.25, rounded to 64. The bytes come out as blue, green,
  // red, alpha.
  EXPECT_EQ(vorel::PixelsToPremultipliedBgra({{0xFFFF, 0x8000, 0, 0x8000}}),
            (std::vector<uint8_t>{0, 64, 128, 128}));
  // Full alpha leaves the high bytes as they are, so 0x1234 ends as 0x12.
  EXPECT_EQ(vorel::PixelsToPremultipliedBgra({{0x1234, 0xFFFF, 0xABCD, 0xFFFF}}),
            (std::vector<uint8_t>{0xAB, 0xFF, 0x12, 0xFF}));
}

class ImageCacheTest : public ::testing::Test {
 protected:
  // The list holds 2 x 2 images, opaque red at index 0 and opaque blue at index 1.
  ImageCacheTest() {
    canvas.AttachTarget(&target);
    list = std::make_unique<widgets::TCustomImageList>(nullptr, 2, 2);
    list->Add(Solid({0xFFFF, 0, 0, 0xFFFF}));
    list->Add(Solid({0, 0, 0xFFFF, 0xFFFF}));
    cache = std::make_unique<TTreeImageCache>(&target);
  }
  // Four equal pixels, exactly one 2 x 2 image.
  static std::vector<TFPColor> Solid(TFPColor c) { return std::vector<TFPColor>(4, c); }
  // Draws at the fixed position 3, 4. The scale picks the drawn size through the list's
  // resolution: 2 turns the 2 x 2 image into 4 x 4.
  void Draw(int32_t Index, double Scale = 1, widgets::TGraphicsDrawEffect E = widgets::gdeNormal) {
    cache->DrawImage(canvas, list.get(), list->ResolutionForScale(Scale), Index, 3, 4, E);
  }

  // Members are destroyed in reverse order, so the cache goes first, while the list and the target
  // it works with still exist.
  marro::TMarroRecordingCanvas target;
  marro::TMarroDrawingCanvas canvas;
  std::unique_ptr<widgets::TCustomImageList> list;
  std::unique_ptr<TTreeImageCache> cache;
};

TEST_F(ImageCacheTest, TwoDrawsOfOneImageMakeOneCanvasImage) {
  Draw(0);
  Draw(0);
  EXPECT_EQ(target.CountOf("CreateImageFromPixels"), 1);
  EXPECT_EQ(target.Log({"DrawImage"}),
            (std::vector<std::string>{"DrawImage 1 3 4 2 2", "DrawImage 1 3 4 2 2"}));
  // Red in blue, green, red, alpha order, once for each of the four pixels.
  EXPECT_EQ(target.ImagePixels(1),
            (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
  // Another drawn size and another effect are images of their own.
  Draw(0, 2);
  Draw(0, 1, widgets::gdeDisabled);
  EXPECT_EQ(cache->EntryCount(), 3);
  EXPECT_EQ(target.Log({"DrawImage"}).back(), "DrawImage 3 3 4 2 2");
  // Entries 0 and 1 of the log are the two plain draws, so entry 2 is the one at double scale.
  EXPECT_EQ(target.Log({"DrawImage"})[2], "DrawImage 2 3 4 4 4");
}

TEST_F(ImageCacheTest, InvalidListResolutionOrIndexDrawsNothing) {
  cache->DrawImage(canvas, nullptr, list->ResolutionForScale(1), 0, 0, 0, widgets::gdeNormal);
  cache->DrawImage(canvas, list.get(), widgets::TScaledImageListResolution(), 0, 0, 0,
                   widgets::gdeNormal);
  // The list has indexes 0 and 1, so these two lie just outside on either side.
  Draw(-1);
  Draw(2);
  EXPECT_EQ(target.CountOf("CreateImageFromPixels"), 0);
  EXPECT_EQ(target.CountOf("DrawImage"), 0);
  // A canvas that cannot make the image: nothing drawn, nothing stored.
  target.ImagesBeforeFailure = 0;
  Draw(0);
  EXPECT_EQ(target.CountOf("DrawImage"), 0);
  EXPECT_EQ(cache->EntryCount(), 0);
}

TEST_F(ImageCacheTest, ListChangesRefreshTheCache) {
  Draw(0);
  Draw(1);
  EXPECT_EQ(target.LiveImageCount(), 2);
  list->Replace(1, Solid({0, 0xFFFF, 0, 0xFFFF}));  // a change notification clears all
  EXPECT_EQ(target.LiveImageCount(), 0);
  Draw(1);
  // Image numbers are not used again: 1 and 2 went with the clearing, so the new one is 3. Byte 1
  // of a pixel is its green.
  EXPECT_EQ(target.ImagePixels(3)[1], 255);  // green now

  // Pixels changed while the list holds back its notification are found by
  // their bytes.
  list->BeginUpdate();
  list->Replace(1, Solid({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  Draw(1);
  EXPECT_EQ(target.LiveImageCount(), 1);
  EXPECT_EQ(target.ImagePixels(4)[0], 255);
  // Two images were freed by the first notification and the green one when its bytes no longer
  // matched.
  EXPECT_EQ(target.CountOf("FreeImage"), 3);
  list->EndUpdate();
  // Ending the update sends the notification held back so far, and that clears the cache once
  // more.
  EXPECT_EQ(cache->EntryCount(), 0);
}

TEST_F(ImageCacheTest, FreeingTheListDropsItsImagesAndLink) {
  Draw(0);
  EXPECT_EQ(target.LiveImageCount(), 1);
  // The list goes first here, so it must tell the cache, which then frees the image on the target
  // and forgets the list.
  list.reset();
  EXPECT_EQ(target.LiveImageCount(), 0);
  EXPECT_EQ(cache->EntryCount(), 0);
  cache.reset();  // no link left to unregister from the freed list
}

TEST_F(ImageCacheTest, FreeingTheCacheUnregistersFromTheList) {
  Draw(0);
  // The opposite order: the cache frees its images on the target and leaves the list, which lives
  // on and is changed afterwards.
  cache.reset();
  EXPECT_EQ(target.LiveImageCount(), 0);
  list->Add(Solid({}));  // the change reaches no freed link
  EXPECT_EQ(list->Count(), 3);
}

}  // namespace
