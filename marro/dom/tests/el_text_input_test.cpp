// Text fields: the editing rules and key table, the clipboard, undo, the
// geometry of hit tests and the text area's thumb, and what a field draws.
#include "marro/dom/el_text_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/testing/recording_canvas.h"
#include "widgets/clipbrd.h"

namespace marro {
namespace {

// Most tests parse a small page, lay it out 400 px wide over a recording canvas and then drive a
// field either through the document, which passes keys, text and mouse events to the focused
// element, or by calling the field and setting its members directly. Editing tests read back the
// value, caret, selection and scroll offsets, while drawing tests paint and search the calls the
// canvas recorded. A page must be loaded before any lookup or paint, since both go through the
// document it makes. Carets and selection ends are byte offsets into UTF-8 text, and the clipboard
// is shared by the tests, so each one sets it before relying on it.
constexpr uint32_t kShift = 1;
// The modifiers are separate bits, so tests join them with |: Ctrl with Shift is 4 | 1 = 5.
constexpr uint32_t kAlt = 2;
constexpr uint32_t kCtrl = 4;

// Letter keys carry the code of the capital letter whether or not Shift is held; Shift travels
// only in the modifier bits.
constexpr uint16_t kVkBack = 8;
constexpr uint16_t kVkTab = 9;
constexpr uint16_t kVkReturn = 13;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkA = 65;
constexpr uint16_t kVkC = 67;
constexpr uint16_t kVkV = 86;
constexpr uint16_t kVkX = 88;
constexpr uint16_t kVkZ = 90;

// One mask character takes three bytes of UTF-8, so offsets into the drawn mask differ from
// offsets into the value.
const std::string kBullet = "\xE2\x80\xA2";

class TextFieldTest : public ::testing::Test {
 protected:
  // Replaces the document of an earlier call, so references from Field() die here and must be
  // fetched again. The zero body margin keeps the default margin out of the positions tests
  // compute.
  TMarroDocument& Load(const std::string& Body) {
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><body style='margin:0;font-size:16px'>" + Body + "</body></html>",
        &Container);
    Doc->Render(400);
    return *Doc;
  }
  // The cast gives null both for an unknown id and for an element of another class; throwing fails
  // the test at once instead of letting it go on with a null reference.
  TMarroElTextBase& Field(const char* Id = "f") {
    auto* F = dynamic_cast<TMarroElTextBase*>(Doc->FindElementById(Id));
    if (!F) throw std::runtime_error(std::string("no text field ") + Id);
    return *F;
  }
  // Paints the whole document and keeps only the calls of the paint.
  void Paint() {
    // Without this, a search could find a call recorded by an earlier paint.
    Canvas.ClearLog();
    Doc->Draw(nullptr, 0, 0, TMarroPosition{0, 0, 400, 400});
  }
  // Compares red, green and blue only, so the alpha given in an expected colour is not checked.
  bool HasCall(std::string_view Op, const TMarroWebColor& Color) const {
    for (const TMarroRecordedCall& Call : Canvas.Calls) {
      if (Call.Op != Op) continue;
      for (const TMarroWebColor& C : Call.Colors) {
        if (C.Red == Color.Red && C.Green == Color.Green && C.Blue == Color.Blue) return true;
      }
    }
    return false;
  }
  // Matches the whole string of a single call and answers the first hit. The pointer leads into
  // the canvas's list, so it must not be used after another Paint().
  const TMarroRecordedCall* FindText(std::string_view Text) const {
    for (const TMarroRecordedCall& Call : Canvas.Calls) {
      if (Call.Op == "DrawText" && Call.Text == Text) return &Call;
    }
    return nullptr;
  }

