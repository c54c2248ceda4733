// Geometry and drawing of the text fields: a text area's lines, hit tests,
// the scroll that keeps the caret in view, the text area's thumb, and the
// frame, text, selection, placeholder and caret.
#include <algorithm>
#include <cmath>

#include "marro/base/string_id.h"
#include "marro/canvas/canvas.h"
#include "marro/css/background.h"
#include "marro/dom/document.h"
#include "marro/dom/el_input.h"
#include "marro/dom/el_text_input.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_input.h"
#include "marro/layout/render_table.h"

namespace marro {

namespace {

// Pixels EnsureCaretVisible keeps between the caret and the left and right edges of the content
// box.
constexpr float kCaretMargin = 4;
constexpr float kStripWidth = 10;
// Lower limit for the thumb in long texts; ScrollbarGeometry still caps the thumb at the box
// height.
constexpr float kThumbMinHeight = 24;
constexpr float kFrameRadius = 3;
constexpr TMarroWebColor kThumbColor{160, 160, 160, 255};
constexpr TMarroWebColor kFocusColor{0, 112, 201, 255};
constexpr TMarroWebColor kFrameColor{153, 153, 153, 255};
constexpr TMarroWebColor kFrameDisabled{204, 204, 204, 255};
constexpr TMarroWebColor kBackground{255, 255, 255, 255};
constexpr TMarroWebColor kBackgroundDisabled{245, 245, 245, 255};
constexpr TMarroWebColor kTextDisabled{153, 153, 153, 255};
constexpr TMarroWebColor kPlaceholderColor{153, 153, 153, 255};
constexpr TMarroWebColor kSelectionBack{51, 102, 204, 255};
constexpr TMarroWebColor kSelectionText{255, 255, 255, 255};

// text-align keywords in the order the property lists them.
constexpr uint8_t kAlignRight = 1;
constexpr uint8_t kAlignCenter = 2;
constexpr uint8_t kAlignWebkitCenter = 4;
constexpr uint8_t kAlignWebkitRight = 6;

int32_t Len(std::string_view S) {
  return static_cast<int32_t>(S.size());
}

TMarroBorderRadii Uniform(float R) {
  return {R, R, R, R, R, R, R, R};
}

}  // namespace

// Binary search for the byte offset of the character edge nearest to X, which counts from the
// start of Text. Lo is an edge at or left of X, Hi is either the end of Text or an edge right of
// X, and both stay on character boundaries. It relies on prefixes growing wider as they get
// longer. An X past the end gives the length of Text.
int32_t CharIndexAtX(TMarroCanvas& Canvas, uint64_t Font, std::string_view Text, float X) {
  if (Text.empty() || X <= 0) return 0;
  int32_t Lo = 0, Hi = Len(Text);
  float LoW = 0, HiW = Canvas.TextWidth(Text, Font);
  for (;;) {
    // The middle byte may fall inside a multi-byte character, so the probe is moved to a boundary.
    // If that brings it back to Lo, the next boundary is tried, and reaching Hi means no edge is
    // left between the two.
    int32_t M = PrevCharPos(Text, (Lo + Hi) / 2 + 1);
    if (M <= Lo) M = NextCharPos(Text, Lo);
    if (M >= Hi) break;
    const float W = Canvas.TextWidth(Text.substr(0, static_cast<size_t>(M)), Font);
    if (X >= W) {
      Lo = M;
      LoW = W;
    } else {
      Hi = M;
      HiW = W;
    }
  }
  // The nearer edge wins and a tie goes left: with edges at 10 and 18, an X of 14 gives Lo and 15
  // gives Hi.
  return std::fabs(X - LoW) <= std::fabs(X - HiW) ? Lo : Hi;
}

// An empty value has one line, and a trailing line feed opens another, so "a\n" has two.
int32_t TMarroElTextBase::LineCount() const {
  return 1 + static_cast<int32_t>(std::count(Value.begin(), Value.end(), '\n'));
}

void TMarroElTextBase::LineBounds(int32_t Line, int32_t& Start, int32_t& End) const {
  Start = 0;
  for (int32_t N = 0; N < Line; ++N) {
    const size_t Lf = Value.find('\n', static_cast<size_t>(Start));
    if (Lf == std::string::npos) break;
    Start = static_cast<int32_t>(Lf) + 1;
  }
  const size_t Lf = Value.find('\n', static_cast<size_t>(Start));
  End = Lf == std::string::npos ? Len(Value) : static_cast<int32_t>(Lf);
}

int32_t TMarroElTextBase::LineOfPos(int32_t Pos) const {
  const auto Stop = Value.begin() + std::clamp(Pos, 0, Len(Value));
  return static_cast<int32_t>(std::count(Value.begin(), Stop, '\n'));
}

float TMarroElTextBase::TextLineHeight() const {
  return Css->LineHeightPx() > 0 ? Css->LineHeightPx() : Css->FontMetrics().Height;
}

// Returns how far text-align shifts Text to the right within the content box. Centred text 50 wide
// in a box of 200 moves by 75. Text that fills or overflows the box gets 0, so that ScrollX alone
// places it.
float TMarroElTextBase::AlignOffset(std::string_view Text) {
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  TMarroRenderItem* Item = GetRenderItem();
  if (!Canvas || !Item) return 0;
  const float A = Item->Pos.Width;
  const float TW = Canvas->TextWidth(Text, Css->Font);
  if (!(A > TW)) return 0;
  switch (Css->TextAlign) {
    case kAlignRight:
    case kAlignWebkitRight:
      return A - TW;
    case kAlignCenter:
    case kAlignWebkitCenter:
      return (A - TW) / 2;
    default:
      return 0;
  }
}

// Turns a point into content box coordinates by subtracting the position of this item and its
// ancestors. Returns false and leaves the point alone when there is no render item.
bool TMarroElTextBase::ToLocal(float& X, float& Y) const {
  const TMarroRenderItem* Item = GetRenderItem();
  if (!Item) return false;
  for (; Item; Item = Item->Parent) {
    // Table parts and rows are left out of the sum, so positions inside them have to count from an
    // item further up.
    if (dynamic_cast<const TMarroRenderTablePart*>(Item) ||
        dynamic_cast<const TMarroRenderTableRow*>(Item))
      continue;
    X -= Item->Pos.X;
    Y -= Item->Pos.Y;
  }
  return true;
}

bool TMarroElTextBase::ContentSize(float& W, float& H) const {
  const TMarroRenderItem* Item = GetRenderItem();
  if (!Item) return false;
  W = Item->Pos.Width;
  H = Item->Pos.Height;
  return true;
}

// Maps a point in content box coordinates to a byte offset in Value, not in the displayed text.
int32_t TMarroElTextBase::CharIndexAtPoint(float X, float Y) {
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  if (!Canvas) return 0;
  std::string Text;
  int32_t Base = 0;
  if (MultiLine) {
    const float LH = TextLineHeight();
    int32_t Line = LH > 0 ? static_cast<int32_t>(std::trunc((ScrollY + Y) / LH)) : 0;
    Line = std::clamp(Line, 0, LineCount() - 1);
    int32_t End = 0;
    LineBounds(Line, Base, End);
    Text = Value.substr(static_cast<size_t>(Base), static_cast<size_t>(End - Base));
  } else {
    Text = DisplayText();
  }
  // Adding the scroll and taking off the alignment shift turns the box coordinate into a distance
  // from the start of the text.
  const int32_t I = CharIndexAtX(*Canvas, Css->Font, Text, ScrollX + X - AlignOffset(Text));
  if (!MultiLine && IsPassword) {
    // Each mask character has three bytes.
    int32_t Pos = 0;
    for (int32_t N = 0; N < I / 3; ++N) Pos = NextCharPos(Value, Pos);
    return Pos;
  }
  return Base + I;
}

// Gives the top left of the caret's line box in content box coordinates, with the scroll already
// taken off. The alignment shift is not included; Draw adds it.
bool TMarroElTextBase::CaretXY(float& X, float& Y) {
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  if (!Canvas) return false;
  if (MultiLine) {
    int32_t Start = 0, End = 0;
    const int32_t Line = LineOfPos(Caret);
    LineBounds(Line, Start, End);
    X = Canvas->TextWidth(
            std::string_view(Value).substr(static_cast<size_t>(Start),
                                           static_cast<size_t>(std::max(0, Caret - Start))),
            Css->Font) -
        ScrollX;
    Y = static_cast<float>(Line) * TextLineHeight() - ScrollY;
  } else {
    const std::string_view Before =
        std::string_view(Value).substr(0, static_cast<size_t>(std::clamp(Caret, 0, Len(Value))));
    float W = 0;
    if (IsPassword) {
      std::string Mask;
      // Measures as many bullets as there are characters before the caret, because the real text
      // would have other widths than the mask on screen.
      for (int32_t N = CharCount(Before); N > 0; --N) Mask += "\xE2\x80\xA2";
      W = Canvas->TextWidth(Mask, Css->Font);
    } else {
      W = Canvas->TextWidth(Before, Css->Font);
    }
    X = W - ScrollX;
    Y = 0;
  }
  return true;
}

bool TMarroElTextBase::GetCaretRect(float& X, float& Y, float& Height) {
  X = Y = Height = 0;
  if (!GetNativeCanvas(*this) || !GetRenderItem()) return false;
  float CX = 0, CY = 0;
  if (!CaretXY(CX, CY)) return false;
  // The reverse of ToLocal.
  float OX = 0, OY = 0;
  // Sending the origin through ToLocal yields the negated position of the content box. For a box
  // at 100, OX is -100, and a caret at 12 comes out at 112.
  ToLocal(OX, OY);
  X = CX - OX;
  Y = CY - OY;
  Height = Css->FontMetrics().Height;
  return true;
}

// Scrolls by the least amount that brings the caret into a content box of W by H. CaretXY already
// reflects the current scroll, so the corrections are added to it.
void TMarroElTextBase::EnsureCaretVisible(float W, float H) {
  float CX = 0, CY = 0;
  if (!CaretXY(CX, CY)) return;
  // With W 200 and the caret at 210 this adds 14, which puts the caret at 196.
  if (CX > W - kCaretMargin) ScrollX += CX - W + kCaretMargin;
  if (CX < kCaretMargin) ScrollX += CX - kCaretMargin;
  ScrollX = std::max(0.0f, ScrollX);
  if (!MultiLine) return;
  const float LH = TextLineHeight();
  if (CY < 0) ScrollY += CY;
  if (CY + LH > H) ScrollY += CY + LH - H;
  // The first limit keeps blank space from showing below the last line. It is negative when the
  // text is shorter than the box, so the clamp to zero has to come second.
  ScrollY = std::min(ScrollY, static_cast<float>(LineCount()) * LH - H);
  ScrollY = std::max(0.0f, ScrollY);
}

// Computes the thumb in content box coordinates, or returns false when the text fits or the field
// has a single line; the outputs are then not all set. For H 100 and text 400 high, the thumb is
// 25 high and MaxScroll is 300, so a ScrollY of 150 puts its top at 37.5.
bool TMarroElTextBase::ScrollbarGeometry(float W, float H, float& Left, float& Width,
                                         float& ThumbTop, float& ThumbHeight,
                                         float& MaxScroll) const {
  if (!MultiLine) return false;
  const float CH = static_cast<float>(LineCount()) * TextLineHeight();
  MaxScroll = CH - H;
  if (!(MaxScroll > 0)) return false;
  Left = W - kStripWidth;
  Width = kStripWidth;
  // The outer limit comes last so that a box lower than the minimum thumb does not get a thumb
  // taller than itself.
  ThumbHeight = std::min(std::max(H * H / CH, kThumbMinHeight), H);
  ThumbTop = H - ThumbHeight > 0 ? (H - ThumbHeight) * ScrollY / MaxScroll : 0;
  return true;
}

void TMarroElTextBase::ScrollFromThumb(float Top, float W, float H) {
  float Left = 0, Width = 0, ThumbTop = 0, ThumbHeight = 0, MaxScroll = 0;
  if (!ScrollbarGeometry(W, H, Left, Width, ThumbTop, ThumbHeight, MaxScroll)) return;
  ScrollY = H - ThumbHeight > 0 ? MaxScroll * Top / (H - ThumbHeight) : 0;
  ScrollY = std::clamp(ScrollY, 0.0f, MaxScroll);
}

// Moves three lines per call, up for a positive Delta, whatever its size. Returns false when there
// is nothing to scroll, but true when the text already stands at its limit.
bool TMarroElTextArea::OnMouseWheel(int32_t Delta) {
  float W = 0, H = 0;
  float Left = 0, Width = 0, ThumbTop = 0, ThumbHeight = 0, MaxScroll = 0;
  if (!ContentSize(W, H) || !ScrollbarGeometry(W, H, Left, Width, ThumbTop, ThumbHeight, MaxScroll))
    return false;
  const float Step = 3 * TextLineHeight();
  ScrollY += Delta > 0 ? -Step : Step;
  ScrollY = std::clamp(ScrollY, 0.0f, MaxScroll);
  return true;
}

// Keeps the caret's horizontal distance in pixels, not its character index, so it lands under the
// same spot in proportional fonts. A shorter target line puts it at that line's end. Going past
// the first or last line does nothing.
void TMarroElTextArea::MoveLine(int32_t Direction, bool Extend) {
  const int32_t Line = LineOfPos(Caret);
  const int32_t Target = Line + Direction;
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  if (Target < 0 || Target >= LineCount() || !Canvas) return;
  int32_t Start = 0, End = 0;
  LineBounds(Line, Start, End);
  const float X =
      Canvas->TextWidth(std::string_view(Value).substr(static_cast<size_t>(Start),
                                                       static_cast<size_t>(Caret - Start)),
                        Css->Font);
  LineBounds(Target, Start, End);
  const std::string_view TargetLine =
      std::string_view(Value).substr(static_cast<size_t>(Start), static_cast<size_t>(End - Start));
  MoveCaretTo(Start + CharIndexAtX(*Canvas, Css->Font, TargetLine, X), Extend);
}

// Shows the default cursor over the scrollbar strip of an overflowing text area and leaves the
// rest to the base class. ToLocal changes its arguments, so it works on copies and the base still
// gets the original point.
void TMarroElTextBase::GetCursor(std::string& Cursor, float X, float Y) {
  float W = 0, H = 0;
  float Left = 0, Width = 0, ThumbTop = 0, ThumbHeight = 0, MaxScroll = 0;
  float LX = X, LY = Y;
  if (ContentSize(W, H) && ScrollbarGeometry(W, H, Left, Width, ThumbTop, ThumbHeight, MaxScroll) &&
      ToLocal(LX, LY) && LX >= Left) {
    Cursor = "default";
    return;
  }
  TMarroHtmlTag::GetCursor(Cursor, X, Y);
}

// Paints from back to front: frame, text with its selection or the placeholder, caret, thumb. A
// scroll still pending is settled before any text is placed. C is the content box and B the
// padding box around it.
void TMarroElTextBase::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                            TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition C;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, C)) return;
  const TMarroMargins& Pad = Item->Padding;
  const bool Focused = HasPseudoClass(msid_focus);
  const bool Disabled = IsDisabled();
  const uint64_t Font = Css->Font;
  const TMarroFontMetrics& Metrics = Css->FontMetrics();

  // Frame and background on the padding box.
  const TMarroPosition B{C.X - Pad.Left, C.Y - Pad.Top, C.Width + Pad.Left + Pad.Right,
                         C.Height + Pad.Top + Pad.Bottom};
  // A declared style counts even when its value is none, so a page that removes the border does
  // not get the default frame back. The background test below works the same way for a transparent
  // colour.
  const bool AuthorBorder =
      (Css->Borders().Left.Style != mbsNone && Css->Borders().Left.Style != mbsHidden) ||
      DeclaredStyle.GetProperty(msid_border_left_style).Kind != pvkNone;
  const TMarroWebColor BackColor = Css->Background ? Css->Background->Color : TMarroWebColor{};
  const bool AuthorBackground =
      BackColor.Alpha > 0 || DeclaredStyle.GetProperty(msid_background_color).Kind != pvkNone;
  const TMarroWebColor FrameColor = AuthorBorder ? Css->Borders().Left.Color
                                    : Disabled   ? kFrameDisabled
                                                 : kFrameColor;
  const TMarroWebColor Background = AuthorBackground ? BackColor
                                    : Disabled       ? kBackgroundDisabled
                                                     : kBackground;
  const TMarroWebColor TextColor = Disabled ? kTextDisabled : Css->Color;
  TMarroBorderRadii Radii = Uniform(kFrameRadius);
  if (!Css->Borders().Radii.TopLeftX.IsPredefined())
    Css->Borders().Radii.Resolve(B.Width, B.Height, Radii);
  const float F = AuthorBorder ? std::max(1.0f, Item->Borders.Left) : 1.0f;
  // An enabled field with an author border or background is not framed here. A disabled one is,
  // using the author's colours where they exist.
  if (Disabled || (!AuthorBorder && !AuthorBackground)) {
    const bool Ring = Focused && !Disabled;
    const float Inset = Ring ? 2 : F;
    // The frame is made of two fills: the whole box in the frame colour, then the inside in the
    // background colour. The strip left between them is the frame, 2 pixels wide for the focus
    // ring.
    Canvas->FillRoundRect(B.X, B.Y, B.Width, B.Height, Radii, Ring ? kFocusColor : FrameColor);
    Canvas->FillRoundRect(B.X + Inset, B.Y + Inset, B.Width - 2 * Inset, B.Height - 2 * Inset,
                          Radii, Background);
  }

  // The scroll waits until painting because it needs the content box size. Clearing the flag lets
  // later wheel or thumb scrolling stand until the caret asks for another adjustment.
  if (ScrollPending) {
    EnsureCaretVisible(C.Width, C.Height);
    ScrollPending = false;
  }

  Canvas->SaveState();
  // Scrolled text reaches beyond the content box, and the clip keeps it off the frame and padding.
  // RestoreState at the end undoes it.
  Canvas->PushClipRect(C, TMarroBorderRadii{});
  const float LH = TextLineHeight();
  const float TY = (LH - Metrics.Height) / 2;
  const bool ShowSelection = Focused && HasSelection();
  const int32_t Lo = ShowSelection ? std::min(SelAnchor, SelEnd) : 0;
  const int32_t Hi = ShowSelection ? std::min(std::max(SelAnchor, SelEnd), Len(Value)) : 0;
  const auto DrawPlaceholder = [&] {
    Canvas->DrawText(Placeholder, Font, kPlaceholderColor, C.X + AlignOffset(Placeholder), C.Y + TY,
                     C.Width, LH);
  };

  if (MultiLine) {
    if (!Value.empty() || Placeholder.empty()) {
      const int32_t Lines = LineCount();
      for (int32_t J = 0; J < Lines; ++J) {
        const float T = C.Y + static_cast<float>(J) * LH - ScrollY;
        if (T + LH < C.Y) continue;
        // Tops only grow from line to line, so the first line below the box ends the loop.
        if (T > C.Y + C.Height) break;
        int32_t S = 0, E = 0;
        LineBounds(J, S, E);
        const std::string_view Line =
            std::string_view(Value).substr(static_cast<size_t>(S), static_cast<size_t>(E - S));
        const float LX = C.X - ScrollX + AlignOffset(Line);
        // The line starts ScrollX to the left of the box, so the width passed on includes that
        // distance; the clip trims the excess.
        Canvas->DrawText(Line, Font, TextColor, LX, T + TY, ScrollX + C.Width + 100, LH);
        if (ShowSelection && Lo < E && S < Hi) {
          const int32_t A = std::max(Lo, S) - S;
          const int32_t Z = std::min(E, Hi) - S;
          const float X1 = Canvas->TextWidth(Line.substr(0, static_cast<size_t>(A)), Font);
          float X2 = Canvas->TextWidth(Line.substr(0, static_cast<size_t>(Z)), Font);
          // A selection that runs on past the line covers its line break.
          if (Hi > E) X2 += 0.3f * Metrics.FontSize;
          Canvas->FillRect(LX + X1, T, X2 - X1, LH, kSelectionBack);
          // The line is already painted in its normal colour, so the selected part is drawn again
          // on top of the fill.
          Canvas->DrawText(Line.substr(static_cast<size_t>(A), static_cast<size_t>(Z - A)), Font,
                           kSelectionText, LX + X1, T + TY, X2 - X1 + 100, LH);
        }
      }
    } else {
      DrawPlaceholder();
    }
  } else {
    const std::string D = DisplayText();
    if (D.empty() && !Placeholder.empty()) {
      DrawPlaceholder();
    } else if (!D.empty()) {
      const float DX = C.X - ScrollX + AlignOffset(D);
      Canvas->DrawText(D, Font, TextColor, DX, C.Y + TY, ScrollX + C.Width + 100, LH);
      if (ShowSelection) {
        int32_t DLo = Lo, DHi = Hi;
        // Selection offsets count bytes of Value, while D holds the mask. If two characters taking
        // three bytes are selected from the start, DHi is 3 * 2 = 6.
        if (IsPassword) {
          DLo = 3 * CharCount(std::string_view(Value).substr(0, static_cast<size_t>(Lo)));
          DHi = 3 * CharCount(std::string_view(Value).substr(0, static_cast<size_t>(Hi)));
        }
        const std::string_view DV(D);
        const float X1 = Canvas->TextWidth(DV.substr(0, static_cast<size_t>(DLo)), Font);
        const float X2 = Canvas->TextWidth(DV.substr(0, static_cast<size_t>(DHi)), Font);
        Canvas->FillRect(DX + X1, C.Y, X2 - X1, LH, kSelectionBack);
        Canvas->DrawText(DV.substr(static_cast<size_t>(DLo), static_cast<size_t>(DHi - DLo)), Font,
                         kSelectionText, DX + X1, C.Y + TY, X2 - X1 + 100, LH);
      }
    }
  }

  auto* Native = dynamic_cast<TMarroNativeContainer*>(GetContainer());
  if (Focused && !Disabled && Native && Native->CaretVisible) {
    float CX = 0, CY = 0;
    if (CaretXY(CX, CY)) {
      // Alignment depends on the width of the whole line, so the full line is measured here and
      // not just the part before the caret.
      std::string L;
      if (MultiLine) {
        int32_t S = 0, E = 0;
        LineBounds(LineOfPos(Caret), S, E);
        L = Value.substr(static_cast<size_t>(S), static_cast<size_t>(E - S));
      } else {
        L = DisplayText();
      }
      const float CaretX = C.X + CX + AlignOffset(L);
      Canvas->DrawLine(CaretX, C.Y + CY + TY + 1, CaretX, C.Y + CY + TY + Metrics.Height - 1,
                       TextColor, 1, kMarroDashSolid);
    }
  }

  // Drawn after the text so that long lines do not cover it. The strip of 10 leaves 2 pixels on
  // each side, which makes a thumb 6 wide with round ends.
  float Left = 0, Width = 0, ThumbTop = 0, ThumbHeight = 0, MaxScroll = 0;
  if (ScrollbarGeometry(C.Width, C.Height, Left, Width, ThumbTop, ThumbHeight, MaxScroll)) {
    Canvas->FillRoundRect(C.X + Left + 2, C.Y + ThumbTop, Width - 4, ThumbHeight,
                          Uniform((Width - 4) / 2), kThumbColor);
  }
  Canvas->RestoreState();
}

