// The string tree: texts from OnGetText, shortening with "…", alignment of
// shortened texts, spanning over empty cells, incremental search, the
// width cache and the default text.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "base/c_handle.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/header.h"
#include "vorel-tree/string_tree.h"
#include "widgets/forms.h"
#include "widgets/graphics.h"

namespace {

using namespace vorel;
using widgets::TRect;

// One call to DoDrawText, kept by value so that it can be examined after painting is over.
struct TDrawn {
  uint32_t Row;
  TColumnIndex Column;
  std::string Text;
  TRect Rect;
  uint8_t HAlign;
};

// Records what would be drawn instead of looking at pixels.
class TRecordingStringTree : public TVorelStringTree {
 public:
  TRecordingStringTree() : TVorelStringTree(nullptr) {}
  using TCustomVorelStringTree::MainColumnSwitched;
  std::vector<TDrawn> Drawn;

 protected:
  void DoDrawText(TVRCellPaintState& PaintInfo, const std::string& Text, const TRect& CellRect,
                  const marro::TMarroTextFormat& Format) override {
    // The node's index serves as the row number, which holds because the nodes in these tests are
    // all top-level. The call then goes on to the base class, so painting takes its normal course.
    Drawn.push_back({PaintInfo.Node->Index, PaintInfo.Column, Text, CellRect, Format.HAlign});
    TVorelStringTree::DoDrawText(PaintInfo, Text, CellRect, Format);
  }
};

using TSurface = base::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using TContext = base::CHandle<cairo_t, &cairo_destroy>;

// Much wider than its 120-pixel column, and plain ASCII, so that cutting one byte is cutting one
// character.
constexpr const char* kLongPath = "/srv/volumes/ramdisk-scratch/build/output/artifacts.tar";

// A six-column volume list: name, path, size (right-aligned), file system,
// and two columns that are empty except in the second row.
class StringTreeTest : public ::testing::Test {
 protected:
  StringTreeTest() {
    tree.SetBounds(0, 0, 600, 100);
    tree.SetDefaultNodeHeight(20);
    TVorelTreeColumns& columns = tree.Header().Columns();
    // The columns start at 0, 80, 200, 270, 330 and 390 and end at 450, inside the 600 pixels of
    // the control.
    const int32_t widths[] = {80, 120, 70, 60, 60, 60};
    for (int32_t w : widths) columns.Add()->SetWidth(w);
    columns[2].SetAlignment(widgets::taRightJustify);
    tree.OnGetText = [](TBaseVorelTree*, PVorelNode Node, TColumnIndex Column, TVSTTextType,
                        std::string& Text) {
      // The arrays have entries for columns 0 to 5 alone, so a test that works without a column
      // has to supply its text itself.
      const char* row0[] = {"R:", kLongPath, "4 GiB", "NTFS", "", ""};
      const char* row1[] = {"a label wider than its column", "", "", "", "", "x"};
      Text = (Node->Index == 0 ? row0 : row1)[Column];
    };
    tree.SetRootNodeCount(2);
    tree.Handle();
  }
  // Paints both 20-pixel rows into an image of 600 by 40 and leaves the calls in Drawn, replacing
  // those of an earlier pass.
  void Paint() {
    TSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 40));
    TContext cr(cairo_create(surface.get()));
    widgets::TCanvas canvas;
    canvas.SetHandle(cr.get());
    tree.Drawn.clear();
    tree.PaintTree(canvas, widgets::Rect(0, 0, 600, 40), {0, 0}, {tpoDrawSelection});
    // The context belongs to cr, so the canvas lets go of it before cr destroys it.
    canvas.SetHandle(nullptr);
  }
  // The result points into Drawn and becomes invalid with the next Paint. Null means that the
  // cell's text was not drawn, which the spanning test relies on.
  const TDrawn* Find(uint32_t Row, TColumnIndex Column) {
    for (const TDrawn& d : tree.Drawn)
      if (d.Column == Column && d.Row == Row) return &d;
    return nullptr;
  }

  TRecordingStringTree tree;
};

