// The services every canvas shares and the default bodies of its operations,
// on the recording canvas.
#include "marro/canvas/canvas.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "marro/testing/recording_canvas.h"
#include "tests/support/testdata.h"

extern char** environ;

namespace {

using namespace marro;

TMarroFontDescription Description(const char* Family, float Size) {
  TMarroFontDescription d;
  InitFontDescription(d);
  d.Family = Family;
  d.Size = Size;
  return d;
}

TEST(Canvas, EveryCanvasGetsItsOwnSerial) {
  TMarroRecordingCanvas a;
  TMarroRecordingCanvas b;
  EXPECT_NE(a.Serial, 0);
  EXPECT_GT(b.Serial, a.Serial);
  EXPECT_EQ(a.Scale, 1);
  EXPECT_EQ(a.LineCap, mlcButt);
  EXPECT_EQ(a.LineJoin, mljMiter);
  EXPECT_TRUE(a.DashArray.empty());
}

TEST(Canvas, TextWidthMeasuresEachTextOncePerFont) {
  TMarroRecordingCanvas canvas;
  TMarroFontMetrics metrics;
  const uint64_t font = canvas.GetSharedFont(Description("sans-serif", 16), metrics);
  ASSERT_NE(font, 0u);
  const float width = canvas.TextWidth("Hello", font);
  EXPECT_GT(width, 0);
  EXPECT_EQ(canvas.TextWidth("Hello", font), width);
  EXPECT_EQ(canvas.TextWidth(std::string("Hello"), font), width);
  EXPECT_EQ(canvas.CountOf("MeasureTextWidth"), 1);
  canvas.TextWidth("Hello!", font);
  EXPECT_EQ(canvas.CountOf("MeasureTextWidth"), 2);
}

TEST(Canvas, TextWidthCacheIsEmptiedWhenItHoldsTheLimit) {
  TMarroRecordingCanvas canvas;
  TMarroFontMetrics metrics;
  const uint64_t font = canvas.GetSharedFont(Description("sans-serif", 10), metrics);
  for (int i = 0; i < 4096; ++i) canvas.TextWidth(std::to_string(i), font);
  EXPECT_EQ(canvas.TextWidthCache[font].size(), 4096u);
  canvas.TextWidth("one more", font);
  EXPECT_EQ(canvas.TextWidthCache[font].size(), 1u);
  canvas.ClearLog();
  canvas.TextWidth("one more", font);
  canvas.TextWidth("0", font);  // dropped with the rest
  EXPECT_EQ(canvas.CountOf("MeasureTextWidth"), 1);
}

TEST(Canvas, SharedFontsAreMadeOncePerKey) {
  TMarroRecordingCanvas canvas;
  TMarroFontDescription plain = Description("serif", 12);
  TMarroFontDescription underlined = plain;
  underlined.DecorationLine = 1;
  TMarroFontMetrics first, second;
  const uint64_t font = canvas.GetSharedFont(plain, first);
  EXPECT_EQ(canvas.GetSharedFont(underlined, second), font);
  EXPECT_EQ(canvas.CountOf("CreateFont"), 1);
  EXPECT_EQ(second.Height, first.Height);
  EXPECT_TRUE(second.Valid);

  TMarroFontDescription bold = plain;
  bold.Weight = 700;
  EXPECT_NE(canvas.GetSharedFont(bold, second), font);
  EXPECT_EQ(canvas.CountOf("CreateFont"), 2);
  EXPECT_EQ(canvas.SharedFonts.size(), 2u);
}

TEST(Canvas, AFontThatCannotBeMadeIsNotRemembered) {
  TMarroRecordingCanvas canvas;
  canvas.FailFonts = true;
  TMarroFontMetrics metrics;
  metrics.Height = 99;
  EXPECT_EQ(canvas.GetSharedFont(Description("serif", 12), metrics), 0u);
  EXPECT_EQ(metrics.Height, 0);
  EXPECT_FALSE(metrics.Valid);
  EXPECT_TRUE(canvas.SharedFonts.empty());
  canvas.FailFonts = false;
  EXPECT_NE(canvas.GetSharedFont(Description("serif", 12), metrics), 0u);
  EXPECT_EQ(canvas.CountOf("CreateFont"), 2);
}

TEST(Canvas, DeletingAFontDropsItsWidths) {
  TMarroRecordingCanvas canvas;
  TMarroFontMetrics metrics;
  const uint64_t font = canvas.CreateFont(Description("serif", 12), metrics);
  canvas.TextWidth("abc", font);
  ASSERT_EQ(canvas.TextWidthCache.count(font), 1u);
  canvas.DeleteFont(font);
  EXPECT_EQ(canvas.TextWidthCache.count(font), 0u);
  EXPECT_EQ(canvas.Log({"DestroyFont"}),
            std::vector<std::string>{"DestroyFont " + std::to_string(font)});
  EXPECT_EQ(canvas.LiveFontCount(), 0);
}

TEST(Canvas, ClearingSharedFontsReleasesEveryOne) {
  TMarroRecordingCanvas canvas;
  TMarroFontMetrics metrics;
  const uint64_t a = canvas.GetSharedFont(Description("serif", 12), metrics);
  const uint64_t b = canvas.GetSharedFont(Description("serif", 13), metrics);
  canvas.TextWidth("x", a);
  canvas.TextWidth("x", b);
  canvas.ClearSharedFonts();
  EXPECT_TRUE(canvas.SharedFonts.empty());
  EXPECT_TRUE(canvas.TextWidthCache.empty());
  EXPECT_EQ(canvas.CountOf("DestroyFont"), 2);
  EXPECT_EQ(canvas.LiveFontCount(), 0);
}

// A canvas whose surfaces are real (or lack their pixels).
class SurfaceCanvas : public TMarroRecordingCanvas {
 public:
  class Surface : public TMarroSurface {
   public:
    Surface(int32_t W, int32_t H, bool WithPixels) : TMarroSurface(W, H, 4 * W) {
      if (WithPixels) pixels_.resize(4);
    }
    uint8_t* Bits() override { return pixels_.empty() ? nullptr : pixels_.data(); }
    bool DrawTo(TMarroDC, int32_t, int32_t, int32_t, int32_t, bool) override { return false; }

