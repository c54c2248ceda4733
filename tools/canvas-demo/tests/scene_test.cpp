// The demo scene drawn on the Cairo canvas against the reviewed picture kept
// beside the tool (made by "canvas-demo reference.png" with the test font
// configuration, and looked at before it was committed).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/stream_io.h"
#include "tools/canvas-demo/scene.h"

namespace {

using namespace marro;

// Font rasterising and compositing may differ in the last bits between
// library builds; text edges may differ a little more.
constexpr int kChannelTolerance = 16;
constexpr double kOutlierShare = 0.002;

TEST(CanvasDemo, SceneMatchesTheReviewedPicture) {
  const std::string reference = std::string(VOL_SOURCE_DIR) + "/tools/canvas-demo/reference.png";
  auto canvas = CreateCairoCanvas();
  const uint64_t expected = canvas->LoadImageFile(reference);
  ASSERT_NE(expected, 0u) << "cannot read " << reference;
  const TMarroCairoImage* image = canvas->FindImage(expected);
  ASSERT_EQ(int32_t(image->Width), demo::kDemoWidth);
  ASSERT_EQ(int32_t(image->Height), demo::kDemoHeight);

  canvas->BeginCapture(demo::kDemoWidth, demo::kDemoHeight, TMarroWebColor::White());
  demo::DrawDemoScene(*canvas);
  std::ostringstream png;
  ASSERT_TRUE(canvas->SaveCapturePng(png));
  EXPECT_EQ(canvas->LiveImageCount(), 1) << "the scene releases its images";
  EXPECT_EQ(canvas->LayerCount, 0);
  EXPECT_EQ(canvas->StateDepth, 0);

  // The reference as the canvas holds a picture: premultiplied (a large
  // one is decoded only when drawn, so it is decoded here).
  std::vector<uint8_t> file;
  ASSERT_TRUE(ReadWholeFile(reference, file));
  TMarroStillImage still;
  ASSERT_TRUE(DecodeStillImage(file.data(), file.size(), still));
  std::vector<uint8_t> premultiplied(still.Pixels.begin(), still.Pixels.end());
  for (size_t i = 0; i + 3 < premultiplied.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      premultiplied[i + c] = uint8_t((premultiplied[i + c] * premultiplied[i + 3] + 127) / 255);

  cairo_surface_t* actual = canvas->CaptureBitmap.get();
  const uint8_t* a = cairo_image_surface_get_data(actual);
  const uint8_t* e = premultiplied.data();
  const int strideA = cairo_image_surface_get_stride(actual);
  const int strideE = 4 * still.Width;
  int outliers = 0;
  int worst = 0;
  int worstX = 0, worstY = 0;
  for (int y = 0; y < demo::kDemoHeight; ++y) {
    for (int x = 0; x < demo::kDemoWidth; ++x) {
      int diff = 0;
      for (int c = 0; c < 4; ++c) {
        diff = std::max(diff, std::abs(a[y * strideA + 4 * x + c] - e[y * strideE + 4 * x + c]));
      }
      if (diff > kChannelTolerance) ++outliers;
      if (diff > worst) {
        worst = diff;
        worstX = x;
        worstY = y;
      }
    }
  }
  const int allowed = int(kOutlierShare * demo::kDemoWidth * demo::kDemoHeight);
  if (outliers > allowed) {
    const std::string written = ::testing::TempDir() + "/canvas-demo-actual.png";
    canvas->SaveCapturePngFile(written);
    ADD_FAILURE() << outliers << " pixels differ by more than " << kChannelTolerance << " (at most "
                  << allowed << " may); the worst by " << worst << " at (" << worstX << ", "
                  << worstY << "). The scene as drawn: " << written;
  }
  canvas->EndCapture();
  canvas->FreeImage(expected);
}

}  // namespace
