// The Cairo canvas: targets, the state and layer stacks, pixel snapping,
// shapes, paths and transforms, checked on the primitives it issues and on
// the pixels it draws.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/gtk_handles.h"
#include "marro/canvas/tests/cairo_canvas_support.h"

namespace {

using namespace cairo_test;

const TMarroWebColor kRed = Rgba(255, 0, 0);
const TMarroWebColor kBlue = Rgba(0, 0, 255);

// --- State stack ---------------------------------------------------------------

TEST_F(CairoCanvasTest, SixtyFiveSavesKeepSixtyFourAndTheExtraRestoreDoesNothing) {
  Capture();
  for (int i = 1; i <= 65; ++i) {
    canvas.ApplyTransform(1, 0, 0, 1, 1, 0);  // transform i: translation by i
    canvas.SaveState();
  }
  EXPECT_EQ(canvas.StateDepth, 64);
  // The 65th save was ignored: the first restore brings back the 64th state.
  canvas.RestoreState();
  EXPECT_FLOAT_EQ(canvas.Transform.E, 64);
  for (int i = 2; i <= 64; ++i) canvas.RestoreState();
  EXPECT_EQ(canvas.StateDepth, 0);
  EXPECT_FLOAT_EQ(canvas.Transform.E, 1);
  canvas.ApplyTransform(1, 0, 0, 1, 5, 0);
  canvas.RestoreState();
  EXPECT_FLOAT_EQ(canvas.Transform.E, 6) << "a restore without a save changes nothing";
}

TEST_F(CairoCanvasTest, RestoreBringsBackTheTransformAndPopsTheLayersPushedSince) {
  Capture();
  canvas.PushClipRect(Rect(0, 0, 50, 50), TMarroBorderRadii());
  canvas.SaveState();
  canvas.ApplyTransform(2, 0, 0, 2, 10, 10);
  canvas.PushOpacity(0.5f);
  canvas.PushClipRect(Rect(0, 0, 10, 10), TMarroBorderRadii());
  EXPECT_EQ(canvas.LayerCount, 3);
  canvas.RestoreState();
  EXPECT_EQ(canvas.LayerCount, 1);
  EXPECT_FLOAT_EQ(canvas.Transform.A, 1);
  EXPECT_FLOAT_EQ(canvas.Transform.E, 0);
  canvas.FillRect(0, 0, 100, 100, kRed);
  EXPECT_EQ(Pixel(40, 40), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(60, 60), kWhite) << "the clip pushed before the save stays";
  EXPECT_EQ(cairo_status(canvas.Target), CAIRO_STATUS_SUCCESS);
}

// --- Layer stack ---------------------------------------------------------------

TEST_F(CairoCanvasTest, ThreeHundredClipsPushTwoHundredFiftySixAndPopsBalanceThem) {
  Capture();
  for (int i = 0; i < 300; ++i) canvas.PushClipRect(Rect(0, 0, 80, 80), TMarroBorderRadii());
  EXPECT_EQ(canvas.LayerCount, 300);
  EXPECT_EQ(Count("PushAxisAlignedClip"), 256);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(canvas.LayerKinds[i], TMarroCairoCanvas::kLayerAxisAlignedClip);
  for (int i = 0; i < 300; ++i) canvas.PopOpacity();
  EXPECT_EQ(canvas.LayerCount, 0);
  EXPECT_EQ(Count("PopAxisAlignedClip"), 256);
  canvas.PopOpacity();
  EXPECT_EQ(canvas.LayerCount, 0) << "a pop below the base does nothing";
  EXPECT_EQ(cairo_status(canvas.Target), CAIRO_STATUS_SUCCESS);
  canvas.FillRect(0, 0, 100, 100, kRed);
  EXPECT_EQ(Pixel(90, 90), (Px{255, 0, 0, 255})) << "no clip is left";
}

TEST_F(CairoCanvasTest, ClipRectIsRoundedOnlyWhenAnXRadiusIsPositive) {
  Capture();
  TMarroBorderRadii tallOnly;
  tallOnly.TopLeftY = 20;
  canvas.PushClipRect(Rect(10, 10, 50, 50), tallOnly);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"PushAxisAlignedClip"}));
  canvas.PopOpacity();
  trace.clear();
  TMarroBorderRadii round;
  round.TopLeftX = round.TopLeftY = 20;
  canvas.PushClipRect(Rect(10, 10, 50, 50), round);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"PushLayer"}));
  canvas.FillRect(0, 0, 100, 100, kRed);
  canvas.PopOpacity();
  EXPECT_EQ(Pixel(11, 11), kWhite) << "outside the rounded corner";
  EXPECT_EQ(Pixel(30, 30), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(58, 11), (Px{255, 0, 0, 255})) << "a square corner";
}

