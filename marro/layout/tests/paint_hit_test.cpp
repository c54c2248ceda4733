// The paint walk and hit testing over laid-out documents: the order in
// which boxes reach the canvas, the groups, clips and transforms around
// them, and which element a point finds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

// Lays out small HTML pages, paints them onto a canvas that records its calls, and compares the
// recorded order and numbers, or the element found at a point, with expected values. Lay comes
// first in a test, since it builds the document that Paint, Hit and Item work on. Paint leaves its
// log in Canvas, so tests that need more than its list of names read Canvas.Calls afterwards,
// before the next Paint clears it. A new Lay replaces the document, so boxes and elements must be
// looked up again after it.
class PaintHitTest : public ::testing::Test {
 protected:
  // The size matches the 500 px layout width in Lay and the 500 by 400 clip in Paint. Changing one
  // without the others would change what counts as visible.
  PaintHitTest() {
    Container.ViewportWidth = 500;
    Container.ViewportHeight = 400;
  }

  void Lay(const std::string& Body) {
    // The body has no margin, so the first box starts at (0, 0) and the coordinates in the tests
    // can be worked out from the styles alone.
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><body style='margin:0'>" + Body + "</body></html>", &Container);
    Doc->Render(500);
  }

  // The painted texts and the group, clip and transform operations, in
  // order; texts stand as they are, operations by name.
  std::vector<std::string> Paint() {
    // The canvas lives as long as the fixture, and table-driven tests paint once per case. Without
    // this the calls of earlier cases would be counted again.
    Canvas.ClearLog();
    TMarroPosition Clip;
    Clip.Init(0, 0, 500, 400);
    // Drawing at offset 0, 0 keeps the recorded coordinates equal to layout positions, which
    // several tests compare directly.
    Doc->Draw(nullptr, 0, 0, Clip);
    std::vector<std::string> Result;
    for (const TMarroRecordedCall& Call : Canvas.Calls) {
      // rfind with position 0 is a prefix test, so an operation whose name merely begins with
      // DrawText counts as well.
      if (Call.Op.rfind("DrawText", 0) == 0) {
        // Runs made only of spaces, and empty ones, are dropped, so the expected lists need not
        // mention the white space between elements.
        if (Call.Text.find_first_not_of(' ') != std::string::npos) Result.push_back(Call.Text);
      } else if (Call.Op == "PushOpacity" || Call.Op == "PopOpacity" || Call.Op == "PushClipRect" ||
                 Call.Op == "ApplyTransform") {
        // RestoreState is not among the names kept, so the end of a clip or transform does not
        // show in the list. Tests that care count it on the canvas.
        Result.push_back(Call.Op);
      }
    }
    return Result;
  }

  TMarroElement* Hit(float X, float Y) {
    // The same point fills both coordinate pairs, and the empty filter is what FilterRejectsBoxes
    // replaces with one of its own.
    return Doc->GetRootRenderItem()->GetElementByPoint(X, Y, X, Y, {});
  }
  // The two fallbacks mean different things: "(no id)" is a hit on an element without an id, such
  // as the body, while "(nothing)" means that no element was found.
  std::string HitId(float X, float Y) {
    TMarroElement* Element = Hit(X, Y);
    return Element ? Element->GetAttr("id", "(no id)") : "(nothing)";
  }
  // Throws both for an unknown id and for an element without a box, so a mistyped id fails the
  // test instead of dereferencing null.
  TMarroRenderItem& Item(std::string_view Id) {
    TMarroElement* Element = Doc->FindElementById(Id);
    if (!Element || !Element->GetRenderItem())
      throw std::runtime_error("no box for " + std::string(Id));
    return *Element->GetRenderItem();
  }

  // The order of these members matters: Container takes the address of Canvas, and Doc is created
  // with the address of Container. Members are destroyed in reverse, so the document goes before
  // the things it was given.
  TMarroRecordingCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  std::unique_ptr<TMarroDocument> Doc;
};

using Texts = std::vector<std::string>;

