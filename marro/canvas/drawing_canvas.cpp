#include "marro/canvas/drawing_canvas.h"

#include <algorithm>
#include <cmath>

#include "marro/base/css_length.h"
#include "marro/base/font_description.h"
#include "marro/base/utf8.h"

namespace marro {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
// The distance from a corner to the control points of the cubic Bézier curve
// that rounds it, as a fraction of the radius (1 - 0.55228475).
constexpr float kCornerControl = 0.44771525f;
constexpr size_t kMaxLayoutLines = 10000;
constexpr size_t kMaxPrefixBoundaries = 4096;
constexpr int kMaxSegmentClusters = 4096;
// How far a width may exceed its limit and still fit.
constexpr float kWidthTolerance = 0.01f;

std::string_view TrimTrailingBelowSpace(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.back()) < 33) S.remove_suffix(1);
  return S;
}

std::string_view TrimTrailingBlanks(std::string_view S) {
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

bool IsBlank(uint32_t C) {
  return C == ' ' || C == '\t';
}

// The end of the segment that starts at Pos: the text up to the next place a
// line may break. A segment holds non-blank clusters followed by the blanks
// after them; it ends before a non-blank that follows blanks, and between two
// non-blanks when either breaks like an ideograph.
size_t NextSegmentEnd(std::string_view Text, size_t Pos) {
  size_t p = Pos;
  bool inBlanks = false;
  uint32_t previous = 0;
  for (int clusters = 0; p < Text.size() && clusters < kMaxSegmentClusters; ++clusters) {
    size_t after = p;
    const uint32_t c = DecodeUtf8Char(Text, after);
    const bool blank = IsBlank(c);
    if (p > Pos) {
      if (inBlanks && !blank) break;
      if (!inBlanks && !blank && (CharBreakClass(previous) == 1 || CharBreakClass(c) == 1)) break;
    }
    if (blank) inBlanks = true;
    previous = c;
    p = std::max(NextGraphemeBoundary(Text, p), after);
  }
  return p;
}

}  // namespace

// --- Life cycle and state --------------------------------------------------------

void TMarroDrawingCanvas::Attach(TMarroCanvas* ATarget, float AWidth, float AHeight, float AScale) {
  Target = ATarget;
  Width = AWidth;
  Height = AHeight;
  Scale = AScale;
  if (ATarget && ATarget->Serial != target_serial_) {
    font_handle_ = 0;
    font_metrics_ = TMarroFontMetrics();
    font_name_.clear();
    font_size_ = 0;
    font_style_ = 0;
    cache_count_ = 0;
    cache_next_ = 0;
    target_serial_ = ATarget->Serial;
  }
}

void TMarroDrawingCanvas::SetFillOnly(const TMarroWebColor& Color) {
  Brush.Color = Color;
  Brush.Clear = false;
  Pen.Style = mpsNone;
}

void TMarroDrawingCanvas::SetStrokeOnly(const TMarroWebColor& Color, float AWidth, uint8_t Style) {
  Brush.Clear = true;
  Pen.Color = Color;
  Pen.Width = AWidth;
  Pen.Style = Style;
}

TMarroDrawingFont& TMarroDrawingCanvas::SetFont(std::string_view Name, float Size,
                                                const TMarroWebColor& Color, bool Bold) {
  Font.Name = Name.empty() ? std::string("sans-serif") : std::string(Name);
  Font.Size = Size;
  Font.Color = Color;
  Font.Style = Bold ? mfsBold : 0;
  return Font;
}

uint8_t TMarroDrawingCanvas::PenDashKind() const {
  if (Pen.Style == mpsDashed) return kMarroDashDashed;
  if (Pen.Style == mpsDotted) return kMarroDashDotted;
  return kMarroDashSolid;
}

// --- Shapes ----------------------------------------------------------------------

void TMarroDrawingCanvas::FillRect(float X, float Y, float W, float H) {
  if (Target && BrushActive()) Target->FillRect(X, Y, W, H, Brush.Color);
}