TEST_F(CairoCanvasTest, PoppingALayerKeepsTheTransformSetInside) {
  Capture();
  canvas.PushOpacity(0.5f);
  canvas.ApplyTransform(1, 0, 0, 1, 40, 0);
  canvas.PopOpacity();
  EXPECT_FLOAT_EQ(canvas.Transform.E, 40);
  canvas.FillRect(0, 0, 10, 10, kRed);
  EXPECT_EQ(Pixel(45, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(5, 5), kWhite);
}

TEST_F(CairoCanvasTest, NestedOpacityBlendsEachGroupAsAWhole) {
  Capture(20, 20, Rgba(0, 0, 0));
  canvas.PushOpacity(0.5f);
  canvas.FillRect(0, 0, 20, 20, Rgba(255, 255, 255));
  canvas.PushOpacity(0.5f);
  canvas.FillRect(0, 0, 10, 20, Rgba(255, 0, 0));
  canvas.FillRect(0, 0, 10, 20, Rgba(255, 0, 0));  // within one group: no double blend
  canvas.PopOpacity();
  canvas.PopOpacity();
  const Px left = Pixel(5, 5);
  EXPECT_NEAR(left.R, 128, 1);
  EXPECT_NEAR(left.G, 64, 1);
  EXPECT_NEAR(left.B, 64, 1);
  const Px right = Pixel(15, 5);
  EXPECT_NEAR(right.R, 128, 1);
  EXPECT_NEAR(right.G, 128, 1);
}

// A group bounded to its content blends as the unbounded one does, under the
// transform set at the push, and leaves no clip behind.
TEST_F(CairoCanvasTest, OpacityBoundedToItsContentBlendsTheSameAndLeavesNoClip) {
  Capture(40, 20, Rgba(0, 0, 0));
  canvas.ApplyTransform(2, 0, 0, 1, 10, 0);
  canvas.PushOpacityInRect(0.5f, 0, 0, 5, 10);  // device 10..20 x 0..10
  canvas.ApplyTransform(1, 0, 0, 1, 0, 0);
  canvas.FillRect(0, 0, 5, 10, Rgba(255, 255, 255));
  canvas.PopOpacity();
  EXPECT_EQ(canvas.LayerCount, 0);
  EXPECT_NEAR(Pixel(15, 5).R, 128, 1);
  EXPECT_EQ(Pixel(5, 5), (Px{0, 0, 0, 255})) << "left of the content";
  canvas.FillRect(10, 10, 5, 10, Rgba(255, 0, 0));  // device 30..40 x 10..20
  EXPECT_EQ(Pixel(35, 15), (Px{255, 0, 0, 255})) << "the bounds clip no more";
}

TEST_F(CairoCanvasTest, ImageMaskTakesItsAlphaFromTheRedChannel) {
  Capture(40, 20);
  // Left half red (opaque), right half green: only the left half lets through.
  std::vector<uint8_t> pixels(4 * 2 * 1);
  const uint8_t left[4] = {0, 0, 255, 255}, right[4] = {0, 255, 0, 255};
  std::copy(left, left + 4, pixels.begin());
  std::copy(right, right + 4, pixels.begin() + 4);
  const uint64_t mask = canvas.CreateImageFromPixels(2, 1, pixels.data(), 8);
  ASSERT_NE(mask, 0u);
  canvas.PushImageMask(mask, 0, 0, 40, 20);
  EXPECT_EQ(canvas.LayerKinds[0], TMarroCairoCanvas::kLayerLayer);
  canvas.FillRect(0, 0, 40, 20, kBlue);
  canvas.PopImageMask();
  EXPECT_EQ(Pixel(2, 10), (Px{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(38, 10), kWhite);
  // Without an image the mask is a placeholder that the pop removes.
  canvas.PushImageMask(0, 0, 0, 40, 20);
  EXPECT_EQ(canvas.LayerCount, 1);
  EXPECT_EQ(canvas.LayerKinds[0], TMarroCairoCanvas::kLayerPlaceholder);
  canvas.PopImageMask();
  EXPECT_EQ(canvas.LayerCount, 0);
  canvas.FreeImage(mask);
}

TEST_F(CairoCanvasTest, PathClipWithoutAPathPushesNothing) {
  Capture();
  canvas.PushPathClip(kMarroFillNonZero);
  EXPECT_EQ(canvas.LayerCount, 0);
  EXPECT_TRUE(trace.empty());

  canvas.BeginPath();
  canvas.MoveTo(0, 0);
  canvas.LineTo(50, 0);
  canvas.LineTo(0, 50);
  canvas.ClosePath();
  canvas.PushPathClip(kMarroFillNonZero);
  EXPECT_EQ(canvas.LayerCount, 1);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"PushLayer"}));
  canvas.FillRect(0, 0, 100, 100, kRed);
  canvas.PopOpacity();
  EXPECT_EQ(Pixel(10, 10), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(40, 40), kWhite);
  // The path was used up by the clip.
  canvas.PushPathClip(kMarroFillNonZero);
  EXPECT_EQ(canvas.LayerCount, 0);
}

// --- Pixel snapping and shapes ----------------------------------------------------