  // The order matters: the container holds a pointer to the canvas and the document one to the
  // container. Members are destroyed from last to first, so the document goes while both still
  // exist.
  TMarroRecordingCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  std::unique_ptr<TMarroDocument> Doc;
};

// The type is matched without regard to case, and an input without a type becomes a text field.
TEST_F(TextFieldTest, TheFactoryMakesFieldsOfTheTextTypesOnly) {
  Load(
      "<input id=a><input id=b type=PASSWORD><input id=c type=search><textarea id=d></textarea>"
      "<input id=e type=checkbox><input id=g type=hidden>");
  EXPECT_NE(dynamic_cast<TMarroElTextInput*>(Doc->FindElementById("a")), nullptr);
  EXPECT_TRUE(Field("b").IsPassword);
  EXPECT_NE(dynamic_cast<TMarroElTextInput*>(Doc->FindElementById("c")), nullptr);
  EXPECT_NE(dynamic_cast<TMarroElTextArea*>(Doc->FindElementById("d")), nullptr);
  EXPECT_EQ(dynamic_cast<TMarroElTextBase*>(Doc->FindElementById("e")), nullptr);
  EXPECT_EQ(dynamic_cast<TMarroElTextBase*>(Doc->FindElementById("g")), nullptr);
}

TEST_F(TextFieldTest, AttributesAreReadAndLineBreaksOfAValueVanish) {
  Load(
      "<input id=f value='a&#10;b' maxlength=x placeholder=Name readonly>"
      "<textarea id=t rows=5 cols=0 maxlength=-4>one\r\ntwo</textarea>");
  EXPECT_EQ(Field().Value, "ab");
  // A maxlength that is not a number reads as -1 and does not become a limit of 0.
  EXPECT_EQ(Field().MaxLength, -1);
  EXPECT_TRUE(Field().ReadOnly);
  EXPECT_EQ(Field().Placeholder, "Name");
  auto& Area = dynamic_cast<TMarroElTextArea&>(Field("t"));
  EXPECT_EQ(Area.Value, "one\ntwo");
  EXPECT_EQ(Area.Rows, 5);
  // cols=0 is not a usable width, so the area falls back to 20 columns.
  EXPECT_EQ(Area.Cols, 20);
  EXPECT_LT(Area.MaxLength, 0);
}

TEST_F(TextFieldTest, MaxLengthBindsOnlyEditing) {
  Load("<input id=f value=abcd maxlength=3>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);
  // The loaded value is already one character over the limit, so nothing fits; the input still
  // counts as taken and the call answers true.
  EXPECT_TRUE(Doc->OnTextInput("x"));
  EXPECT_EQ(F.Value, "abcd");
  // The room left after deleting the selection is still 0.
  F.SelAnchor = 0;
  // Selects "a". Typing deletes it first, which leaves three characters against a limit of three,
  // so the "x" is dropped but the deletion stays.
  F.SelEnd = 1;
  EXPECT_TRUE(Doc->OnTextInput("x"));
  EXPECT_EQ(F.Value, "bcd");
  EXPECT_EQ(F.Caret, 0);
}

// Html must hold a field with the id f, whose caret is at its end when Clipboard is pasted.
struct PasteCase {
  const char* Name;
  const char* Html;
  const char* Clipboard;
  const char* Expected;
};

TEST_F(TextFieldTest, PastingFollowsTheLineBreakAndLengthRules) {
  // In the case that counts characters, the value is one character of two bytes and the limit is
  // 2. That leaves room for one more, so the two-byte character is pasted and the three-byte one
  // after it is cut. Counting bytes would leave no room at all.
  const PasteCase Cases[] = {
      {"CR LF in a single-line field becomes one space", "<input id=f>", "a\r\nb", "a b"},
      {"a lone CR in a text area becomes LF", "<textarea id=f></textarea>", "a\rb\r\nc", "a\nb\nc"},
      {"maxlength keeps the first characters that fit", "<input id=f value=ab maxlength=3>", "cde",
       "abc"},
      {"maxlength counts characters, not bytes", "<input id=f value=\xC3\xA9 maxlength=2>",
       "\xC3\xBC\xE2\x82\xAC", "\xC3\xA9\xC3\xBC"},
      {"an empty clipboard pastes nothing", "<input id=f value=ab>", "", "ab"},
      {"a read-only field takes nothing", "<input id=f value=ab readonly>", "x", "ab"},
  };
  for (const PasteCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh page for each case keeps the value, selection and undo state of the last one out of
    // it.
    Load(Case.Html);
    Doc->SetFocus(&Field());
    widgets::Clipboard().SetAsText(Case.Clipboard);
    // The answer is left unchecked because it differs between the cases: a read-only field does
    // not handle this key.
    Doc->OnKeyDown(kVkV, kCtrl);
    EXPECT_EQ(Field().Value, Case.Expected);
  }
}

TEST_F(TextFieldTest, BackspaceAndDeleteRemoveWholeCharacters) {
  Load("<input id=f value='a\xC3\xA9\xE2\x82\xAC'>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);  // the caret goes to the end
  // The characters take 1, 2 and 3 bytes, so the end is byte 6. Backspace then removes three bytes
  // at once, and Left steps over two, from 3 to 1.
  EXPECT_EQ(F.Caret, 6);
  EXPECT_TRUE(Doc->OnKeyDown(kVkBack, 0));
  EXPECT_EQ(F.Value, "a\xC3\xA9");
  EXPECT_EQ(F.Caret, 3);
  EXPECT_TRUE(Doc->OnKeyDown(kVkLeft, 0));
  EXPECT_EQ(F.Caret, 1);
  // Deletes forward: the two-byte character after the caret goes and the caret stays at 1.
  EXPECT_TRUE(Doc->OnKeyDown(46, 0));
  EXPECT_EQ(F.Value, "a");
  EXPECT_EQ(F.Caret, 1);
}

TEST_F(TextFieldTest, WordMotionsKeepHyphensInsideWords) {
  Load("<input id=f value='well-known word'><input id=p type=password value='ab cd'>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);
  EXPECT_TRUE(Doc->OnKeyDown(kVkLeft, kCtrl));
  // "well-known " is 11 bytes long, so the caret stops before "word"; a stop at the hyphen would
  // show as 5 on the next press.
  EXPECT_EQ(F.Caret, 11);
  // Alt held along with Ctrl does not change the motion.
  EXPECT_TRUE(Doc->OnKeyDown(kVkLeft, kCtrl | kAlt));
  EXPECT_EQ(F.Caret, 0);
  EXPECT_TRUE(Doc->OnKeyDown(kVkRight, kCtrl | kShift));
  // Moving right passes the blank after the word as well, which is why the selection ends in a
  // space.
  EXPECT_EQ(F.Caret, 11);
  EXPECT_EQ(F.GetSelectedText(), "well-known ");
  // A password field hides its word boundaries.
  TMarroElTextBase& P = Field("p");
  Doc->SetFocus(&P);
  Doc->OnKeyDown(kVkLeft, kCtrl);
  // The caret goes from 5 straight to 0; stopping at 3 would give away where the second word
  // starts.
  EXPECT_EQ(P.Caret, 0);
}

TEST_F(TextFieldTest, UndoGoesBackOneStepOnly) {
  Load("<input id=f value=ab>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);
  Doc->OnTextInput("x");
  Doc->OnTextInput("y");
  EXPECT_EQ(F.Value, "abxy");
  // Each call of OnTextInput is a step of its own, so only the "y" is taken back, and the caret
  // returns to where it stood before it.
  EXPECT_TRUE(Doc->OnKeyDown(kVkZ, kCtrl));
  EXPECT_EQ(F.Value, "abx");
  EXPECT_EQ(F.Caret, 3);
  // With the one step used up the key is not handled. It does not bring the "y" back either.
  EXPECT_FALSE(Doc->OnKeyDown(kVkZ, kCtrl));
  EXPECT_EQ(F.Value, "abx");
}

TEST_F(TextFieldTest, APasswordFieldRefusesCopyAndCut) {
  Load("<input id=p type=password value=secret><input id=f value=plain>");
  Doc->SetFocus(&Field("p"));
  // A known text on the clipboard shows afterwards that neither refused key wrote to it.
  widgets::Clipboard().SetAsText("before");
  EXPECT_TRUE(Doc->OnKeyDown(kVkA, kCtrl));
  // Selecting and reading the selection still work in a password field; only the two clipboard
  // keys refuse.
  EXPECT_EQ(Field("p").GetSelectedText(), "secret");
  EXPECT_FALSE(Doc->OnKeyDown(kVkC, kCtrl));
  EXPECT_FALSE(Doc->OnKeyDown(kVkX, kCtrl));
  EXPECT_EQ(Field("p").Value, "secret");
  EXPECT_EQ(widgets::Clipboard().AsText(), "before");

  Doc->SetFocus(&Field());
  Doc->OnKeyDown(kVkA, kCtrl);
  EXPECT_TRUE(Doc->OnKeyDown(kVkX, kCtrl));
  EXPECT_EQ(widgets::Clipboard().AsText(), "plain");
  EXPECT_EQ(Field().Value, "");
  // A cut is an undo step like typing, so the removed text comes back.
  EXPECT_TRUE(Doc->OnKeyDown(kVkZ, kCtrl));
  EXPECT_EQ(Field().Value, "plain");
}

// Handled and Value are checked apart, because a key can be taken without changing anything.
struct KeyCase {
  const char* Name;
  const char* Html;
  uint16_t Key;
  uint32_t Shift;
  bool Handled;
  const char* Value;
};

TEST_F(TextFieldTest, TheKeyTableSaysWhichKeysAFieldTakes) {
  // Read-only fields do not treat all editing keys alike: Backspace is taken and does nothing,
  // while Enter and Ctrl+V are passed up.
  const KeyCase Cases[] = {
      {"Backspace in a read-only field is handled and changes nothing",
       "<input id=f value=ab readonly>", kVkBack, 0, true, "ab"},
      {"Enter in a single-line field is not handled", "<input id=f value=ab>", kVkReturn, 0, false,
       "ab"},
      {"Enter in a text area inserts a line break", "<textarea id=f>ab</textarea>", kVkReturn, 0,
       true, "ab\n"},
      {"Enter in a read-only text area is not handled", "<textarea id=f readonly>ab</textarea>",
       kVkReturn, 0, false, "ab"},
      {"Tab is never handled", "<textarea id=f>ab</textarea>", kVkTab, 0, false, "ab"},
      {"A without Ctrl is left to typed text", "<input id=f value=ab>", kVkA, 0, false, "ab"},
      {"Ctrl+V in a read-only field is not handled", "<input id=f value=ab readonly>", kVkV, kCtrl,
       false, "ab"},
      {"Ctrl+C without a selection is not handled", "<input id=f value=ab>", kVkC, kCtrl, false,
       "ab"},
      {"a disabled field takes no key", "<input id=f value=ab disabled>", kVkBack, 0, false, "ab"},
  };
  for (const KeyCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Load(Case.Html);
    TMarroElTextBase& F = Field();
    // The field is called directly, so the answers are its own and not the document's. After focus
    // the caret is at the end, hence "ab\n" for Enter.
    F.OnFocus();
    EXPECT_EQ(F.OnKeyDown(Case.Key, Case.Shift), Case.Handled);
    EXPECT_EQ(F.Value, Case.Value);
  }
}

TEST_F(TextFieldTest, TypedTextSkipsControlCharactersAndReadOnlyFields) {
  Load("<input id=f><input id=r readonly>");
  Doc->SetFocus(&Field());
  EXPECT_FALSE(Doc->OnTextInput("\t"));
  EXPECT_FALSE(Doc->OnTextInput("\x7F"));
  EXPECT_TRUE(Doc->OnTextInput("\xE3\x81\x82\xE3\x81\x84"));  // an IME result, whole
  EXPECT_EQ(Field().Value, "\xE3\x81\x82\xE3\x81\x84");
  Doc->SetFocus(&Field("r"));
  // A read-only field refuses the input outright, unlike a full one, which answers true and drops
  // the text.
  EXPECT_FALSE(Doc->OnTextInput("x"));
}

TEST_F(TextFieldTest, ShiftRightAfterSelectAllKeepsTheAnchor) {
  Load("<input id=f value=abc>");
  TMarroElTextBase& F = Field();
  F.Caret = 1;
  // Selecting everything sets the anchor to 0 but leaves the caret at 1, so Shift+Right extends to
  // 2 and the selection shrinks from "abc" to "ab".
  F.OnKeyDown(kVkA, kCtrl);
  F.OnKeyDown(kVkRight, kShift);
  EXPECT_EQ(F.SelAnchor, 0);
  EXPECT_EQ(F.SelEnd, 2);
  EXPECT_EQ(F.Caret, 2);
}

TEST_F(TextFieldTest, TextAreaLineMotions) {
  // The lines start at bytes 0, 4 and 10, and the text ends at 12.
  Load("<textarea id=f>abc\ndefgh\nij</textarea>");
  TMarroElTextBase& F = Field();
  F.Caret = 5;  // "de|fgh"
  EXPECT_TRUE(F.OnKeyDown(kVkEnd, 0));
  EXPECT_EQ(F.Caret, 9);
  // Shift keeps the anchor at 9, where End left the caret, so going back to 4 selects the whole
  // line without its line break.
  EXPECT_TRUE(F.OnKeyDown(kVkHome, kShift));
  EXPECT_EQ(F.Caret, 4);
  EXPECT_EQ(F.GetSelectedText(), "defgh");
  EXPECT_TRUE(F.OnKeyDown(kVkEnd, kCtrl));
  EXPECT_EQ(F.Caret, 12);
  // Down on the last line is handled and changes nothing.
  EXPECT_TRUE(F.OnKeyDown(kVkDown, 0));
  EXPECT_EQ(F.Caret, 12);
  F.Caret = 2;  // "ab|c": Down lands at the same x on the next line
  EXPECT_TRUE(F.OnKeyDown(kVkDown, 0));
  // Two characters into a line that starts at byte 4 is byte 6; the next key goes back up to 2.
  EXPECT_EQ(F.Caret, 6);
  EXPECT_TRUE(F.OnKeyDown(38, 0));
  EXPECT_EQ(F.Caret, 2);
}

TEST_F(TextFieldTest, DoubleClickSelectsTheWordAtOrBeforeTheCaret) {
  Load("<input id=f value='alpha beta'>");
  TMarroElTextBase& F = Field();
  // The caret touches "alpha" only with its right side, so the word before it is taken, not the
  // blank after it.
  F.Caret = 5;  // just before the space
  EXPECT_TRUE(F.OnDblClick());
  EXPECT_EQ(F.GetSelectedText(), "alpha");
  F.ClearSelection();
  F.Caret = 6;  // the start of a word
  EXPECT_TRUE(F.OnDblClick());
  EXPECT_EQ(F.GetSelectedText(), "beta");
  EXPECT_TRUE(F.WordDrag);
}

TEST_F(TextFieldTest, TypedTextSurvivesARestyle) {
  Load("<input id=f value=start><textarea id=t>old</textarea>");
  Doc->SetFocus(&Field());
  Doc->OnTextInput("!");
  Doc->SetFocus(&Field("t"));
  Doc->OnTextInput("?");
  // Applying styles again must not read the value attribute or the text content back over what was
  // typed.
  Doc->Restyle();
  Doc->Render(400);
  EXPECT_EQ(Field().Value, "start!");
  EXPECT_EQ(Field("t").Value, "old?");
}

// --- geometry ---

TEST(TextFieldTextTest, CharIndexAtXTakesTheNearerBoundaryAndTheLeftOnATie) {
  TMarroRecordingCanvas Canvas;
  TMarroFontMetrics Metrics;
  TMarroFontDescription Description;
  Description.Size = 16;
  // This test does not use the fixture, so it makes its own font and has to delete it at the end.
  const uint64_t Font = Canvas.CreateFont(Description, Metrics);
  const float A = Canvas.TextWidth("a", Font);
  const float AB = Canvas.TextWidth("ab", Font);
  // The boundaries lie at 0, A and AB. A / 2 is equally far from the first two and goes left; half
  // a pixel more goes right. Positions outside the text give its nearest end.
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "abc", A / 2), 0);
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "abc", A / 2 + 0.5f), 1);
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "abc", (A + AB) / 2), 1);
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "abc", 1000), 3);
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "abc", -5), 0);
  EXPECT_EQ(CharIndexAtX(Canvas, Font, "", 20), 0);
  Canvas.DeleteFont(Font);
}