TEST_F(StringTreeTest, ATooWideTextIsShortenedToTheLongestFittingPrefix) {
  Paint();
  const TDrawn* path = Find(0, 1);
  ASSERT_NE(path, nullptr);
  const std::string ellipsis = "\u2026";
  ASSERT_GT(path->Text.size(), ellipsis.size());
  ASSERT_EQ(path->Text.substr(path->Text.size() - ellipsis.size()), ellipsis);
  const std::string prefix = path->Text.substr(0, path->Text.size() - ellipsis.size());
  EXPECT_EQ(std::string(kLongPath).substr(0, prefix.size()), prefix);
  // The longest: one more character would not fit.
  marro::TMarroDrawingCanvas& canvas = *tree.MeasuringCanvas();
  // Measuring has to use the tree's own font, or the widths would not match those the shortening
  // was based on.
  FontToCanvas(canvas, tree.Font());
  const float space = float(path->Rect.Width());
  EXPECT_LE(canvas.TextWidth(path->Text), space);
  // Two bounds pin the result down: the drawn text fits, and the same text with one more character
  // before the ellipsis does not. A prefix that is too short would fail here.
  EXPECT_GT(canvas.TextWidth(std::string(kLongPath).substr(0, prefix.size() + 1) + ellipsis),
            space);
  EXPECT_EQ(path->HAlign, marro::mthLeft);

  // Short texts are drawn as they are, a right-aligned one stays right.
  ASSERT_NE(Find(0, 2), nullptr);
  EXPECT_EQ(Find(0, 2)->Text, "4 GiB");
  EXPECT_EQ(Find(0, 2)->HAlign, marro::mthRight);
}

// A shortened text fills its column, so centring would gain nothing and the text goes to the left.
// Right alignment is kept.
TEST_F(StringTreeTest, AShortenedTextKeepsRightAlignmentButNotCentring) {
  TVorelTreeColumns& columns = tree.Header().Columns();
  columns[1].SetAlignment(widgets::taRightJustify);
  columns[0].SetAlignment(widgets::taCenter);
  Paint();
  ASSERT_NE(Find(0, 1), nullptr);
  EXPECT_EQ(Find(0, 1)->HAlign, marro::mthRight);
  ASSERT_NE(Find(1, 0), nullptr);
  EXPECT_EQ(Find(1, 0)->HAlign, marro::mthLeft);
}

TEST_F(StringTreeTest, AutoSpanDrawsATextOverEmptyNeighbours) {
  auto& o = tree.TreeOptions();
  // Takes effect on the next Paint; the columns themselves are not changed.
  o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoSpanColumns});
  Paint();
  // Row 1: columns 1 .. 4 are empty, so the label spans 0 .. 4 and column 5
  // is drawn on its own.
  const TDrawn* label = Find(1, 0);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Text, "a label wider than its column");
  // A covered cell gets no drawing call of its own, which could otherwise paint over the label.
  EXPECT_EQ(Find(1, 1), nullptr);
  EXPECT_GT(label->Rect.Right, tree.Header().Columns()[4].Left());
  ASSERT_NE(Find(1, 5), nullptr);
  // A right-to-left column stops the span.
  tree.Header().Columns()[3].SetBiDiMode(bdRightToLeft);
  Paint();
  ASSERT_NE(Find(1, 0), nullptr);
  // Column 3 starts at 270, so the span now ends with column 2, although columns 3 and 4 are still
  // empty.
  EXPECT_LT(Find(1, 0)->Rect.Right, tree.Header().Columns()[3].Left());
}

TEST_F(StringTreeTest, MainColumnWidthsAreCachedUntilTheMainColumnSwitches) {
  PVorelNode first = tree.GetFirst();
  tree.Header().SetMainColumn(0);
  const int32_t w = tree.MeasureNodeWidth(first, 0, nullptr);
  // The width includes a margin on both sides, so a cell with text must exceed twice the margin.
  EXPECT_GT(w, 2 * tree.TextMargin());
  EXPECT_EQ(tree.CachedTextWidth(first), w);
  tree.MainColumnSwitched();
  // 0 stands for not measured.
  EXPECT_EQ(tree.CachedTextWidth(first), 0);
}