TEST_F(CairoCanvasTest, RectanglesSnapToDevicePixelsOfTheCanvasScale) {
  auto surface = canvas.CreateSurfaceChecked(8, 8);
  ASSERT_TRUE(surface);
  ASSERT_TRUE(canvas.BeginSurfacePaint(surface.get(), 1.5f));
  canvas.FillRect(0.3f, 0, 1, 1, kRed);
  canvas.FillRect(0, 0, 5, 5, Rgba(0, 255, 0, 0));  // alpha 0 draws nothing
  canvas.EndSurfacePaint();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].Op, "FillRectangle");
  EXPECT_FLOAT_EQ(trace[0].Points[0], 0);
  EXPECT_NEAR(trace[0].Points[2], 4.0 / 3, 1e-6);
  auto* own = static_cast<TMarroCairoSurface*>(surface.get());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelOf(own->Bitmap.get(), x, y), (Px{255, 0, 0, 255}));
  }
  EXPECT_EQ(PixelOf(own->Bitmap.get(), 2, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(PixelOf(own->Bitmap.get(), 0, 2), (Px{0, 0, 0, 0}));
}

// Every operation that snaps a rectangle: a fill, a picture, a tiled
// picture and a clip (a fill through it), each red on white.
const struct {
  const char* Name;
  void (*Draw)(TMarroCairoCanvas& Canvas, uint64_t Red, const TMarroPosition& R);
} kSnappedOperations[] = {
    {"FillRect", [](TMarroCairoCanvas& C, uint64_t,
                    const TMarroPosition& R) { C.FillRect(R.X, R.Y, R.Width, R.Height, kRed); }},
    {"DrawImage", [](TMarroCairoCanvas& C, uint64_t Red,
                     const TMarroPosition& R) { C.DrawImage(Red, R.X, R.Y, R.Width, R.Height); }},
    {"DrawImageTiled",
     [](TMarroCairoCanvas& C, uint64_t Red, const TMarroPosition& R) {
       C.DrawImageTiled(Red, 0, 0, R.Width / 8, R.Height / 8, R.X, R.Y, R.Width, R.Height);
     }},
    {"PushClipRect",
     [](TMarroCairoCanvas& C, uint64_t, const TMarroPosition& R) {
       C.PushClipRect(R, TMarroBorderRadii());
       C.FillRect(-1000, -1000, 2000, 2000, kRed);
       C.PopOpacity();
     }},
};

// The columns (Across) or rows of the capture painted at all along one
// line, as [first, last + 1); {0, 0} when none.
std::pair<int, int> PaintedSpan(cairo_surface_t* Surface, int Line, bool Across, int Length) {
  int first = -1, last = -1;
  for (int i = 0; i < Length; ++i) {
    if (!(PixelOf(Surface, Across ? i : Line, Across ? Line : i) == kWhite)) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

// A rectangle's edges go to the device pixels nearest to where the
// transform puts them, whatever a user unit covers: a tenth of a unit in a
// drawing of 100 px a unit is 10 px, not a whole unit or nothing, and a
// shift or a mirror moves the edges by whole pixels with the drawing.
TEST_F(CairoCanvasTest, RectanglesSnapToDevicePixelsThroughTheTransform) {
  const struct {
    const char* Name;
    TMarroMatrix Transform;
    TMarroPosition Rect;
    std::pair<int, int> Columns, Rows;
  } cases[] = {
      {"a px drawing", {1, 0, 0, 1, 0, 0}, Rect(10.3f, 10.6f, 29.4f, 19.8f), {10, 40}, {11, 30}},
      {"100 px a unit", {100, 0, 0, 100, 0, 0}, Rect(0.1f, 0.1f, 0.3f, 0.2f), {10, 40}, {10, 30}},
      {"100 px a unit, shifted a quarter pixel",
       {100, 0, 0, 100, 0.25f, 0.25f},
       Rect(0.1f, 0.1f, 0.3f, 0.2f),
       {10, 40},
       {10, 30}},
      {"100 px a unit, shifted three quarters",
       {100, 0, 0, 100, 0.75f, 0.75f},
       Rect(0.1f, 0.1f, 0.3f, 0.2f),
       {11, 41},
       {11, 31}},
      {"800 px a unit, a picture of 0.02 units",
       {800, 0, 0, 800, 0, 0},
       Rect(0.0125f, 0.025f, 0.02f, 0.0125f),
       {10, 26},
       {20, 30}},
      {"mirrored", {-100, 0, 0, 100, 60, 0}, Rect(0.1f, 0.1f, 0.3f, 0.2f), {20, 50}, {10, 30}},
  };
  const uint8_t red[4] = {0, 0, 255, 255};
  for (const auto& op : kSnappedOperations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.Name) + ", " + c.Name);
      Capture(60, 60);
      const uint64_t image = canvas.CreateImageFromPixels(1, 1, red, 4);
      canvas.SaveState();
      canvas.ApplyTransform(c.Transform.A, c.Transform.B, c.Transform.C, c.Transform.D,
                            c.Transform.E, c.Transform.F);
      op.Draw(canvas, image, c.Rect);
      canvas.RestoreState();
      cairo_surface_t* bitmap = canvas.CaptureBitmap.get();
      const int midRow = (c.Rows.first + c.Rows.second) / 2;
      const int midColumn = (c.Columns.first + c.Columns.second) / 2;
      EXPECT_EQ(PaintedSpan(bitmap, midRow, true, 60), c.Columns);
      EXPECT_EQ(PaintedSpan(bitmap, midColumn, false, 60), c.Rows);
      // Whole pixels: the first and last painted ones are red through.
      EXPECT_EQ(Pixel(c.Columns.first, midRow), (Px{255, 0, 0, 255}));
      EXPECT_EQ(Pixel(c.Columns.second - 1, midRow), (Px{255, 0, 0, 255}));
      canvas.FreeImage(image);
      canvas.EndCapture();
    }
  }
}