TEST_F(TextFieldTest, APasswordClickCountsMaskCharacters) {
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // "a" and "b" are hex digits.
  Load(
      "<input id=p type=password value='\xC3\xA9\xE2\x82\xAC"
      "ab'>");
  TMarroElTextBase& P = Field("p");
  // The click is measured against two mask characters, not the real text. One pixel past them is
  // still nearest to index 2, which maps back to byte 2 + 3 = 5.
  const float Mask = Canvas.TextWidth(kBullet + kBullet, P.GetCss()->Font);
  // Between the second and third mask characters: after "é€", byte 5.
  EXPECT_EQ(P.CharIndexAtPoint(Mask + 1, 3), 5);
  EXPECT_EQ(P.CharIndexAtPoint(1000, 3), 7);
}

TEST_F(TextFieldTest, TheTextAreaThumbFollowsTheScroll) {
  Load("<textarea id=f style='line-height:16px'>0\n1\n2\n3\n4\n5\n6\n7\n8\n9</textarea>");
  TMarroElTextBase& F = Field();
  float Left = 0, Width = 0, Top = 0, Height = 0, Max = 0;
  // Ten lines of 16 px make 160 px of text in a view of 32, so the largest scroll is 160 - 32 =
  // 128. The strip takes the right 10 px of the 100.
  ASSERT_TRUE(F.ScrollbarGeometry(100, 32, Left, Width, Top, Height, Max));
  EXPECT_FLOAT_EQ(Max, 128);
  EXPECT_FLOAT_EQ(Height, 24);  // 32 x 32 / 160 raised to the least height
  EXPECT_FLOAT_EQ(Left, 90);
  F.ScrollY = 64;
  ASSERT_TRUE(F.ScrollbarGeometry(100, 32, Left, Width, Top, Height, Max));
  // The thumb can travel 32 - 24 = 8 px, and 64 of 128 is half of that. Dragging its top to 8
  // therefore gives the full 128.
  EXPECT_FLOAT_EQ(Top, 4);
  F.ScrollFromThumb(8, 100, 32);
  EXPECT_FLOAT_EQ(F.ScrollY, 128);
  // In a strip lower than the least thumb height the thumb fills it and
  // leaves nothing to drag.
  ASSERT_TRUE(F.ScrollbarGeometry(100, 20, Left, Width, Top, Height, Max));
  EXPECT_FLOAT_EQ(Height, 20);
  EXPECT_FLOAT_EQ(Top, 0);
  // With no travel left, a drag cannot be turned into a share of the range, and the scroll goes to
  // 0.
  F.ScrollFromThumb(10, 100, 20);
  EXPECT_FLOAT_EQ(F.ScrollY, 0);
  // Without overflow there is no scroll bar.
  EXPECT_FALSE(F.ScrollbarGeometry(100, 160, Left, Width, Top, Height, Max));
}