// In the first three cases the source order differs from the expected one, so painting in plain
// document order would fail. In the opacity case "Ten" has to come before PopOpacity: its z-index
// of 10 counts only inside the group.
TEST_F(PaintHitTest, PaintsInStackingOrder) {
  struct Case {
    const char* Name;
    std::string Body;
    Texts Expected;
  };
  const char* Box = "position:absolute;left:0;top:0;width:100px;height:100px";
  for (const Case& C : std::vector<Case>{
           Case{"negative z below the flow, positive above",
                std::string("<div style='") + Box + ";z-index:1'>Up</div><div style='" + Box +
                    ";z-index:-1'>Down</div><div>Flow</div>",
                {"Down", "Flow", "Up"}},
           Case{"equal z-indexes keep document order",
                std::string("<div style='") + Box + ";z-index:2'>First</div><div style='" + Box +
                    ";z-index:2'>Second</div><div style='" + Box + "'>Zero</div>",
                {"Zero", "First", "Second"}},
           Case{"a float before the inline content of its block",
                "<div>Text<div style='float:left;width:50px'>Float</div></div>",
                {"Float", "Text"}},
           Case{"an opacity group holds its z-index 10 child",
                std::string("<div style='opacity:0.5'>Faded<div style='") + Box +
                    ";z-index:10'>Ten</div></div><div>After</div>",
                {"PushOpacity", "Faded", "Ten", "PopOpacity", "After"}},
           Case{"a table cell",
                "<table><tr><td>Cell</td><td style='position:relative'>Moved</td></tr></table>",
                {"Cell", "Moved"}},
       }) {
    SCOPED_TRACE(C.Name);
    Lay(C.Body);
    EXPECT_EQ(Paint(), C.Expected);
  }
}

// Opacity groups: [opacity, left, top, width, height] of each, the bounds
// left out where the group is unbounded.
std::vector<std::vector<double>> OpacityGroups(const TMarroRecordingCanvas& Canvas) {
  // Reads the log of the latest Paint and copies the numbers, so the result outlives the next
  // ClearLog.
  std::vector<std::vector<double>> Groups;
  for (const TMarroRecordedCall& Call : Canvas.Calls) {
    if (Call.Op == "PushOpacity") Groups.push_back(Call.Numbers);
  }
  return Groups;
}

// A translucent box's group holds what the box and its content paint, not
// the canvas: a hundred nested translucent boxes around one line of text
// each get a layer about one line high, and a box that is moved or
// transformed gets its layer where it paints.
TEST_F(PaintHitTest, OpacityGroupsAreBoundedByWhatTheirBoxesPaint) {
  std::string Nested;
  for (int I = 0; I < 100; ++I) Nested += "<div style='opacity:0.9'>";
  Nested += "<span style='font-size:16px'>Deep</span>";
  for (int I = 0; I < 100; ++I) Nested += "</div>";
  Lay(Nested);
  Paint();
  const auto Groups = OpacityGroups(Canvas);
  // One group per nested box: a box that skipped its group, or opened two, would change the count.
  ASSERT_EQ(Groups.size(), 100u);
  for (const auto& G : Groups) {
    // This has to be an assertion that stops the test, because the lines below index the bounds.
    ASSERT_EQ(G.size(), 5u) << "a bounded group";
    EXPECT_LE(G[2], 0);          // reaches above the line
    EXPECT_GE(G[2] + G[4], 16);  // and below it
    // The limit also catches bounds that grow with the depth. If each of the 100 levels added just
    // one pixel above and below, the outermost group would be 16 + 200 = 216 px high.
    EXPECT_LT(G[4], 200) << "far less than the 400 px viewport";
  }

  struct Case {
    const char* Name;
    std::string Body;
    bool Bounded;
    double Top;  // of the bounds, when bounded
  };
  for (const Case& C : std::vector<Case>{
           {"a relatively moved box, where it is painted",
            "<div style='opacity:0.5;position:relative;top:200px;height:10px'>x</div>", true, 200},
           {"a child moved down inside a translucent box",
            "<div style='opacity:0.5;height:10px'><div style='position:relative;top:300px'>x"
            "</div></div>",
            true, 0},
           {"a transformed child: unbounded",
            "<div style='opacity:0.5'><div style='transform:translate(0,300px)'>x</div></div>",
            false, 0},
           {"a list item, whose marker sits outside: unbounded",
            "<ul style='opacity:0.5'><li>x</li></ul>", false, 0},
           {"an inline drawing, which may reach past its box: unbounded",
            "<div style='opacity:0.5'><svg width='10' height='10'><rect width='500' "
            "height='500'/></svg></div>",
            false, 0},
       }) {
    SCOPED_TRACE(C.Name);
    Lay(C.Body);
    Paint();
    const auto Found = OpacityGroups(Canvas);
    ASSERT_EQ(Found.size(), 1u);
    // An unbounded group records its opacity alone, a bounded one the opacity and four bounds.
    ASSERT_EQ(Found[0].size(), C.Bounded ? 5u : 1u);
    // Top means nothing for an unbounded group, and there is no index 2 to read.
    if (!C.Bounded) continue;
    // The bounds hold the box (grown by a margin) and whatever it paints.
    EXPECT_LE(Found[0][2], C.Top);
    // The margin may reach at most 64 px above the box. For the box moved to 200 the top must lie
    // between 136 and 200, so a layer left at the unmoved position 0 fails.
    EXPECT_GE(Found[0][2], C.Top - 64);
  }
  // The child moved down is inside its parent's group.
  Lay("<div style='opacity:0.5;height:10px'><div style='position:relative;top:300px'>x"
      "</div></div>");
  Paint();
  const auto Moved = OpacityGroups(Canvas);
  ASSERT_EQ(Moved.size(), 1u);
  // The child is moved to 300 and holds one 16 px line, so the group must reach 316, although the
  // translucent box itself is only 10 px high.
  EXPECT_GE(Moved[0][2] + Moved[0][4], 300 + 16);
}

