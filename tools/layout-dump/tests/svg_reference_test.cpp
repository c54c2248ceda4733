// The drawings of tests/svg, standalone and inline in a page, compared with
// headless Chromium's pictures of them (tools/svg-reference stores them
// beside each fixture as FIXTURE.chromium.png, and at four device pixels a
// px as FIXTURE.chromium-x4.png). Their user units cover many
// device pixels (a chart one unit wide, a map in degrees, a pattern's
// objectBoundingBox content): every picture and pattern fill must keep its
// device pixels, as the same drawing written in px does.
//
// Tolerance: a pixel differs when no pixel of the other picture within one
// pixel of it has every channel within 40 of it (antialiasing and an edge
// placed half a pixel apart), looked at both ways; a fixture passes when at
// most 0.2% of its pixels differ (a lost bar or picture is 3% or more).
//
// expected_differences.txt lists fixtures that our rules knowingly draw
// otherwise, each with the rule; the test fails on a difference it does not
// list and on a listed fixture that passes.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "tools/layout-dump/layout_dump_format.h"
#include "tools/layout-dump/tests/fixture_file.h"
#include "tools/svg2png/svg_to_png.h"

namespace layoutdump {
namespace {

namespace fs = std::filesystem;

constexpr int kChannelTolerance = 40;
constexpr double kPixelShare = 0.002;

fs::path Fixtures() {
  const char* source = std::getenv("VOL_SOURCE_DIR");
  return fs::path(source && *source ? source : VOL_SOURCE_DIR) / "tests" / "svg";
}

// Opaque pixels as blue, green, red and a fourth byte that is not read.
struct TRgbPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bgrx;
  const uint8_t* At(int X, int Y) const { return &Bgrx[(size_t(Y) * Width + X) * 4]; }
};

// Premultiplied rows of Width * 4 bytes (Stride apart) laid over white.
TRgbPicture OverWhite(const uint8_t* Rows, int Width, int Height, int Stride) {
  TRgbPicture picture{Width, Height, std::vector<uint8_t>(size_t(Width) * Height * 4)};
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const uint8_t* p = Rows + size_t(y) * Stride + size_t(x) * 4;
      uint8_t* q = &picture.Bgrx[(size_t(y) * Width + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = uint8_t(p[c] + (255 - p[3]));
    }
  }
  return picture;
}

TRgbPicture ReadPng(const fs::path& Path) {
  const base::CairoSurfacePtr surface(cairo_image_surface_create_from_png(Path.c_str()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  cairo_surface_flush(surface.get());
  const bool alpha = cairo_image_surface_get_format(surface.get()) == CAIRO_FORMAT_ARGB32;
  TRgbPicture picture = OverWhite(
      cairo_image_surface_get_data(surface.get()), cairo_image_surface_get_width(surface.get()),
      cairo_image_surface_get_height(surface.get()), cairo_image_surface_get_stride(surface.get()));
  if (!alpha) {  // the fourth byte is no alpha: the colours stand as they are
    const uint8_t* rows = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.Height; ++y)
      for (int x = 0; x < picture.Width; ++x)
        std::memcpy(&picture.Bgrx[(size_t(y) * picture.Width + x) * 4],
                    rows + size_t(y) * stride + size_t(x) * 4, 3);
  }
  return picture;
}

// A standalone drawing as svg2png draws it, or a page as layout-dump
// --png paints it, in a view of 800 x 600 px with Scale device pixels a px.
TRgbPicture Draw(const fs::path& Fixture, int Scale) {
  const int width = 800 * Scale, height = 600 * Scale;
  if (Fixture.extension() == ".svg") {
    svg2png::TPixels pixels;
    std::string error;
    if (!svg2png::RenderSvgFile(Fixture.string(), width, height, pixels, error)) {
      ADD_FAILURE() << error;
      return {};
    }
    return OverWhite(pixels.Bgra.data(), pixels.Width, pixels.Height, pixels.Width * 4);
  }
  marro::RegisterSvgCanvasRenderer();
  auto canvas = marro::CreateCairoCanvas();
  PaintPage(ReadFile(Fixture), Fixture.parent_path().string(), 800, 600, *canvas, Scale);
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  cairo_surface_flush(bitmap);
  TRgbPicture picture = OverWhite(cairo_image_surface_get_data(bitmap), width, height,
                                  cairo_image_surface_get_stride(bitmap));
  canvas->EndCapture();
  return picture;
}

bool Near(const uint8_t* A, const uint8_t* B) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(A[c]) - int(B[c])) > kChannelTolerance) return false;
  return true;
}