TEST_F(TextFieldTest, TheWheelScrollsATextAreaThreeLinesAndStopsAtTheEnds) {
  Load(
      "<textarea id=f rows=2 style='line-height:16px'>0\n1\n2\n3\n4\n5\n6\n7\n8\n9</textarea>"
      "<textarea id=s>short</textarea>");
  TMarroElTextBase& F = Field();
  EXPECT_TRUE(F.OnMouseWheel(0));  // zero counts as down
  // Three lines of 16 px. Two more steps would reach 144 and are held at the limit of 160 - 32 =
  // 128.
  EXPECT_FLOAT_EQ(F.ScrollY, 48);
  EXPECT_TRUE(F.OnMouseWheel(-120));
  EXPECT_TRUE(F.OnMouseWheel(-120));
  EXPECT_FLOAT_EQ(F.ScrollY, 128);
  EXPECT_TRUE(F.OnMouseWheel(120));
  EXPECT_FLOAT_EQ(F.ScrollY, 80);
  // A text that fits leaves nothing to scroll, so the wheel is not handled.
  EXPECT_FALSE(Field("s").OnMouseWheel(-120));
  // Over the strip the pointer is an arrow, elsewhere the text cursor.
  float OX = 0, OY = 0;
  // Converting the point 0, 0 gives the shift from document to field coordinates. Subtracting it
  // below turns a point inside the field into the document point GetCursor expects.
  ASSERT_TRUE(F.ToLocal(OX, OY));
  const float W = F.GetRenderItem()->Pos.Width;
  std::string Cursor;
  F.GetCursor(Cursor, W - 5 - OX, 5 - OY);
  EXPECT_EQ(Cursor, "default");
  F.GetCursor(Cursor, 5 - OX, 5 - OY);
  EXPECT_EQ(Cursor, "text");
}