void TMarroDrawingCanvas::Rectangle(float X, float Y, float W, float H) {
  FillRect(X, Y, W, H);
  StrokeRect(X, Y, W, H);
}

void TMarroDrawingCanvas::StrokeRect(float X, float Y, float W, float H) {
  if (!Target || !PenActive()) return;
  if (Pen.Style == mpsSolid) {
    Target->StrokeRect(X, Y, W, H, Pen.Color, Pen.Width);
    return;
  }
  Line(X, Y, X + W, Y);
  Line(X + W, Y, X + W, Y + H);
  Line(X + W, Y + H, X, Y + H);
  Line(X, Y + H, X, Y);
}

void TMarroDrawingCanvas::Line(float X1, float Y1, float X2, float Y2) {
  if (Target && PenActive()) Target->DrawLine(X1, Y1, X2, Y2, Pen.Color, Pen.Width, PenDashKind());
}

void TMarroDrawingCanvas::RoundRect(float X, float Y, float W, float H, float Radius) {
  RoundRectCorners(X, Y, W, H, Radius, 15);
}

void TMarroDrawingCanvas::RoundRectCorners(float X, float Y, float W, float H, float Radius,
                                           uint8_t Corners) {
  if (!Target) return;
  const float r = std::min(Radius, std::min(W, H) / 2);
  if (!(r > 0) || (Corners & 15) == 0) {
    Rectangle(X, Y, W, H);
    return;
  }
  TMarroBorderRadii radii;
  if (Corners & 1) radii.TopLeftX = radii.TopLeftY = r;
  if (Corners & 2) radii.TopRightX = radii.TopRightY = r;
  if (Corners & 4) radii.BottomRightX = radii.BottomRightY = r;
  if (Corners & 8) radii.BottomLeftX = radii.BottomLeftY = r;
  if (BrushActive()) Target->FillRoundRect(X, Y, W, H, radii, Brush.Color);
  if (!PenActive()) return;

  const float k = kCornerControl;
  const float tl = radii.TopLeftX, tr = radii.TopRightX;
  const float br = radii.BottomRightX, bl = radii.BottomLeftX;
  const float right = X + W, bottom = Y + H;
  Target->BeginPath();
  Target->MoveTo(X + tl, Y);
  Target->LineTo(right - tr, Y);
  if (tr != 0) Target->BezierTo(right - k * tr, Y, right, Y + k * tr, right, Y + tr);
  Target->LineTo(right, bottom - br);
  if (br != 0) Target->BezierTo(right, bottom - k * br, right - k * br, bottom, right - br, bottom);
  Target->LineTo(X + bl, bottom);
  if (bl != 0) Target->BezierTo(X + k * bl, bottom, X, bottom - k * bl, X, bottom - bl);
  Target->LineTo(X, Y + tl);
  if (tl != 0) Target->BezierTo(X, Y + k * tl, X + k * tl, Y, X + tl, Y);
  Target->ClosePath();
  Target->StrokePath(Pen.Color, Pen.Width);
}

void TMarroDrawingCanvas::Ellipse(float X, float Y, float W, float H) {
  if (!Target) return;
  if (BrushActive()) Target->FillEllipse(X, Y, W, H, Brush.Color);
  if (PenActive()) Target->StrokeEllipse(X, Y, W, H, Pen.Color, Pen.Width);
}

void TMarroDrawingCanvas::Circle(float CX, float CY, float R) {
  Ellipse(CX - R, CY - R, 2 * R, 2 * R);
}

void TMarroDrawingCanvas::Polygon(std::span<const TMarroPointF> Points) {
  if (!Target || Points.size() < 2) return;
  // A fresh path: a figure left open by someone else must not join this one.
  Target->BeginPath();
  Target->MoveTo(Points[0].X, Points[0].Y);
  for (size_t i = 1; i < Points.size(); ++i) Target->LineTo(Points[i].X, Points[i].Y);
  Target->ClosePath();
  FillStrokePath();
}

