/*
 * Styles, measures and paints the runs of text. ComputeStyles first settles which computed record
 * the run holds, then derives the displayed text from it, then measures that text; Draw later
 * paints it, or the piece the render item covers, above the selection highlight. Records are
 * shared among runs and with the document's TextRunCss, so ComputeStyles writes to a record only
 * while the run is its sole holder. The break classes come from the run's own text at
 * construction, and KeepsWithPrevious compares them across neighbouring runs.
 */
#include "marro/dom/el_text.h"

#include <algorithm>

#include "marro/base/utf8.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// white-space keyword indexes.
constexpr uint8_t kWhiteSpaceNormal = 0;
constexpr uint8_t kWhiteSpaceNowrap = 1;
constexpr uint8_t kWhiteSpacePre = 2;
constexpr uint8_t kWhiteSpacePreLine = 3;
constexpr uint8_t kWhiteSpacePreWrap = 4;

// Translucent, so the text painted over it stays readable.
const TMarroWebColor kSelectionColor = TMarroWebColor::Create(0x33, 0x99, 0xFF, 0x66);

// The fields a text run takes from Source (its parent's record, or the
// record of a run it shared one with); its display and position are its own.
void CopyRunStyle(const TMarroCssProperties& Source, TMarroCssProperties& Css) {
  Css.CopyFontFrom(Source);
  Css.Font = Source.Font;
  Css.WhiteSpace = Source.WhiteSpace;
  Css.OverflowWrap = Source.OverflowWrap;
  Css.TextTransform = Source.TextTransform;
  Css.UserSelect = Source.UserSelect;
}

// Css holds the fields CopyRunStyle would take from Source.
bool HoldsRunStyle(const TMarroCssProperties& Css, const TMarroCssProperties& Source) {
  // Has to cover whatever CopyRunStyle copies: a field added there but missed here would let runs
  // with different values share one record.
  return Css.Font == Source.Font && Css.WhiteSpace == Source.WhiteSpace &&
         Css.OverflowWrap == Source.OverflowWrap && Css.TextTransform == Source.TextTransform &&
         Css.UserSelect == Source.UserSelect && Css.FontSize() == Source.FontSize() &&
         Css.FontMetrics() == Source.FontMetrics() && Css.LineHeight() == Source.LineHeight() &&
         Css.LineHeightPx() == Source.LineHeightPx();
}

}  // namespace

std::string EscapeRunText(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') {
      Out += "\\n";
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\t') {
      Out += "\\t";
    } else {
      Out += C;
    }
  }
  return Out;
}

TMarroElText::TMarroElText(std::string_view AText, TMarroDocument* ADocument)
    : TMarroElement(ADocument), Text(AText) {
  // The constructor taking SharedCss leaves the display alone, since a write there would reach
  // every holder of that record.
  Css->Display = mdInlineText;
  FindBreakClasses();
}

TMarroElText::TMarroElText(std::string_view AText, TMarroDocument* ADocument,
                           TMarroCssRecord SharedCss)
    : TMarroElement(ADocument, std::move(SharedCss)), Text(AText) {
  FindBreakClasses();
}

void TMarroElText::FindBreakClasses() {
  size_t Pos = 0;
  FirstBreakClass = static_cast<uint8_t>(CharBreakClass(DecodeUtf8Char(Text, Pos)));
  // Decoding has moved Pos on, so the last code point is found from the end; in a text of one
  // character both classes come from that character.
  Pos = Text.size();
  StepBackUtf8Char(Text, Pos);
  LastBreakClass = static_cast<uint8_t>(CharBreakClass(DecodeUtf8Char(Text, Pos)));
}

TMarroSizeF TMarroElText::Size() const {
  return {Width, HasHeight ? Css->FontMetrics().Height : 0.0f};
}

const std::string& TMarroElText::DisplayedText() const {
  static const std::string kOneSpace = " ";
  if (!UseTransformed) return Text;
  return TransformedText ? *TransformedText : kOneSpace;
}

// Builds a new record and swaps it in, so the other holders keep the old one unchanged. Only the
// fields a run uses are carried over; a field that runs start to use must be copied here too.
void TMarroElText::OwnCss() {
  TMarroCssRecord Own = TMarroCssRecord::Create();
  Own->Display = Css->Display;
  CopyRunStyle(*Css, *Own);
  Own->Position = Css->Position;
  Own->CopyOffsetsFrom(*Css);
  Css = std::move(Own);
}