   private:
    std::vector<uint8_t> pixels_;  // a stand-in: only its presence matters
  };

  std::unique_ptr<TMarroSurface> CreateSurface(int32_t Width, int32_t Height) override {
    ++created;
    return std::make_unique<Surface>(Width, Height, WithPixels);
  }
  bool WithPixels = true;
  int created = 0;
};

TEST(Canvas, CreateSurfaceCheckedRefusesSizesBeforeAskingTheCanvas) {
  struct Case {
    int32_t w, h;
    bool made;
  };
  const Case cases[] = {{8192, 8192, true},   {8192, 8193, false},  {1, 1, true},
                        {0, 10, false},       {10, -1, false},      {67108864, 1, true},
                        {67108865, 1, false}, {65536, 65536, false}};
  for (const Case& c : cases) {
    SurfaceCanvas canvas;
    std::unique_ptr<TMarroSurface> surface = canvas.CreateSurfaceChecked(c.w, c.h);
    EXPECT_EQ(surface != nullptr, c.made) << c.w << " x " << c.h;
    EXPECT_EQ(canvas.created, c.made ? 1 : 0) << c.w << " x " << c.h;
  }
  SurfaceCanvas canvas;
  canvas.WithPixels = false;
  EXPECT_EQ(canvas.CreateSurfaceChecked(10, 10), nullptr);
  EXPECT_EQ(canvas.created, 1);
}

TEST(Canvas, DefaultBodiesKeepStateOrReduceToOtherOperations) {
  TMarroRecordingCanvas canvas;
  const float dashes[] = {4, 2, 1};
  canvas.SetDash(dashes, 1.5f);
  EXPECT_EQ(canvas.DashArray, (std::vector<float>{4, 2, 1}));
  EXPECT_EQ(canvas.DashOffset, 1.5f);
  canvas.ClearDash();
  EXPECT_TRUE(canvas.DashArray.empty());
  EXPECT_EQ(canvas.DashOffset, 0);
  canvas.SetLineCapJoin(mlcRound, mljBevel);
  EXPECT_EQ(canvas.LineCap, mlcRound);
  EXPECT_EQ(canvas.LineJoin, mljBevel);
  canvas.SetScale(1.5f);
  EXPECT_EQ(canvas.Scale, 1.5f);
  EXPECT_FALSE(canvas.BeginBlendMode(1));
  EXPECT_TRUE(canvas.CanTransform());
  float ratio = 5;
  EXPECT_FALSE(canvas.GetImageRatio(1, ratio));
  EXPECT_EQ(ratio, 0);
  uint64_t handle = 7;
  EXPECT_FALSE(canvas.LoadMemoryFont("x", 1, handle));
  EXPECT_EQ(handle, 0u);

  canvas.ClearLog();
  TMarroFontMetrics metrics;
  metrics.Ascent = 10;
  metrics.Height = 14;
  const TMarroWebColor red = TMarroWebColor::Create(255, 0, 0, 255);
  canvas.DrawTextAt("a", 3, red, 1, 2, true);
  canvas.DrawTextBaseline("b", 3, metrics, red, 5, 20);
  canvas.FillRoundRectUniform(1, 2, 30, 40, 5, red);
  canvas.StrokePathLinear(nullptr, 2);
  EXPECT_EQ(
      canvas.Log({"DrawText", "FillRoundRect", "EndPath"}),
      (std::vector<std::string>{"DrawText \"a\" 3 1 2 1e+06 1e+06 #FF0000FF",
                                "DrawText \"b\" 3 5 10 1e+06 14 #FF0000FF",
                                "FillRoundRect 1 2 30 40 5 5 5 5 5 5 5 5 #FF0000FF", "EndPath"}));
}

TEST(Canvas, PathGradientFillsClipToThePath) {
  TMarroRecordingCanvas canvas;
  TMarroLinearGradientLayer linear;
  linear.ColorPoints.resize(2);
  canvas.FillPathLinear(&linear, kMarroFillEvenOdd);
  EXPECT_EQ(
      canvas.Log(
          {"SaveState", "PushPathClip", "ApplyTransform", "FillLinearGradient", "RestoreState"}),
      (std::vector<std::string>{"SaveState", "PushPathClip 1",
                                "FillLinearGradient -1e+06 -1e+06 2e+06 2e+06 2", "RestoreState"}));
  canvas.ClearLog();
  TMarroRadialGradientLayer radial;
  radial.HasTransform = true;
  radial.Transform = TMarroMatrix{2, 0, 0, 3, 10, 20};
  canvas.FillPathRadial(&radial, kMarroFillNonZero);
  EXPECT_EQ(canvas.Log({"SaveState", "PushPathClip", "ApplyTransform", "FillRadialGradient",
                        "RestoreState"}),
            (std::vector<std::string>{"SaveState", "PushPathClip 0", "ApplyTransform 2 0 0 3 10 20",
                                      "FillRadialGradient -1 -1 3 3 0", "RestoreState"}));
}

std::vector<std::string> DrawnTiles(const TMarroRecordingCanvas& Canvas, uint64_t Image) {
  std::vector<std::string> tiles;
  for (const TMarroRecordedCall& call : Canvas.Calls) {
    if (call.Op == "DrawImage" && call.Numbers[0] == double(Image))
      tiles.push_back(call.ToString());
  }
  return tiles;
}

TEST(Canvas, TiledImagesStartAtTheTileBeforeTheArea) {
  TMarroRecordingCanvas canvas;
  canvas.DrawImageTiled(9, 5, 5, 10, 10, 0, 0, 20, 12);
  EXPECT_EQ(DrawnTiles(canvas, 9),
            (std::vector<std::string>{"DrawImage 9 -5 -5 10 10", "DrawImage 9 5 -5 10 10",
                                      "DrawImage 9 15 -5 10 10", "DrawImage 9 -5 5 10 10",
                                      "DrawImage 9 5 5 10 10", "DrawImage 9 15 5 10 10"}));
  canvas.ClearLog();
  canvas.DrawImageTiled(9, -3, 0, 4, 4, 2, 0, 4, 4);  // the origin lies left of the area
  EXPECT_EQ(DrawnTiles(canvas, 9),
            (std::vector<std::string>{"DrawImage 9 1 0 4 4", "DrawImage 9 5 0 4 4"}));
}

TEST(Canvas, TiledImagesIgnoreMissingImagesAndEmptyOrInvalidSizes) {
  TMarroRecordingCanvas canvas;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  canvas.DrawImageTiled(0, 0, 0, 10, 10, 0, 0, 100, 100);
  canvas.DrawImageTiled(9, 0, 0, 0, 10, 0, 0, 100, 100);
  canvas.DrawImageTiled(9, 0, 0, 10, -1, 0, 0, 100, 100);
  canvas.DrawImageTiled(9, 0, 0, 10, 10, 0, 0, 0, 100);
  canvas.DrawImageTiled(9, 0, 0, nan, 10, 0, 0, 100, 100);
  canvas.DrawImageTiled(9, nan, 0, 10, 10, 0, 0, 100, 100);
  canvas.DrawImageTiled(9, 0, 0, 10, 10, 0, 0, inf, 100);
  EXPECT_EQ(canvas.CountOf("DrawImage"), 0);
}

TEST(Canvas, ManySmallTilesArePreRenderedAsAPattern) {
  TMarroRecordingCanvas canvas;
  canvas.OffscreenSupported = true;
  canvas.DrawImageTiled(9, 0, 0, 1, 1, 0, 0, 10000, 10000);
  EXPECT_EQ(canvas.Log({"BeginOffscreen", "ApplyTransform", "EndOffscreen"}),
            (std::vector<std::string>{"BeginOffscreen 256 256", "ApplyTransform 1 0 0 1 0 0",
                                      "EndOffscreen"}));
  EXPECT_EQ(DrawnTiles(canvas, 9).size(), 256u * 256u);
  // The pattern (the image EndOffscreen made) tiles the area in 256 px steps.
  const uint64_t pattern = uint64_t(canvas.Calls[canvas.Calls.size() - 1].Numbers[0]);
  EXPECT_EQ(canvas.Calls.back().Op, "FreeImage");
  EXPECT_EQ(DrawnTiles(canvas, pattern).size(), 40u * 40u);
  EXPECT_EQ(canvas.LiveImageCount(), 0);

  // The pattern is drawn at device resolution, at most 4096 pixels a side.
  TMarroRecordingCanvas scaled;
  scaled.OffscreenSupported = true;
  scaled.ScaleX = 2;
  scaled.ScaleY = 40;
  scaled.DrawImageTiled(9, 0, 0, 1, 1, 0, 0, 10000, 10000);
  EXPECT_EQ(scaled.Log({"BeginOffscreen", "ApplyTransform"}),
            (std::vector<std::string>{"BeginOffscreen 512 4096", "ApplyTransform 2 0 0 16 0 0"}));
}

TEST(Canvas, WithoutOffscreenDrawingVeryManyTilesAreStretched) {
  TMarroRecordingCanvas canvas;
  canvas.DrawImageTiled(9, 0, 0, 1, 1, 0, 0, 100000, 10);
  const std::vector<std::string> tiles = DrawnTiles(canvas, 9);
  // About a thousand tiles of 100000 / 998 px along the long axis.
  EXPECT_EQ(tiles.size(), 998u * 10u);
  EXPECT_EQ(tiles[0], "DrawImage 9 0 0 100.2 1");
}

// --- Capture files ------------------------------------------------------------------

class CanvasCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("marro-capture-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* Name) const { return (dir_ / Name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
};

// Runs the PNG reader of tests/check_png.py (Python's zlib, not ours) and
// returns its output lines; skips when Python is not there.
std::vector<std::string> ReadPngWithPython(const std::string& File, bool& Ran) {
  Ran = false;
  const std::string script = std::string(VOL_SOURCE_DIR) + "/marro/canvas/tests/check_png.py";
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"python3", script, File};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return {};
  Ran = true;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (WEXITSTATUS(status) != 0) lines.insert(lines.begin(), "reader failed");
  return lines;
}