void TMarroDrawingCanvas::Polyline(std::span<const TMarroPointF> Points) {
  if (!Target || Points.size() < 2 || !PenActive()) return;
  if (Pen.Style == mpsSolid) {
    std::vector<float> coords;
    coords.reserve(2 * Points.size());
    for (const TMarroPointF& p : Points) {
      coords.push_back(p.X);
      coords.push_back(p.Y);
    }
    Target->DrawPolyline(coords, Pen.Color, Pen.Width);
    return;
  }
  for (size_t i = 1; i < Points.size(); ++i) {
    Line(Points[i - 1].X, Points[i - 1].Y, Points[i].X, Points[i].Y);
  }
}

void TMarroDrawingCanvas::FillStrokePath() {
  if (!Target) return;
  if (BrushActive() && PenActive()) {
    Target->FillStrokePath(Brush.Color, Pen.Color, Pen.Width, kMarroFillNonZero);
  } else if (BrushActive()) {
    Target->FillPath(Brush.Color, kMarroFillNonZero);
  } else if (PenActive()) {
    Target->StrokePath(Pen.Color, Pen.Width);
  } else {
    Target->EndPath();  // nothing to draw: do not leave the path to the next shape
  }
}

void TMarroDrawingCanvas::DrawImage(uint64_t Image, float X, float Y, float W, float H) {
  if (Target) Target->DrawImage(Image, X, Y, W, H);
}

void TMarroDrawingCanvas::SaveState() {
  if (Target) Target->SaveState();
}

void TMarroDrawingCanvas::RestoreState() {
  if (Target) Target->RestoreState();
}

void TMarroDrawingCanvas::ClipRect(float X, float Y, float W, float H) {
  if (!Target) return;
  TMarroPosition rect;
  rect.Init(X, Y, W, H);
  Target->PushClipRect(rect, TMarroBorderRadii());
}

// --- Fonts -----------------------------------------------------------------------

bool TMarroDrawingCanvas::UpdateFont() {
  if (!Target) return false;
  const uint8_t style = Font.Style & ~(mfsUnderline | mfsStrikeOut);
  if (font_handle_ != 0 && font_name_ == Font.Name && font_size_ == Font.Size &&
      font_style_ == style) {
    return true;
  }
  font_name_ = Font.Name;
  font_size_ = Font.Size;
  font_style_ = style;
  for (int32_t i = 0; i < cache_count_; ++i) {
    const TMarroUsedFont& used = cache_[i];
    if (used.Size == Font.Size && used.Style == style && used.Name == Font.Name) {
      font_handle_ = used.Handle;
      font_metrics_ = used.Metrics;
      return true;
    }
  }
  TMarroFontDescription description;
  InitFontDescription(description);
  description.Family = Font.Name;
  description.Size = Font.Size;
  description.Weight = (style & mfsBold) ? 700 : 400;
  if (style & mfsItalic) description.Style = 1;
  TMarroFontMetrics metrics;
  const uint64_t handle = Target->GetSharedFont(description, metrics);
  font_handle_ = handle;
  font_metrics_ = metrics;
  if (handle == 0) return false;
  cache_[cache_next_] = TMarroUsedFont{Font.Name, Font.Size, style, handle, metrics};
  cache_next_ = (cache_next_ + 1) % kFontCacheSize;
  cache_count_ = std::min(cache_count_ + 1, kFontCacheSize);
  return true;
}

void TMarroDrawingCanvas::DrawDecorations(float X, float Y, float TextWidth) {
  if (!(TextWidth > 0)) return;
  if (Font.Style & mfsUnderline) {
    const float y = Y + font_metrics_.Ascent + 2;
    Target->DrawLine(X, y, X + TextWidth, y, Font.Color, 1, kMarroDashSolid);
  }
  if (Font.Style & mfsStrikeOut) {
    const float y = Y + font_metrics_.Ascent - font_metrics_.XHeight / 2;
    Target->DrawLine(X, y, X + TextWidth, y, Font.Color, 1, kMarroDashSolid);
  }
}