// The width is that of N zeros in the field's font, 20 without a size attribute. With no canvas a
// digit is taken as 0.6 of the font size, so 20 digits at 16 pixels give 192.
TMarroSizeF TMarroElTextInput::GetContentSize(float) {
  const int32_t N = HasAttr("size") ? ParsePositiveInt(GetAttr("size"), 20) : 20;
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  const float Width = Canvas
                          ? Canvas->TextWidth(std::string(static_cast<size_t>(N), '0'), Css->Font)
                          : static_cast<float>(N) * 0.6f * Css->FontMetrics().FontSize;
  return {Width, Css->GetLineHeight()};
}

TMarroSizeF TMarroElTextArea::GetContentSize(float) {
  TMarroCanvas* Canvas = GetNativeCanvas(*this);
  const float Width =
      Canvas ? Canvas->TextWidth(std::string(static_cast<size_t>(Cols), '0'), Css->Font)
             : static_cast<float>(Cols) * 0.6f * Css->FontMetrics().FontSize;
  return {Width, static_cast<float>(Rows) * TextLineHeight()};
}

// Unlike the base version, this creates no items for child elements; the field paints its own text
// in Draw.
std::unique_ptr<TMarroRenderItem> TMarroElTextBase::CreateRenderItem(TMarroRenderItem* ParentItem) {
  if (Css->Display == mdNone) return nullptr;
  auto Item = std::make_unique<TMarroRenderInput>(this);
  Item->Parent = ParentItem;
  return Item;
}

}  // namespace marro
