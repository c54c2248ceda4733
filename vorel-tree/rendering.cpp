/*
 * Paints the tree's glyphs as filled and stroked vector shapes inside a rectangle chosen by the
 * caller. A draw call first turns away rectangles under one pixel, then sets up a GlyphFrame,
 * which saves the canvas, clips it and works out the centred square that most shapes are
 * proportioned to; leaving the method destroys the frame and puts the canvas back. Greys follow
 * the Dark flag, which the caller sets, for instance from IsWindowDark. Separate from the drawing,
 * a process-wide function object supplies the themed check-box size.
 */
#include "vorel-tree/rendering.h"

#include <algorithm>
#include <array>
#include <utility>

#include "marro/canvas/drawing_canvas.h"
#include "widgets/graphics.h"

namespace vorel {

using marro::TMarroDrawingCanvas;
using marro::TMarroPointF;
using marro::TMarroWebColor;

namespace {

TMarroWebColor Grey(uint8_t G, uint8_t Alpha = 255) {
  return TMarroWebColor::Create(G, G, G, Alpha);
}

const TMarroWebColor kAccent = TMarroWebColor::Create(0, 120, 215, 255);

// Every glyph draws inside its rectangle and leaves the canvas as it found it:
// pen, brush, transformation and clip.
class GlyphFrame {
 public:
  GlyphFrame(TMarroDrawingCanvas& Canvas, const widgets::TRect& R)
      : c_(Canvas), pen_(Canvas.Pen), brush_(Canvas.Brush) {
    // The state is saved before clipping so that the destructor's RestoreState also lifts the
    // clip.
    c_.SaveState();
    c_.ClipRect(float(R.Left), float(R.Top), float(R.Width()), float(R.Height()));
    const float w = float(R.Width());
    const float h = float(R.Height());
    // The square takes the shorter side and is centred on the longer one: a rectangle 20 wide and
    // 16 high gives S = 16, L = Left + 2 and T = Top.
    S = std::min(w, h);
    L = float(R.Left) + (w - S) * 0.5f;
    T = float(R.Top) + (h - S) * 0.5f;
    CX = L + S * 0.5f;
    CY = T + S * 0.5f;
  }
  ~GlyphFrame() {
    c_.RestoreState();
    c_.Pen = pen_;
    c_.Brush = brush_;
  }
  // A copy would run the destructor a second time and restore the canvas state once too often.
  GlyphFrame(const GlyphFrame&) = delete;
  GlyphFrame& operator=(const GlyphFrame&) = delete;

  void Fill(const TMarroWebColor& Color) { c_.SetFillOnly(Color); }
  void Stroke(const TMarroWebColor& Color, float Width) {
    c_.SetStrokeOnly(Color, Width, marro::mpsSolid);
  }
  void FillStroke(const TMarroWebColor& FillColor, const TMarroWebColor& StrokeColor, float Width) {
    // The brush is set after the stroke-only call, so that the next shape gets both an interior
    // and an outline.
    c_.SetStrokeOnly(StrokeColor, Width, marro::mpsSolid);
    c_.Brush.Color = FillColor;
    c_.Brush.Clear = false;
  }

  float S = 0, L = 0, T = 0, CX = 0, CY = 0;

