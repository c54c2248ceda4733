// Mouse selection over word runs, its highlight, and the text it copies.
// Fonts of the test host advance 1 em per code point: at 10px "alpha" is
// 50 px wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/el_text.h"
#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {
namespace {

class DocumentSelectionTest : public DocumentTest {
 protected:
  TMarroDocument& LoadPage(std::string Html) {
    Load(
        "<!DOCTYPE html><style>body { margin: 0; font: 10px/20px serif } p { margin: 0 }"
        "</style>" +
        std::move(Html));
    Doc->Render(400);
    return *Doc;
  }
  // The Nth word run whose text is Word.
  TMarroElText& Run(std::string_view Word, int Nth = 0) {
    for (const auto& Element : Doc->Elements) {
      auto* Run = dynamic_cast<TMarroElText*>(Element.get());
      if (Run && Run->Text == Word && Nth-- == 0) return *Run;
    }
    throw std::runtime_error("no run " + std::string(Word));
  }
  TMarroPosition Box(const TMarroElement& Element) {
    TMarroPosition Rect;
    Element.GetRenderItem()->GetPlacement(Rect);
    return Rect;
  }
  // "start-end" of a run's selected part, or "none".
  std::string Range(const TMarroElement& Element) {
    int32_t Start = -1;
    int32_t End = -1;
    if (!Doc->GetSelectionRange(&Element, Start, End)) return "none";
    return std::to_string(Start) + "-" + std::to_string(End);
  }
  std::string Copied() {
    std::string Text;
    Doc->GetSelectedText(Text);
    return Text;
  }
  std::vector<std::string> Fills() {
    std::vector<std::string> Lines;
    for (const std::string& Line : Host.Log) {
      if (Line.rfind("FillRect", 0) == 0) Lines.push_back(Line);
    }
    return Lines;
  }
};

TEST_F(DocumentSelectionTest, ADragBackToAnEarlierParagraphSelectsInReverse) {
  LoadPage("<p>alpha beta</p><p>gamma delta</p>");
  const TMarroPosition Gamma = Box(Run("gamma"));
  const TMarroPosition Beta = Box(Run("beta"));
  Doc->SelectionStart(Gamma.X + 22, Gamma.Y + 5);  // after "ga"
  EXPECT_TRUE(Doc->Selecting);
  EXPECT_FALSE(Doc->HasSelection());                            // nothing until the drag moves
  EXPECT_TRUE(Doc->SelectionExtend(Beta.X + 21, Beta.Y + 5));   // after "be"
  EXPECT_FALSE(Doc->SelectionExtend(Beta.X + 19, Beta.Y + 5));  // the same offset
  EXPECT_LT(Doc->SelEndIndex, Doc->SelStartIndex);
  EXPECT_EQ(Range(Run("alpha")), "none");
  EXPECT_EQ(Range(Run("beta")), "2-4");
  EXPECT_EQ(Range(Run("gamma")), "0-2");
  EXPECT_EQ(Range(Run("delta")), "none");
  EXPECT_EQ(Copied(), "ta\nga");
  Doc->SelectionEnd();
  EXPECT_FALSE(Doc->Selecting);
  EXPECT_TRUE(Doc->HasSelection());

  // Within one run the two offsets come out in ascending order.
  Doc->SelectionStart(Gamma.X + 41, Gamma.Y + 5);
  Doc->SelectionExtend(Gamma.X + 9, Gamma.Y + 5);
  EXPECT_EQ(Range(Run("gamma")), "1-4");
  EXPECT_EQ(Copied(), "amm");
}

TEST_F(DocumentSelectionTest, SelectedRunsArePaintedWithTheHighlightBehindTheText) {
  LoadPage("<p>alpha beta gamma</p>");
  const TMarroPosition Alpha = Box(Run("alpha"));
  const TMarroPosition Gamma = Box(Run("gamma"));
  Doc->SelectionStart(Alpha.X + 31, Alpha.Y + 5);
  Doc->SelectionExtend(Gamma.X + 19, Gamma.Y + 5);
  Host.Log.clear();
  Doc->Draw(0, 0, 0, TMarroPosition{0, 0, 400, 300});
  // Part of "alpha", all of "beta" (never the blanks), part of "gamma", each
  // painted before its text; the runs stand at x 0, 60 and 110.
  ASSERT_GE(Host.Log.size(), 2u);
  EXPECT_EQ(Host.Log[0], "FillRect 30 5 20 10");
  EXPECT_EQ(Host.Log[1], "DrawText 0 5 50 10 \"alpha\"");
  EXPECT_EQ(Fills(), (std::vector<std::string>{"FillRect 30 5 20 10", "FillRect 60 5 40 10",
                                               "FillRect 110 5 20 10"}));
  Doc->ClearSelection();
  Host.Log.clear();
  Doc->Draw(0, 0, 0, TMarroPosition{0, 0, 400, 300});
  EXPECT_TRUE(Fills().empty());
}

TEST_F(DocumentSelectionTest, CopiedTextFollowsBreaksBlocksAndWhiteSpace) {
  struct Case {
    const char* Html;
    const char* Text;
  };
  const Case Cases[] = {
      {"<p>one<br><br>two</p>", "one\n\ntwo"},
      {"<p>one</p>\n<p>two</p>", "one\ntwo"},
      {"<div><p>one</p><p>two</p></div>", "one\ntwo"},
      {"<p>one   two\n three</p>", "one two three"},
      {"<pre>one   two</pre>", "one   two"},
      {"<p style='white-space: pre-wrap'>one  two</p>", "one  two"},
      {"<p style='white-space: pre-line'>one\n   two</p>", "one\ntwo"},
      {"<p>one <span style='user-select: none'>two</span> three</p>", "one three"},
      {"<p>one <span style='visibility: hidden'>two</span> three</p>", "one three"},
      {"<p>one<br></p><p><br></p>", "one"},
  };
  for (const Case& C : Cases) {
    LoadPage(C.Html);
    Doc->SelectAll();
    EXPECT_EQ(Copied(), C.Text) << C.Html;
  }
}

// The pointer's x becomes a character offset where the run is painted,
// after its box scrolled sideways.
TEST_F(DocumentSelectionTest, OffsetsInAScrolledBoxFollowWhatIsPainted) {
  LoadPage(
      "<div id=s style='overflow: auto; width: 40px; margin-left: 20px; white-space: nowrap'>"
      "gamma delta</div>");
  TMarroRenderItem* Scroller = ById("s").GetRenderItem();
  ASSERT_NE(Scroller->ScrollView, nullptr);
  Scroller->ScrollView->ScrollByX(60);  // "delta" now starts at the left edge
  const TMarroPosition Delta = Box(Run("delta"));
  ASSERT_EQ(Delta.X, 80);
  Doc->SelectionStart(29, Delta.Y + 5);
  Doc->SelectionExtend(51, Delta.Y + 5);
  EXPECT_EQ(Copied(), "el");
}

TEST_F(DocumentSelectionTest, DoubleClickSelectsAWordAndADragThenGrowsByWords) {
  LoadPage("<p>alpha beta gamma</p>");
  const TMarroPosition Alpha = Box(Run("alpha"));
  const TMarroPosition Beta = Box(Run("beta"));
  const TMarroPosition Gamma = Box(Run("gamma"));
  EXPECT_FALSE(Doc->SelectWordAt(Alpha.X + Alpha.Width + 5, Alpha.Y + 5));  // the blank
  EXPECT_FALSE(Doc->HasSelection());
  ASSERT_TRUE(Doc->SelectWordAt(Beta.X + 5, Beta.Y + 5));
  EXPECT_EQ(Range(Run("beta")), "0-4");
  EXPECT_EQ(Copied(), "beta");
  EXPECT_TRUE(Doc->SelectionExtendByWord(Gamma.X + 12, Gamma.Y + 5));
  EXPECT_EQ(Copied(), "beta gamma");
  EXPECT_TRUE(Doc->SelectionExtendByWord(Alpha.X + 12, Alpha.Y + 5));
  EXPECT_EQ(Copied(), "alpha beta");  // the anchor word stays selected
  Doc->SelectionEnd();
  EXPECT_FALSE(Doc->SelectionExtendByWord(Gamma.X + 12, Gamma.Y + 5));
}

TEST_F(DocumentSelectionTest, RestyleAndRemovalLeaveNoStaleEnds) {
  LoadPage("<p id=p>alpha beta</p><p id=q>gamma</p>");
  Doc->SelectAll();
  EXPECT_TRUE(Doc->HasSelection());
  Doc->RemoveElement(&ById("q"));
  EXPECT_EQ(Doc->SelEnd, nullptr);
  EXPECT_EQ(Range(Run("alpha")), "none");  // an end is gone
  EXPECT_EQ(Copied(), "");
  Doc->SelectAll();
  EXPECT_EQ(Copied(), "alpha beta");
  Doc->Restyle();
  EXPECT_FALSE(Doc->HasSelection());
  EXPECT_EQ(Doc->SelStart, nullptr);
  EXPECT_EQ(Doc->SelStartIndex, -1);

  // Without any render tree nothing starts.
  Doc = std::make_unique<TMarroDocument>(&Host);
  Doc->SelectionStart(1, 1);
  EXPECT_FALSE(Doc->Selecting);
  EXPECT_FALSE(Doc->SelectionExtend(1, 1));
  EXPECT_FALSE(Doc->SelectWordAt(1, 1));
  Doc->SelectAll();
  EXPECT_FALSE(Doc->HasSelection());
}

}  // namespace
}  // namespace marro
