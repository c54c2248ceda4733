// Editable text fields: single-line inputs (text, password, search, email,
// url, tel, number) and text areas. The value is UTF-8; every position is a
// byte offset on a character boundary, every length limit counts characters.
// el_text_input.cpp holds the editing model (keys, typed text, clipboard,
// one-level undo, mouse selection), el_text_input_display.cpp the geometry
// (lines, hit tests, scrolling, the text area's thumb) and the drawing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroCanvas;

// --- UTF-8 text operations of the fields ---
int32_t NextCharPos(std::string_view S, int32_t Pos);
int32_t PrevCharPos(std::string_view S, int32_t Pos);
int32_t CharCount(std::string_view S);
bool IsWordSeparator(std::string_view S, int32_t Pos);
// CR LF and lone CR become LF; a single-line field then turns every LF into
// Replacement.
std::string NormalizeNewlines(std::string_view Text, bool MultiLine, std::string_view Replacement);
// S as a decimal integer above 0, capped at 1000; else Default.
int32_t ParsePositiveInt(std::string_view S, int32_t Default);
// The boundary of Text nearest to X (the left one on a tie).
int32_t CharIndexAtX(TMarroCanvas& Canvas, uint64_t Font, std::string_view Text, float X);

class TMarroElTextBase : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  bool OnLButtonDown() override;
  bool OnDblClick() override;
  void OnFocus() override;
  void OnBlur() override;
  bool OnKeyDown(uint16_t Key, uint32_t Shift) override;
  bool OnTextInput(std::string_view Text) override;
  bool IsFocusable() const override { return !IsDisabled(); }
  bool OnMouseMove(float X, float Y) override;
  void GetCursor(std::string& Cursor, float X, float Y) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;

  // --- editing ---
  bool HasSelection() const { return SelAnchor >= 0 && SelEnd >= 0 && SelAnchor != SelEnd; }
  void ClearSelection() { SelAnchor = SelEnd = -1; }
  std::string GetSelectedText() const;
  void SelectAll();
  void SaveUndo();
  void InsertText(std::string_view Text);
  void DeleteSelection();
  void DeleteChar(bool Forward);
  void MoveCaret(int32_t Direction, bool Extend);
  void MoveWord(int32_t Direction, bool Extend);
  void MoveHome(bool Extend);
  void MoveEnd(bool Extend);
  bool WordAt(int32_t Pos, int32_t& Start, int32_t& Stop) const;
  void SelectWordAtCaret();
  void NormalizeValue();
  // Value, or one U+2022 per character in a password field.
  std::string DisplayText() const;

  // --- geometry (el_text_input_display.cpp) ---
  float TextLineHeight() const;
  float AlignOffset(std::string_view Text);
  bool ToLocal(float& X, float& Y) const;
  int32_t CharIndexAtPoint(float X, float Y);
  bool CaretXY(float& X, float& Y);
  bool GetCaretRect(float& X, float& Y, float& Height);
  void EnsureCaretVisible(float W, float H);
  bool ScrollbarGeometry(float W, float H, float& Left, float& Width, float& ThumbTop,
                         float& ThumbHeight, float& MaxScroll) const;
  void ScrollFromThumb(float Top, float W, float H);
  // A line of a text area: its start and end (before its LF).
  int32_t LineCount() const;
  void LineBounds(int32_t Line, int32_t& Start, int32_t& End) const;
  int32_t LineOfPos(int32_t Pos) const;

  std::string Value;
  int32_t Caret = 0;
  int32_t SelAnchor = -1;
  int32_t SelEnd = -1;
  float ScrollX = 0;
  bool IsPassword = false;
  std::string Placeholder;
  bool ReadOnly = false;
  int32_t MaxLength = -1;
  bool MultiLine = false;
  float ScrollY = 0;
  bool ScrollPending = false;
  std::string UndoText;
  int32_t UndoCaret = 0;
  bool HasUndo = false;
  bool WordDrag = false;
  int32_t WordStart = 0;
  int32_t WordEnd = 0;
  bool ThumbDrag = false;
  float ThumbGrab = 0;

 protected:
  // Caret := Pos, extending or clearing the selection.
  void MoveCaretTo(int32_t Pos, bool Extend);
  // Content-rectangle size of the box, false without one.
  bool ContentSize(float& W, float& H) const;
  // The attributes every field reads: disabled, readonly, maxlength.
  void ParseCommonAttributes();
  // The field's state comes from its attributes once; a restyle parses the
  // attributes again but must not throw away what the user typed.
  bool StateRead_ = false;

 private:
  void Undo();
  void CopySelection() const;
};

class TMarroElTextInput : public TMarroElTextBase {
 public:
  using TMarroElTextBase::TMarroElTextBase;

  void ParseAttributes() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void DumpGetName(std::string& Name) const override;
};

class TMarroElTextArea : public TMarroElTextBase {
 public:
  explicit TMarroElTextArea(TMarroDocument* ADocument) : TMarroElTextBase(ADocument) {
    MultiLine = true;
  }

  bool OnKeyDown(uint16_t Key, uint32_t Shift) override;
  bool OnMouseWheel(int32_t Delta) override;
  void ParseAttributes() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void DumpGetName(std::string& Name) const override;

  int32_t Rows = 2;
  int32_t Cols = 20;

 private:
  // Up (-1) and Down (+1): the same x on the neighbouring line.
  void MoveLine(int32_t Direction, bool Extend);
};

// True for the input types that make a single-line text field (type
// lower-cased; empty means no type attribute).
bool IsTextInputType(std::string_view LowerType);

}  // namespace marro