// Pixels of A with no pixel of B within one pixel close to them, and the
// other way round.
int64_t DifferingPixels(const TRgbPicture& A, const TRgbPicture& B) {
  int64_t differing = 0;
  for (const auto& [from, to] : {std::pair{&A, &B}, std::pair{&B, &A}}) {
    for (int y = 0; y < from->Height; ++y) {
      for (int x = 0; x < from->Width; ++x) {
        bool matched = false;
        for (int dy = -1; dy <= 1 && !matched; ++dy) {
          for (int dx = -1; dx <= 1 && !matched; ++dx) {
            const int nx = x + dx, ny = y + dy;
            matched = nx >= 0 && ny >= 0 && nx < to->Width && ny < to->Height &&
                      Near(from->At(x, y), to->At(nx, ny));
          }
        }
        differing += !matched;
      }
    }
  }
  return differing;
}

// "differ FIXTURE rule" lines: fixture file name, or name@width for one
// size only -> rule.
std::map<std::string, std::string> ReadExpectedDifferences() {
  std::map<std::string, std::string> list;
  std::ifstream in(Fixtures() / "expected_differences.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    EXPECT_TRUE(line.compare(0, first, "differ") == 0 && second != std::string::npos) << line;
    if (second != std::string::npos)
      list[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
  }
  return list;
}

TEST(SvgReference, DrawingsMatchChromiumsPictures) {
  std::map<std::string, std::string> expected = ReadExpectedDifferences();
  // Each fixture with its pictures: at 800 px, and at 3200 (four device
  // pixels a px).
  struct TCase {
    fs::path Fixture, Reference;
    int Scale;
  };
  std::vector<TCase> cases;
  for (const auto& entry : fs::directory_iterator(Fixtures())) {
    const fs::path& fixture = entry.path();
    if (fixture.extension() != ".svg" && fixture.extension() != ".html") continue;
    for (const auto& [suffix, scale] : {std::pair{".chromium.png", 1}, {".chromium-x4.png", 4}}) {
      fs::path reference = fixture;
      reference.replace_extension(suffix);
      if (fs::exists(reference)) cases.push_back({fixture, reference, scale});
    }
  }
  std::sort(cases.begin(), cases.end(),
            [](const TCase& A, const TCase& B) { return A.Reference < B.Reference; });
  int passed = 0, failed = 0, expectedFailures = 0;
  std::vector<std::string> unexpected, passingListed;
  for (const TCase& c : cases) {
    const std::string name = c.Fixture.filename().string();
    const std::string shown = name + " at " + std::to_string(800 * c.Scale) + " px";
    const TRgbPicture reference = ReadPng(c.Reference);
    ASSERT_EQ(reference.Width, 800 * c.Scale) << c.Reference;
    const TRgbPicture ours = Draw(c.Fixture, c.Scale);
    const double share =
        double(DifferingPixels(ours, reference)) / (double(reference.Width) * reference.Height);
    const bool ok = ours.Width == reference.Width && share <= kPixelShare;
    std::printf("  %s %s: %.3f%% of the pixels differ\n", ok ? "pass" : "FAIL", shown.c_str(),
                100 * share);
    auto listed = expected.find(name + "@" + std::to_string(800 * c.Scale));
    if (listed == expected.end()) listed = expected.find(name);
    if (ok) {
      ++passed;
      if (listed != expected.end()) passingListed.push_back(shown);
    } else {
      ++failed;
      if (listed == expected.end())
        unexpected.push_back(shown);
      else
        ++expectedFailures;
    }
  }
  std::printf("svg reference: %d passed, %d failed (%d of them expected differences)\n", passed,
              failed, expectedFailures);
  for (const auto& [name, rule] : expected)
    std::printf("  expected difference, %s: %s\n", name.c_str(), rule.c_str());
  EXPECT_GE(passed + failed, 20);
  EXPECT_TRUE(unexpected.empty()) << "unexpected differences: "
                                  << ::testing::PrintToString(unexpected);
  EXPECT_TRUE(passingListed.empty())
      << "listed but passing: " << ::testing::PrintToString(passingListed);
}

// Inline in a page, each drawing equals its twin written in px, at 800 px
// and on a screen of four device pixels a px (3200).
TEST(SvgReference, InlineDrawingsEqualTheirTwinsWrittenInPx) {
  for (const char* name : {"bar-chart", "pictures", "svg-picture", "map-degrees", "bbox-dots"}) {
    for (const int scale : {1, 4}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(800 * scale) + " px");
      const TRgbPicture drawn = Draw(Fixtures() / ("inline-" + std::string(name) + ".html"), scale);
      const TRgbPicture twin =
          Draw(Fixtures() / ("inline-" + std::string(name) + ".px.html"), scale);
      ASSERT_EQ(drawn.Width, 800 * scale);
      int64_t inked = 0, differing = 0;
      for (size_t i = 0; i < twin.Bgrx.size(); i += 4) {
        inked += std::memcmp(&twin.Bgrx[i], "\xff\xff\xff", 3) != 0;
        differing += std::memcmp(&twin.Bgrx[i], &drawn.Bgrx[i], 3) != 0;
      }
      EXPECT_GT(inked, int64_t(twin.Width) * twin.Height / 20);
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace
}  // namespace layoutdump