TEST_F(PaintHitTest, ClipsOverflow) {
  struct Case {
    const char* Name;
    const char* Style;
    const char* Expected;
  };
  // The first clip is 110 wide, 100 plus 5 px of padding on both sides. Vertically it is left
  // practically open: it starts a million px above and is 2,000,060 high, two million plus the 60
  // px of the padded box, printed with six digits. The second clip is the area inside the 2 px
  // border, so it starts at (2, 2), and its radii are 10 - 2 = 8, a horizontal and a vertical one
  // for each of four corners.
  for (const Case& C : {
           Case{"overflow-x hidden clips only horizontally",
                "overflow-x:hidden;width:100px;height:50px;padding:5px",
                "PushClipRect 0 -1e+06 110 2.00006e+06 0 0 0 0 0 0 0 0"},
           Case{"overflow hidden with a border radius clips rounded",
                "overflow:hidden;width:100px;height:50px;border:2px solid;border-radius:10px",
                "PushClipRect 2 2 100 50 8 8 8 8 8 8 8 8"},
       }) {
    SCOPED_TRACE(C.Name);
    Lay(std::string("<div style='") + C.Style + "'>Inside</div>");
    Paint();
    // Every layer of the box's content is painted inside the clip.
    const std::vector<std::string> Clips = Canvas.Log({"PushClipRect"});
    // Without a clip the loop below would check nothing and pass.
    ASSERT_FALSE(Clips.empty());
    for (const std::string& Clip : Clips) EXPECT_EQ(Clip, C.Expected);
    // A clip that is not undone would go on cutting whatever is painted after the box.
    EXPECT_EQ(Canvas.CountOf("PushClipRect"), Canvas.CountOf("RestoreState"));
  }
}