TEST_F(StringTreeTest, AFontChangeMeasuresEveryMainColumnTextAgain) {
  tree.Header().SetMainColumn(0);
  for (PVorelNode run = tree.GetFirst(); run != nullptr; run = tree.GetNext(run))
    tree.MeasureNodeWidth(run, 0, nullptr);
  ASSERT_GT(tree.CachedTextWidth(tree.GetLast()), 0);
  const int32_t before = tree.CachedTextWidth(tree.GetFirst());
  // Tripling a size of 0 or less would not make the text larger, so a fixed size takes over in
  // that case.
  tree.Font().SetSize(tree.Font().Size() > 0 ? tree.Font().Size() * 3 : 30);
  for (PVorelNode run = tree.GetFirst(); run != nullptr; run = tree.GetNext(run))
    EXPECT_EQ(tree.CachedTextWidth(run), 0);
  // The next measurement uses the new, larger font.
  EXPECT_GT(tree.MeasureNodeWidth(tree.GetFirst(), 0, nullptr), before);
}

TEST_F(StringTreeTest, CellFontAndRectCarryTheOwnersFontAndOneCentredLine) {
  // The owner changes the font while the text is being prepared. The bold style must show up in
  // the returned font, or an editor or hint using it would not match the cell.
  tree.OnPaintText = [](TBaseVorelTree*, marro::TMarroDrawingCanvas* Canvas, PVorelNode,
                        TColumnIndex, TVSTTextType) { Canvas->Font.Style |= marro::mfsBold; };
  widgets::TFont font;
  // The font goes in as a starting point and comes back with the owner's changes.
  font.Assign(tree.Font());
  TRect r;
  std::string text;
  tree.GetCellFontAndRect(tree.GetFirst(), 1, font, r, text);
  EXPECT_EQ(text, kLongPath);
  EXPECT_TRUE(font.Style().Contains(widgets::fsBold));

  marro::TMarroDrawingCanvas& canvas = *tree.MeasuringCanvas();
  FontToCanvas(canvas, font);
  const int32_t line = static_cast<int32_t>(std::ceil(canvas.TextHeight()));
  // The line has to be lower than the row, or centring could not be told from filling the row.
  ASSERT_LT(line, 20);
  EXPECT_NEAR(r.Height(), line, 1);
  // Centring in a row from 0 to 20 makes top and bottom add up to 20: a line of 14 pixels runs
  // from 3 to 17. The tolerance of 1 allows for an odd remainder.
  EXPECT_NEAR(r.Top + r.Bottom, 20, 1);  // centred in the first 20-pixel row
  EXPECT_GE(r.Left, tree.Header().Columns()[1].Left());
  // The rectangle is unclipped: the long path reaches beyond its column.
  EXPECT_GT(r.Right, tree.Header().Columns()[2].Left());
}

TEST_F(StringTreeTest, WrappedTextHeightFollowsTheCellWidth) {
  PVorelNode second = tree.GetNext(tree.GetFirst());
  marro::TMarroDrawingCanvas& canvas = *tree.MeasuringCanvas();
  FontToCanvas(canvas, tree.Font());
  const int32_t line = static_cast<int32_t>(std::ceil(canvas.TextHeight()));

  // "a label wider than its column" needs several lines in 80 pixels.
  const int32_t narrow = tree.WrappedTextHeight(nullptr, second, 0, "");
  EXPECT_GE(narrow, 2 * line - 1);
  EXPECT_NEAR(tree.WrappedTextHeight(nullptr, second, 0, "x"), line, 1);
  tree.Header().Columns()[0].SetWidth(500);
  EXPECT_LT(tree.WrappedTextHeight(nullptr, second, 0, ""), narrow);

  // Without columns the client width applies; grid lines add a pixel.
  EXPECT_NEAR(tree.WrappedTextHeight(nullptr, second, NoColumn, "a label wider than its column"),
              line, 1);
  auto& o = tree.TreeOptions();
  // Measured again, because the column is now 500 pixels wide and the earlier height no longer
  // applies.
  const int32_t plain = tree.WrappedTextHeight(nullptr, second, 0, "");
  o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toShowHorzGridLines});
  EXPECT_EQ(tree.WrappedTextHeight(nullptr, second, 0, ""), plain + 1);
}