TEST_F(TextFieldTest, ACaretMovedPastTheRightEdgeScrollsAtTheNextPaint) {
  Load("<input id=f size=4 value='a long value that does not fit'>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);
  EXPECT_FLOAT_EQ(F.ScrollX, 0);  // focus alone does not scroll
  // Focus already put the caret at the end, so this key does not move it; it only asks for the
  // scroll that the next paint carries out.
  Doc->OnKeyDown(kVkEnd, 0);
  Paint();
  const float W = F.GetRenderItem()->Pos.Width;
  float X = 0, Y = 0;
  ASSERT_TRUE(F.CaretXY(X, Y));
  // The scroll stops with the caret 4 px inside the right edge, not on it.
  EXPECT_FLOAT_EQ(X, W - 4);
  EXPECT_GT(F.ScrollX, 0);
  EXPECT_FALSE(F.ScrollPending);
}

TEST_F(TextFieldTest, APressInANestedFieldPlacesTheCaretUnderThePointer) {
  Load(
      "<div style='margin:20px 0 0 30px;padding:5px'><p style='margin:7px'>"
      "<input id=f value='abc def'></p></div>");
  TMarroElTextBase& F = Field();
  Paint();
  const TMarroRecordedCall* Text = FindText("abc def");
  ASSERT_NE(Text, nullptr);
  // The second and third numbers of a recorded DrawText are the x and y of the text in document
  // coordinates.
  const float TextX = static_cast<float>(Text->Numbers[1]);
  const float TextY = static_cast<float>(Text->Numbers[2]);
  // The ancestors alone shift the field by 30 + 5 + 7 = 42 px, so a hit test that forgot them
  // would miss the caret position by far.
  EXPECT_GT(TextX, 40);
  const float Abc = Canvas.TextWidth("abc", F.GetCss()->Font);
  std::vector<TMarroPosition> Changed;
  Doc->OnLButtonDown(TextX + Abc + 1, TextY + 2, TextX + Abc + 1, TextY + 2, Changed);
  EXPECT_EQ(Doc->GetFocusedElement(), &F);
  EXPECT_EQ(F.Caret, 3);
  EXPECT_FALSE(F.HasSelection());
  // Dragging to the end selects " def".
  EXPECT_TRUE(Doc->FocusedMouseMove(TextX + 1000, TextY + 2));
  EXPECT_EQ(F.GetSelectedText(), " def");
  float X = 0, Y = 0, H = 0;
  ASSERT_TRUE(Doc->GetCaretPos(X, Y, H));
  EXPECT_FLOAT_EQ(X, TextX + Canvas.TextWidth("abc def", F.GetCss()->Font));
}

// --- drawing ---

TEST_F(TextFieldTest, AFocusedFieldDrawsTheBlueFrameTextAndCaret) {
  Load("<input id=f value=hi style='padding:2px 4px'>");
  TMarroElTextBase& F = Field();
  Doc->SetFocus(&F);
  // The container decides whether the caret shows, and without this no line would be drawn.
  Container.CaretVisible = true;
  Paint();
  const TMarroPosition C = F.GetRenderItem()->Pos;
  const auto Frames = Canvas.Log({"FillRoundRect"});
  ASSERT_EQ(Frames.size(), 2u);
  const TMarroRecordedCall* Outer = nullptr;
  // Fills are painted in order, so the first one is the outer frame, with the inner one on top of
  // it.
  for (const auto& Call : Canvas.Calls)
    if (Call.Op == "FillRoundRect" && !Outer) Outer = &Call;
  ASSERT_NE(Outer, nullptr);
  // Pos is the content box; the frame starts outside it by the padding, 4 px to the left and 2 px
  // up.
  EXPECT_FLOAT_EQ(Outer->Numbers[0], C.X - 4);
  EXPECT_FLOAT_EQ(Outer->Numbers[1], C.Y - 2);
  EXPECT_TRUE(HasCall("FillRoundRect", {0, 112, 201, 255}));
  EXPECT_TRUE(HasCall("FillRoundRect", {255, 255, 255, 255}));
  const TMarroRecordedCall* Text = FindText("hi");
  ASSERT_NE(Text, nullptr);
  EXPECT_FLOAT_EQ(Text->Numbers[1], C.X);
  // The caret stands after the text, in the text colour.
  const auto Lines = Canvas.Log({"DrawLine"});
  ASSERT_EQ(Lines.size(), 1u);
  float CX = 0, CY = 0;
  F.CaretXY(CX, CY);
  float X = 0, Y = 0, H = 0;
  ASSERT_TRUE(Doc->GetCaretPos(X, Y, H));
  // CaretXY answers relative to the content box and GetCaretPos in document coordinates, so they
  // differ by the box's origin.
  EXPECT_FLOAT_EQ(X, C.X + CX);
  EXPECT_FLOAT_EQ(Y, C.Y);
  EXPECT_FLOAT_EQ(H, F.GetCss()->FontMetrics().Height);
}

TEST_F(TextFieldTest, APlaceholderIsGreyAndAnAuthorBorderHidesTheFocusFrame) {
  Load("<input id=f placeholder=Search style='border:2px solid rgb(200,0,0)'>");
  Doc->SetFocus(&Field());
  Paint();
  const TMarroRecordedCall* Text = FindText("Search");
  // The field has focus but is empty, and the placeholder is still drawn.
  ASSERT_NE(Text, nullptr);
  ASSERT_FALSE(Text->Colors.empty());
  EXPECT_EQ(Text->Colors[0].Red, 153);
  EXPECT_FALSE(HasCall("FillRoundRect", {0, 112, 201, 255}));
}

TEST_F(TextFieldTest, APasswordSelectionIsDrawnOverTheMask) {
  Load(
      "<input id=p type=password value='\xC3\xA9"
      "bc'>");
  TMarroElTextBase& P = Field("p");
  Doc->SetFocus(&P);
  P.SelAnchor = 0;
  // Byte 3 lies after a two-byte and a one-byte character, so two of the three mask characters are
  // selected.
  P.SelEnd = 3;  // "éb"
  Paint();
  EXPECT_NE(FindText(kBullet + kBullet + kBullet), nullptr);
  // The full mask is drawn, and the selected part is drawn as a text of its own in white over the
  // blue fill. Using the byte count would give three characters here.
  const TMarroRecordedCall* Selected = FindText(kBullet + kBullet);
  ASSERT_NE(Selected, nullptr);
  EXPECT_EQ(Selected->Colors[0].Red, 255);
  EXPECT_TRUE(HasCall("FillRect", {51, 102, 204, 255}));
}

}  // namespace
}  // namespace marro
