/*
 * Turns keys, typed text, clipboard content and mouse drags into changes of a field's value, caret
 * and selection. The event handlers check whether the field may be edited and call the editing
 * methods, which save the single undo step before they touch Value and set ScrollPending when the
 * caret may need scrolling into view. A selection runs from SelAnchor to SelEnd in either
 * direction, and -1 marks an unset side. Attribute parsing fills the state once and ends in
 * NormalizeValue, which the later editing builds on.
 */
#include "marro/dom/el_text_input.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "marro/dom/document.h"
#include "widgets/clipbrd.h"

namespace marro {

namespace {

// The shift state as the view passes it: bits of Shift, Alt and Ctrl.
constexpr uint32_t kShiftBit = 1;
constexpr uint32_t kAltBit = 2;
constexpr uint32_t kCtrlBit = 4;

// Windows virtual-key codes.
constexpr uint16_t kVkBack = 8;
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkUp = 38;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkDelete = 46;
constexpr uint16_t kVkA = 65;
constexpr uint16_t kVkC = 67;
constexpr uint16_t kVkV = 86;
constexpr uint16_t kVkX = 88;
constexpr uint16_t kVkZ = 90;

int32_t Len(std::string_view S) {
  return static_cast<int32_t>(S.size());
}

// The bytes of the first Count characters of S.
int32_t BytesOfChars(std::string_view S, int32_t Count) {
  int32_t Pos = 0;
  for (int32_t I = 0; I < Count && Pos < Len(S); ++I) Pos = NextCharPos(S, Pos);
  return Pos;
}

}  // namespace

int32_t NextCharPos(std::string_view S, int32_t Pos) {
  const int32_t Length = Len(S);
  if (Pos >= Length) return Length;
  if (Pos < 0) return 0;
  const auto Lead = static_cast<unsigned char>(S[static_cast<size_t>(Pos)]);
  // The length comes from the lead byte alone, without checking the bytes after it. The cap below
  // keeps a sequence cut off at the end of S from stepping past it.
  const int32_t Step = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead > 0xEF ? 4 : 3;
  return std::min(Length, Pos + Step);
}

int32_t PrevCharPos(std::string_view S, int32_t Pos) {
  if (Pos < 1) return 0;
  int32_t P = std::min(Pos, Len(S)) - 1;
  while (P > 0) {
    const auto B = static_cast<unsigned char>(S[static_cast<size_t>(P)]);
    // Bytes 0x80 to 0xBF continue a character, so the search goes on to its lead byte: in "aé",
    // three bytes long, position 3 leads back to 1.
    if (B < 0x80 || B > 0xBF) break;
    --P;
  }
  return P;
}

int32_t CharCount(std::string_view S) {
  int32_t Count = 0;
  for (int32_t Pos = 0; Pos < Len(S); Pos = NextCharPos(S, Pos)) ++Count;
  return Count;
}

bool IsWordSeparator(std::string_view S, int32_t Pos) {
  // Both ends of the text count as separators, so word searches need no special case there. Bytes
  // from 0x80 up count as word characters, which keeps accented letters inside their words.
  if (Pos < 0 || Pos >= Len(S)) return true;
  const auto B = static_cast<unsigned char>(S[static_cast<size_t>(Pos)]);
  if (B >= 0x80) return false;
  if (B <= 0x20) return true;
  return std::string_view(",.!?;:\"'()/").find(static_cast<char>(B)) != std::string_view::npos;
}

std::string NormalizeNewlines(std::string_view Text, bool MultiLine, std::string_view Replacement) {
  const bool HasCr = Text.find('\r') != std::string_view::npos;
  const bool HasLf = Text.find('\n') != std::string_view::npos;
  // A multi-line text with bare line feeds is already in its final form; only a CR, or an LF in a
  // single-line field, needs the rewrite.
  if (!HasCr && (MultiLine || !HasLf)) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      // The LF of a CR LF pair is skipped, so "a\r\nb" yields one line feed or one Replacement,
      // not two.
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      if (MultiLine) {
        Out += '\n';
      } else {
        Out += Replacement;
      }
    } else {
      Out += C;
    }
  }
  return Out;
}

int32_t ParsePositiveInt(std::string_view S, int32_t Default) {
  int64_t Number = 0;
  const auto [End, Error] = std::from_chars(S.data(), S.data() + S.size(), Number);
  // The whole string must be the number: "12px", " 5" and an overflowing value give Default, while
  // "5000" passes and is capped to 1000.
  if (Error != std::errc() || End != S.data() + S.size() || S.empty() || Number <= 0)
    return Default;
  return static_cast<int32_t>(std::min<int64_t>(Number, 1000));
}