void TMarroElText::ShareStyle(const TMarroElText& Previous, TMarroElText& Next) {
  if (Next.Css == Previous.Css) return;
  const TMarroCssProperties& A = *Previous.Css;
  const TMarroCssProperties& B = *Next.Css;
  if (A.Display != B.Display || !HoldsRunStyle(B, A) || A.Position != B.Position ||
      !(A.Offsets() == B.Offsets()))
    return;
  Next.Css = Previous.Css;
}

void TMarroElText::ComputeStyles(bool) {
  if (!Parent) return;
  const TMarroCssProperties& P = *Parent->GetCss();
  // A run takes part in its parent's relative shift; under any other position of the parent,
  // absolute for instance, it is static.
  const uint8_t Position = P.Position == mpRelative ? mpRelative : mpStatic;
  // Record holds what this run's own record would: what OwnCss keeps, and
  // what this parent gives.
  const auto HoldsOwnValues = [&](const TMarroCssProperties& Record) {
    return Record.Display == Css->Display && HoldsRunStyle(Record, P) &&
           Record.Position == Position &&
           Record.Offsets() == (Position == mpRelative ? P.Offsets() : Css->Offsets());
  };
  // A record already holding what this run would write stays (the other
  // holders of a shared one never write to it); else the record of the run
  // styled last serves when it holds the same, so runs of parents styled
  // alike share one.
  if (!HoldsOwnValues(*Css)) {
    // A fitting record is looked for before one is made. A misfitting record without other holders
    // needs neither step, because it is rewritten in place below.
    if (Document && Document->TextRunCss.get() && HoldsOwnValues(*Document->TextRunCss))
      Css = Document->TextRunCss;
    else if (Css.use_count() > 1)
      OwnCss();
  }
  // A count of one means no other run can see the writes. A higher count is reached only with a
  // record that already passed HoldsOwnValues, so there is nothing to write.
  if (Css.use_count() == 1) {
    CopyRunStyle(P, *Css);
    Css->Position = Position;
    if (Position == mpRelative) Css->CopyOffsetsFrom(P);
  }
  // The document now holds the record as well, so restyling this run with other values splits off
  // a new record, unless another run has replaced TextRunCss by then.
  if (Document) Document->TextRunCss = Css;
  TMarroContainer* Container =
      dynamic_cast<const TMarroHtmlTag*>(Parent) ? Parent->GetContainer() : nullptr;

  std::string Shown;
  bool Transformed = false;
  if (Css->TextTransform != 0) {
    Shown = Text;
    if (Container) Container->TransformText(Shown, Css->TextTransform);
    Transformed = true;
  }
  if (IsWhiteSpace()) {
    // UseTransformed without a TransformedText is how DisplayedText knows to return one space, so
    // a run such as "\n  " shows as " " and stores nothing extra.
    TransformedText.reset();
    UseTransformed = true;
  } else {
    const std::string& Source = Transformed ? Shown : Text;
    std::string Out;
    bool Changed = false;
    for (char C : Source) {
      if (C == '\t') {
        // A tab becomes four spaces, so "a\tb" shows as "a    b". Line feeds and carriage returns
        // are dropped only under white-space normal.
        Out += "    ";
        Changed = true;
      } else if ((C == '\n' || C == '\r') && Css->WhiteSpace == kWhiteSpaceNormal) {
        Changed = true;
      } else {
        Out += C;
      }
    }
    if (Changed) {
      // Source may refer to Shown, so Shown is replaced only after the loop has finished reading.
      Shown = std::move(Out);
      Transformed = true;
    }
    if (Transformed) {
      TransformedText = std::make_unique<std::string>(std::move(Shown));
    } else {
      TransformedText.reset();
    }
    UseTransformed = Transformed;
  }

  Width = 0;
  HasHeight = !IsBreak() && Css->Font != 0;
  if (HasHeight) {
    // Read after UseTransformed and TransformedText are settled, so the width belongs to the same
    // text that Draw paints. Without a container the width stays 0.
    const std::string& Displayed = DisplayedText();
    if (!Displayed.empty() && Container) Width = Container->TextWidth(Displayed, Css->Font);
  }
  DrawSpaces = Css->FontMetrics().Valid;
}

bool TMarroElText::KeepsWithPrevious(const TMarroElement* Previous) const {
  const auto* Run = dynamic_cast<const TMarroElText*>(Previous);
  if (!Run || Run->IsSpace() || IsSpace()) return false;
  // Class 1 on either side of the boundary rules out keeping together; otherwise one class 2 is
  // enough. So 2 beside 0 keeps, while 2 beside 1 does not.
  if (FirstBreakClass == 1 || Run->LastBreakClass == 1) return false;
  return FirstBreakClass == 2 || Run->LastBreakClass == 2;
}

bool TMarroElText::OnLButtonDown() {
  return Parent && Parent->OnLButtonDown();
}