TEST_F(CanvasCapture, PngHoldsUnpremultipliedSixteenBitSamples) {
  // Premultiplied blue, green, red, alpha: opaque, half-transparent,
  // transparent, and a byte above its alpha, which un-premultiplies to 255.
  const uint8_t pixels[] = {10,   20,   30,   255, 64, 64, 64, 128, 0,  0,  0,  0,    //
                            7,    9,    200,  100, 1,  2,  3,  0,   99, 99, 99, 255,  //
                            0xEE, 0xEE, 0xEE, 0xEE};  // outside the rows
  std::ostringstream out;
  ASSERT_TRUE(WriteCapturePng(out, pixels, 3, 2, 12));
  const std::string file = Path("direct.png");
  std::ofstream(file, std::ios::binary) << out.str();

  bool ran = false;
  const std::vector<std::string> lines = ReadPngWithPython(file, ran);
  if (!ran) GTEST_SKIP() << "python3 is not available to read the PNG";
  // (c x 255 + a div 2) div a, at most 255, then x 257.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "3 2 16 6", "7710 5140 2570 65535", "32896 32896 32896 32896", "0 0 0 0",
                       "65535 5911 4626 25700", "771 514 257 0", "25443 25443 25443 65535"}));
}

TEST_F(CanvasCapture, PngOfAWideImageSpansSeveralDataChunks) {
  // Noise compresses badly, so the image data fills more than one chunk.
  const int32_t w = 200, h = 170;
  std::vector<uint8_t> pixels(4 * w * h);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 4; ++c) pixels[i + c] = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
    for (int c = 0; c < 3; ++c) pixels[i + c] = std::min(pixels[i + c], pixels[i + 3]);
  }
  std::ostringstream out;
  ASSERT_TRUE(WriteCapturePng(out, pixels.data(), w, h, 4 * w));
  EXPECT_GT(out.str().size(), 2 * 65536u);
  const std::string file = Path("wide.png");
  std::ofstream(file, std::ios::binary) << out.str();
  bool ran = false;
  const std::vector<std::string> lines = ReadPngWithPython(file, ran);
  if (!ran) GTEST_SKIP() << "python3 is not available to read the PNG";
  ASSERT_EQ(lines.size(), size_t(1 + w * h));
  EXPECT_EQ(lines[0], "200 170 16 6");
  for (int32_t i : {0, 1, 199, 200, 33999}) {
    const uint8_t* p = &pixels[4 * i];
    const uint32_t a = p[3];
    auto un = [&](uint32_t c) {
      return a == 0 || a == 255 ? c : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
    };
    const std::string expected = std::to_string(un(p[2]) * 257) + " " +
                                 std::to_string(un(p[1]) * 257) + " " +
                                 std::to_string(un(p[0]) * 257) + " " + std::to_string(a * 257);
    EXPECT_EQ(lines[1 + i], expected) << "pixel " << i;
  }
}