// Turned a quarter, no edge lies along a pixel row: the rectangle is drawn
// as given, its half-covered pixels half painted, not cut to whole units.
TEST_F(CairoCanvasTest, RectanglesUnderARotationAreNotSnapped) {
  const uint8_t red[4] = {0, 0, 255, 255};
  for (const auto& op : kSnappedOperations) {
    SCOPED_TRACE(op.Name);
    Capture(60, 60);
    const uint64_t image = canvas.CreateImageFromPixels(1, 1, red, 4);
    canvas.SaveState();
    // Device x = 60 - 100 y, device y = 100 x.
    canvas.ApplyTransform(0, 100, -100, 0, 60, 0);
    op.Draw(canvas, image, Rect(0.1f, 0.105f, 0.3f, 0.2f));
    canvas.RestoreState();
    // Columns 29.5 to 49.5, rows 10 to 40.
    EXPECT_EQ(PaintedSpan(canvas.CaptureBitmap.get(), 25, true, 60), (std::pair{29, 50}));
    EXPECT_EQ(Pixel(30, 25), (Px{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(48, 25), (Px{255, 0, 0, 255}));
    for (const int x : {29, 49}) {
      const Px half = Pixel(x, 25);
      EXPECT_EQ(half.R, 255);
      EXPECT_NEAR(half.G, 128, 16) << "half covered at column " << x;
    }
    canvas.FreeImage(image);
    canvas.EndCapture();
  }
}

TEST_F(CairoCanvasTest, ShapesDrawWhereTheyShould) {
  Capture(100, 100);
  canvas.FillEllipse(10, 10, 40, 20, kRed);
  canvas.StrokeRect(60, 10, 30, 30, kBlue, 2);
  canvas.DrawLine(10, 60, 90, 60, Rgba(0, 128, 0), 4, kMarroDashSolid);
  EXPECT_EQ(Pixel(30, 20), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(12, 12), kWhite) << "outside the ellipse";
  EXPECT_EQ(Pixel(60, 20), (Px{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(75, 25), kWhite) << "a stroked rectangle stays hollow";
  EXPECT_EQ(Pixel(50, 59), (Px{0, 128, 0, 255}));
  EXPECT_EQ(Pixel(5, 59), kWhite) << "flat caps";
}

TEST_F(CairoCanvasTest, DashedLinesUseThePredefinedPatternsInStrokeWidths) {
  Capture();
  canvas.DrawLine(0, 10, 100, 10, kRed, 3, kMarroDashDotted);
  canvas.DrawLine(0, 20, 100, 20, kRed, 3, kMarroDashDashed);
  canvas.DrawLine(0, 30, 100, 30, kRed, 3, 7);
  const auto lines = Entries("DrawLine");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Dashes, (std::vector<float>{0, 6}));
  EXPECT_EQ(lines[0].Cap, mlcRound);
  EXPECT_EQ(lines[1].Dashes, (std::vector<float>{6, 6}));
  EXPECT_EQ(lines[1].Cap, mlcRound);
  EXPECT_TRUE(lines[2].Dashes.empty());
  EXPECT_EQ(lines[2].Cap, mlcButt);
}

// --- Transforms ------------------------------------------------------------------------

TEST_F(CairoCanvasTest, TransformsThatAreNotFiniteAreIgnored) {
  Capture();
  canvas.ApplyTransform(2, 0, 0, 2, 5, 5);
  const TMarroMatrix before = canvas.Transform;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  canvas.ApplyTransform(nan, 0, 0, 1, 0, 0);
  canvas.ApplyTransform(1, 0, 0, 1, inf, 0);
  canvas.ApplyTransform(3e38f, 0, 0, 3e38f, 0, 0);  // the product overflows a float
  for (float v : {canvas.Transform.A, canvas.Transform.D, canvas.Transform.E}) {
    EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_FLOAT_EQ(canvas.Transform.A, before.A);
  EXPECT_FLOAT_EQ(canvas.Transform.D, before.D);
  EXPECT_FLOAT_EQ(canvas.Transform.E, before.E);
  float sx = 0, sy = 0;
  canvas.GetScale(sx, sy);
  EXPECT_FLOAT_EQ(sx, 2);
  EXPECT_FLOAT_EQ(sy, 2);
}

TEST_F(CairoCanvasTest, ASingularTransformDrawsNothingAndLeavesTheTargetUsable) {
  Capture();
  canvas.SaveState();
  canvas.ApplyTransform(0, 0, 0, 0, 0, 0);
  canvas.FillRect(0, 0, 100, 100, kRed);
  canvas.PushClipRect(Rect(0, 0, 10, 10), TMarroBorderRadii());
  canvas.PopOpacity();
  canvas.RestoreState();
  EXPECT_EQ(Pixel(50, 50), kWhite);
  EXPECT_EQ(cairo_status(canvas.Target), CAIRO_STATUS_SUCCESS);
  canvas.FillRect(0, 0, 100, 100, kRed);
  EXPECT_EQ(Pixel(50, 50), (Px{255, 0, 0, 255}));
}

TEST_F(CairoCanvasTest, ApplyTransformAppliesTheNewMatrixFirst) {
  Capture();
  canvas.ApplyTransform(1, 0, 0, 1, 10, 0);  // translate
  canvas.ApplyTransform(2, 0, 0, 2, 0, 0);   // then scale, inside the translation
  canvas.FillRect(0, 0, 5, 5, kRed);
  EXPECT_EQ(Pixel(19, 9), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(21, 5), kWhite);
}

// --- Paths -------------------------------------------------------------------------------

TEST_F(CairoCanvasTest, PathsFillWithTheirRuleAndStrokeWithCapsJoinsAndDashes) {
  Capture();
  // Two nested squares: even-odd leaves the inner one empty, non-zero fills it.
  auto squares = [this] {
    canvas.BeginPath();
    for (float inset : {0.0f, 20.0f}) {
      canvas.MoveTo(inset, inset);
      canvas.LineTo(60 - inset, inset);
      canvas.LineTo(60 - inset, 60 - inset);
      canvas.LineTo(inset, 60 - inset);
      canvas.ClosePath();
    }
  };
  squares();
  canvas.FillPath(kRed, kMarroFillEvenOdd);
  EXPECT_EQ(Pixel(30, 30), kWhite);
  EXPECT_EQ(Pixel(10, 10), (Px{255, 0, 0, 255}));
  squares();
  canvas.FillPath(kBlue, kMarroFillNonZero);
  EXPECT_EQ(Pixel(30, 30), (Px{0, 0, 255, 255}));

  const float dashes[] = {4, 2};
  canvas.SetDash(dashes, 1);
  canvas.SetLineCapJoin(mlcSquare, mljBevel);
  canvas.BeginPath();
  canvas.MoveTo(10, 80);
  canvas.LineTo(90, 80);
  canvas.StrokePath(kRed, 2);
  const auto strokes = Entries("DrawGeometry");
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].Dashes, (std::vector<float>{4, 2}));
  EXPECT_FLOAT_EQ(strokes[0].DashOffset, 1);
  EXPECT_EQ(strokes[0].Cap, mlcSquare);
  EXPECT_FLOAT_EQ(strokes[0].Width, 2);
}

// Long paths are stroked in runs; what they paint is the whole stroke's.
// Each case strokes a scribble of crossing segments on the canvas and with
// Cairo in one piece, and compares the pixels: the joins between runs are
// there, a translucent stroke is not darker where runs overlap, and dashes
// keep their phase from run to run.
TEST_F(CairoCanvasTest, LongCrossingPathsStrokeAsTheWholeStroke) {
  struct Case {
    const char* Name;
    int Points;
    float Width;
    uint8_t Cap, Join;
    TMarroWebColor Color;
    std::vector<float> Dashes;
    int MostApart;  // of the 10,000 pixels
    int Box = 100;  // side of the square in the canvas's middle the points fall in
  };
  for (const Case& c : {
           // Half-pixel lines crossing three times a pixel: their partial
           // covers add up otherwise than one polygon's nearly everywhere.
           Case{"thin and opaque", 600, 0.5f, mlcButt, mljMiter, Rgba(0, 0, 0), {}, 1500},
           Case{"thin in a mid tone", 600, 0.5f, mlcButt, mljMiter, Rgba(48, 96, 160), {}, 1500},
           Case{"translucent with round joins",
                600,
                3,
                mlcRound,
                mljRound,
                Rgba(0, 0, 255, 128),
                {},
                100},
           Case{"square caps and bevels", 300, 4, mlcSquare, mljBevel, Rgba(200, 0, 0), {}, 150},
           Case{"dashed", 400, 2, mlcButt, mljMiter, Rgba(0, 100, 0), {7, 3}, 400},
           // Sharp corners of a thin pen reach past the points by four
           // times half its width: all of them show.
           Case{"thin with long miters", 300, 2, mlcSquare, mljMiter, Rgba(0, 0, 0), {}, 40, 20},
       }) {
    SCOPED_TRACE(c.Name);
    std::vector<float> xy;
    uint32_t seed = 12345;
    const auto next = [&seed, &c] {
      seed = seed * 1103515245 + 12345;
      return float((seed >> 16) % c.Box + (100 - c.Box) / 2);
    };
    for (int i = 0; i < c.Points; ++i) {
      xy.push_back(next());
      xy.push_back(next());
    }
    Capture(100, 100);
    canvas.SetLineCapJoin(c.Cap, c.Join);
    if (!c.Dashes.empty()) canvas.SetDash(c.Dashes, 0);
    canvas.BeginPath();
    canvas.MoveTo(xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) canvas.LineTo(xy[i], xy[i + 1]);
    canvas.StrokePath(c.Color, c.Width);
    canvas.ClearDash();

    const CairoSurfacePtr whole(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100));
    const CairoPtr cr(cairo_create(whole.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgba(cr.get(), c.Color.Red / 255.0, c.Color.Green / 255.0,
                          c.Color.Blue / 255.0, c.Color.Alpha / 255.0);
    SetCairoPen(cr.get(), c.Width, c.Cap, c.Join);
    const std::vector<double> dashes(c.Dashes.begin(), c.Dashes.end());
    cairo_set_dash(cr.get(), dashes.data(), int(dashes.size()), 0);
    cairo_move_to(cr.get(), xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) cairo_line_to(cr.get(), xy[i], xy[i + 1]);
    cairo_stroke(cr.get());

    // Where runs cross, their antialiased edges add up a little otherwise
    // than one polygon's; a missing join, a dash out of phase or a
    // translucent overlap painted twice would differ by far more.
    int apart = 0, far = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        const Px a = Pixel(x, y);
        const Px b = PixelOf(whole.get(), x, y);
        const int d = std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
        apart += d > 24;
        far += d > 96;
      }
    }
    EXPECT_LE(apart, c.MostApart);
    EXPECT_EQ(far, 0);
  }
}

// A long thin stroke drawn again whole device pixels away is stroked once
// more, into a mask of its runs that it and every later copy is painted
// through at its place; the pixels are those of the first, shifted, also
// where the clip cuts the copy. Half a pixel away it is stroked anew.
TEST_F(CairoCanvasTest, ALongStrokeMovedByWholePixelsReusesItsMask) {
  std::vector<float> xy;
  uint32_t seed = 99;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245 + 12345;
    xy.push_back(float((seed >> 16) % 30));
  }
  Capture(200, 100);
  const auto stroke = [&](float X, float Y) {
    canvas.SaveState();
    canvas.ApplyTransform(1, 0, 0, 1, X, Y);
    canvas.BeginPath();
    canvas.MoveTo(xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) canvas.LineTo(xy[i], xy[i + 1]);
    canvas.StrokePath(Rgba(0, 0, 0), 0.5f);
    canvas.RestoreState();
  };
  const uint64_t before = canvas.StrokesInRuns;
  stroke(5, 5);
  stroke(45, 5);
  stroke(85, 55);
  EXPECT_EQ(canvas.StrokesInRuns - before, 2u);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      ASSERT_EQ(Pixel(x, y), Pixel(x + 40, y)) << x << ", " << y;
      ASSERT_EQ(Pixel(x, y), Pixel(x + 80, y + 50)) << x << ", " << y;
    }
  }
  stroke(125.5f, 5);  // half a pixel
  EXPECT_EQ(canvas.StrokesInRuns - before, 3u);
  stroke(185, 5);  // past the canvas's right edge
  EXPECT_EQ(canvas.StrokesInRuns - before, 3u);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 15; ++x) ASSERT_EQ(Pixel(x, y), Pixel(x + 180, y)) << x << ", " << y;
  }
}

