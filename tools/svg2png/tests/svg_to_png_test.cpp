// svg2png's rendering entry points: a drawn picture, and clear errors with no
// file written for input that cannot be drawn.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "tools/svg2png/svg_to_png.h"

namespace {

namespace fs = std::filesystem;

// Draws small SVG documents through RenderSvgFile and RenderSvgFileToPng and checks single pixels,
// whole pictures or error texts. The fixture gives a test its own scratch folder: Write puts a
// document there and hands back the path that goes to the renderer. Expected values are worked out
// from the drawing's geometry or taken from a second drawing that must look the same, so no
// reference pictures are stored. Pixels come back as tightly packed premultiplied BGRA, which the
// index sums in the tests rely on.
class SvgToPngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the name, which works because TearDown removes the folder before the next SetUp.
    folder_ = fs::temp_directory_path() / ("svg2png-test-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Write(const std::string& Name, const std::string& Text) {
    const fs::path path = folder_ / Name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the renderer opens the path. Writing a name again replaces the earlier content.
    std::ofstream(path, std::ios::binary) << Text;
    return path.string();
  }
  fs::path folder_;
};

TEST_F(SvgToPngTest, DrawsTheDocumentIntoTheRequestedSize) {
  // Ten user units fill 20 pixels, a scale of 2, so the rect from x = 5 to 10 covers columns 10 to
  // 19 and leaves columns 0 to 9 empty.
  const std::string svg =
      Write("a.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect x='5' width='5' "
            "height='10' fill='#00ff00'/></svg>");
  svg2png::TPixels pixels;
  std::string error;
  // An assertion rather than an expectation: after a failure the pixel buffer would be empty and
  // the reads below would run past it.
  ASSERT_TRUE(svg2png::RenderSvgFile(svg, 20, 20, pixels, error)) << error;
  ASSERT_EQ(pixels.Width, 20);
  ASSERT_EQ(pixels.Bgra.size(), 20u * 20 * 4);
  // Rows follow each other without padding: pixel (15, 10) starts at byte (10 * 20 + 15) * 4 =
  // 860. Its four bytes are blue, green, red and alpha.
  const auto pixel = [&](int X, int Y) { return pixels.Bgra.data() + (Y * 20 + X) * 4; };
  EXPECT_EQ(pixel(2, 10)[3], 0);  // left half transparent
  EXPECT_EQ(pixel(15, 10)[1], 255);
  EXPECT_EQ(pixel(15, 10)[3], 255);

  // The file: eight-bit red, green, blue and alpha, the same pixels.
  const std::string png = (folder_ / "a.png").string();
  ASSERT_TRUE(svg2png::RenderSvgFileToPng(svg, png, 20, 20, error)) << error;
  std::ifstream in(png, std::ios::binary);
  // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type (8 bytes) and the
  // width and height (8 bytes). That puts the bit depth at byte 24 and the colour type at byte 25,
  // where 6 means RGB with alpha.
  char head[26] = {};
  in.read(head, sizeof head);
  EXPECT_EQ(head[24], 8) << "bit depth";
  EXPECT_EQ(head[25], 6) << "colour type";
  // The file holds straight alpha, and cairo premultiplies again on loading, so the bytes can be
  // compared with RenderSvgFile's. The picture is either fully opaque or fully transparent, so the
  // round trip loses nothing to rounding.
  const base::CairoSurfacePtr back(cairo_image_surface_create_from_png(png.c_str()));
  ASSERT_EQ(cairo_surface_status(back.get()), CAIRO_STATUS_SUCCESS);
  const uint8_t* data = cairo_image_surface_get_data(back.get());
  const int stride = cairo_image_surface_get_stride(back.get());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(std::memcmp(data + y * stride + x * 4, pixel(x, y), 4), 0) << x << "," << y;
}