TEST_F(CanvasCapture, BmpHoldsThePremultipliedRowsBottomUp) {
  const uint8_t pixels[] = {64, 64, 64, 128, 1, 2,  3,  4,  0, 0,  //
                            5,  6,  7,  8,   9, 10, 11, 12, 0, 0};
  std::ostringstream out;
  ASSERT_TRUE(WriteCaptureBmp(out, pixels, 2, 2, 10));
  const std::string bmp = out.str();
  ASSERT_EQ(bmp.size(), 54u + 16u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
           uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) {
    return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 70u);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 2u);
  EXPECT_EQ(u32(22), 2u);
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 32u);
  EXPECT_EQ(u32(30), 0u);
  EXPECT_EQ(u32(34), 16u);
  for (size_t at : {38, 42, 46, 50}) EXPECT_EQ(u32(at), 0u);
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()),
            (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12, 64, 64, 64, 128, 1, 2, 3, 4}));
}

TEST_F(CanvasCapture, WritersRefuseMissingPixelsAndBadSizes) {
  const uint8_t pixels[16] = {};
  struct Case {
    const uint8_t* p;
    int32_t w, h, stride;
  };
  const Case cases[] = {{nullptr, 1, 1, 4},
                        {pixels, 0, 1, 4},
                        {pixels, 1, 0, 4},
                        {pixels, -1, 1, 4},
                        {pixels, 2, 1, 7}};
  for (const Case& c : cases) {
    std::ostringstream png, bmp;
    EXPECT_FALSE(WriteCapturePng(png, c.p, c.w, c.h, c.stride));
    EXPECT_FALSE(WriteCaptureBmp(bmp, c.p, c.w, c.h, c.stride));
    EXPECT_TRUE(png.str().empty());
    EXPECT_TRUE(bmp.str().empty());
  }
}

