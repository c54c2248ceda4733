// A clipPath that many elements use is made once: its outline once per
// Render, its profile and mask once on the canvas, and each element that
// uses it shows what the clip cut out of it by hand shows.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"

namespace marro::testing {
namespace {

constexpr int32_t kSide = 200;

struct TDrawn {
  std::vector<uint8_t> Bgra;
  uint64_t OutlinesMade = 0, ProfilesMade = 0, MasksMade = 0;
};

// Svg drawn on a Width x Height capture; with KeepMasks false every mask
// clip is made anew over all of its outline that shows.
TDrawn Draw(const std::string& Svg, int32_t Width = kSide, int32_t Height = kSide,
            bool KeepMasks = true) {
  TDrawn drawn;
  auto canvas = CreateCairoCanvas();
  canvas->KeepClipMasks = KeepMasks;
  TMarroSvgCanvasRenderer renderer(canvas.get());
  float w = 0, h = 0;
  EXPECT_TRUE(renderer.LoadFromText(Svg.data(), int32_t(Svg.size()), w, h));
  canvas->BeginCapture(Width, Height, TMarroWebColor::White());
  renderer.DrawInRect(0, 0, float(Width), float(Height));
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  cairo_surface_flush(bitmap);
  const int32_t stride = cairo_image_surface_get_stride(bitmap);
  const uint8_t* data = cairo_image_surface_get_data(bitmap);
  for (int32_t y = 0; y < Height; ++y)
    drawn.Bgra.insert(drawn.Bgra.end(), data + y * stride, data + y * stride + 4 * Width);
  canvas->EndCapture();
  drawn.OutlinesMade = renderer.ClipOutlinesMade;
  drawn.ProfilesMade = canvas->ClipProfilesMade;
  drawn.MasksMade = canvas->ClipMasksMade;
  return drawn;
}

// 300 strips two units wide every four, as rects of a clipPath, used by
// 40 squares and by 10 uses of a square; written out, each square is the
// strips' pieces inside it.
TEST(SvgClipReuse, AClipUsedByManyElementsIsMadeOnceAndCutsEachAsByHand) {
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>"
      "<defs><rect id='sq' width='16' height='16' fill='teal'/></defs>";
  std::string strips;
  for (int i = 0; i < 300; ++i)
    strips += "<rect x='" + std::to_string(4 * i) + "' width='2' height='200'/>";
  std::string clipped = head + "<clipPath id='c'>" + strips + "</clipPath>";
  std::string byHand = head;
  for (int i = 0; i < 50; ++i) {
    const int x = i % 10 * 20, y = i / 10 * 40 + (i < 40 ? 0 : 20);
    const std::string at = "x='" + std::to_string(x) + "' y='" + std::to_string(y) + "'";
    clipped += i < 40 ? "<rect " + at + " width='16' height='16' fill='teal' clip-path='url(#c)'/>"
                      : "<use href='#sq' " + at + " clip-path='url(#c)'/>";
    // A use's clip lies in the use's own space, before its x and y move
    // what it draws: the strips stay where they are.
    for (int s = 4 * ((x + 3) / 4); s + 2 <= x + 16; s += 4) {
      byHand += "<rect x='" + std::to_string(s) + "' y='" + std::to_string(y) +
                "' width='2' height='16' fill='teal'/>";
    }
  }
  const TDrawn drawn = Draw(clipped + "</svg>");
  const TDrawn expected = Draw(byHand + "</svg>");
  EXPECT_EQ(drawn.OutlinesMade, 1u);
  EXPECT_EQ(drawn.ProfilesMade, 1u);
  EXPECT_EQ(drawn.MasksMade, 1u);
  ASSERT_EQ(drawn.Bgra.size(), expected.Bgra.size());
  int differing = 0, painted = 0;
  for (size_t i = 0; i < drawn.Bgra.size(); i += 4) {
    differing += std::memcmp(&drawn.Bgra[i], &expected.Bgra[i], 4) != 0;
    painted += expected.Bgra[i] != 255;
  }
  EXPECT_GT(painted, 50 * 16 * 8 / 2);
  EXPECT_EQ(differing, 0);
}

// Ten groups, each clipped by a star, one inside another, over 400 dots:
// each star's outline is made once, and the canvas draws the dots through
// one mask that holds all ten.
TEST(SvgClipReuse, NestedClipsOfGroupsShareOneMask) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>";
  for (int level = 0; level < 10; ++level) {
    const int r = 98 - 3 * level;
    svg += "<clipPath id='s" + std::to_string(level) + "'><polygon points='100," +
           std::to_string(100 - r) + " " + std::to_string(100 + r) + ",100 100," +
           std::to_string(100 + r) + " " + std::to_string(100 - r) + ",100' transform='rotate(" +
           std::to_string(level) + " 100 100)'/></clipPath>";
  }
  for (int level = 0; level < 10; ++level)
    svg += "<g clip-path='url(#s" + std::to_string(level) + ")'>";
  for (int i = 0; i < 400; ++i) {
    svg += "<circle cx='" + std::to_string(i % 20 * 10 + 5) + "' cy='" +
           std::to_string(i / 20 * 10 + 5) + "' r='4' fill='navy'/>";
  }
  for (int level = 0; level < 10; ++level) svg += "</g>";
  const TDrawn drawn = Draw(svg + "</svg>");
  EXPECT_EQ(drawn.OutlinesMade, 10u);
  EXPECT_EQ(drawn.MasksMade, 10u);
  const auto blue = [&](int X, int Y) { return drawn.Bgra[size_t(Y * kSide + X) * 4]; };
  EXPECT_GT(blue(105, 105), 100) << "a dot in the middle shows";
  EXPECT_LT(blue(105, 106), 255);
  EXPECT_EQ(blue(15, 15), 255) << "a dot outside the smallest diamond does not";
}

// A clip across the whole drawing on a use of a text whose combining marks
// stack far above its line: the clip is not kept to the text's box, which
// need not hold its ink, and the marks show as they do unclipped.
TEST(SvgClipReuse, AClipOnAUseOfTextKeepsTheInkAboveItsLine) {
  std::string marks;
  for (int i = 0; i < 40; ++i) marks += "\xCC\x81";  // U+0301, stacked
  std::string circle;
  for (int i = 0; i < 48; ++i) {
    circle += std::to_string(100 + 150 * std::cos(i * M_PI / 24)) + "," +
              std::to_string(100 + 150 * std::sin(i * M_PI / 24)) + " ";
  }
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'><clipPath id='c'>"
      "<polygon points='" + circle + "'/></clipPath><defs><text id='t' x='20' y='190' "
      "font-size='12'>a" + marks + " b</text></defs>";
  const TDrawn clipped = Draw(head + "<use href='#t' clip-path='url(#c)'/></svg>");
  const TDrawn plain = Draw(head + "<use href='#t'/></svg>");
  int differing = 0, inked = 0;
  for (size_t i = 0; i < plain.Bgra.size(); i += 4) {
    differing += std::memcmp(&clipped.Bgra[i], &plain.Bgra[i], 4) != 0;
    inked += i / 4 / kSide < 150 && plain.Bgra[i] != 255;  // well above the line
  }
  EXPECT_GT(inked, 0) << "the marks reach far above the line";
  EXPECT_EQ(differing, 0);
}

// The points of a star of Tips tips round (Cx, Cy), turned by Turn
// radians: a polygon long enough to clip through a mask.
std::string StarPoints(int Tips, double Cx, double Cy, double Outer, double Inner, double Turn) {
  std::string points;
  char point[64];
  for (int k = 0; k < 2 * Tips; ++k) {
    const double angle = Turn + M_PI * k / Tips, r = k % 2 == 0 ? Outer : Inner;
    std::snprintf(point, sizeof point, "%.2f,%.2f ", Cx + r * std::cos(angle),
                  Cy + r * std::sin(angle));
    points += point;
  }
  return points;
}

// Masks kept by outline and linear transform, made in tiles only where the
// shape under them reaches, shared by translated uses and composed one at
// a time when nested, draw what masks made anew over the whole clip for
// every use draw, pixel for pixel, at sizes that put the uses' translations
// on whole device pixels and within them.
TEST(SvgClipReuse, KeptAndBoundedClipMasksDrawAsMasksMadeAnew) {
  std::string dots;
  for (int i = 0; i < 400; ++i) {
    dots += "<circle cx='" + std::to_string(i % 20 * 10 + 5) + "' cy='" +
            std::to_string(i / 20 * 10 + 5) + "' r='4' fill='#" +
            (i % 3 == 0   ? "c04020"
             : i % 3 == 1 ? "2040c0"
                          : "20a040") +
            "'/>";
  }
  std::string strips;
  for (int i = 0; i < 50; ++i)
    strips += "<rect x='" + std::to_string(4 * i) + "' width='2.5' height='200'/>";
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>";
  const struct {
    const char* Name;
    std::string Body;
  } drawings[] = {
      {"clips nested six deep, drawing after the inner ones end",
       [&] {
         std::string body;
         for (int level = 0; level < 6; ++level) {
           body += "<clipPath id='s" + std::to_string(level) + "'><polygon points='" +
                   StarPoints(9 + level, 100, 100, 98 - 4 * level, 60 - 3 * level, 0.1 * level) +
                   "'/></clipPath>";
         }
         for (int level = 0; level < 6; ++level)
           body += "<g clip-path='url(#s" + std::to_string(level) + ")'>";
         body += dots;
         for (int level = 0; level < 6; ++level) {
           body += "<rect x='" + std::to_string(10 * level) +
                   "' y='0' width='8' height='200' fill='purple'/></g>";
         }
         return body;
       }()},
      {"one clip on uses moved by whole and by part units",
       "<clipPath id='c'>" + strips +
           "</clipPath><defs><g id='u'><rect width='30' height='24' fill='orange'/><circle "
           "cx='15' cy='12' r='10' fill='navy'/></g></defs>" +
           [] {
             std::string uses;
             for (int i = 0; i < 30; ++i) {
               uses += "<use href='#u' transform='translate(" + std::to_string(i % 6 * 33) +
                       (i % 4 == 3 ? ".37" : "") + " " + std::to_string(i / 6 * 38) +
                       ")' clip-path='url(#c)'/>";
             }
             return uses;
           }()},
      {"one clip on a large group under uses moved apart",
       "<clipPath id='c'><polygon points='" + StarPoints(20, 60, 60, 58, 30, 0) +
           "'/></clipPath><defs><g id='d'>" + dots +
           "</g></defs><use href='#d' clip-path='url(#c)'/>"
           "<use href='#d' transform='translate(80 75)' clip-path='url(#c)'/>"
           "<use href='#d' transform='translate(20.5 110.25)' clip-path='url(#c)'/>"},
      {"clip-rule evenodd, and a mask's even-odd outline",
       "<clipPath id='c'><polygon clip-rule='evenodd' points='" +
           StarPoints(12, 100, 100, 95, 20, 0) + StarPoints(12, 100, 100, 70, 40, 0.2) +
           "'/></clipPath><mask id='m'><polygon points='" + StarPoints(16, 100, 100, 90, 50, 0) +
           "'/><circle cx='100' cy='100' r='45'/></mask><g clip-path='url(#c)'>" + dots +
           "</g><g mask='url(#m)' transform='translate(3.5 0)'>" + dots + "</g>"},
      {"clips under turned, scaled and skewed transforms",
       "<clipPath id='c'><polygon transform='rotate(20 100 100)' points='" +
           StarPoints(14, 100, 100, 90, 45, 0) +
           "'/></clipPath>"
           "<g transform='translate(100 100) scale(0.7 1.1) translate(-100 -100)' "
           "clip-path='url(#c)'>" +
           dots +
           "</g>"
           "<g transform='skewX(12)' clip-path='url(#c)'><rect x='10' y='150' width='120' "
           "height='40' fill='teal'/></g>"
           "<rect x='120' y='10' width='70' height='60' fill='maroon' clip-path='url(#c)' "
           "transform='rotate(-8 150 40)'/>"},
      {"clipPathUnits objectBoundingBox",
       "<clipPath id='b' clipPathUnits='objectBoundingBox'><polygon points='" +
           StarPoints(16, 0.5, 0.5, 0.5, 0.25, 0) + "'/></clipPath>" +
           [] {
             std::string rects;
             for (int i = 0; i < 12; ++i) {
               // The units are not read: each rect is its own unit box.
               rects += "<g transform='translate(" + std::to_string(i % 4 * 50 + 2) + " " +
                        std::to_string(i / 4 * 66 + 2) + ".5) scale(" + std::to_string(30 + i) +
                        " 40)'><rect width='1' height='1' fill='olive' clip-path='url(#b)'/></g>";
             }
             return rects;
           }()},
  };
  const struct { int32_t Width, Height; } sizes[] = {{200, 200}, {700, 700}, {333, 333}};
  for (const auto& drawing : drawings) {
    const std::string svg = head + drawing.Body + "</svg>";
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(drawing.Name) + " at " + std::to_string(size.Width) + " px");
      const TDrawn kept = Draw(svg, size.Width, size.Height, true);
      const TDrawn anew = Draw(svg, size.Width, size.Height, false);
      ASSERT_EQ(kept.Bgra.size(), anew.Bgra.size());
      int differing = 0, painted = 0;
      for (size_t i = 0; i < kept.Bgra.size(); i += 4) {
        differing += std::memcmp(&kept.Bgra[i], &anew.Bgra[i], 4) != 0;
        painted += anew.Bgra[i] != 255 || anew.Bgra[i + 1] != 255;
      }
      EXPECT_GT(painted, size.Width * size.Height / 50) << "the drawing shows";
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace
}  // namespace marro::testing
