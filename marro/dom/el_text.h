// The document's text: TMarroElText holds one word (a run the host's
// SplitText keeps together), TMarroElSpace one run of white space. Both are
// leaves with display inline-text; they take font, line height, white-space
// handling and text transformation from their parent element, measure
// themselves whenever styles are computed, and draw themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marro/dom/element.h"

namespace marro {

class TMarroElText : public TMarroElement {
 public:
  TMarroElText(std::string_view AText, TMarroDocument* ADocument);

  void ComputeStyles(bool Recurse) override;
  // A line may not break between two runs that keep together (Hangul).
  bool KeepsWithPrevious(const TMarroElement* Previous) const override;
  bool IsText() const override { return true; }
  // Passed on to the parent.
  bool OnLButtonDown() override;
  bool OnLButtonUp(bool IsClick) override;
  void AppendText(std::string& S) const override { S += Text; }
  void GetDisplayedText(std::string& S) const override { S = DisplayedText(); }
  TMarroSizeF GetContentSize(float) override { return Size; }
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  void DumpGetName(std::string& Name) const override;

  const std::string& DisplayedText() const { return UseTransformed ? TransformedText : Text; }

  // The small fields first: they fit beside the element's last field.
  bool UseTransformed = false;
  bool DrawSpaces = true;
  // Line-break classes of the first and last code point.
  uint8_t FirstBreakClass = 0;
  uint8_t LastBreakClass = 0;
  std::string Text;
  std::string TransformedText;
  TMarroSizeF Size;

 private:
  // The highlight behind the part of Box the document has selected.
  // Shown: the part of the displayed text in Box, from byte Offset.
  void DrawSelection(TMarroPaintHandle Handle, TMarroContainer& Container,
                     const TMarroPosition& Box, uint32_t Offset, std::string_view Shown);
};

class TMarroElSpace : public TMarroElText {
 public:
  using TMarroElText::TMarroElText;

  // Collapsible under white-space normal, nowrap and pre-line.
  bool IsWhiteSpace() const override;
  bool IsSpace() const override { return true; }
  // One line feed where white space is preserved.
  bool IsBreak() const override;
  void DumpGetName(std::string& Name) const override;
};

// Text with LF, CR and tab written as \n, \r and \t.
std::string EscapeRunText(std::string_view Text);

}  // namespace marro