 private:
  TMarroDrawingCanvas& c_;
  marro::TMarroPen pen_;
  marro::TMarroBrush brush_;
};

// Empty and inverted rectangles stop here, so S is at least 1 wherever a glyph divides or scales
// by it.
bool Drawable(const widgets::TRect& R) {
  return R.Width() >= 1 && R.Height() >= 1;
}

// Callers name N themselves because it cannot be deduced from a nested brace list.
template <size_t N>
void Poly(TMarroDrawingCanvas& Canvas, const std::array<TMarroPointF, N>& Points) {
  Canvas.Polygon(Points);
}

// Grey levels of the check glyphs by variant (normal, hot, pressed, disabled).
constexpr uint8_t kCheckFill[2][4] = {{255, 255, 240, 224}, {220, 230, 200, 190}};
// The first index of these tables is the look, 0 for light and 1 for dark; the second is the
// variant from 0 to 3.
constexpr uint8_t kCheckBorder[2][4] = {{192, 160, 150, 192}, {160, 180, 170, 150}};
constexpr uint8_t kCheckMark[2][4] = {{44, 0, 44, 160}, {44, 0, 44, 120}};

// The function object is built on first use, so a provider can be installed even while other
// globals are still being initialised.
TThemedCheckBoxSizeProvider& CheckBoxSizeProvider() {
  static TThemedCheckBoxSizeProvider provider;
  return provider;
}

}  // namespace

void TTreeRenderer::DrawExpandButton(TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                                     bool Expanded, bool Hot) const {
  if (!Drawable(R)) return;
  GlyphFrame f(Canvas, R);
  const float S = f.S, L = f.L, T = f.T;
  if (ButtonStyle == bsRectangle) {
    TMarroWebColor fill, border, sign;
    if (Dark) {
      fill = Grey(Hot ? 60 : 45);
      sign = Grey(Hot ? 255 : 200);
      border = Grey(100);
    } else {
      fill = Grey(Hot ? 255 : 240);
      sign = Grey(0);
      border = Grey(173);
    }
    if (Hot) border = kAccent;
    // With S = 13 the margin is 1 and the box covers 1 to 12. The line width grows with S too but
    // does not drop below 1 / scale; a scale of zero or less counts as 1 to keep the division
    // valid.
    const float m = S / 13;
    const float scale = Canvas.Scale > 0 ? Canvas.Scale : 1;
    const float w = std::max(1 / scale, S / 13);
    f.FillStroke(fill, border, w);
    Canvas.RoundRect(L + m, T + m, S - 2 * m, S - 2 * m, S / 6.5f);
    f.Stroke(sign, w);
    Canvas.Line(L + S / 3, f.CY, L + S - S / 3, f.CY);
    // The horizontal stroke alone is the minus of an expanded node; the vertical one makes it a
    // plus.
    if (!Expanded) Canvas.Line(f.CX, T + S / 3, f.CX, T + S - S / 3);
    return;
  }
  const TMarroWebColor color = Hot ? kAccent : Grey(Dark ? 200 : 64);
  // The triangle is inset by an eighth of the square, 2 for S = 16, and points down when expanded,
  // right when collapsed.
  const float i = S * 0.125f;
  f.Fill(color);
  if (Expanded) {
    Poly<3>(Canvas, {{{L + i, T + i}, {L + S - i, T + i}, {f.CX, T + S - i}}});
  } else {
    Poly<3>(Canvas, {{{L + i, T + i}, {L + i, T + S - i}, {L + S - i, f.CY}}});
  }
}

void TTreeRenderer::DrawSortArrow(TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                                  bool Descending) const {
  if (!Drawable(R)) return;
  GlyphFrame f(Canvas, R);
  // The arrow is proportioned to the whole rectangle, not the centred square. At 22 by 14, hw is
  // 10 and h is 4, so the apex lies 4 above the centre and the base 4 below; a negative h swaps
  // them.
  const float cx = float(R.Left) + float(R.Width()) * 0.5f;
  const float cy = float(R.Top) + float(R.Height()) * 0.5f;
  const float hw = float(R.Width()) / 2.2f;
  float h = float(R.Height()) / 3.5f;
  if (Descending) h = -h;
  f.Fill(Grey(Dark ? 180 : 128));
  Poly<3>(Canvas, {{{cx, cy - h}, {cx - hw, cy + h}, {cx + hw, cy + h}}});
}

void TTreeRenderer::DrawScrollButton(TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                                     bool PointingLeft) const {
  if (!Drawable(R)) return;
  GlyphFrame f(Canvas, R);
  const float S = f.S;
  f.FillStroke(Grey(Dark ? 45 : 240, 220), kAccent, S / 12);
  // The box is inset by the full outline width, so the outer half of the stroke stays inside the
  // clip.
  Canvas.RoundRect(f.L + S / 12, f.T + S / 12, S * 5 / 6, S * 5 / 6, S / 6);
  float d = S / 3.5f;
  // The sign of d mirrors the triangle. With S = 14 and PointingLeft, d is 4: the apex sits 2 left
  // of the centre and the base 2 right of it, 8 high.
  if (!PointingLeft) d = -d;
  f.Fill(kAccent);
  Poly<3>(Canvas, {{{f.CX - d / 2, f.CY}, {f.CX + d / 2, f.CY - d}, {f.CX + d / 2, f.CY + d}}});
}

void TTreeRenderer::DrawDropMark(TMarroDrawingCanvas& Canvas, const widgets::TRect& R, bool Above,
                                 const TMarroWebColor& Color) const {
  if (!Drawable(R)) return;
  GlyphFrame f(Canvas, R);
  const float L = float(R.Left);
  const float W = float(R.Width());
  const float H = float(R.Height());
  // For a row 100 wide and 20 high m is 6: a bar 2 thick whose ends widen to 6. Half the width is
  // the limit on narrow rows, where the two tapers then meet in the middle.
  const float m = std::min(std::min(H, W * 0.5f), 6.0f);
  const float y0 = Above ? float(R.Top) : float(R.Bottom);
  // The shape grows from the chosen edge into the rectangle, as the clip would cut anything drawn
  // outwards.
  const float dir = Above ? 1.0f : -1.0f;
  f.Fill(Color);
  Poly<6>(Canvas, {{{L, y0},
                    {L + W, y0},
                    {L + W, y0 + dir * m},
                    {L + W - m, y0 + dir * m / 3},
                    {L + m, y0 + dir * m / 3},
                    {L, y0 + dir * m}}});
}

void TTreeRenderer::DrawCheckGlyph(TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                                   int32_t Index) const {
  if (Index < 1 || Index > 24 || !Drawable(R)) return;
  GlyphFrame f(Canvas, R);
  const float S = f.S, L = f.L, T = f.T;
  // The four variants repeat through the index range: 15 gives (15 - 1) % 4 = 2, the pressed form
  // of the checked box.
  const int v = (Index - 1) % 4;
  const int look = Dark ? 1 : 0;
  const uint8_t alpha = v == 3 ? 128 : 255;
  const TMarroWebColor fill = Grey(kCheckFill[look][v], alpha);
  const TMarroWebColor border = Grey(kCheckBorder[look][v], alpha);
  const TMarroWebColor mark = Grey(kCheckMark[look][v], alpha);
  f.FillStroke(fill, border, S * 0.0625f);
  if (Index > 8) {
    Canvas.RoundRect(L + S * 0.125f, T + S * 0.125f, S * 0.75f, S * 0.75f, S / 5);
  } else {
    Canvas.Circle(f.CX, f.CY, S * 13 / 32);
  }
  // Indexes that match no branch here keep the bare frame drawn above.
  if (Index >= 5 && Index <= 8) {
    f.Fill(mark);
    Canvas.Circle(f.CX, f.CY, S * 0.25f);
  } else if (Index >= 13 && Index <= 16) {
    f.Stroke(mark, S / 9);
    const std::array<TMarroPointF, 3> check = {{{L + 0.3f * S, T + 0.49f * S},
                                                {L + 0.45f * S, T + 0.64f * S},
                                                {L + 0.69f * S, T + 0.37f * S}}};
    Canvas.Polyline(check);
  } else if (Index >= 17 && Index <= 20) {
    f.Stroke(mark, S / 10);
    Canvas.Line(L + 0.28f * S, T + 0.5f * S, L + 0.72f * S, T + 0.5f * S);
  }
}

bool TTreeRenderer::IsWindowDark() {
  const widgets::TColor c = widgets::ColorToRGB(widgets::clWindow);
  // The weights add up to 1 and are applied to the channel values as they are, without gamma
  // decoding. A grey of 127 gives 0.498 and counts as dark, 128 gives 0.502 and does not.
  const double lum =
      (0.2126 * widgets::Red(c) + 0.7152 * widgets::Green(c) + 0.0722 * widgets::Blue(c)) / 255;
  return lum < 0.5;
}

// Passing an empty function removes the provider, and ThemedCheckBoxSize answers 0 again.
void SetThemedCheckBoxSizeProvider(TThemedCheckBoxSizeProvider Provider) {
  CheckBoxSizeProvider() = std::move(Provider);
}

int32_t ThemedCheckBoxSize(int32_t PixelsPerInch) {
  const auto& provider = CheckBoxSizeProvider();
  if (!provider) return 0;
  // A negative answer is raised to 0, so callers see either a usable size or the value for no
  // provider.
  return std::max(provider(PixelsPerInch), 0);
}

}  // namespace vorel