// Outlines drawn again at the same transform, whole device pixels away,
// paint through the coverage kept when they were drawn a second time,
// filled or stroked, short or long: the copies have the pixels of the
// first, shifted. An outline drawn once keeps no mask.
TEST_F(CairoCanvasTest, OutlinesDrawnAgainPaintThroughTheirKeptCoverage) {
  struct TKeptCase {
    const char* Name;
    int Segments;
    bool Stroke;
    bool Dashed;
    uint64_t Made;  // masks made for the four copies
  };
  const TKeptCase cases[] = {
      {"a short fill", 40, false, false, 1},
      {"a short stroke", 40, true, false, 1},
      {"a short dashed stroke", 40, true, true, 1},
      {"a fill Cairo scans", 600, false, false, 1},
      {"a stroke Cairo scans", 600, true, false, 1},
      {"a fill the rasteriser scans", 1500, false, false, 1},
      {"a stroke the rasteriser scans", 1500, true, false, 1},
      {"a dashed stroke the rasteriser scans", 1500, true, true, 1},
  };
  for (const TKeptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Capture(200, 60);
    if (c.Dashed) {
      const float dashes[] = {3, 2};
      canvas.SetDash(dashes, 0);
    }
    const auto draw = [&](float X, float Y) {
      canvas.SaveState();
      canvas.ApplyTransform(1, 0, 0, 1, X, Y);
      canvas.BeginPath();
      for (int i = 0; i < c.Segments; ++i) {
        const double a = 2 * M_PI * i / c.Segments;
        const double r = 15 + 4 * std::sin(a * 9);
        const float x = float(20 + r * std::cos(a)), y = float(20 + r * std::sin(a));
        if (i == 0)
          canvas.MoveTo(x, y);
        else
          canvas.LineTo(x, y);
      }
      canvas.ClosePath();
      if (c.Stroke)
        canvas.StrokePath(Rgba(0, 0, 128), 1.5f);
      else
        canvas.FillPath(Rgba(200, 0, 0, 160), kMarroFillNonZero);
      canvas.RestoreState();
    };
    const uint64_t made = canvas.CoverageMasksMade, reused = canvas.CoverageMasksReused;
    draw(0.25f, 5.5f);
    draw(50.25f, 5.5f);
    draw(100.25f, 12.5f);
    draw(150.25f, 12.5f);
    EXPECT_EQ(canvas.CoverageMasksMade - made, c.Made);
    EXPECT_EQ(canvas.CoverageMasksReused - reused, 2u);
    for (int y = 0; y < 45; ++y) {
      for (int x = 0; x < 45; ++x) {
        ASSERT_EQ(Pixel(x + 50, y), Pixel(x + 100, y + 7)) << x << ", " << y;
        ASSERT_EQ(Pixel(x + 50, y), Pixel(x + 150, y + 7)) << x << ", " << y;
      }
    }
    canvas.ClearDash();
  }
}

