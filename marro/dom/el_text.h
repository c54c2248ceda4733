// The document's text: TMarroElText holds one word (a run the host's
// SplitText keeps together), TMarroElSpace one run of white space. Both are
// leaves with display inline-text; they take font, line height, white-space
// handling and text transformation from their parent element, measure
// themselves whenever styles are computed, and draw themselves.
//
// A page holds one such element per word and per space, so they are kept
// small: runs styled alike share one computed record (the runs of one parent
// all copy the same fields from it, and so do those of parents styled
// alike), and the displayed text is stored only where it differs from the
// run's own text and is not the single space of collapsed white space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "marro/dom/element.h"

namespace marro {

class TMarroElText : public TMarroElement {
 public:
  TMarroElText(std::string_view AText, TMarroDocument* ADocument);
  // A run that starts out sharing the computed record SharedCss of other
  // runs (its display inline-text).
  TMarroElText(std::string_view AText, TMarroDocument* ADocument, TMarroCssRecord SharedCss);

  void ComputeStyles(bool Recurse) override;
  // A line may not break between two runs that keep together (Hangul).
  bool KeepsWithPrevious(const TMarroElement* Previous) const override;
  bool IsText() const override { return true; }
  // Passed on to the parent.
  bool OnLButtonDown() override;
  bool OnLButtonUp(bool IsClick) override;
  void AppendText(std::string& S) const override { S += Text; }
  void GetDisplayedText(std::string& S) const override { S = DisplayedText(); }
  TMarroSizeF GetContentSize(float) override { return Size(); }
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  void DumpGetName(std::string& Name) const override;
  void OwnCss() override;

  const std::string& DisplayedText() const;
  // After both runs computed their styles: Next shares Previous's record
  // when it holds the same values (the runs of one parent always do).
  static void ShareStyle(const TMarroElText& Previous, TMarroElText& Next);

  // The measured box of the displayed text: the measured width, and the
  // height of the font (none for a line break or a run without a font).
  TMarroSizeF Size() const;

  // The small fields first: they fit beside the element's last field.
  bool UseTransformed : 1 = false;
  bool DrawSpaces : 1 = true;
  // The measured box has the font's height (not a line break, a font).
  bool HasHeight : 1 = false;
  // Line-break classes of the first and last code point.
  uint8_t FirstBreakClass = 0;
  uint8_t LastBreakClass = 0;
  float Width = 0;
  std::string Text;
  // Set while UseTransformed is, except for collapsed white space, which
  // shows as one space.
  std::unique_ptr<std::string> TransformedText;

 private:
  // FirstBreakClass and LastBreakClass from Text.
  void FindBreakClasses();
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
