// An immediate-mode drawing interface in the manner of a pen-brush-font
// canvas, over an attached TMarroCanvas: shapes with the current pen and
// brush, dashed outlines made of lines, rounded-rectangle outlines of Bézier
// curves, a small font cache, and text laid out in a box with wrapping,
// alignment, ellipsis and clipping. It draws nothing itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/canvas/canvas.h"

namespace marro {

enum TMarroPenStyle : uint8_t { mpsSolid, mpsDashed, mpsDotted, mpsNone };

struct TMarroPen {
  TMarroWebColor Color = TMarroWebColor::Black();
  float Width = 1;
  uint8_t Style = mpsSolid;
};

struct TMarroBrush {
  TMarroWebColor Color = TMarroWebColor::White();
  bool Clear = false;  // nothing is filled
};

// Flags of TMarroDrawingFont::Style. Bold and italic choose the font;
// underline and strike-out are drawn as lines.
enum TMarroFontStyleFlag : uint8_t {
  mfsBold = 1,
  mfsItalic = 2,
  mfsUnderline = 4,
  mfsStrikeOut = 8,
};

struct TMarroDrawingFont {
  std::string Name = "sans-serif";
  float Size = 13;
  uint8_t Style = 0;
  TMarroWebColor Color = TMarroWebColor::Black();
};

struct TMarroUsedFont {
  std::string Name;
  float Size = 0;
  uint8_t Style = 0;  // without the underline and strike-out flags
  uint64_t Handle = 0;
  TMarroFontMetrics Metrics;
};

// Values of TMarroTextFormat's alignment fields.
enum TMarroTextHAlign : uint8_t { mthLeft = 0, mthRight = 1, mthCenter = 2 };
inline constexpr uint8_t kMarroTextVAlignCenter = 5;
inline constexpr uint8_t kMarroTextVAlignBottom = 6;  // any other value is top

struct TMarroTextFormat {
  bool WordWrap = true;
  uint8_t RightToLeft = 0;  // 1: right to left
  uint8_t HAlign = mthLeft;
  uint8_t VAlign = 3;     // top
  bool Ellipsis = false;  // shortened lines end in "…"
  bool Clip = true;

  void Init() { *this = TMarroTextFormat(); }
};

struct TMarroTextLayout {
  float Width = 0;       // the widest line
  float Height = 0;      // LineCount x LineHeight
  float LineHeight = 0;  // the font's Height metric
  float Ascent = 0;
  int32_t LineCount = 0;
  bool Truncated = false;  // lines were dropped or shortened
  bool Overflows = false;  // the text exceeds the box, or the box has no area

  void Clear() { *this = TMarroTextLayout(); }
};

struct TMarroTextLayoutLine {
  std::string Text;
  float Width = 0;
};

using TMarroTextLayoutLines = std::vector<TMarroTextLayoutLine>;

class TMarroDrawingCanvas {
 public:
  TMarroDrawingCanvas() = default;
  TMarroDrawingCanvas(const TMarroDrawingCanvas&) = delete;
  TMarroDrawingCanvas& operator=(const TMarroDrawingCanvas&) = delete;

  // A target with another serial than the last one empties the font cache
  // (its fonts belong to that target, which releases them).
  void Attach(TMarroCanvas* ATarget, float AWidth, float AHeight, float AScale);
  void AttachTarget(TMarroCanvas* ATarget) { Attach(ATarget, 0, 0, 1); }
  void Detach() { Target = nullptr; }

  void SetFillOnly(const TMarroWebColor& Color);
  void SetStrokeOnly(const TMarroWebColor& Color, float AWidth, uint8_t Style);
  // An empty name means "sans-serif".
  TMarroDrawingFont& SetFont(std::string_view Name, float Size, const TMarroWebColor& Color,
                             bool Bold);