bool IsTextInputType(std::string_view LowerType) {
  static constexpr std::string_view kTypes[] = {"",      "text", "password", "search",
                                                "email", "url",  "tel",      "number"};
  return std::find(std::begin(kTypes), std::end(kTypes), LowerType) != std::end(kTypes);
}

// --- editing ---

std::string TMarroElTextBase::GetSelectedText() const {
  if (!HasSelection()) return {};
  const int32_t Lo = std::min(SelAnchor, SelEnd);
  const int32_t Hi = std::min(std::max(SelAnchor, SelEnd), Len(Value));
  if (Lo >= Hi) return {};
  return Value.substr(static_cast<size_t>(Lo), static_cast<size_t>(Hi - Lo));
}

void TMarroElTextBase::SelectAll() {
  SelAnchor = 0;
  SelEnd = Len(Value);
}

// There is one slot, overwritten by each edit: after typing a, b and c one at a time, undo brings
// back "ab".
void TMarroElTextBase::SaveUndo() {
  UndoText = Value;
  UndoCaret = Caret;
  HasUndo = true;
}

void TMarroElTextBase::InsertText(std::string_view Text) {
  if (ReadOnly || IsDisabled()) return;
  std::string T = NormalizeNewlines(Text, MultiLine, " ");
  // Without a selection, an empty text or a full field leaves before SaveUndo, so the previous
  // undo step survives. With one, removing the selected text is itself a change and may make room.
  if (!HasSelection()) {
    if (T.empty()) return;
    if (MaxLength >= 0 && CharCount(Value) >= MaxLength) return;
  }
  SaveUndo();
  DeleteSelection();
  ScrollPending = true;
  if (MaxLength >= 0) {
    // Counted after the selection is gone. With a limit of 5, "abcd" with "cd" selected and "wxyz"
    // inserted, there is room for 3 characters and the value becomes "abwxy".
    const int32_t Room = MaxLength - CharCount(Value);
    if (Room < 1) return;
    T.resize(static_cast<size_t>(BytesOfChars(T, std::min(CharCount(T), Room))));
  }
  Value.insert(static_cast<size_t>(Caret), T);
  Caret += Len(T);
  // A mouse press leaves an anchor without an end, which DeleteSelection ignores. Left in place,
  // it would make a later Shift+arrow select from before the inserted text.
  ClearSelection();
}

void TMarroElTextBase::DeleteSelection() {
  if (!HasSelection()) return;
  const int32_t Lo = std::min(SelAnchor, SelEnd);
  const int32_t Hi = std::min(std::max(SelAnchor, SelEnd), Len(Value));
  Value.erase(static_cast<size_t>(Lo), static_cast<size_t>(std::max(0, Hi - Lo)));
  Caret = Lo;
  ClearSelection();
  ScrollPending = true;
}

void TMarroElTextBase::DeleteChar(bool Forward) {
  if (ReadOnly || IsDisabled()) return;
  const bool Selection = HasSelection();
  // Leaves before SaveUndo when there is nothing to delete, so Backspace at the start does not use
  // up the undo step.
  if (!Selection && ((Forward && Caret >= Len(Value)) || (!Forward && Caret <= 0))) return;
  SaveUndo();
  if (Selection) {
    DeleteSelection();
  } else if (Forward) {
    Value.erase(static_cast<size_t>(Caret), static_cast<size_t>(NextCharPos(Value, Caret) - Caret));
  } else {
    const int32_t Start = PrevCharPos(Value, Caret);
    Value.erase(static_cast<size_t>(Start), static_cast<size_t>(Caret - Start));
    Caret = Start;
  }
  ClearSelection();
  ScrollPending = true;
}

void TMarroElTextBase::MoveCaretTo(int32_t Pos, bool Extend) {
  if (Extend) {
    // The anchor takes the old caret, so this must precede the assignment to Caret, and it stays
    // put on further moves: Shift+Left twice from 4 gives anchor 4 and end 2.
    if (SelAnchor < 0) SelAnchor = Caret;
    SelEnd = Pos;
  } else {
    ClearSelection();
  }
  Caret = Pos;
  ScrollPending = true;
}

void TMarroElTextBase::MoveCaret(int32_t Direction, bool Extend) {
  MoveCaretTo(Direction < 0 ? PrevCharPos(Value, Caret) : NextCharPos(Value, Caret), Extend);
}