// A stroke ten million pixels wide with round joins covers the canvas, as
// it would with the finest pen.
TEST_F(CairoCanvasTest, AStrokeFarWiderThanTheCanvasCoversIt) {
  Capture(100, 100);
  canvas.SetLineCapJoin(mlcButt, mljRound);
  canvas.BeginPath();
  uint32_t seed = 7;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245 + 12345;
    const float x = float((seed >> 16) % 100);
    seed = seed * 1103515245 + 12345;
    const float y = float((seed >> 16) % 100);
    if (i == 0)
      canvas.MoveTo(x, y);
    else
      canvas.LineTo(x, y);
  }
  canvas.StrokePath(Rgba(0, 0, 128), 1e7f);
  for (int y = 0; y < 100; y += 11) {
    for (int x = 0; x < 100; x += 11) EXPECT_EQ(Pixel(x, y), (Px{0, 0, 128, 255})) << x << "," << y;
  }
}

TEST_F(CairoCanvasTest, DrawingOnAfterClosePathStartsANewFigureAtThePathStart) {
  Capture();
  canvas.BeginPath();
  canvas.MoveTo(10, 10);
  canvas.LineTo(40, 10);
  canvas.LineTo(40, 40);
  canvas.ClosePath();
  canvas.LineTo(10, 90);  // from (10, 10)
  canvas.LineTo(40, 90);
  canvas.FillPath(kRed, kMarroFillNonZero);
  EXPECT_EQ(Pixel(35, 15), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(15, 80), (Px{255, 0, 0, 255}));
  // LineTo without a path does nothing; a fill without a path draws nothing.
  trace.clear();
  canvas.LineTo(90, 90);
  canvas.FillPath(kRed, kMarroFillNonZero);
  EXPECT_TRUE(trace.empty());
}

