#include "tools/canvas-demo/scene.h"

#include <cmath>
#include <string>
#include <vector>

namespace demo {

using namespace marro;

namespace {

TMarroWebColor Rgb(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255) {
  return TMarroWebColor::Create(R, G, B, A);
}

TMarroBorderRadii Uniform(float R) {
  TMarroBorderRadii radii;
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = R;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = R;
  return radii;
}

TMarroPosition Rect(float X, float Y, float W, float H) {
  TMarroPosition p;
  p.Init(X, Y, W, H);
  return p;
}

void AddPoint(TMarroGradientBase& Gradient, float Offset, const TMarroWebColor& Color) {
  TMarroColorPoint point;
  InitColorPoint(point, Offset, Color);
  Gradient.ColorPoints.push_back(point);
}

uint64_t Font(TMarroCanvas& Canvas, const char* Family, float Size, int32_t Weight = 400,
              uint8_t Variant = 0, uint8_t Style = 0) {
  TMarroFontDescription d;
  InitFontDescription(d);
  d.Family = Family;
  d.Size = Size;
  d.Weight = Weight;
  d.Variant = Variant;
  d.Style = Style;
  TMarroFontMetrics metrics;
  return Canvas.GetSharedFont(d, metrics);
}

TMarroFontMetrics MetricsOf(TMarroCanvas& Canvas, const char* Family, float Size,
                            int32_t Weight = 400) {
  TMarroFontDescription d;
  InitFontDescription(d);
  d.Family = Family;
  d.Size = Size;
  d.Weight = Weight;
  TMarroFontMetrics metrics;
  Canvas.GetSharedFont(d, metrics);
  return metrics;
}

void Caption(TMarroCanvas& Canvas, const std::string& Text, float X, float Y) {
  Canvas.DrawTextAt(Text, Font(Canvas, "sans-serif", 11), Rgb(60, 60, 60), X, Y, false);
}

// Premultiplied BGRA pixels of a W x H image made by Pixel(x, y).
template <typename F>
uint64_t MakeImage(TMarroCanvas& Canvas, int32_t W, int32_t H, F Pixel) {
  std::vector<uint8_t> pixels(size_t(4) * W * H);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const TMarroWebColor c = Pixel(x, y);
      uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
      p[0] = uint8_t((c.Blue * c.Alpha + 127) / 255);
      p[1] = uint8_t((c.Green * c.Alpha + 127) / 255);
      p[2] = uint8_t((c.Red * c.Alpha + 127) / 255);
      p[3] = c.Alpha;
    }
  }
  return Canvas.CreateImageFromPixels(W, H, pixels.data(), 4 * W);
}