bool TMarroElText::OnLButtonUp(bool IsClick) {
  return Parent && Parent->OnLButtonUp(IsClick);
}

void TMarroElText::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                        TMarroRenderItem* Item) {
  if (IsWhiteSpace() && !DrawSpaces) return;
  if (!Item || !Parent || Css->Font == 0) return;
  TMarroPosition Box = Item->Pos;
  Box.X += X;
  Box.Y += Y;
  Box.SnapToPixels();
  if (Clip && !Box.Intersects(*Clip)) return;
  TMarroContainer* Container = GetContainer();
  if (!Container) return;
  // Colour and decorations are read from the parent at paint time. HoldsRunStyle does not compare
  // them, so runs whose parents differ only in these can still share a record.
  const TMarroCssProperties& P = *Parent->GetCss();
  std::string_view Shown = DisplayedText();
  uint32_t PieceStart = 0;
  uint32_t PieceLength = 0;
  // The piece is cut from the displayed text, not from Text, so its offsets must count bytes of
  // the transformed string.
  if (Item->GetTextPiece(PieceStart, PieceLength)) Shown = Shown.substr(PieceStart, PieceLength);
  DrawSelection(Handle, *Container, Box, PieceStart, Shown);
  Container->DrawText(Handle, Shown, Css->Font, P.Color, Box);
  // An inline parent draws its decorations with its own box.
  if (P.Display == mdInline || P.TextDecorationLine() == 0) return;
  const TMarroWebColor Color =
      P.TextDecorationColor().IsCurrentColor ? P.Color : P.TextDecorationColor();
  const TMarroFontMetrics& M = P.FontMetrics();
  const auto Line = [&](float LineY) {
    Container->DrawLine(Handle, Box.X, LineY, Box.Right(), LineY, Color, 1, P.TextDecorationStyle);
  };
  // Offsets run down from the top of the box. With an ascent of 12 and an x-height of 6, bit 1
  // draws at 14, bit 2 at 0 and bit 4 at 9.
  if (P.TextDecorationLine() & 1) Line(Box.Y + M.Ascent + 2);
  if (P.TextDecorationLine() & 2) Line(Box.Y);
  if (P.TextDecorationLine() & 4) Line(Box.Y + M.Ascent - M.XHeight * 0.5f);
}

void TMarroElText::DrawSelection(TMarroPaintHandle Handle, TMarroContainer& Container,
                                 const TMarroPosition& Box, uint32_t Offset,
                                 std::string_view Shown) {
  int32_t Start = 0;
  int32_t End = 0;
  if (IsSpace() || !Document || !Document->GetSelectionRange(this, Start, End)) return;
  // The selection's offsets count from the start of the whole run.
  Start = int32_t(std::max<int64_t>(0, int64_t(Start) - Offset));
  // With 3 to 8 selected and a piece of 4 bytes from offset 5, the highlight covers bytes 0 to 3
  // of the piece. The 64-bit arithmetic keeps differences below zero negative although Offset is
  // unsigned.
  End = int32_t(std::min<int64_t>(int64_t(End) - Offset, int64_t(Shown.size())));
  if (End <= Start) return;
  TMarroPosition Rect = Box;
  // Only a partly selected piece is measured; a fully selected one takes the box as it is.
  if (Start > 0 || End < static_cast<int32_t>(Shown.size())) {
    const float Left = Start > 0 ? Container.TextWidth(Shown.substr(0, Start), Css->Font) : 0;
    const float Right = Container.TextWidth(Shown.substr(0, End), Css->Font);
    Rect.X = Box.X + Left;
    Rect.Width = Right - Left;
  }
  Container.FillRect(Handle, Rect, kSelectionColor);
}

void TMarroElText::DumpGetName(std::string& Name) const {
  Name = "text: \"" + EscapeRunText(Text) + "\"";
}

bool TMarroElSpace::IsWhiteSpace() const {
  const uint8_t W = Css->WhiteSpace;
  return W == kWhiteSpaceNormal || W == kWhiteSpaceNowrap || W == kWhiteSpacePreLine;
}

// Under pre-line a line feed is both white space and a break: it displays as one space, yet
// ComputeStyles gives it neither width nor height.
bool TMarroElSpace::IsBreak() const {
  const uint8_t W = Css->WhiteSpace;
  return (W == kWhiteSpacePre || W == kWhiteSpacePreLine || W == kWhiteSpacePreWrap) &&
         Text == "\n";
}

void TMarroElSpace::DumpGetName(std::string& Name) const {
  Name = "space: \"" + EscapeRunText(Text) + "\"";
}

}  // namespace marro