TEST_F(CairoCanvasTest, PathsAreTransformedWhenDrawnNotWhenBuilt) {
  Capture();
  canvas.BeginPath();
  canvas.MoveTo(0, 0);
  canvas.LineTo(10, 0);
  canvas.LineTo(10, 10);
  canvas.LineTo(0, 10);
  canvas.ClosePath();
  canvas.ApplyTransform(1, 0, 0, 1, 50, 50);
  canvas.FillPath(kRed, kMarroFillNonZero);
  EXPECT_EQ(Pixel(55, 55), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(5, 5), kWhite);
}

// --- Targets --------------------------------------------------------------------------------

TEST_F(CairoCanvasTest, WindowPaintCompositesOntoThePaintContext) {
  const base::CairoSurfacePtr windowOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30));
  cairo_surface_t* window = windowOwner.get();
  const base::CairoPtr dcOwner(cairo_create(window));
  cairo_t* dc = dcOwner.get();
  cairo_set_source_rgb(dc, 0, 0, 1);
  cairo_paint(dc);
  canvas.Resize(40, 30);
  canvas.SetScale(2);
  canvas.BeginPaint(dc);
  canvas.FillRect(0, 0, 5, 5, kRed);                           // 10 x 10 device pixels
  canvas.PushClipRect(Rect(0, 0, 1, 1), TMarroBorderRadii());  // left open: EndPaint pops it
  canvas.EndPaint();
  EXPECT_EQ(PixelOf(window, 9, 9), (Px{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(window, 11, 11), (Px{0, 0, 255, 255})) << "untouched pixels show through";
  EXPECT_EQ(canvas.LayerCount, 0);
  // Without a context nothing is painted.
  canvas.BeginPaint(nullptr);
  canvas.FillRect(0, 0, 40, 30, kRed);
  canvas.EndPaint();
  EXPECT_EQ(PixelOf(window, 30, 20), (Px{0, 0, 255, 255}));
}

TEST_F(CairoCanvasTest, WindowPaintOnADoubledDisplayDrawsEveryDevicePixel) {
  // A window of 40 x 30 on a display scaled by 2: 80 x 60 device pixels.
  const base::CairoSurfacePtr windowOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 60));
  cairo_surface_t* window = windowOwner.get();
  cairo_surface_set_device_scale(window, 2, 2);
  const base::CairoPtr dcOwner(cairo_create(window));
  cairo_t* dc = dcOwner.get();
  cairo_set_source_rgb(dc, 0, 0, 1);
  cairo_paint(dc);
  EXPECT_EQ(canvas.DeviceScale(dc), 2);
  canvas.Resize(40, 30);
  canvas.SetScale(1);
  canvas.BeginPaint(dc);
  canvas.FillRect(0, 0, 40, 30, kRed);
  canvas.FillRect(0, 0, 5, 5, Rgba(0, 255, 0));  // 10 x 10 device pixels, drawn sharp
  canvas.EndPaint();
  EXPECT_EQ(PixelOf(window, 79, 59), (Px{255, 0, 0, 255})) << "the whole window, not a quarter";
  EXPECT_EQ(PixelOf(window, 9, 9), (Px{0, 255, 0, 255}));
  EXPECT_EQ(PixelOf(window, 10, 10), (Px{255, 0, 0, 255}));
}