// Row 1: clips, gradients, opacity, a mask and a tiled image.
void DrawClipsAndFills(TMarroCanvas& Canvas) {
  const float y = 24;

  // A rounded clip around a linear gradient and a few bars.
  Caption(Canvas, "rounded clip", 10, 6);
  Canvas.SaveState();
  TMarroBorderRadii corner;
  corner.TopLeftX = corner.TopLeftY = 36;
  corner.BottomRightX = 36;
  corner.BottomRightY = 18;
  Canvas.PushClipRect(Rect(10, y, 100, 100), corner);
  TMarroLinearGradientLayer linear;
  linear.StartPoint = MarroPointF(10, y);
  linear.EndPoint = MarroPointF(110, y + 100);
  AddPoint(linear, 0, Rgb(255, 200, 0));
  AddPoint(linear, 0.5f, Rgb(255, 60, 120));
  AddPoint(linear, 1, Rgb(80, 40, 200));
  Canvas.FillLinearGradient(10, y, 100, 100, TMarroBorderRadii(), &linear);
  for (int i = 0; i < 5; ++i) {
    Canvas.FillRect(10 + 20 * i, y, 6, 100, Rgb(255, 255, 255, 90));
  }
  Canvas.RestoreState();

  // An elliptical clip around a radial gradient.
  Caption(Canvas, "elliptical clip", 120, 6);
  Canvas.SaveState();
  TMarroBorderRadii ellipse;
  ellipse.TopLeftX = ellipse.TopRightX = ellipse.BottomRightX = ellipse.BottomLeftX = 50;
  ellipse.TopLeftY = ellipse.TopRightY = ellipse.BottomRightY = ellipse.BottomLeftY = 35;
  Canvas.PushClipRect(Rect(120, y + 15, 100, 70), ellipse);
  TMarroRadialGradientLayer radial;
  radial.Center = MarroPointF(150, y + 40);
  radial.RadiusX = 80;
  radial.RadiusY = 50;
  AddPoint(radial, 0, Rgb(255, 255, 255));
  AddPoint(radial, 0.4f, Rgb(60, 200, 120));
  AddPoint(radial, 1, Rgb(0, 70, 60));
  Canvas.FillRadialGradient(120, y, 100, 100, TMarroBorderRadii(), &radial);
  Canvas.RestoreState();

  // A conic gradient in a rounded box.
  Caption(Canvas, "conic", 230, 6);
  TMarroConicGradientLayer conic;
  conic.Center = MarroPointF(280, y + 50);
  conic.StartAngle = 30;
  AddPoint(conic, 0, Rgb(255, 0, 0));
  AddPoint(conic, 0.33f, Rgb(255, 220, 0));
  AddPoint(conic, 0.5f, Rgb(0, 180, 255));
  AddPoint(conic, 0.5f, Rgb(40, 40, 160));
  AddPoint(conic, 1, Rgb(255, 0, 0));
  Canvas.FillConicGradient(230, y, 100, 100, Uniform(20), &conic);

  // Nested opacity: each group is blended as a whole.
  Caption(Canvas, "nested opacity", 340, 6);
  Canvas.PushOpacity(0.7f);
  Canvas.FillRect(340, y, 70, 70, Rgb(220, 30, 30));
  Canvas.PushOpacity(0.5f);
  Canvas.FillEllipse(370, y + 30, 70, 70, Rgb(30, 60, 220));
  Canvas.FillEllipse(350, y + 50, 40, 40, Rgb(30, 60, 220));
  Canvas.PopOpacity();
  Canvas.PopOpacity();

  // An image mask: the red channel of a ring image lets the stripes through.
  Caption(Canvas, "image mask", 450, 6);
  const uint64_t mask = MakeImage(Canvas, 32, 32, [](int32_t x, int32_t yy) {
    const double d = std::hypot(x - 15.5, yy - 15.5);
    const double v = d < 6 ? 255 : d < 15 ? 255 * (15 - d) / 9 : 0;
    const uint8_t c = uint8_t(v);
    return Rgb(c, c, c);
  });
  Canvas.PushImageMask(mask, 450, y, 100, 100);
  for (int i = 0; i < 10; ++i) {
    Canvas.FillRect(450 + 10 * i, y, 10, 100, i % 2 ? Rgb(0, 120, 200) : Rgb(250, 160, 0));
  }
  Canvas.PopImageMask();
  Canvas.FreeImage(mask);

  // A tiled image, clipped to its box.
  Caption(Canvas, "tiled image", 560, 6);
  const uint64_t tile = MakeImage(Canvas, 8, 8, [](int32_t x, int32_t yy) {
    if ((x - 3.5) * (x - 3.5) + (yy - 3.5) * (yy - 3.5) < 7) return Rgb(200, 30, 60);
    return (x < 4) == (yy < 4) ? Rgb(250, 240, 200) : Rgb(230, 210, 160);
  });
  Canvas.SaveState();
  Canvas.PushClipRect(Rect(560, y, 150, 100), TMarroBorderRadii());
  Canvas.DrawImageTiled(tile, 563, y + 5, 16, 16, 560, y, 150, 100);
  Canvas.RestoreState();
  Canvas.FreeImage(tile);
}