TEST_F(PaintHitTest, RotatedBoxIsHitWherePainted) {
  Lay("<div id=r style='width:100px;height:20px;transform:rotate(90deg)'>R</div>");
  // The matrix sends (x, y) to (60 - y, x - 40), which leaves the centre (50, 10) in place. The
  // box of 100 by 20 is therefore painted from x 40 to 60 and from y -40 to 60.
  Paint();
  // A quarter turn clockwise about the centre (50, 10).
  const double Expected[] = {0, 1, -1, 0, 60, -40};
  int32_t Transforms = 0;
  for (const TMarroRecordedCall& Call : Canvas.Calls) {
    if (Call.Op != "ApplyTransform") continue;
    ++Transforms;
    ASSERT_EQ(Call.Numbers.size(), 6u);
    // The tolerance is needed because the cosine of a quarter turn does not come out as exactly 0
    // in floating point.
    for (size_t I = 0; I < 6; ++I) EXPECT_NEAR(Call.Numbers[I], Expected[I], 1e-4) << I;
  }
  // Guards against a log without transforms, for which the loop would pass unchecked.
  EXPECT_GT(Transforms, 0);
  EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
  // Mapped back through the matrix, (50, 50) is (90, 10) in the layout box, a hit, and (90, 10) is
  // (50, -30), a miss.
  EXPECT_EQ(HitId(50, 50), "r");        // below the layout box, inside the painted one
  EXPECT_EQ(HitId(90, 10), "(no id)");  // inside the layout box, outside the painted one
}

TEST_F(PaintHitTest, ZeroScaleIsNeitherPaintedNorHit) {
  // A transform does not change the layout, so the box still takes up its 100 by 20 px and the
  // body extends behind (50, 10).
  Lay("<div id=q style='width:100px;height:20px;transform:scale(0)'>Gone</div><div>Here</div>");
  EXPECT_EQ(Paint(), Texts{"Here"});
  EXPECT_EQ(HitId(50, 10), "(no id)");  // the body under it
}

TEST_F(PaintHitTest, FixedBoxInsideScrolledBoxStaysAtItsViewportPosition) {
  Lay("<div id=s style='overflow:auto;width:200px;height:100px'>"
      "<div id=tall style='height:300px'></div>"
      "<div id=f style='position:fixed;left:10px;top:20px;width:50px;height:30px'>F</div>"
      "</div>");
  ASSERT_NE(Item("s").ScrollView, nullptr);
  // Scrolling comes before painting so that the offset is in force. A box that moved with the
  // content would be painted at 20 - 50 = -30.
  Item("s").ScrollView->ScrollByY(50);
  Paint();
  // Painted at left 10, top 20 of the viewport whatever the scroll offset.
  ASSERT_EQ(Canvas.CountOf("DrawText"), 1);
  for (const TMarroRecordedCall& Call : Canvas.Calls) {
    if (Call.Op != "DrawText") continue;
    EXPECT_EQ(Call.Text, "F");
    ASSERT_GE(Call.Numbers.size(), 3u);
    EXPECT_EQ(Call.Numbers[1], 10);
    EXPECT_EQ(Call.Numbers[2], 20);
  }
  EXPECT_EQ(HitId(20, 30), "f");
  // Right of the fixed box, which ends at x 60, the scrolled content is found as usual: y 30 in
  // the view is y 80 of the 300 px high child.
  EXPECT_EQ(HitId(100, 30), "tall");
}