void TMarroElTextBase::MoveWord(int32_t Direction, bool Extend) {
  const int32_t Length = Len(Value);
  // Jumps to either end, so the caret does not show where the words of a password part.
  if (IsPassword) {
    MoveCaretTo(Direction < 0 ? 0 : Length, Extend);
    return;
  }
  int32_t Pos = Caret;
  if (Direction < 0) {
    // Leftward, separators are skipped before the word; rightward, the word comes first. Both stop
    // at the start of a word: in "foo bar", left from 7 gives 4, and right from 0 gives 4 as well.
    while (Pos > 0 && IsWordSeparator(Value, PrevCharPos(Value, Pos)))
      Pos = PrevCharPos(Value, Pos);
    while (Pos > 0 && !IsWordSeparator(Value, PrevCharPos(Value, Pos)))
      Pos = PrevCharPos(Value, Pos);
  } else {
    while (Pos < Length && !IsWordSeparator(Value, Pos)) Pos = NextCharPos(Value, Pos);
    while (Pos < Length && IsWordSeparator(Value, Pos)) Pos = NextCharPos(Value, Pos);
  }
  MoveCaretTo(Pos, Extend);
}

void TMarroElTextBase::MoveHome(bool Extend) {
  int32_t Start = 0, End = 0;
  if (MultiLine) LineBounds(LineOfPos(Caret), Start, End);
  MoveCaretTo(Start, Extend);
}

void TMarroElTextBase::MoveEnd(bool Extend) {
  int32_t Start = 0, End = Len(Value);
  if (MultiLine) LineBounds(LineOfPos(Caret), Start, End);
  MoveCaretTo(End, Extend);
}

bool TMarroElTextBase::WordAt(int32_t Pos, int32_t& Start, int32_t& Stop) const {
  Start = Stop = 0;
  if (Value.empty()) return false;
  if (IsPassword) {
    Stop = Len(Value);
    return true;
  }
  Pos = std::clamp(Pos, 0, Len(Value));
  Start = Stop = Pos;
  if (IsWordSeparator(Value, Pos)) {
    // The word just before a separator or the end is taken.
    if (Pos == 0) return false;
    // In "foo bar", position 3 is the space, so the search restarts inside "foo" at 2. The loops
    // below then widen it to 0 and 3.
    Start = PrevCharPos(Value, Pos);
    if (IsWordSeparator(Value, Start)) return false;
    Stop = Start;
  }
  while (Start > 0 && !IsWordSeparator(Value, PrevCharPos(Value, Start)))
    Start = PrevCharPos(Value, Start);
  while (Stop < Len(Value) && !IsWordSeparator(Value, Stop)) Stop = NextCharPos(Value, Stop);
  return Start != Stop;
}

void TMarroElTextBase::SelectWordAtCaret() {
  int32_t Start = 0, Stop = 0;
  if (!WordAt(Caret, Start, Stop)) return;
  SelAnchor = Start;
  SelEnd = Stop;
  Caret = Stop;
  ScrollPending = true;
}

void TMarroElTextBase::NormalizeValue() {
  Value = NormalizeNewlines(Value, MultiLine, "");
  if (Caret >= Len(Value)) {
    Caret = Len(Value);
  } else if (Caret > 0) {
    // One step back and one forward lands on a character boundary: a caret already on one stays,
    // and one inside a character moves to that character's end.
    Caret = NextCharPos(Value, PrevCharPos(Value, Caret));
  }
  ClearSelection();
  // The saved text and caret belong to the value before it was replaced, so they are dropped.
  HasUndo = false;
  ScrollPending = true;
}

std::string TMarroElTextBase::DisplayText() const {
  if (!IsPassword) return Value;
  std::string Mask;
  const int32_t Count = CharCount(Value);
  Mask.reserve(static_cast<size_t>(Count) * 3);
  // Each mask character takes three bytes whatever it stands for, so byte offsets into Value do
  // not fit this text: "aé" has 3 bytes, its mask 6.
  for (int32_t I = 0; I < Count; ++I) Mask += "\xE2\x80\xA2";
  return Mask;
}

// Callers check HasUndo first; without a saved step this would put an empty or outdated text into
// Value. The step is used up, and there is no redo.
void TMarroElTextBase::Undo() {
  Value = UndoText;
  Caret = std::clamp(UndoCaret, 0, Len(Value));
  HasUndo = false;
  ClearSelection();
  ScrollPending = true;
}

void TMarroElTextBase::CopySelection() const {
  widgets::Clipboard().SetAsText(GetSelectedText());
}

// --- events ---