// --- Text ------------------------------------------------------------------------

float TMarroDrawingCanvas::TextWidth(std::string_view Text) {
  if (!UpdateFont()) return 0;
  return Target->TextWidth(Text, font_handle_);
}

float TMarroDrawingCanvas::TextHeight() {
  if (!UpdateFont()) return 0;
  return font_metrics_.Height;
}

float TMarroDrawingCanvas::TrimmedWidth(std::string_view Text) {
  return Target->TextWidth(TrimTrailingBelowSpace(Text), font_handle_);
}

void TMarroDrawingCanvas::TextRect(float X, float Y, float W, float H, std::string_view Text,
                                   uint8_t HAlign, uint8_t VAlign) {
  if (!UpdateFont()) return;
  const float textWidth = Target->TextWidth(Text, font_handle_);
  const float lineHeight = font_metrics_.Height;
  float x = X;
  if (HAlign == mthRight) {
    x = X + W - textWidth;
  } else if (HAlign == mthCenter) {
    x = X + (W - textWidth) / 2;
  }
  float y = Y;
  if (VAlign == kMarroTextVAlignCenter) {
    y = Y + (H - lineHeight) / 2;
  } else if (VAlign == kMarroTextVAlignBottom) {
    y = Y + H - lineHeight;
  }
  Target->DrawText(Text, font_handle_, Font.Color, x, y, X + W - x, Y + H - y);
  DrawDecorations(x, y, textWidth);
}