TEST_F(PaintHitTest, HitsTheTopmostBox) {
  struct Case {
    const char* Name;
    std::string Body;
    float X, Y;
    const char* Expected;
  };
  const std::string Box = "position:absolute;left:0;top:0;width:100px;height:100px";
  // The expected hit is the box painted last at the point. The clipping cases differ in what lies
  // behind: at (150, 10) the clipped box is missed but the body, 500 px wide and 20 px high, is
  // still there, while (50, 80) lies below the body too and finds nothing.
  for (const Case& C : std::vector<Case>{
           Case{"z-index 1 over the flow over z-index -1",
                "<div id=up style='" + Box + ";z-index:1'></div><div id=down style='" + Box +
                    ";z-index:-1'></div><div id=flow style='height:100px'></div>",
                50, 50, "up"},
           Case{"the later of equal z-indexes",
                "<div id=first style='" + Box + ";z-index:2'></div><div id=second style='" + Box +
                    ";z-index:2'></div>",
                50, 50, "second"},
           Case{"the flow over a negative z-index",
                "<div id=down style='" + Box +
                    ";z-index:-1'></div><div id=flow "
                    "style='height:100px'></div>",
                50, 50, "flow"},
           Case{"a float over the block it overlaps",
                "<div id=block style='height:100px'><div id=float "
                "style='float:left;width:50px;height:50px'></div></div>",
                10, 10, "float"},
           Case{"overflow-x hidden cuts off to the side",
                "<div id=clip style='overflow-x:hidden;width:100px;height:20px'>"
                "<div id=wide style='width:300px;height:100px'></div></div>",
                150, 10, "(no id)"},
           Case{"overflow-x hidden keeps what hangs below",
                "<div id=clip style='overflow-x:hidden;width:100px;height:20px'>"
                "<div id=wide style='width:300px;height:100px'></div></div>",
                50, 80, "wide"},
           Case{"overflow hidden cuts off below",
                "<div id=clip style='overflow:hidden;width:100px;height:20px'>"
                "<div id=tall style='height:100px'></div></div>",
                50, 80, "(nothing)"},
           Case{"a table cell",
                "<table style='border-spacing:0'><tr><td id=a style='width:50px;height:20px;"
                "padding:0'></td><td id=b style='width:50px;padding:0'></td></tr></table>",
                60, 10, "b"},
       }) {
    SCOPED_TRACE(C.Name);
    Lay(C.Body);
    EXPECT_EQ(HitId(C.X, C.Y), C.Expected);
  }
}

// Cells are placed relative to the table, not to their row: painting and
// hit testing must not add the rows' positions on the way down.
TEST_F(PaintHitTest, TableCellsArePaintedAndHitWhereTheyArePlaced) {
  // The caption pushes the row down and the margin and spacing push the first cell to x 20 + 30 =
  // 50, so an offset added twice shows up as a wrong position. The cells have no padding, so their
  // text starts exactly at the placement compared below.
  Lay("<table style='margin-left:20px;border-spacing:30px 0'>"
      "<caption id=cap>Cap</caption><col style='background:#ff0000'>"
      "<tr><td id=a style='padding:0'>One</td><td id=b style='padding:0'>Two</td></tr></table>");
  TMarroPosition A;
  Item("a").GetPlacement(A);
  TMarroPosition B;
  Item("b").GetPlacement(B);

  // Draws by itself instead of calling Paint, whose list leaves out the FillRoundRect calls that
  // this test needs.
  Canvas.ClearLog();
  TMarroPosition Clip;
  Clip.Init(0, 0, 500, 400);
  Doc->Draw(nullptr, 0, 0, Clip);
  std::vector<std::string> Order;
  for (const TMarroRecordedCall& Call : Canvas.Calls) {
    if (Call.Op.rfind("DrawText", 0) == 0 &&
        Call.Text.find_first_not_of(' ') != std::string::npos) {
      Order.push_back(Call.Text);
      if (Call.Text == "One") {
        // The recorded numbers are doubles and the positions floats, so they are compared as
        // floats. A call with too few numbers makes at() throw, which fails the test.
        EXPECT_FLOAT_EQ(float(Call.Numbers.at(1)), A.X);
      } else if (Call.Text == "Two") {
        EXPECT_FLOAT_EQ(float(Call.Numbers.at(1)), B.X);
      }
    } else if (Call.Op == "FillRoundRect") {
      Order.push_back("FillRoundRect");
      // The first column's background covers the first column only.
      EXPECT_FLOAT_EQ(float(Call.Numbers.at(0)), A.X);
      EXPECT_FLOAT_EQ(float(Call.Numbers.at(2)), A.Width);
    }
  }
  // The column background has to come before the text of the cells, or it would cover it.
  EXPECT_EQ(Order, (Texts{"FillRoundRect", "Cap", "One", "Two"}));

  EXPECT_EQ(HitId(B.X + 1, B.Y + 1), "b");
  EXPECT_EQ(HitId(A.X + 1, A.Y + 1), "a");
  // Between the cells lies the spacing, which belongs to the table.
  EXPECT_EQ(HitId(A.Right() + 5, A.Y + 1), "(no id)");

  TMarroRenderItem& Root = *Doc->GetRootRenderItem();
  // The lookup returns the text run itself, so its parent is what identifies the cell.
  TMarroElement* Run = Root.GetTextElementAtPoint(B.X + 1, B.Y + 1);
  ASSERT_NE(Run, nullptr);
  EXPECT_EQ(Run->GetParent(), Doc->FindElementById("b"));
  // Right of the last cell the nearest run is the last cell's.
  TMarroElement* Nearest = Root.GetNearestTextElement(B.Right() + 50, B.Y + 1);
  ASSERT_NE(Nearest, nullptr);
  EXPECT_EQ(Nearest->GetParent(), Doc->FindElementById("b"));
}