// Rows 2 and 3: every border style, square and rounded.
void DrawBorderStyles(TMarroCanvas& Canvas) {
  static const char* const kNames[] = {"none",   "hidden", "dotted", "dashed", "solid",
                                       "double", "groove", "ridge",  "inset",  "outset"};
  const TMarroWebColor colors[] = {Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(200, 40, 40),
                                   Rgb(40, 120, 40),   Rgb(30, 60, 160),   Rgb(120, 40, 140),
                                   Rgb(150, 150, 150), Rgb(150, 150, 150), Rgb(170, 120, 60),
                                   Rgb(60, 140, 170)};
  for (int style = mbsDotted; style <= mbsOutset; ++style) {
    const float x = 10 + (style - mbsDotted) * 88.0f;
    Caption(Canvas, kNames[style], x, 136);
    for (int row = 0; row < 2; ++row) {
      const float y = 152 + row * 64.0f;
      TMarroBorders borders;
      borders.InitUniform(7, uint8_t(style), colors[style]);
      if (row == 1) borders.Radii = Uniform(16);
      TMarroPosition box = Rect(x, y, 80, 54);
      Canvas.DrawBorders(borders, box, false);
    }
  }
  // Sides of different styles and colours meet at their seams.
  Caption(Canvas, "mixed sides", 10, 284);
  TMarroBorders mixed;
  mixed.Top = TMarroBorder{10, mbsSolid, Rgb(220, 60, 60)};
  mixed.Right = TMarroBorder{6, mbsDashed, Rgb(60, 160, 60)};
  mixed.Bottom = TMarroBorder{10, mbsDouble, Rgb(60, 60, 220)};
  mixed.Left = TMarroBorder{4, mbsDotted, Rgb(200, 140, 0)};
  Canvas.DrawBorders(mixed, Rect(10, 300, 120, 60), false);
  mixed.Radii = Uniform(20);
  mixed.Radii.TopRightX = 40;
  Canvas.DrawBorders(mixed, Rect(140, 300, 120, 60), false);
}

// Row 4: paths with caps, joins and dashes, lines and curves.
void DrawStrokes(TMarroCanvas& Canvas) {
  Caption(Canvas, "caps, joins, dashes", 280, 284);
  struct Style {
    uint8_t Cap, Join;
    std::vector<float> Dashes;
    TMarroWebColor Color;
  };
  const Style styles[] = {
      {mlcButt, mljMiter, {}, Rgb(30, 30, 30)},
      {mlcRound, mljRound, {}, Rgb(200, 60, 20)},
      {mlcSquare, mljBevel, {}, Rgb(20, 120, 60)},
      {mlcButt, mljMiter, {14, 6}, Rgb(40, 80, 200)},
      {mlcRound, mljRound, {0, 12}, Rgb(150, 30, 150)},
  };
  float x = 280;
  for (const Style& s : styles) {
    Canvas.SetLineCapJoin(s.Cap, s.Join);
    if (s.Dashes.empty()) {
      Canvas.ClearDash();
    } else {
      Canvas.SetDash(s.Dashes, 0);
    }
    Canvas.BeginPath();
    Canvas.MoveTo(x, 350);
    Canvas.LineTo(x + 14, 306);
    Canvas.LineTo(x + 28, 350);
    Canvas.LineTo(x + 42, 312);
    Canvas.StrokePath(s.Color, 8);
    x += 62;
  }
  Canvas.SetLineCapJoin(mlcButt, mljMiter);
  Canvas.ClearDash();

  // A closed curve filled even-odd and stroked.
  Canvas.BeginPath();
  Canvas.MoveTo(600, 330);
  Canvas.BezierTo(600, 290, 700, 290, 700, 330);
  Canvas.BezierTo(700, 370, 600, 370, 600, 330);
  Canvas.ClosePath();
  Canvas.MoveTo(630, 330);
  Canvas.LineTo(670, 310);
  Canvas.LineTo(670, 350);
  Canvas.ClosePath();
  Canvas.FillStrokePath(Rgb(250, 220, 120), Rgb(120, 80, 0), 2, kMarroFillEvenOdd);

  Canvas.DrawLine(280, 370, 440, 370, Rgb(0, 0, 0), 3, kMarroDashDotted);
  Canvas.DrawLine(460, 370, 700, 370, Rgb(0, 0, 0), 3, kMarroDashDashed);
  const float polyline[] = {280, 384, 320, 378, 360, 388, 400, 376, 440, 386};
  Canvas.DrawPolyline(polyline, Rgb(0, 130, 130), 2);
  Canvas.StrokeRect(460.5f, 376.5f, 60, 10, Rgb(120, 0, 0), 1);
  Canvas.StrokeEllipse(540, 376, 60, 12, Rgb(0, 0, 120), 1.5f);
}