TEST(StringTree, ReAddedNodesGetTheirSelectionBackByText) {
  TVorelStringTree tree(nullptr);
  const char* names[] = {"alpha", "beta", "gamma"};
  // The text follows from the position, so after the list is rebuilt the third node is called
  // gamma again although it is a new node.
  tree.OnGetText = [&](TBaseVorelTree*, PVorelNode Node, TColumnIndex, TVSTTextType,
                       std::string& Text) { Text = names[Node->Index % 3]; };
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() |
                        TVRSelectionOptions{toRestoreSelection, toMultiSelect});
  PVorelNode alpha = tree.AddChild(nullptr);
  tree.AddChild(nullptr);
  PVorelNode gamma = tree.AddChild(nullptr);
  EXPECT_EQ(tree.PreviouslySelected(), nullptr);

  tree.SetSelected(alpha, true);
  tree.SetSelected(gamma, true);
  ASSERT_NE(tree.PreviouslySelected(), nullptr);
  // What is remembered are texts and not node pointers, which is why they can survive Clear().
  EXPECT_EQ(*tree.PreviouslySelected(), (std::set<std::string>{"alpha", "gamma"}));
  tree.RemoveFromSelection(alpha);
  EXPECT_EQ(*tree.PreviouslySelected(), (std::set<std::string>{"gamma"}));

  // The list is rebuilt: only the node called gamma comes back selected.
  tree.Clear();
  for (int i = 0; i < 3; ++i) tree.AddChild(nullptr);
  ASSERT_EQ(tree.SelectedCount(), 1u);
  EXPECT_EQ(tree.GetFirstSelected()->Index, 2u);
  // Restoring does not use the text up; it stays remembered for a further rebuild.
  EXPECT_EQ(*tree.PreviouslySelected(), (std::set<std::string>{"gamma"}));

  // A new single selection replaces the kept texts; removing the last one
  // empties them.
  tree.ClearSelection();
  tree.SetSelected(tree.GetFirst(), true);
  EXPECT_EQ(*tree.PreviouslySelected(), (std::set<std::string>{"alpha"}));
  tree.RemoveFromSelection(tree.GetFirst());
  // The set is empty now but still exists, unlike before the first selection, when the pointer was
  // null.
  EXPECT_TRUE(tree.PreviouslySelected()->empty());
}

TEST(StringTree, IncrementalSearchIsACaseSensitivePrefixMatch) {
  TVorelStringTree tree(nullptr);
  tree.SetRootNodeCount(1);
  PVorelNode node = tree.GetFirst();
  struct Case {
    const char* Cell;
    bool Matches;
  };
  // The search text is "ab". The last row shows that the cell must contain all of it: "a" is
  // merely the beginning of what is sought and does not match.
  const Case cases[] = {{"abc", true}, {"ab", true}, {"Abc", false}, {"xab", false}, {"a", false}};
  for (const Case& c : cases) {
    tree.OnGetText = [&](TBaseVorelTree*, PVorelNode, TColumnIndex, TVSTTextType,
                         std::string& Text) { Text = c.Cell; };
    // A result of 0 means a match, in the manner of a comparison function.
    EXPECT_EQ(tree.DoIncrementalSearch(node, "ab") == 0, c.Matches) << c.Cell;
  }
}

// A tree without an owner shows the placeholder "Node", while one that belongs to a form starts
// with an empty text. Neither has an OnGetText handler, so the default text is what comes back.
TEST(StringTree, DefaultTextDependsOnTheOwner) {
  TVorelStringTree orphan(nullptr);
  orphan.SetRootNodeCount(1);
  EXPECT_EQ(orphan.GetText(orphan.GetFirst(), NoColumn), "Node");
  widgets::TForm form(nullptr);
  TVorelStringTree owned(&form);
  owned.SetRootNodeCount(1);
  EXPECT_EQ(owned.GetText(owned.GetFirst(), NoColumn), "");
}

}  // namespace