TEST_F(PaintHitTest, ScrolledBoxIsHitThroughItsOffsets) {
  Lay("<div id=s style='overflow:auto;width:200px;height:100px'>"
      "<div id=one style='height:100px'></div><div id=two style='height:100px'></div></div>");
  ASSERT_NE(Item("s").ScrollView, nullptr);
  EXPECT_EQ(HitId(50, 90), "one");
  Item("s").ScrollView->ScrollByY(50);
  // With the content scrolled by 50, y 60 in the view is y 110 in the content, inside the second
  // child, which covers 100 to 200.
  EXPECT_EQ(HitId(50, 60), "two");
}

TEST_F(PaintHitTest, FilterRejectsBoxes) {
  Lay("<div id=outer style='height:100px'><div id=inner style='height:50px'></div></div>");
  TMarroElement* Inner = Doc->FindElementById("inner");
  // Returning true admits a box. The point lies in both boxes, so once the inner one is refused
  // the search has to go on to the one around it instead of giving up.
  const TMarroHitFilter NotInner = [&](const TMarroRenderItem& Item) {
    return Item.Element != Inner;
  };
  EXPECT_EQ(Doc->GetRootRenderItem()->GetElementByPoint(10, 10, 10, 10, NotInner),
            Doc->FindElementById("outer"));
}

TEST_F(PaintHitTest, FindsTextRuns) {
  Lay("<div style='width:400px'><span id=a>Left</span> <span id=b>Right</span></div>");
  TMarroRenderItem& Root = *Doc->GetRootRenderItem();
  // Only the vertical position is used: one pixel below the top of the run is sure to lie on the
  // line.
  const TMarroPosition A = Item("a").Children.front()->Pos;
  TMarroElement* Run = Root.GetTextElementAtPoint(1, A.Y + 1);
  ASSERT_NE(Run, nullptr);
  EXPECT_EQ(Run->GetParent(), Doc->FindElementById("a"));
  // The block ends at x 400, so the exact lookup finds no run at 450, where the nearest lookup
  // below still does.
  EXPECT_EQ(Root.GetTextElementAtPoint(450, 5), nullptr);
  // Beyond the end of the line the last run of the line is nearest.
  TMarroElement* Nearest = Root.GetNearestTextElement(450, A.Y + 1);
  ASSERT_NE(Nearest, nullptr);
  EXPECT_EQ(Nearest->GetParent(), Doc->FindElementById("b"));
}

TEST_F(PaintHitTest, DegenerateMatrices) {
  struct Case {
    const char* Name;
    TMarroMatrix M;
    bool Degenerate;
  };
  // A scale of 0 on one axis is enough to make the determinant 0. The NaN case matters because
  // comparisons with NaN are false, so a plain "exceeds the limit" test would let it pass. The
  // last case guards the other side: a scale of 0.001 has a determinant of only 0.000001 and still
  // has to count as usable.
  for (const Case& C : {
           Case{"identity", MatrixIdentity(), false},
           Case{"scale 0", MatrixScaling(0, 1), true},
           Case{"huge translation", MatrixTranslation(2e7f, 0), true},
           Case{"not a number", TMarroMatrix{std::nanf(""), 0, 0, 1, 0, 0}, true},
           Case{"tiny but regular", MatrixScaling(1e-3f, 1e-3f), false},
       }) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(TMarroRenderItem::IsDegenerateMatrix(C.M), C.Degenerate);
  }
}

}  // namespace
}  // namespace marro