// Row 5: text.
void DrawTexts(TMarroCanvas& Canvas) {
  // A paragraph wrapped by the canvas, drawn line by line.
  Caption(Canvas, "wrapped", 10, 396);
  const std::string paragraph =
      "The canvas wraps this paragraph at word boundaries; an overlongwordthatcannotfit "
      "breaks anywhere.";
  const uint64_t body = Font(Canvas, "serif", 13);
  const TMarroFontMetrics bodyMetrics = MetricsOf(Canvas, "serif", 13);
  TMarroTextEnds ends;
  if (Canvas.WrapTextLines(paragraph, body, 200, false, ends)) {
    int32_t start = 0;
    float y = 412;
    for (int32_t end : ends) {
      Canvas.DrawText(std::string_view(paragraph).substr(start, end - start), body, Rgb(20, 20, 20),
                      10, y, 200, bodyMetrics.Height);
      start = end;
      y += bodyMetrics.Height;
    }
  }
  Canvas.StrokeRect(9.5f, 411.5f, 201, 100, Rgb(200, 200, 200), 1);

  // Right-to-left text, its left end at x.
  Caption(Canvas, "right to left", 230, 396);
  const uint64_t sans = Font(Canvas, "sans-serif", 16);
  Canvas.DrawTextAt("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 123", sans, Rgb(0, 60, 140),
                    230, 414, true);
  Canvas.DrawTextAt("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
                    sans, Rgb(0, 110, 60), 230, 440, true);

  // Small capitals and a baseline.
  Caption(Canvas, "small caps", 400, 396);
  const uint64_t caps = Font(Canvas, "serif", 20, 400, 1);
  Canvas.DrawText("Small Capitals", caps, Rgb(100, 30, 30), 400, 412, 300, 30);
  const TMarroFontMetrics sansMetrics = MetricsOf(Canvas, "sans-serif", 16);
  Canvas.DrawLine(400, 462, 560, 462, Rgb(180, 180, 255), 1, 0);
  Canvas.DrawTextBaseline("on the baseline", sans, sansMetrics, Rgb(0, 0, 0), 400, 462);

  // Glyph outlines.
  Caption(Canvas, "outlined", 230, 470);
  const uint64_t big = Font(Canvas, "sans-serif", 44, 700);
  const TMarroFontMetrics bigMetrics = MetricsOf(Canvas, "sans-serif", 44, 700);
  Canvas.DrawTextOutlined("Outline", big, bigMetrics, Rgb(200, 40, 90), 1.5f, 230, 526);
}

// Row 5, right: an offscreen pattern and a surface blitted with alpha.
void DrawOffscreenAndSurface(TMarroCanvas& Canvas) {
  Caption(Canvas, "offscreen pattern", 440, 476);
  if (Canvas.BeginOffscreen(20, 20)) {
    Canvas.FillRect(0, 0, 20, 20, Rgb(230, 245, 255));
    Canvas.FillEllipse(2, 2, 16, 16, Rgb(0, 140, 220));
    Canvas.DrawLine(0, 20, 20, 0, Rgb(255, 255, 255), 2, 0);
    const uint64_t pattern = Canvas.EndOffscreen();
    Canvas.SaveState();
    Canvas.PushClipRect(Rect(440, 492, 90, 60), Uniform(10));
    Canvas.DrawImageTiled(pattern, 440, 492, 20, 20, 440, 492, 90, 60);
    Canvas.RestoreState();
    Canvas.FreeImage(pattern);
  }

  Caption(Canvas, "surface with alpha", 560, 476);
  for (int i = 0; i < 10; ++i) {
    Canvas.FillRect(560 + 10 * i, 492, 5, 60, Rgb(40, 40, 40));
  }
  std::unique_ptr<TMarroSurface> surface = Canvas.CreateSurfaceChecked(60, 60);
  if (surface && Canvas.BeginSurfacePaint(surface.get(), 1)) {
    Canvas.Clear(Rgb(0, 0, 0, 0));
    Canvas.FillRoundRectUniform(0, 0, 60, 60, 12, Rgb(255, 140, 0));
    Canvas.FillEllipse(15, 15, 30, 30, Rgb(255, 255, 255, 160));
    Canvas.EndSurfacePaint();
    Canvas.DrawSurface(surface.get(), 580, 492, 60, 60, 0.6f);
  }
}

}  // namespace

void DrawDemoScene(TMarroCanvas& Canvas) {
  DrawClipsAndFills(Canvas);
  DrawBorderStyles(Canvas);
  DrawStrokes(Canvas);
  DrawTexts(Canvas);
  DrawOffscreenAndSurface(Canvas);
}

}  // namespace demo
