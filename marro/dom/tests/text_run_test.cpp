// Text runs and the host's default text splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/el_text.h"
#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// Renders a split as one string, words in angle brackets and blanks in square ones, so a single
// comparison checks the cuts, their order and the IsSpace flag together.
std::string Pieces(std::string_view Text) {
  std::string Out;
  SplitTextDefault(Text, [&](std::string_view Piece, bool IsSpace) {
    Out += IsSpace ? "[" : "<";
    Out += Piece;
    Out += IsSpace ? "]" : ">";
  });
  return Out;
}

// A stretch of blanks and tabs stays one piece, but each newline is a piece of its own, so two
// newlines give two. Ideographs and Hangul syllables are cut one by one, while a leading consonant
// and its vowel written as separate code points stay together. Empty text yields no piece at all.
TEST(SplitText, WordsAndBlanks) {
  struct {
    const char* Text;
    const char* Pieces;
  } const Cases[] = {
      {"ab  cd", "<ab>[  ]<cd>"},
      {"a\nb", "<a>[\n]<b>"},
      {"a \t b", "<a>[ \t ]<b>"},
      {"a\n\nb", "<a>[\n][\n]<b>"},
      {"\u4E00\u4E8C", "<\u4E00><\u4E8C>"},
      {"a\u4E00", "<a><\u4E00>"},
      {"\uD55C\uAE00", "<\uD55C><\uAE00>"},  // two syllables, kept together by layout
      {"\u1100\u1161", "<\u1100\u1161>"},
      {"", ""},
      {"  ", "[  ]"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Pieces(Case.Text), Case.Pieces) << Case.Text;
}

// The result is a byte offset into the UTF-8 text. At 10 px per character the prefixes of "abc"
// end at 0, 10, 20 and 30, so 14 is nearest to 10 and gives 1, while -5 and 99 stop at the two
// ends. In the last case the accented letter takes two bytes, so the prefix 20 px wide is 3 bytes
// long.
TEST(SplitText, CharIndexAtX) {
  TMarroTestHost Host;
  TMarroFontDescription Description;
  Description.Size = 10;
  TMarroFontMetrics Metrics;
  const uint64_t Font = Host.CreateFont(Description, nullptr, Metrics);
  EXPECT_EQ(FindCharIndexAtX(Host, "abc", Font, -5), 0);
  EXPECT_EQ(FindCharIndexAtX(Host, "abc", Font, 14), 1);
  EXPECT_EQ(FindCharIndexAtX(Host, "abc", Font, 15), 1);  // a tie keeps the shorter prefix
  EXPECT_EQ(FindCharIndexAtX(Host, "abc", Font, 99), 3);
  EXPECT_EQ(FindCharIndexAtX(Host, "a\u00E9b", Font, 20), 3);  // never inside a character
}

struct RunCase {
  const char* WhiteSpace;
  const char* Html;   // the content of the p
  const char* Shown;  // the runs as displayed, joined by "|"
  float Width;        // of the whole paragraph's runs at 10 px per character
};

// The widths follow from the shown characters. In "pre" a tab is shown as four blanks, so "a\tb"
// measures 1 + 4 + 1 characters, or 60 px, and the blank before the tab in "a \tb" adds 10 more. A
// newline that is kept has no width, which leaves 20 px for "a\nb"; under "normal" it is shown as
// a blank and counts 10.
TEST_F(DocumentTest, RunsDisplayAndMeasure) {
  const RunCase Cases[] = {
      {"normal", "a \t\n b", "a| | | |b", 50},  // collapsing is line layout's job
      {"nowrap", "a   b", "a| |b", 30},        {"pre-line", "a   b", "a| |b", 30},
      {"pre", "a\tb", "a|    |b", 60},         {"pre", "a \tb", "a|     |b", 70},
      {"pre-wrap", "a\nb", "a|\n|b", 20},      {"pre", "a\nb", "a|\n|b", 20},
      {"normal", "a\nb", "a| |b", 30},
  };
  for (const RunCase& Case : Cases) {
    Load(std::string("<!DOCTYPE html><p id=p style='font-size: 10px; white-space: ") +
         Case.WhiteSpace + "'>" + Case.Html);
    std::string Shown;
    float Width = 0;
    // The markup holds nothing but text, so a child that is no text run means the parser built
    // something unexpected, and the case stops there.
    for (TMarroElement* Child : ById("p").GetChildren()) {
      auto* Run = dynamic_cast<TMarroElText*>(Child);
      ASSERT_NE(Run, nullptr);
      if (!Shown.empty()) Shown += "|";
      Shown += Run->DisplayedText();
      Width += Run->Size().Width;
      // A kept newline only ends the line, so it must not add height of its own.
      if (Run->IsBreak()) {
        EXPECT_EQ(Run->Size().Height, 0);
      }
    }
    EXPECT_EQ(Shown, Case.Shown) << Case.WhiteSpace << " " << Case.Html;
    EXPECT_EQ(Width, Case.Width) << Case.WhiteSpace << " " << Case.Html;
  }
}

// The transform changes only what is displayed and measured: the stored Text and the paragraph's
// GetText keep the source spelling. Three characters at 20 px give the width of 60.
TEST_F(DocumentTest, RunsTakeTheParentsTextStyle) {
  Load(
      "<!DOCTYPE html><p id=p style='font-size: 20px; text-transform: uppercase;"
      " position: relative; left: 3px'>abc</p><script id=s>x</script>");
  auto* Run = dynamic_cast<TMarroElText*>(ById("p").GetChildren()[0]);
  ASSERT_NE(Run, nullptr);
  EXPECT_EQ(Run->DisplayedText(), "ABC");
  EXPECT_EQ(Run->Text, "abc");
  EXPECT_EQ(Run->Size().Width, 60);
  EXPECT_EQ(Run->Size().Height, 20);  // ascent 0.8 em + descent 0.2 em
  // Position and offsets are not inherited in CSS, yet a run carries its parent's, so that its
  // text moves along with a relatively positioned parent.
  EXPECT_EQ(Run->GetCss()->Position, mpRelative);
  EXPECT_EQ(Run->GetCss()->Offsets().Left.Value(), 3);
  std::string Text;
  ById("p").GetText(Text);
  EXPECT_EQ(Text, "abc");

  // Without a parent, or a parent without a font, nothing is measured.
  TMarroElText Loose("word", nullptr);
  Loose.ComputeStyles(true);
  EXPECT_EQ(Loose.Size().Width, 0);
  // A tag that never went through style computation has no font to hand to its child.
  TMarroHtmlTag NoFont;
  TMarroElText Child("word", nullptr);
  NoFont.AppendChild(&Child);
  Child.ComputeStyles(true);
  EXPECT_EQ(Child.Size().Width, 0);
  EXPECT_EQ(Child.Size().Height, 0);
}

// The item's place is set by hand, so the expected log follows from it: 10 + 1 and 20 + 2 give the
// text at 11, 22, and the lines run from 11 to 11 + 20 = 31. The underline lies at 22 + 10 = 32,
// the overline at the top, 22, and the line-through between them at 26.
TEST_F(DocumentTest, RunsDrawTextAndTheBlockParentsDecorations) {
  Load(
      "<!DOCTYPE html><p id=p style='font-size: 10px; text-decoration: underline overline"
      " line-through'>ab</p><p style='font-size: 10px'><span id=s style='text-decoration:"
      " underline'>cd</span></p>");
  for (const char* Id : {"p", "s"}) {
    TMarroElement* Run = ById(Id).GetChildren()[0];
    TMarroRenderItem* Item = Run->GetRenderItem();
    ASSERT_NE(Item, nullptr);
    Item->Pos.Init(10, 20, 20, 10);
    Host.Log.clear();
    Run->Draw(nullptr, 1, 2, nullptr, Item);
    if (std::string(Id) == "p") {
      EXPECT_EQ(Host.Log,
                (std::vector<std::string>{"DrawText 11 22 20 10 \"ab\"", "DrawLine 11 32 31 32 0",
                                          "DrawLine 11 22 31 22 0", "DrawLine 11 26 31 26 0"}));
    } else {
      // An inline parent draws its decorations with its own box.
      EXPECT_EQ(Host.Log, (std::vector<std::string>{"DrawText 11 22 20 10 \"cd\""}));
    }
    // The clip starts at 100, 100, well outside the box that ends at 31, 32, so neither text nor
    // decoration may reach the host.
    const TMarroPosition Clip{100, 100, 10, 10};
    Host.Log.clear();
    Run->Draw(nullptr, 1, 2, &Clip, Item);
    EXPECT_TRUE(Host.Log.empty());
  }
}

// KeepsWithPrevious is asked of the later run about the one before it. Hangul next to Hangul or
// Latin stays together, two ideographs may part, and a space or no previous run at all gives
// false.
TEST(TextRuns, LineBreaksBetweenRuns) {
  const TMarroElText Latin("ab", nullptr), Hangul("\uD55C", nullptr), Hangul2("\uAE00", nullptr),
      Ideo("\u4E00", nullptr), Ideo2("\u4E8C", nullptr);
  const TMarroElSpace Space(" ", nullptr);
  EXPECT_TRUE(Hangul2.KeepsWithPrevious(&Hangul));
  EXPECT_TRUE(Hangul.KeepsWithPrevious(&Latin));
  EXPECT_TRUE(Latin.KeepsWithPrevious(&Hangul));
  EXPECT_FALSE(Ideo2.KeepsWithPrevious(&Ideo));
  EXPECT_FALSE(Latin.KeepsWithPrevious(&Latin));
  EXPECT_FALSE(Hangul.KeepsWithPrevious(&Space));
  EXPECT_FALSE(Hangul.KeepsWithPrevious(nullptr));
  std::string Name;
  // The control characters must come out escaped, or a dump of the tree would break across lines.
  TMarroElSpace("\n\t", nullptr).DumpGetName(Name);
  EXPECT_EQ(Name, "space: \"\\n\\t\"");
}

// The runs of a paragraph, and of paragraphs styled alike, share one computed
// record; sharing never shows:
// each run reads its parent's text style after a restyle, a run moved to
// another parent takes that parent's style, and writing to one run's
// record leaves its neighbours alone.
class SharedRunStyleTest : public DocumentTest {
 protected:
  // Collects only the direct children that are text runs, in document order. Elements between them
  // are skipped, so an index counts runs and not children.
  std::vector<TMarroElText*> Runs(std::string_view Id) {
    std::vector<TMarroElText*> Out;
    for (TMarroElement* Child : ById(Id).GetChildren())
      if (auto* Run = dynamic_cast<TMarroElText*>(Child)) Out.push_back(Run);
    return Out;
  }
};

TEST_F(SharedRunStyleTest, RunsOfOneParentShareOneRecord) {
  Load("<!DOCTYPE html><p id=p style='font-size: 20px'>one two <b id=b>three</b> four</p>");
  const std::vector<TMarroElText*> P = Runs("p");
  ASSERT_EQ(P.size(), 6u);  // "one", " ", "two", " " before <b>; " ", "four" after it
  // Runs 0 to 3 stand before the <b> and runs 4 and 5 after it. Each stretch is checked within
  // itself; nothing is asked about sharing across the element.
  for (size_t I : {1, 2, 3}) EXPECT_EQ(P[0]->GetCss(), P[I]->GetCss()) << I;
  EXPECT_EQ(P[4]->GetCss(), P[5]->GetCss());
  EXPECT_NE(P[0]->GetCss(), Runs("b")[0]->GetCss());
  for (TMarroElText* Run : P) EXPECT_EQ(Run->Size().Height, 20) << Run->Text;
  EXPECT_EQ(P[5]->Size().Width, 80);  // "four" in the test host's 20 px font
  EXPECT_EQ(Runs("b")[0]->GetCss()->FontSize().Value(), 20);
}

// Sharing depends on the parent's computed style and not on its tag or place: 200 plain paragraphs
// and a div give one record, while the paragraph with another font size must have its own.
TEST_F(SharedRunStyleTest, RunsOfParentsStyledAlikeShareOneRecord) {
  std::string Html = "<!DOCTYPE html><p id=big style='font-size: 20px'>big</p>";
  for (int I = 0; I < 200; ++I) Html += "<p id=p" + std::to_string(I) + ">word</p>";
  Html += "<div id=div>div</div>";
  Load(Html);
  const TMarroCssProperties* Shared = Runs("p0")[0]->GetCss();
  for (int I = 0; I < 200; ++I) EXPECT_EQ(Runs("p" + std::to_string(I))[0]->GetCss(), Shared) << I;
  EXPECT_EQ(Runs("div")[0]->GetCss(), Shared);
  EXPECT_NE(Runs("big")[0]->GetCss(), Shared);
  EXPECT_EQ(Runs("big")[0]->Size().Height, 20);
  EXPECT_EQ(Runs("p7")[0]->Size().Height, 16);

  // One paragraph restyled parts its run from the others, which keep theirs.
  ById("p7").SetAttr("style", "font-size: 30px");
  // Setting the attribute alone is not enough here; the restyle computes the paragraph and then
  // its run again.
  Doc->Restyle();
  EXPECT_EQ(Runs("p7")[0]->GetCss()->FontSize().Value(), 30);
  EXPECT_EQ(Runs("p7")[0]->Size().Height, 30);
  for (std::string_view Id : {"p6", "p8", "p199", "div"}) {
    EXPECT_EQ(Runs(Id)[0]->GetCss()->FontSize().Value(), 16) << Id;
    EXPECT_EQ(Runs(Id)[0]->GetCss(), Runs("p0")[0]->GetCss()) << Id;
  }
  // And writing to one run's record leaves the other paragraphs' alone.
  Runs("p8")[0]->GetCssWritable().Display = mdNone;
  // The runs of p8 and p9 shared a record until the write, so a change made in place would show up
  // here.
  EXPECT_EQ(Runs("p9")[0]->GetCss()->Display, mdInlineText);
}

// The runs must part from the 10 px record and share again at 20 px, so both the values and the
// identity of the record are checked.
TEST_F(SharedRunStyleTest, RestyleReachesEveryRun) {
  Load("<!DOCTYPE html><p id=p style='font-size: 10px'>one two three</p>");
  ById("p").SetAttr("style", "font-size: 20px; text-transform: uppercase");
  Doc->Restyle();
  for (TMarroElText* Run : Runs("p")) {
    EXPECT_EQ(Run->GetCss()->FontSize().Value(), 20) << Run->Text;
    EXPECT_EQ(Run->Size().Height, 20) << Run->Text;
    EXPECT_EQ(Run->GetCss(), Runs("p")[0]->GetCss()) << Run->Text;
  }
  EXPECT_EQ(Runs("p")[2]->DisplayedText(), "TWO");
  EXPECT_EQ(Runs("p")[1]->DisplayedText(), " ");  // collapsed white space
}

TEST_F(SharedRunStyleTest, MovedRunTakesItsNewParentsStyle) {
  Load(
      "<!DOCTYPE html><p id=p style='font-size: 10px'>one two</p>"
      "<p id=q style='font-size: 30px; white-space: pre'>x</p>");
  // Index 2, as the blank between the words is a run of its own.
  TMarroElText* Moved = Runs("p")[2];
  ASSERT_EQ(Moved->Text, "two");
  ById("p").RemoveChild(Moved);
  ById("q").AppendChild(Moved);
  // The run still holds the record it got from its first parent; computing its styles is what
  // makes it read the new one.
  Moved->ComputeStyles(true);
  EXPECT_EQ(Moved->GetCss()->FontSize().Value(), 30);
  EXPECT_EQ(Moved->Size().Height, 30);
  // The runs left behind keep their own parent's style, before and after
  // they compute theirs again.
  for (bool Again : {false, true}) {
    // The first pass looks at the records as the move left them, the second after each run
    // computed its own again, which would show a shared record spoiled by the moved run.
    for (TMarroElText* Run : Runs("p")) {
      if (Again) Run->ComputeStyles(true);
      EXPECT_EQ(Run->GetCss()->FontSize().Value(), 10) << Run->Text;
      EXPECT_EQ(Run->GetCss()->WhiteSpace, 0) << Run->Text;
      EXPECT_EQ(Run->Size().Height, 10) << Run->Text;
    }
  }
}

TEST_F(SharedRunStyleTest, WritingOneRunsRecordLeavesItsNeighbours) {
  Load("<!DOCTYPE html><p id=p>one two</p>");
  const std::vector<TMarroElText*> P = Runs("p");
  // GetCssWritable must part this run from the shared record before it hands out a reference.
  P[0]->GetCssWritable().Display = mdNone;
  EXPECT_EQ(P[0]->GetCss()->Display, mdNone);
  EXPECT_EQ(P[1]->GetCss()->Display, mdInlineText);
  EXPECT_EQ(P[2]->GetCss()->Display, mdInlineText);
  // The separate record starts as a copy, so all but the written field still agrees, the font
  // included.
  EXPECT_EQ(P[0]->GetCss()->Font, P[2]->GetCss()->Font);
}

}  // namespace
}  // namespace marro