size_t TMarroDrawingCanvas::FitPrefix(std::string_view Text, size_t From, size_t To, float MaxWidth,
                                      std::string_view Suffix) {
  std::vector<size_t> boundaries;
  for (size_t p = From; p < To && boundaries.size() < kMaxPrefixBoundaries;) {
    size_t next = NextGraphemeBoundary(Text, p);
    if (next <= p) break;
    next = std::min(next, To);
    boundaries.push_back(next);
    p = next;
  }
  // Widths grow with the prefix, so the longest fitting prefix is found by
  // bisection.
  size_t best = From;
  size_t lo = 0;
  size_t hi = boundaries.size();
  std::string candidate;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    candidate.assign(Text.substr(From, boundaries[mid] - From));
    candidate.append(Suffix);
    if (Target->TextWidth(candidate, font_handle_) <= MaxWidth) {
      best = boundaries[mid];
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return best;
}

std::string TMarroDrawingCanvas::FitText(std::string_view Text, float MaxWidth,
                                         bool ForceEllipsis) {
  if (!UpdateFont()) return std::string(Text);
  std::string candidate;
  if (ForceEllipsis) {
    candidate.assign(TrimTrailingBelowSpace(Text));
    candidate.append(kEllipsis);
  } else {
    candidate.assign(Text);
  }
  if (Target->TextWidth(candidate, font_handle_) <= MaxWidth) return candidate;
  const size_t end = FitPrefix(Text, 0, Text.size(), MaxWidth, kEllipsis);
  std::string result(TrimTrailingBelowSpace(Text.substr(0, end)));
  result.append(kEllipsis);
  return result;
}

void TMarroDrawingCanvas::AddLine(TMarroTextLayoutLines& Lines, std::string_view Text) {
  TMarroTextLayoutLine line;
  line.Text.assign(TrimTrailingBlanks(Text));
  line.Width = Target->TextWidth(line.Text, font_handle_);
  Lines.push_back(std::move(line));
}

void TMarroDrawingCanvas::BreakWords(TMarroTextLayoutLines& Lines, std::string_view Paragraph,
                                     float MaxWidth, size_t MaxLines) {
  size_t pos = 0;
  while (pos < Paragraph.size() && Lines.size() <= MaxLines) {
    size_t end = NextSegmentEnd(Paragraph, pos);
    if (TrimmedWidth(Paragraph.substr(pos, end - pos)) > MaxWidth) {
      // Not even the first segment fits: break it between grapheme clusters,
      // keeping at least one cluster so that the text always moves on.
      const size_t fitted = FitPrefix(Paragraph, pos, end, MaxWidth, {});
      end = fitted > pos ? fitted : std::max(NextGraphemeBoundary(Paragraph, pos), pos + 1);
    } else {
      while (end < Paragraph.size()) {
        const size_t next = NextSegmentEnd(Paragraph, end);
        if (TrimmedWidth(Paragraph.substr(pos, next - pos)) > MaxWidth) break;
        end = next;
      }
    }
    end = std::min(end, Paragraph.size());
    AddLine(Lines, Paragraph.substr(pos, end - pos));
    pos = end;
    while (pos < Paragraph.size() && IsBlank(static_cast<unsigned char>(Paragraph[pos]))) ++pos;
  }
}

void TMarroDrawingCanvas::WrapParagraph(TMarroTextLayoutLines& Lines, std::string_view Paragraph,
                                        float MaxWidth, bool RightToLeft, size_t MaxLines) {
  if (TrimmedWidth(Paragraph) <= MaxWidth) {
    AddLine(Lines, Paragraph);
    return;
  }
  TMarroTextEnds ends;
  if (!Target->WrapTextLines(Paragraph, font_handle_, MaxWidth, RightToLeft, ends) ||
      ends.empty() || ends.back() < 0 || size_t(ends.back()) < Paragraph.size()) {
    BreakWords(Lines, Paragraph, MaxWidth, MaxLines);
    return;
  }
  size_t start = 0;
  for (const int32_t lineEnd : ends) {
    if (Lines.size() > MaxLines) return;
    const size_t endByte = std::min<size_t>(std::max<int32_t>(lineEnd, 0), Paragraph.size());
    if (endByte <= start) continue;
    // The line ends at the grapheme boundary after its last byte, so marks a
    // wrapper left at the start of the next line stay with their base.
    size_t last = endByte - 1;
    while (last > start && (static_cast<unsigned char>(Paragraph[last]) & 0xC0) == 0x80) --last;
    const size_t end = std::min(NextGraphemeBoundary(Paragraph, last), Paragraph.size());
    if (end <= start) continue;
    const std::string_view line = Paragraph.substr(start, end - start);
    if (TrimmedWidth(line) > MaxWidth + kWidthTolerance) {
      BreakWords(Lines, Paragraph.substr(start), MaxWidth, MaxLines);
      return;
    }
    AddLine(Lines, line);
    start = end;
  }
  if (start < Paragraph.size() && Lines.size() <= MaxLines) {
    BreakWords(Lines, Paragraph.substr(start), MaxWidth, MaxLines);
  }
}

void TMarroDrawingCanvas::LayoutText(TMarroTextLayout& Layout, std::string_view Text,
                                     float MaxWidth, float MaxHeight,
                                     const TMarroTextFormat& Format, TMarroTextLayoutLines& Lines) {
  Lines.clear();
  Layout.Clear();
  if (!UpdateFont()) return;
  Layout.LineHeight = font_metrics_.Height;
  Layout.Ascent = font_metrics_.Ascent;
  if (Text.empty()) return;

  const float w = ClampCssValue(MaxWidth);
  const float h = ClampCssValue(MaxHeight);
  const bool hasW = w > 0;
  const bool hasH = h > 0;
  size_t maxLines = kMaxLayoutLines;
  if (hasH && Layout.LineHeight > 0) {
    const double fit = std::trunc((double(h) + 0.01) / Layout.LineHeight);
    maxLines = size_t(std::clamp(fit, 1.0, double(kMaxLayoutLines)));
  }

  // Paragraphs end at LF, CR and CR LF; a break that ends the text starts no
  // further paragraph.
  size_t pos = 0;
  while (pos < Text.size() && Lines.size() <= maxLines) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = Text.size();
    const std::string_view paragraph = Text.substr(pos, end - pos);
    if (Format.WordWrap && hasW && !paragraph.empty()) {
      WrapParagraph(Lines, paragraph, w, Format.RightToLeft == 1, maxLines);
    } else {
      AddLine(Lines, paragraph);
    }
    if (end == Text.size()) break;
    pos = end + 1;
    if (Text[end] == '\r' && pos < Text.size() && Text[pos] == '\n') ++pos;
  }

  if (Lines.size() > maxLines) {
    Lines.resize(maxLines);
    Layout.Truncated = true;
  }
  if (Format.Ellipsis) {
    const bool droppedLines = Layout.Truncated;
    for (size_t i = 0; i < Lines.size(); ++i) {
      TMarroTextLayoutLine& line = Lines[i];
      const bool lastOfTruncated = droppedLines && i + 1 == Lines.size();
      const bool tooWide = hasW && !Format.WordWrap && line.Width > w + kWidthTolerance;
      if (!lastOfTruncated && !tooWide) continue;
      if (hasW) {
        line.Text = FitText(line.Text, w, lastOfTruncated);
      } else {
        line.Text.append(kEllipsis);
      }
      line.Width = Target->TextWidth(line.Text, font_handle_);
      Layout.Truncated = true;
    }
  }

  for (const TMarroTextLayoutLine& line : Lines) Layout.Width = std::max(Layout.Width, line.Width);
  Layout.LineCount = static_cast<int32_t>(Lines.size());
  Layout.Height = Layout.LineCount * Layout.LineHeight;
  Layout.Overflows =
      !hasW || !hasH || Layout.Width > w + kWidthTolerance || Layout.Height > h + kWidthTolerance;
}