TEST_F(CanvasCapture, FilesWrittenThroughTheCanvasReadBack) {
  TMarroRecordingCanvas canvas;
  canvas.BeginCapture(3, 2, TMarroWebColor::Create(0, 0, 255, 255));
  canvas.FillRect(1, 0, 1, 1, TMarroWebColor::Create(255, 255, 255, 128));
  canvas.FillRect(2, 1, 5, 5, TMarroWebColor::Create(255, 0, 0, 255));
  const std::string png = Path("capture.png");
  const std::string bmp = Path("capture.bmp");
  ASSERT_TRUE(canvas.SaveCapturePngFile(png));
  ASSERT_TRUE(canvas.SaveCaptureBmpFile(bmp));
  canvas.EndCapture();
  EXPECT_EQ(Files(), (std::vector<std::string>{"capture.bmp", "capture.png"}));

  const std::vector<uint8_t> bmpBytes = testsupport::ReadFileBytes(bmp);
  ASSERT_EQ(bmpBytes.size(), 54u + 24u);
  // Bottom row first: blue, blue, red.
  EXPECT_EQ(std::vector<uint8_t>(bmpBytes.begin() + 54, bmpBytes.begin() + 66),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255}));

  bool ran = false;
  const std::vector<std::string> lines = ReadPngWithPython(png, ran);
  if (!ran) GTEST_SKIP() << "python3 is not available to read the PNG";
  // White at alpha 128 over opaque blue: (128, 128, 255) after rounding.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "3 2 16 6", "0 0 65535 65535", "32896 32896 65535 65535", "0 0 65535 65535",
                       "0 0 65535 65535", "0 0 65535 65535", "65535 0 0 65535"}));
}