// Outside its picture an image mask hides everything; the picture's edge
// used to be stretched over the rest of the masked shape.
TEST_F(SvgToPngTest, AnImageMaskShowsNothingOutsideThePicture) {
  const std::string white2x2 =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFUlEQVR4nGP8////"
      "fwYGBgYmBigAAD34BADaOyqcAAAAAElFTkSuQmCC";
  // The image covers 5 to 15 on both axes, at one pixel a unit. The mask's default region reaches
  // 10% beyond the rect on each side, so what is hidden inside the rect is hidden by the image's
  // extent and not by that region.
  const std::string svg =
      Write("mask.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'><mask id='m'><image "
            "href='" +
                white2x2 +
                "' x='5' y='5' width='10' height='10'/></mask><rect width='20' height='20' "
                "fill='#00ff00' mask='url(#m)'/></svg>");
  svg2png::TPixels pixels;
  std::string error;
  ASSERT_TRUE(svg2png::RenderSvgFile(svg, 20, 20, pixels, error)) << error;
  const auto alpha = [&](int X, int Y) { return pixels.Bgra[(Y * 20 + X) * 4 + 3]; };
  EXPECT_EQ(alpha(10, 10), 255);  // inside the picture
  // Left, right, top, bottom and a corner. The first four lie two whole pixels clear of the
  // image's edge, so smoothing along the edge does not decide the result.
  for (const auto& [x, y] : {std::pair{2, 10}, {17, 10}, {10, 2}, {10, 17}, {1, 1}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
}

TEST_F(SvgToPngTest, BadInputIsRefusedWithAReasonAndNoFile) {
  const std::string notSvg = Write("b.svg", "<html><body/></html>");
  const std::string good = Write("c.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // Each row fails at one check in Draw, which tests the size first, then opens the file, then
  // looks for SVG content. The size rows therefore use a good document, and 20000 exceeds the
  // limit of 16384.
  struct Case {
    std::string In;
    int Width;
    // Part of the message only, since some messages also carry the path.
    const char* Reason;
  } cases[] = {
      {(folder_ / "missing.svg").string(), 10, "cannot read"},
      {notSvg, 10, "no SVG document"},
      {good, 0, "size out of range"},
      {good, 20000, "size out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    const std::string out = (folder_ / "out.png").string();
    std::string error;
    EXPECT_FALSE(svg2png::RenderSvgFileToPng(c.In, out, c.Width, 10, error));
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out));
    // Clears a file left by a failing case, so that the next case is judged on its own; removing a
    // file that is not there is no error.
    fs::remove(out);
  }
}

TEST_F(SvgToPngTest, AnimatedFilesRenderAtTheGivenTime) {
  const std::string spinner = std::string(VOL_SVG2PNG_TEST_DIR) + "/wait_spinner.svg";
  struct Frame {
    double Time;
    int X, Y;  // a pixel of the picture
    uint8_t Alpha;
    // Colours are premultiplied, so at an alpha of 51 the red byte would be scaled to a fifth. The
    // check is skipped there and that row's 0 is not read.
    uint8_t Red;  // checked where fully opaque
  };
  const Frame frames[] = {
      {0, 50, 12, 255, 0x20},     // the leading dot at the top
      {0.25, 50, 12, 51, 0},      // a quarter turn later the faintest dot is there
      {0.25, 88, 50, 255, 0x20},  // to the right
      {1, 50, 40, 255, 0xF0},     // the core, grown and orange
      {1, 50, 50, 255, 0xFF},     // the white label shows from 0.5 s to 1.5 s
      {1.6, 50, 50, 255, 0x73},   // and is gone again: the core turns blue
  };
  // The file is loaded anew for each frame, so a frame depends on its time alone and the rows may
  // stand in any order.
  for (const Frame& f : frames) {
    svg2png::TPixels pixels;
    svg2png::TAnimationInfo animation;
    std::string error;
    ASSERT_TRUE(svg2png::RenderSvgFile(spinner, 100, 100, pixels, error, f.Time, &animation))
        << error;
    EXPECT_TRUE(animation.Animated);
    EXPECT_EQ(animation.Start, 0);
    // An infinite end means that the picture never settles.
    EXPECT_TRUE(std::isinf(animation.End));
    const uint8_t* pixel = pixels.Bgra.data() + (f.Y * 100 + f.X) * 4;
    EXPECT_EQ(pixel[3], f.Alpha) << f.Time << " s at " << f.X << "," << f.Y;
    if (f.Alpha == 255) {
      EXPECT_NEAR(pixel[2], f.Red, 2) << f.Time << " s at " << f.X << "," << f.Y;
    }
  }

  svg2png::TPixels pixels;
  svg2png::TAnimationInfo animation;
  std::string error;
  const std::string still = Write("still.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // A time of 3 s on a document without animation is accepted, and the animation info is still
  // filled in.
  ASSERT_TRUE(svg2png::RenderSvgFile(still, 4, 4, pixels, error, 3, &animation)) << error;
  EXPECT_FALSE(animation.Animated);
}

// Small drawings that repeat content without bound, drawn whole: a pattern
// whose tiles fill themselves with the pattern (the tile of each level is
// drawn once, offscreen inside the outer tile), a use fan-out past the
// instance budget, and dash patterns far below a pixel (stroked solid at the
// share drawn) beside one that still shows.
std::string NestedOpacityGroups(int Count, const std::string& Content) {
  // Opacities multiply: 200 levels leave 0.99^200 = 0.134 of 255, about 34. Rounding to eight bits
  // at every level would stall well above that, since 49 * 0.99 = 48.51 rounds back to 49, so a
  // probe near 34 also shows that the levels are combined before rounding.
  std::string body;
  for (int i = 0; i < Count; ++i) body += "<g opacity='0.99'>";
  body += Content;
  for (int i = 0; i < Count; ++i) body += "</g>";
  return body;
}

TEST_F(SvgToPngTest, AmplifyingDrawingsAreDrawnWhole) {
  struct TProbe {
    int X, Y;
    int Alpha;  // expected, within Slack
    int Slack;
  };
  // Dashes too fine to resolve become an even tint: '1 3' draws a quarter of the line, 255 / 4 =
  // 64, while the odd list '1' repeats as one on, one off and gives 128. Probes just inside and
  // outside an edge check the extent: a stroke of width 10 on a rect from 10 to 30 reaches 5 to
  // 35, which scaled by 2 and moved by 100 is 110 to 170, so x = 111 is painted and x = 108 is
  // not.
  const struct {
    const char* Case;
    std::string Body;
    std::vector<TProbe> Probes;
  } cases[] = {
      {"a pattern filling its tiles with itself",
       "<defs><pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'><circle "
       "cx='2' cy='2' r='1.5'/><rect width='200' height='200' fill='url(#p)'/></pattern></defs>"
       "<rect width='200' height='200' fill='url(#p)'/>",
       {{2, 2, 255, 40}, {198, 198, 255, 40}, {0, 0, 0, 8}, {196, 4, 0, 8}}},
      {"a thousand uses of a thousand uses",
       [] {
         // A thousand uses in the group, used a thousand times, make a million instances of one
         // opaque 2 x 2 square at the origin. Its alpha is 255 however many of them are drawn.
         std::string body = "<defs><rect id='r' width='2' height='2'/><g id='a'>";
         for (int i = 0; i < 1000; ++i) body += "<use href='#r'/>";
         body += "</g></defs>";
         for (int i = 0; i < 1000; ++i) body += "<use href='#a'/>";
         // Comes after the fan-out in document order, so the probe at (150, 150) fails if drawing
         // stops once the repeats have used up their allowance.
         return body + "<rect x='100' y='100' width='100' height='100'/>";
       }(),
       {{1, 1, 255, 0}, {150, 150, 255, 0}, {50, 50, 0, 0}}},
      {"two hundred nested opacity groups",
       NestedOpacityGroups(200, "<rect x='20' y='20' width='10' height='10'/>"),
       // the groups fold into one layer: 0.99^200 of full alpha
       {{25, 25, 34, 2}, {5, 5, 0, 0}}},
      {"two hundred nested opacity groups around a stroked path",
       NestedOpacityGroups(200, "<path d='M20 20h10v10h-10z' stroke='black' stroke-width='4'/>"),
       {{25, 25, 34, 2}, {19, 25, 34, 2}, {17, 25, 0, 0}}},
      {"two hundred nested opacity groups around a use of a polyline",
       "<defs><polyline id='l' points='0 0 10 0 10 10'/></defs>" +
           NestedOpacityGroups(200, "<use href='#l' x='100' y='100'/>"),
       {{108, 102, 34, 2}, {102, 108, 0, 0}}},
      {"a translucent group of transformed, stroked shapes",
       "<g opacity='0.5'><rect x='10' y='10' width='20' height='20' stroke='black' "
       "stroke-width='10' transform='translate(100 0) scale(2)'/><g transform='translate(0 "
       "100)'><circle cx='50' cy='50' r='40'/></g></g>",
       {{111, 40, 128, 2}, {108, 40, 0, 0}, {169, 40, 128, 2}, {50, 188, 128, 2}}},
      {"a dash of a millionth of a pixel",
       "<svg width='200' height='200' viewBox='0 0 1e8 1e8'><path d='M0 5e7H1e8' stroke='black' "
       "stroke-width='2e7' "
       "stroke-dasharray='1 3'/></svg>",
       {{100, 100, 64, 2}, {100, 10, 0, 0}}},
      {"an odd dash list far below a pixel",
       "<svg width='200' height='200' viewBox='0 0 1e30 1e30'><path d='M0 5e29H1e30' "
       "stroke='black' stroke-width='2e29' "
       "stroke-dasharray='1'/></svg>",
       {{100, 100, 128, 2}}},
      {"a dash of twenty pixels",
       "<path d='M0 100H200' stroke='black' stroke-width='40' stroke-dasharray='20 20'/>",
       {{10, 100, 255, 0}, {30, 100, 0, 0}}},
  };
  for (const auto& c : cases) {
    // There is no viewBox on the outer element, so one user unit is one pixel and probes use the
    // drawing's own coordinates.
    const std::string svg =
        Write("amplified.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'>" +
                                   c.Body + "</svg>");
    svg2png::TPixels pixels;
    std::string error;
    ASSERT_TRUE(svg2png::RenderSvgFile(svg, 200, 200, pixels, error)) << c.Case << ": " << error;
    for (const TProbe& probe : c.Probes) {
      const int alpha = pixels.Bgra[(probe.Y * 200 + probe.X) * 4 + 3];
      EXPECT_NEAR(alpha, probe.Alpha, probe.Slack) << c.Case << " at " << probe.X << "," << probe.Y;
    }
  }
}

// Content repeated through use and markers draws whole: pixel for pixel the
// picture of the same drawing written out shape by shape.
TEST_F(SvgToPngTest, RepeatedContentDrawsAsWrittenOut) {
  const auto svg = [](const std::string& Body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='400'>" + Body + "</svg>";
  };
  // A sheet of a thousand instances of a 600-segment outline.
  std::string d = "M0 0";
  // A fixed seed gives the same outline on every run; unsigned arithmetic wraps by definition.
  uint32_t seed = 7;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat quickly, so higher ones are used. Coordinates run
    // from 0 to 11; the first step turns 7 into 3429651764 and yields "L1 0".
    d += "L" + std::to_string((seed >> 8) % 12) + " " + std::to_string((seed >> 16) % 12);
  }
  const std::string shape = "d='" + d + "' fill='none' stroke='navy' stroke-width='0.5'";
  std::string sheet = "<defs><path id='p' " + shape + "/></defs>";
  std::string sheetWritten;
  for (int i = 0; i < 1000; ++i) {
    // 32 cells of 12 units to a row: instance 33 sits at (12, 12) and the last, 999, at (84, 372),
    // inside the 400-pixel picture.
    const std::string x = std::to_string((i % 32) * 12), y = std::to_string((i / 32) * 12);
    sheet += "<use href='#p' x='" + x + "' y='" + y + "'/>";
    sheetWritten += "<path transform='translate(" + x + " " + y + ")' " + shape + "/>";
  }
  // Twenty thousand five-segment markers at the ends of ten thousand lines.
  const std::string mark = "d='M0 0L3 0L3 2L0 2Z' fill='red'";
  // With userSpaceOnUse and orient 0 a marker is neither scaled by the stroke width nor turned
  // along the line, and its reference point defaults to the origin. The 3 x 2 shape also fits the
  // default 3 x 3 marker box, so nothing is clipped and a plain translate can reproduce it.
  std::string lines = "<defs><marker id='m' orient='0' markerUnits='userSpaceOnUse'><path " + mark +
                      "/></marker></defs>";
  std::string linesWritten;
  for (int i = 0; i < 10000; ++i) {
    const int x = (i % 100) * 4, y = (i / 100) * 4;
    // The tag is left open so that the two versions can end it differently, one with marker
    // attributes and one without.
    const std::string line = "<line x1='" + std::to_string(x) + "' y1='" + std::to_string(y) +
                             "' x2='" + std::to_string(x + 2) + "' y2='" + std::to_string(y + 1) +
                             "' stroke='black'";
    lines += line + " marker-start='url(#m)' marker-end='url(#m)'/>";
    // The order is line, start marker, end marker, as SVG paints them. Neighbours are 4 units
    // apart and an end marker reaches x + 5, so they overlap and another order would change
    // pixels.
    linesWritten += line + "/><path transform='translate(" + std::to_string(x) + " " +
                    std::to_string(y) + ")' " + mark + "/><path transform='translate(" +
                    std::to_string(x + 2) + " " + std::to_string(y + 1) + ")' " + mark + "/>";
  }
  const struct {
    const char* Case;
    std::string Repeated, Written;
  } cases[] = {{"a thousand uses of a 600-segment path", sheet, sheetWritten},
               {"twenty thousand markers", lines, linesWritten}};
  for (const auto& c : cases) {
    svg2png::TPixels repeated, written, empty;
    std::string error;
    ASSERT_TRUE(
        svg2png::RenderSvgFile(Write("repeated.svg", svg(c.Repeated)), 400, 400, repeated, error))
        << c.Case << ": " << error;
    ASSERT_TRUE(
        svg2png::RenderSvgFile(Write("written.svg", svg(c.Written)), 400, 400, written, error))
        << c.Case << ": " << error;
    ASSERT_TRUE(svg2png::RenderSvgFile(Write("empty.svg", svg("")), 400, 400, empty, error));
    // Two blank pictures would be equal too; this rules out a match in which nothing was drawn.
    EXPECT_NE(written.Bgra, empty.Bgra) << c.Case << ": the drawing shows";
    // All 640000 bytes must agree, with no tolerance for edges.
    EXPECT_TRUE(repeated.Bgra == written.Bgra) << c.Case;
  }
}

}  // namespace