void TMarroDrawingCanvas::MeasureText(TMarroTextLayout& Layout, std::string_view Text,
                                      float MaxWidth, float MaxHeight,
                                      const TMarroTextFormat& Format) {
  TMarroTextLayoutLines lines;
  LayoutText(Layout, Text, MaxWidth, MaxHeight, Format, lines);
}

void TMarroDrawingCanvas::DrawText(TMarroTextLayout& Layout, float X, float Y, float W, float H,
                                   std::string_view Text, const TMarroTextFormat& Format) {
  TMarroTextLayoutLines lines;
  LayoutText(Layout, Text, W, H, Format, lines);
  if (lines.empty()) return;
  const float boxW = std::max(ClampCssValue(W), 0.0f);
  const float boxH = std::max(ClampCssValue(H), 0.0f);
  if (Format.Clip && (boxW == 0 || boxH == 0)) return;

  // Restores the state saved for the clip, however drawing ends.
  struct ClipScope {
    TMarroCanvas* target = nullptr;
    ~ClipScope() {
      if (target) target->RestoreState();
    }
  } clip;
  if (Format.Clip) {
    Target->SaveState();
    clip.target = Target;
    ClipRect(X, Y, boxW, boxH);
  }

  float top = Y;
  if (boxH > 0) {
    if (Format.VAlign == kMarroTextVAlignCenter) {
      top = Y + (boxH - Layout.Height) / 2;
    } else if (Format.VAlign == kMarroTextVAlignBottom) {
      top = Y + boxH - Layout.Height;
    }
  }
  const bool rightToLeft = Format.RightToLeft == 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TMarroTextLayoutLine& line = lines[i];
    const float y = top + float(i) * Layout.LineHeight;
    float x = X;
    if (line.Width <= boxW) {
      if (Format.HAlign == mthRight) {
        x = X + boxW - line.Width;
      } else if (Format.HAlign == mthCenter) {
        x = X + (boxW - line.Width) / 2;
      }
    } else if (rightToLeft && boxW > 0) {
      x = X + boxW - line.Width;  // an over-wide right-to-left line keeps its end in the box
    }
    Target->DrawTextAt(line.Text, font_handle_, Font.Color, x, y, rightToLeft);
    DrawDecorations(x, y, line.Width);
  }
}

}  // namespace marro