bool TMarroElTextBase::OnKeyDown(uint16_t Key, uint32_t Shift) {
  if (IsDisabled()) return false;
  const bool Extend = (Shift & kShiftBit) != 0;
  const bool CtrlAny = (Shift & kCtrlBit) != 0;
  // Windows reports AltGr as Ctrl+Alt, so letter shortcuts need Ctrl without Alt; otherwise
  // characters typed with AltGr would trigger them.
  const bool Ctrl = CtrlAny && (Shift & kAltBit) == 0;
  switch (Key) {
    case kVkBack:
      DeleteChar(false);
      return true;
    case kVkEnd:
      MoveEnd(Extend);
      return true;
    case kVkHome:
      MoveHome(Extend);
      return true;
    case kVkLeft:
    case kVkRight: {
      const int32_t Direction = Key == kVkLeft ? -1 : 1;
      if (CtrlAny) {
        MoveWord(Direction, Extend);
      } else {
        MoveCaret(Direction, Extend);
      }
      return true;
    }
    case kVkDelete:
      DeleteChar(true);
      return true;
    case kVkA:
      if (!Ctrl) return false;
      SelectAll();
      return true;
    case kVkC:
      // Copy and cut are both refused in a password field, which keeps its text off the clipboard.
      if (!Ctrl || !HasSelection() || IsPassword) return false;
      CopySelection();
      return true;
    case kVkV: {
      if (!Ctrl || ReadOnly) return false;
      InsertText(widgets::Clipboard().AsText());
      return true;
    }
    case kVkX:
      if (!Ctrl || !HasSelection() || ReadOnly || IsPassword) return false;
      CopySelection();
      // DeleteSelection saves no undo step of its own, so it has to be done here, before the text
      // goes.
      SaveUndo();
      DeleteSelection();
      return true;
    case kVkZ:
      if (!Ctrl || !HasUndo) return false;
      Undo();
      return true;
    default:
      return false;
  }
}

bool TMarroElTextBase::OnTextInput(std::string_view Text) {
  if (IsDisabled() || ReadOnly) return false;
  if (Text.size() == 1) {
    const auto C = static_cast<unsigned char>(Text[0]);
    // Control characters that arrive as text are refused, so Backspace acts through OnKeyDown and
    // does not also insert a character 8.
    if (C < 32 || C == 127) return false;
  }
  InsertText(Text);
  return true;
}

void TMarroElTextBase::OnFocus() {
  if (SelAnchor < 0) Caret = Len(Value);
}

void TMarroElTextBase::OnBlur() {
  ClearSelection();
}

bool TMarroElTextBase::OnLButtonDown() {
  const bool Inherited = TMarroHtmlTag::OnLButtonDown();
  if (IsDisabled()) return Inherited;
  WordDrag = false;
  ThumbDrag = false;
  // Focus comes before the caret is placed, because OnFocus may move the caret to the end and the
  // clicked position has to win.
  if (Document) Document->SetFocus(this);
  float PX = Document ? Document->PressX : 0;
  float PY = Document ? Document->PressY : 0;
  ToLocal(PX, PY);
  float W = 0, H = 0;
  float Left = 0, Width = 0, ThumbTop = 0, ThumbHeight = 0, MaxScroll = 0;
  if (MultiLine && ContentSize(W, H) &&
      ScrollbarGeometry(W, H, Left, Width, ThumbTop, ThumbHeight, MaxScroll) && PX >= Left) {
    ThumbDrag = true;
    // A press on the thumb keeps its distance from the thumb's top; a press elsewhere on the bar
    // centres the thumb there. With the thumb at 20 and 30 high, pressing at 25 grabs at 5, and at
    // 80 grabs at 15.
    ThumbGrab = (ThumbTop <= PY && PY < ThumbTop + ThumbHeight) ? PY - ThumbTop : ThumbHeight / 2;
    ScrollFromThumb(PY - ThumbGrab, W, H);
    return true;
  }
  Caret = CharIndexAtPoint(PX, PY);
  ClearSelection();
  // With SelEnd still unset, HasSelection stays false until a drag supplies the other side.
  SelAnchor = Caret;
  ScrollPending = true;
  return true;
}