TEST_F(CairoCanvasTest, SurfacePaintingNestsAndProtectsTheOuterLayers) {
  Capture();
  canvas.PushClipRect(Rect(0, 0, 50, 50), TMarroBorderRadii());
  auto surface = canvas.CreateSurfaceChecked(10, 10);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->Stride, 40);
  ASSERT_TRUE(canvas.BeginSurfacePaint(surface.get(), 1));
  EXPECT_FALSE(canvas.BeginSurfacePaint(surface.get(), 1)) << "one surface at a time";
  canvas.Clear(Rgba(0, 255, 0, 128));
  canvas.SaveState();
  canvas.PushOpacity(0.5f);
  canvas.RestoreState();
  canvas.RestoreState();  // no save of its own: nothing
  EXPECT_EQ(canvas.LayerCount, 1);
  canvas.PopOpacity();  // the outer clip is not this target's to pop
  EXPECT_EQ(canvas.LayerCount, 1);
  canvas.EndSurfacePaint();
  EXPECT_EQ(canvas.LayerCount, 1);
  EXPECT_EQ(canvas.Target, canvas.CaptureTarget.get());
  EXPECT_EQ(PixelOf(static_cast<TMarroCairoSurface*>(surface.get())->Bitmap.get(), 5, 5),
            (Px{0, 128, 0, 128}));
  // Drawn with its alpha, clipped by the outer clip.
  canvas.DrawSurface(surface.get(), 40, 40, 20, 20, 1);
  EXPECT_EQ(Pixel(45, 45), (Px{127, 255, 127, 255}));
  EXPECT_EQ(Pixel(55, 55), kWhite);
  EXPECT_EQ(Entries("DrawBitmap").size(), 1u);
}

TEST_F(CairoCanvasTest, SurfacesCopyOntoAContext) {
  TMarroCairoSurface surface(10, 10);
  ASSERT_NE(surface.Bits(), nullptr);
  uint8_t* bits = surface.Bits();
  for (int i = 0; i < 100; ++i) {
    const uint8_t half[4] = {0, 0, 128, 128};  // premultiplied half-transparent red
    std::copy(half, half + 4, bits + 4 * i);
  }
  const base::CairoSurfacePtr targetOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30));
  cairo_surface_t* target = targetOwner.get();
  const base::CairoPtr dcOwner(cairo_create(target));
  cairo_t* dc = dcOwner.get();
  cairo_set_source_rgb(dc, 0, 0, 1);
  cairo_paint(dc);
  EXPECT_TRUE(surface.DrawTo(dc, 0, 0, 10, 10, false));
  EXPECT_EQ(PixelOf(target, 5, 5), (Px{128, 0, 127, 255})) << "composited";
  EXPECT_TRUE(surface.DrawTo(dc, 10, 0, 10, 10, true));
  EXPECT_EQ(PixelOf(target, 15, 5), (Px{128, 0, 0, 128})) << "copied, alpha and all";
  EXPECT_TRUE(surface.DrawTo(dc, 0, 10, 20, 20, true));
  EXPECT_EQ(PixelOf(target, 19, 29), (Px{128, 0, 0, 128})) << "stretched";
  EXPECT_FALSE(surface.DrawTo(dc, 0, 0, 0, 10, true));
  EXPECT_FALSE(surface.DrawTo(nullptr, 0, 0, 10, 10, true));
}

TEST_F(CairoCanvasTest, CreateSurfaceCheckedRefusesWhatCairoCannotHold) {
  EXPECT_FALSE(canvas.CreateSurfaceChecked(0, 10));
  EXPECT_FALSE(canvas.CreateSurfaceChecked(8192, 8193));
  EXPECT_FALSE(canvas.CreateSurfaceChecked(40000, 2)) << "longer than a Cairo image side";
}

TEST_F(CairoCanvasTest, DrawingOutsideAnyPaintChangesNothing) {
  canvas.FillRect(0, 0, 10, 10, kRed);
  canvas.PushClipRect(Rect(0, 0, 10, 10), TMarroBorderRadii());
  canvas.PopOpacity();
  EXPECT_EQ(cairo_status(canvas.Target), CAIRO_STATUS_SUCCESS);
}

}  // namespace