  // Shapes: filled by the brush unless it is clear, outlined by the pen unless
  // its style is none.
  void FillRect(float X, float Y, float W, float H);
  void Rectangle(float X, float Y, float W, float H);
  void StrokeRect(float X, float Y, float W, float H);
  void Line(float X1, float Y1, float X2, float Y2);
  void RoundRect(float X, float Y, float W, float H, float Radius);
  // Corners: 1 top-left, 2 top-right, 4 bottom-right, 8 bottom-left.
  void RoundRectCorners(float X, float Y, float W, float H, float Radius, uint8_t Corners);
  void Ellipse(float X, float Y, float W, float H);
  void Circle(float CX, float CY, float R);
  void Polygon(std::span<const TMarroPointF> Points);
  void Polyline(std::span<const TMarroPointF> Points);
  // Fills and strokes the target's current path.
  void FillStrokePath();
  void DrawImage(uint64_t Image, float X, float Y, float W, float H);
  void SaveState();
  void RestoreState();
  void ClipRect(float X, float Y, float W, float H);

  // Text, in the current font.
  float TextWidth(std::string_view Text);
  float TextHeight();
  // One line in the box, aligned by HAlign (TMarroTextHAlign) and VAlign.
  void TextRect(float X, float Y, float W, float H, std::string_view Text, uint8_t HAlign,
                uint8_t VAlign);
  // Text shortened with "…" to MaxWidth; with ForceEllipsis it always ends in
  // one.
  std::string FitText(std::string_view Text, float MaxWidth, bool ForceEllipsis);
  std::string EllipsizeText(std::string_view Text, float MaxWidth) {
    return FitText(Text, MaxWidth, false);
  }
  void LayoutText(TMarroTextLayout& Layout, std::string_view Text, float MaxWidth, float MaxHeight,
                  const TMarroTextFormat& Format, TMarroTextLayoutLines& Lines);
  void MeasureText(TMarroTextLayout& Layout, std::string_view Text, float MaxWidth, float MaxHeight,
                   const TMarroTextFormat& Format);
  void DrawText(TMarroTextLayout& Layout, float X, float Y, float W, float H, std::string_view Text,
                const TMarroTextFormat& Format);

  TMarroCanvas* Target = nullptr;  // not owned
  float Width = 0;
  float Height = 0;
  float Scale = 1;
  TMarroPen Pen;
  TMarroBrush Brush;
  TMarroDrawingFont Font;

  // The font text operations use; 0 when none.
  uint64_t CurrentFont() const { return font_handle_; }
  const TMarroFontMetrics& CurrentMetrics() const { return font_metrics_; }
  int32_t CachedFontCount() const { return cache_count_; }
  // Index 0 .. CachedFontCount() - 1.
  const TMarroUsedFont& CachedFont(int32_t Index) const { return cache_[Index]; }

 private:
  static constexpr int32_t kFontCacheSize = 4;

  bool BrushActive() const { return !Brush.Clear; }
  bool PenActive() const { return Pen.Style != mpsNone; }
  uint8_t PenDashKind() const;
  // Chooses the font for the font object; false when there is none.
  bool UpdateFont();
  void DrawDecorations(float X, float Y, float TextWidth);
  // TextWidth of Text without its trailing bytes below 33.
  float TrimmedWidth(std::string_view Text);
  // The end of the longest prefix of Text[From, To) at a grapheme boundary
  // whose text followed by Suffix fits MaxWidth; From when none fits.
  size_t FitPrefix(std::string_view Text, size_t From, size_t To, float MaxWidth,
                   std::string_view Suffix);
  // Appends the line without its trailing spaces and tabs, with its width.
  void AddLine(TMarroTextLayoutLines& Lines, std::string_view Text);
  void WrapParagraph(TMarroTextLayoutLines& Lines, std::string_view Paragraph, float MaxWidth,
                     bool RightToLeft, size_t MaxLines);
  void BreakWords(TMarroTextLayoutLines& Lines, std::string_view Paragraph, float MaxWidth,
                  size_t MaxLines);

  uint64_t font_handle_ = 0;
  TMarroFontMetrics font_metrics_;
  std::string font_name_;
  float font_size_ = 0;
  uint8_t font_style_ = 0;

  TMarroUsedFont cache_[kFontCacheSize];
  int32_t cache_count_ = 0;
  int32_t cache_next_ = 0;
  int32_t target_serial_ = 0;
};

}  // namespace marro