bool TMarroElTextBase::OnMouseMove(float X, float Y) {
  if (IsDisabled()) return false;
  ToLocal(X, Y);
  if (ThumbDrag) {
    float W = 0, H = 0;
    if (ContentSize(W, H)) ScrollFromThumb(Y - ThumbGrab, W, H);
    return true;
  }
  const int32_t I = CharIndexAtPoint(X, Y);
  int32_t NewEnd = I;
  if (WordDrag) {
    int32_t Start = 0, Stop = 0;
    if (WordAt(I, Start, Stop)) {
      // The double-clicked word stays selected while whole words are added. In "one two three"
      // with "two" (4 to 7) picked, dragging to 9 selects 4 to 13, and dragging to 1 puts the
      // anchor at 7 and the end at 0.
      if (I >= WordStart) {
        SelAnchor = WordStart;
        NewEnd = Stop;
      } else {
        SelAnchor = WordEnd;
        NewEnd = Start;
      }
    } else {
      // Between words the end follows the pointer itself, and the anchor takes the far side of the
      // original word so that the word stays covered.
      SelAnchor = I < WordStart ? WordEnd : WordStart;
    }
  } else if (I == Caret) {
    return false;
  }
  SelEnd = NewEnd;
  Caret = NewEnd;
  ScrollPending = true;
  return true;
}

bool TMarroElTextBase::OnDblClick() {
  if (IsDisabled()) return false;
  SelectWordAtCaret();
  if (HasSelection()) {
    // Has to follow the press of the same click, since OnLButtonDown resets WordDrag. The word's
    // bounds are kept apart because SelAnchor and SelEnd change during the drag.
    WordDrag = true;
    WordStart = SelAnchor;
    WordEnd = SelEnd;
  }
  return HasSelection();
}

// --- attributes ---

void TMarroElTextBase::ParseCommonAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(msid_disabled, true);
  ReadOnly = HasAttr("readonly");
  const std::string Limit = GetAttr("maxlength");
  int32_t Number = 0;
  const auto [End, Error] = std::from_chars(Limit.data(), Limit.data() + Limit.size(), Number);
  // -1 means no limit, and so does any other negative number, as InsertText applies only limits
  // from 0 up. Text after the digits, as in "10px", discards the limit.
  MaxLength =
      (Limit.empty() || Error != std::errc() || End != Limit.data() + Limit.size()) ? -1 : Number;
  // Runs last, because it needs Value and MultiLine already set: a single-line field loses its
  // line breaks here, while a text area keeps them as line feeds.
  NormalizeValue();
}

void TMarroElTextInput::ParseAttributes() {
  if (!StateRead_) {
    StateRead_ = true;
    IsPassword = base::ToAsciiLower(GetAttr("type", "text")) == "password";
    MultiLine = false;
    Value = GetAttr("value");
    Placeholder = GetAttr("placeholder");
    ParseCommonAttributes();
  }
  TMarroHtmlTag::ParseAttributes();
}

void TMarroElTextInput::DumpGetName(std::string& Name) const {
  Name = IsPassword ? "input type=\"password\"" : "input type=\"text\"";
}

void TMarroElTextArea::ParseAttributes() {
  if (!StateRead_) {
    StateRead_ = true;
    if (HasAttr("rows")) Rows = ParsePositiveInt(GetAttr("rows"), 2);
    if (HasAttr("cols")) Cols = ParsePositiveInt(GetAttr("cols"), 20);
    Value.clear();
    // A text area's initial value is the text of its children, not a value attribute.
    for (const TMarroElement* Child : Children) Child->AppendText(Value);
    Placeholder = GetAttr("placeholder");
    ParseCommonAttributes();
  }
  TMarroHtmlTag::ParseAttributes();
}

void TMarroElTextArea::DumpGetName(std::string& Name) const {
  Name = "textarea";
}

bool TMarroElTextArea::OnKeyDown(uint16_t Key, uint32_t Shift) {
  if (IsDisabled()) return false;
  const bool Extend = (Shift & kShiftBit) != 0;
  const bool CtrlAny = (Shift & kCtrlBit) != 0;
  switch (Key) {
    case kVkReturn:
      if (ReadOnly) return false;
      // Enter is handled as a key because OnTextInput refuses a lone control character.
      InsertText("\n");
      return true;
    case kVkEnd:
    case kVkHome:
      // Ctrl+Home and Ctrl+End go to the ends of the whole text; without Ctrl the base class
      // handles the key and stays within the current line.
      if (CtrlAny) {
        MoveCaretTo(Key == kVkEnd ? Len(Value) : 0, Extend);
        return true;
      }
      break;
    case kVkUp:
    case kVkDown:
      MoveLine(Key == kVkUp ? -1 : 1, Extend);
      return true;
    default:
      break;
  }
  return TMarroElTextBase::OnKeyDown(Key, Shift);
}

}  // namespace marro