TEST_F(CanvasCapture, WithoutACaptureTheFileIsLeftAlone) {
  const std::string png = Path("keep.png");
  const std::string bmp = Path("keep.bmp");
  std::ofstream(png) << "earlier picture";
  std::ofstream(bmp) << "earlier bitmap";
  TMarroRecordingCanvas canvas;
  EXPECT_FALSE(canvas.SaveCapturePngFile(png));
  EXPECT_FALSE(canvas.SaveCaptureBmpFile(bmp));
  EXPECT_FALSE(canvas.SaveCapturePngFile(Path("new.png")));
  canvas.BeginCapture(2, 2, TMarroWebColor::White());
  canvas.EndCapture();
  EXPECT_FALSE(canvas.SaveCapturePngFile(png));
  EXPECT_EQ(testsupport::ReadFileText(png), "earlier picture");
  EXPECT_EQ(testsupport::ReadFileText(bmp), "earlier bitmap");
  EXPECT_EQ(Files(), (std::vector<std::string>{"keep.bmp", "keep.png"}));
}

TEST_F(CanvasCapture, AFileThatCannotBeWrittenReportsFailureAndLeavesNoRemains) {
  TMarroRecordingCanvas canvas;
  canvas.BeginCapture(2, 2, TMarroWebColor::White());
  EXPECT_FALSE(canvas.SaveCapturePngFile(Path("no-such-folder/capture.png")));
  std::filesystem::create_directories(dir_ / "folder.png");
  EXPECT_FALSE(canvas.SaveCapturePngFile(Path("folder.png")));
  EXPECT_EQ(Files(), std::vector<std::string>{"folder.png"});
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder.png"));

  std::ofstream(Path("old.png")) << "old";
  EXPECT_TRUE(canvas.SaveCapturePngFile(Path("old.png")));
  EXPECT_EQ(testsupport::ReadFileText(Path("old.png")).substr(1, 3), "PNG");
  EXPECT_EQ(Files(), (std::vector<std::string>{"folder.png", "old.png"}));
}

}  // namespace
