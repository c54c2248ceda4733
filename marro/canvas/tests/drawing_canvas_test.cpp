#include "marro/canvas/drawing_canvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "marro/base/utf8.h"
#include "marro/testing/recording_canvas.h"

namespace {

using namespace marro;

const TMarroWebColor kRed = TMarroWebColor::Create(255, 0, 0, 255);
const TMarroWebColor kBlue = TMarroWebColor::Create(0, 0, 255, 255);
const std::string kEllipsis = "\xE2\x80\xA6";

std::string Num(double V) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", V);
  return buffer;
}

class DrawingCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(canvas.HasTestFont()) << "the test font (DejaVu Sans) is not installed";
    dc.AttachTarget(&canvas);
    dc.SetFont("sans-serif", 10, kBlue, false);
  }

  std::vector<std::string> Texts(const TMarroTextLayoutLines& Lines) {
    std::vector<std::string> texts;
    for (const TMarroTextLayoutLine& line : Lines) texts.push_back(line.Text);
    return texts;
  }

  std::vector<std::string> Layout(std::string_view Text, float W, float H,
                                  const TMarroTextFormat& Format = TMarroTextFormat()) {
    TMarroTextLayoutLines lines;
    dc.LayoutText(layout, Text, W, H, Format, lines);
    for (const TMarroTextLayoutLine& line : lines) {
      EXPECT_EQ(line.Width, dc.TextWidth(line.Text)) << line.Text;
    }
    return Texts(lines);
  }

  float LineHeight() { return dc.TextHeight(); }

  TMarroRecordingCanvas canvas;
  TMarroDrawingCanvas dc;
  TMarroTextLayout layout;
};

// --- Fonts ---------------------------------------------------------------------------

TEST_F(DrawingCanvasTest, FontCacheSurvivesReattachingAndEmptiesOnAnotherSerial) {
  dc.TextWidth("x");
  const uint64_t font = dc.CurrentFont();
  ASSERT_NE(font, 0u);
  EXPECT_EQ(canvas.Log({"CreateFont"}),
            std::vector<std::string>{"CreateFont \"sans-serif\" 10 400 0 " + Num(font)});

  dc.Detach();
  EXPECT_EQ(dc.TextWidth("x"), 0);
  dc.Attach(&canvas, 100, 50, 2);
  EXPECT_EQ(dc.Width, 100);
  EXPECT_EQ(dc.Scale, 2);
  EXPECT_EQ(dc.CurrentFont(), font);
  EXPECT_EQ(dc.CachedFontCount(), 1);

  TMarroRecordingCanvas other;
  dc.AttachTarget(&other);
  EXPECT_EQ(dc.CurrentFont(), 0u);
  EXPECT_EQ(dc.CachedFontCount(), 0);
  dc.TextWidth("x");
  EXPECT_EQ(other.CountOf("CreateFont"), 1);

  // Back on the first canvas the cache starts again, from that canvas's shared fonts.
  dc.AttachTarget(&canvas);
  EXPECT_EQ(dc.CachedFontCount(), 0);
  dc.TextWidth("x");
  EXPECT_EQ(dc.CurrentFont(), font);
  EXPECT_EQ(canvas.CountOf("CreateFont"), 1);
}

TEST_F(DrawingCanvasTest, AFifthFontReplacesTheOldest) {
  for (float size : {10.0f, 11.0f, 12.0f, 13.0f}) {
    dc.Font.Size = size;
    dc.TextWidth("x");
  }
  EXPECT_EQ(dc.CachedFontCount(), 4);
  dc.Font.Size = 14;
  dc.TextWidth("x");
  EXPECT_EQ(dc.CachedFontCount(), 4);
  EXPECT_EQ(dc.CachedFont(0).Size, 14);
  EXPECT_EQ(dc.CachedFont(1).Size, 11);

  // 11 is still cached; 10 comes back from the canvas's shared fonts into the
  // next slot.
  dc.Font.Size = 11;
  dc.TextWidth("x");
  EXPECT_EQ(dc.CachedFont(1).Size, 11);
  dc.Font.Size = 10;
  dc.TextWidth("x");
  EXPECT_EQ(dc.CachedFont(1).Size, 10);
  EXPECT_EQ(canvas.CountOf("CreateFont"), 5);
}

TEST_F(DrawingCanvasTest, BoldAndItalicChooseTheFontUnderlineDoesNot) {
  dc.TextWidth("x");
  const uint64_t plain = dc.CurrentFont();
  dc.Font.Style = mfsUnderline | mfsStrikeOut;
  dc.TextWidth("x");
  EXPECT_EQ(dc.CurrentFont(), plain);
  dc.Font.Style = mfsBold | mfsItalic | mfsUnderline;
  dc.TextWidth("x");
  EXPECT_NE(dc.CurrentFont(), plain);
  dc.SetFont("", 12, kRed, true);
  EXPECT_EQ(dc.Font.Name, "sans-serif");
  EXPECT_EQ(dc.Font.Style, mfsBold);
  dc.TextWidth("x");
  EXPECT_EQ(canvas.Log({"CreateFont"})[1].substr(0, 33), "CreateFont \"sans-serif\" 10 700 1 ");
  EXPECT_EQ(canvas.Log({"CreateFont"})[2].substr(0, 33), "CreateFont \"sans-serif\" 12 700 0 ");
}

TEST_F(DrawingCanvasTest, WithoutAFontTextDoesNothing) {
  TMarroRecordingCanvas failing;
  failing.FailFonts = true;
  dc.AttachTarget(&failing);
  EXPECT_EQ(dc.TextWidth("abc"), 0);
  EXPECT_EQ(dc.TextHeight(), 0);
  EXPECT_EQ(dc.FitText("abc", 1, true), "abc");
  TMarroTextLayoutLines lines;
  dc.LayoutText(layout, "abc", 100, 100, TMarroTextFormat(), lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(layout.LineHeight, 0);
  dc.DrawText(layout, 0, 0, 100, 100, "abc", TMarroTextFormat());
  dc.TextRect(0, 0, 100, 100, "abc", 0, 0);
  EXPECT_EQ(failing.CountOf("DrawText") + failing.CountOf("DrawTextAt"), 0);
}

// --- Shapes ----------------------------------------------------------------------------

TEST_F(DrawingCanvasTest, RoundedRectangleRadiusIsLimitedByTheBox) {
  dc.Pen.Color = kRed;
  dc.Brush.Color = kBlue;
  dc.RoundRect(0, 0, 40, 20, 50);
  const std::string k = Num(10 * 0.44771525f);
  const std::string k2 = Num(40 - 10 * 0.44771525f);
  const std::string k3 = Num(20 - 10 * 0.44771525f);
  EXPECT_EQ(canvas.Log({"FillRoundRect", "BeginPath", "MoveTo", "LineTo", "BezierTo", "ClosePath",
                        "StrokePath", "FillRect", "StrokeRect"}),
            (std::vector<std::string>{
                "FillRoundRect 0 0 40 20 10 10 10 10 10 10 10 10 #0000FFFF", "BeginPath",
                "MoveTo 10 0", "LineTo 30 0", "BezierTo " + k2 + " 0 40 " + k + " 40 10",
                "LineTo 40 10", "BezierTo 40 " + k3 + " " + k2 + " 20 30 20", "LineTo 10 20",
                "BezierTo " + k + " 20 0 " + k3 + " 0 10", "LineTo 0 10",
                "BezierTo 0 " + k + " " + k + " 0 10 0", "ClosePath", "StrokePath 1 #FF0000FF"}));
}

TEST_F(DrawingCanvasTest, RoundedRectangleCorners) {
  dc.RoundRectCorners(0, 0, 40, 20, 5, 0);
  EXPECT_EQ(canvas.Log({"FillRect", "StrokeRect", "FillRoundRect", "BeginPath"}),
            (std::vector<std::string>{"FillRect 0 0 40 20 #FFFFFFFF",
                                      "StrokeRect 0 0 40 20 1 #000000FF"}));
  canvas.ClearLog();
  dc.RoundRectCorners(0, 0, 40, 20, 5, 1 | 4);
  EXPECT_EQ(canvas.Log({"FillRoundRect"}),
            std::vector<std::string>{"FillRoundRect 0 0 40 20 5 5 0 0 5 5 0 0 #FFFFFFFF"});
  // Square corners are plain line joins: two curves only.
  EXPECT_EQ(canvas.CountOf("BezierTo"), 2);
  EXPECT_EQ(canvas.Log({"MoveTo", "LineTo"}),
            (std::vector<std::string>{"MoveTo 5 0", "LineTo 40 0", "LineTo 40 15", "LineTo 0 20",
                                      "LineTo 0 5"}));
  canvas.ClearLog();
  dc.RoundRect(0, 0, 40, 20, 0);
  EXPECT_EQ(canvas.CountOf("FillRect"), 1);
  EXPECT_EQ(canvas.CountOf("BezierTo"), 0);
}

TEST_F(DrawingCanvasTest, PenStylesChooseLinesOrOutlines) {
  struct Case {
    uint8_t style;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {mpsSolid, {"FillRect 1 2 10 5 #FFFFFFFF", "StrokeRect 1 2 10 5 2 #FF0000FF"}},
      {mpsDashed,
       {"FillRect 1 2 10 5 #FFFFFFFF", "DrawLine 1 2 11 2 2 3 #FF0000FF",
        "DrawLine 11 2 11 7 2 3 #FF0000FF", "DrawLine 11 7 1 7 2 3 #FF0000FF",
        "DrawLine 1 7 1 2 2 3 #FF0000FF"}},
      {mpsDotted,
       {"FillRect 1 2 10 5 #FFFFFFFF", "DrawLine 1 2 11 2 2 2 #FF0000FF",
        "DrawLine 11 2 11 7 2 2 #FF0000FF", "DrawLine 11 7 1 7 2 2 #FF0000FF",
        "DrawLine 1 7 1 2 2 2 #FF0000FF"}},
      {mpsNone, {"FillRect 1 2 10 5 #FFFFFFFF"}},
  };
  for (const Case& c : cases) {
    canvas.ClearLog();
    dc.Pen.Color = kRed;
    dc.Pen.Width = 2;
    dc.Pen.Style = c.style;
    dc.Rectangle(1, 2, 10, 5);
    EXPECT_EQ(canvas.Log({"FillRect", "StrokeRect", "DrawLine"}), c.expected) << int(c.style);
  }
}

TEST_F(DrawingCanvasTest, EllipsesAreOutlinedSolidWhateverThePen) {
  dc.SetStrokeOnly(kRed, 3, mpsDashed);
  dc.Ellipse(0, 0, 10, 20);
  dc.SetFillOnly(kBlue);
  dc.Circle(10, 10, 5);
  EXPECT_EQ(canvas.Log({"FillEllipse", "StrokeEllipse", "DrawLine"}),
            (std::vector<std::string>{"StrokeEllipse 0 0 10 20 3 #FF0000FF",
                                      "FillEllipse 5 5 10 10 #0000FFFF"}));
}

TEST_F(DrawingCanvasTest, PolygonsFillAndStrokeTheirPath) {
  const TMarroPointF triangle[] = {{0, 0}, {10, 0}, {5, 8}};
  dc.Pen.Color = kRed;
  dc.Polygon(triangle);
  EXPECT_EQ(canvas.Log({"BeginPath", "MoveTo", "LineTo", "ClosePath", "FillStrokePath", "FillPath",
                        "StrokePath", "EndPath"}),
            (std::vector<std::string>{"BeginPath", "MoveTo 0 0", "LineTo 10 0", "LineTo 5 8",
                                      "ClosePath", "FillStrokePath 1 0 #FFFFFFFF #FF0000FF"}));
  struct Case {
    bool brushClear;
    uint8_t penStyle;
    const char* last;
  };
  const Case cases[] = {{false, mpsNone, "FillPath 0 #FFFFFFFF"},
                        {true, mpsDotted, "StrokePath 1 #FF0000FF"},
                        {true, mpsNone, "EndPath"}};
  for (const Case& c : cases) {
    canvas.ClearLog();
    dc.Brush.Clear = c.brushClear;
    dc.Pen.Style = c.penStyle;
    dc.Polygon(triangle);
    EXPECT_EQ(canvas.Calls.back().ToString(), c.last);
  }
  canvas.ClearLog();
  dc.Polygon(std::span<const TMarroPointF>(triangle, 1));
  EXPECT_TRUE(canvas.Calls.empty());
}

TEST_F(DrawingCanvasTest, PolylinesAreOnePolylineOrSeparateDashedLines) {
  const TMarroPointF points[] = {{0, 0}, {10, 0}, {10, 10}};
  dc.SetStrokeOnly(kRed, 2, mpsSolid);
  dc.Polyline(points);
  dc.SetStrokeOnly(kRed, 2, mpsDotted);
  dc.Polyline(points);
  dc.SetStrokeOnly(kRed, 2, mpsNone);
  dc.Polyline(points);
  dc.Line(0, 0, 1, 1);
  EXPECT_EQ(canvas.Log({"DrawPolyline", "DrawLine"}),
            (std::vector<std::string>{"DrawPolyline 0 0 10 0 10 10 2 #FF0000FF",
                                      "DrawLine 0 0 10 0 2 2 #FF0000FF",
                                      "DrawLine 10 0 10 10 2 2 #FF0000FF"}));
}

TEST_F(DrawingCanvasTest, NothingIsDrawnWithoutATarget) {
  dc.Detach();
  const TMarroPointF points[] = {{0, 0}, {10, 0}};
  dc.Rectangle(0, 0, 1, 1);
  dc.RoundRect(0, 0, 10, 10, 2);
  dc.Ellipse(0, 0, 1, 1);
  dc.Polygon(points);
  dc.Polyline(points);
  dc.DrawImage(1, 0, 0, 1, 1);
  dc.SaveState();
  dc.ClipRect(0, 0, 1, 1);
  dc.TextRect(0, 0, 10, 10, "a", 0, 0);
  dc.DrawText(layout, 0, 0, 10, 10, "a", TMarroTextFormat());
  EXPECT_TRUE(canvas.Calls.empty());
  EXPECT_EQ(layout.LineCount, 0);
}

// --- Single lines -------------------------------------------------------------------------

TEST_F(DrawingCanvasTest, TextRectAlignsOneLine) {
  const float w = dc.TextWidth("Hi");
  const float h = LineHeight();
  struct Case {
    uint8_t hAlign, vAlign;
    float x, y;
  };
  const Case cases[] = {{mthLeft, 3, 10, 20},
                        {mthRight, 0, 10 + 100 - w, 20},
                        {mthCenter, kMarroTextVAlignCenter, 10 + (100 - w) / 2, 20 + (50 - h) / 2},
                        {7, kMarroTextVAlignBottom, 10, 20 + 50 - h}};
  for (const Case& c : cases) {
    canvas.ClearLog();
    dc.TextRect(10, 20, 100, 50, "Hi", c.hAlign, c.vAlign);
    EXPECT_EQ(canvas.Log({"DrawText"}),
              std::vector<std::string>{"DrawText \"Hi\" " + Num(dc.CurrentFont()) + " " + Num(c.x) +
                                       " " + Num(c.y) + " " + Num(10 + 100 - c.x) + " " +
                                       Num(20 + 50 - c.y) + " #0000FFFF"});
  }
}

TEST_F(DrawingCanvasTest, DecorationsAreLinesOverTheText) {
  dc.Font.Style = mfsUnderline | mfsStrikeOut;
  const float w = dc.TextWidth("Hi");
  const TMarroFontMetrics m = dc.CurrentMetrics();
  dc.TextRect(10, 20, 100, 50, "Hi", 0, 0);
  EXPECT_EQ(canvas.Log({"DrawLine"}),
            (std::vector<std::string>{"DrawLine 10 " + Num(20 + m.Ascent + 2) + " " + Num(10 + w) +
                                          " " + Num(20 + m.Ascent + 2) + " 1 0 #0000FFFF",
                                      "DrawLine 10 " + Num(20 + m.Ascent - m.XHeight / 2) + " " +
                                          Num(10 + w) + " " + Num(20 + m.Ascent - m.XHeight / 2) +
                                          " 1 0 #0000FFFF"}));
  canvas.ClearLog();
  dc.TextRect(10, 20, 100, 50, "", 0, 0);  // nothing to underline
  EXPECT_EQ(canvas.CountOf("DrawLine"), 0);
}

TEST_F(DrawingCanvasTest, FitTextShortensWithAnEllipsis) {
  const std::string text = "The quick brown fox";
  EXPECT_EQ(dc.EllipsizeText(text, dc.TextWidth(text)), text);
  EXPECT_EQ(dc.FitText("fits  ", 1000, true), "fits" + kEllipsis);
  EXPECT_EQ(dc.FitText(text, 1, false), kEllipsis);

  const float limit = dc.TextWidth("The quick" + kEllipsis) + 0.01f;
  const std::string fitted = dc.FitText(text, limit, false);
  EXPECT_EQ(fitted, "The quick" + kEllipsis);
  // A prefix ending in a blank loses the blank.
  EXPECT_EQ(dc.FitText(text, dc.TextWidth("The quick " + kEllipsis) + 0.01f, false),
            "The quick" + kEllipsis);
}

// --- Layout ----------------------------------------------------------------------------------

TEST_F(DrawingCanvasTest, ParagraphsEndAtLineBreaks) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {"a \t\nb", {"a", "b"}},
      {"  indented", {"  indented"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Layout(c.text, 1000, 1000), c.lines) << c.text;
    EXPECT_EQ(layout.LineCount, int32_t(c.lines.size())) << c.text;
    EXPECT_EQ(layout.Height, float(c.lines.size()) * LineHeight()) << c.text;
    EXPECT_FALSE(layout.Truncated) << c.text;
  }
}

TEST_F(DrawingCanvasTest, OwnBreakerWrapsAtBlanksAndNeverStartsALineWithOne) {
  const float w = dc.TextWidth("aaa bbb") + 0.5f;
  EXPECT_EQ(Layout("aaa bbb ccc", w, 1000), (std::vector<std::string>{"aaa bbb", "ccc"}));
  EXPECT_FALSE(layout.Overflows);
  EXPECT_EQ(layout.Width, dc.TextWidth("aaa bbb"));
  // Trailing blanks do not count against the width.
  EXPECT_EQ(Layout("aaa bbb     ccc", w, 1000), (std::vector<std::string>{"aaa bbb", "ccc"}));
  EXPECT_EQ(Layout("aaa \t  bbb", dc.TextWidth("bbb") + 0.1f, 1000),
            (std::vector<std::string>{"aaa", "bbb"}));
  EXPECT_EQ(canvas.CountOf("WrapTextLines"), 3);  // asked first, could not wrap
}

TEST_F(DrawingCanvasTest, WordsWiderThanTheBoxBreakBetweenGraphemeClusters) {
  EXPECT_EQ(Layout("aaaaaaaaaa", dc.TextWidth("aaaa") + 0.1f, 1000),
            (std::vector<std::string>{"aaaa", "aaaa", "aa"}));
  // e with a combining acute accent stays one cluster.
  const std::string e = "e\xCC\x81";
  EXPECT_EQ(Layout(e + e + e + e + e, dc.TextWidth(e + e) + 0.1f, 1000),
            (std::vector<std::string>{e + e, e + e, e}));
  // Not even one cluster fits: one cluster per line, and the text moves on.
  EXPECT_EQ(Layout("abc", 0.5f, 1000), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(layout.Overflows);
}

TEST_F(DrawingCanvasTest, IdeographsBreakWithoutBlanks) {
  const std::string text = "日本語のテキスト";  // eight ideographs and kana
  const float three = dc.TextWidth("日本語") + 0.1f;
  EXPECT_EQ(Layout(text, three, 1000), (std::vector<std::string>{"日本語", "のテキ", "スト"}));
  // Latin letters keep together; a break may fall on either side of an ideograph.
  EXPECT_EQ(Layout("abc日本def", dc.TextWidth("abc日") + 0.1f, 1000),
            (std::vector<std::string>{"abc日", "本def"}));
  // Hangul syllables stay together like Latin letters.
  EXPECT_EQ(Layout("한국어 텍스트", dc.TextWidth("한국어 텍") + 0.1f, 1000),
            (std::vector<std::string>{"한국어", "텍스트"}));
}

TEST_F(DrawingCanvasTest, TheCanvasWrapperIsUsedWhileItsLinesFit) {
  std::vector<TMarroTextEnds> answers;
  std::vector<bool> directions;
  canvas.OnWrapTextLines = [&](std::string_view, uint64_t, float, bool RightToLeft,
                               TMarroTextEnds& Ends) {
    directions.push_back(RightToLeft);
    if (answers.empty()) return false;
    Ends = answers.front();
    answers.erase(answers.begin());
    return true;
  };
  const std::string text = "aaa bbb ccc";
  const float wide = std::max(dc.TextWidth("aaa bbb"), dc.TextWidth("bbb ccc")) + 0.5f;

  // The wrapper's choice stands even where the own breaker would fit more.
  answers = {{4, 11}};
  EXPECT_EQ(Layout(text, wide, 1000), (std::vector<std::string>{"aaa", "bbb ccc"}));

  // A line too wide for the box hands the rest to the own breaker.
  answers = {{4, 11}};
  EXPECT_EQ(Layout(text, dc.TextWidth("bbb") + 0.5f, 1000),
            (std::vector<std::string>{"aaa", "bbb", "ccc"}));

  // Ends that stop short of the paragraph are not used at all.
  answers = {{4, 8}};
  EXPECT_EQ(Layout(text, wide, 1000), (std::vector<std::string>{"aaa bbb", "ccc"}));

  // A line end inside a grapheme cluster moves to the cluster's end.
  const std::string cafe = "cafe\xCC\x81 bar";
  answers = {{4, int32_t(cafe.size())}};
  EXPECT_EQ(Layout(cafe, dc.TextWidth("cafe\xCC\x81") + 0.5f, 1000),
            (std::vector<std::string>{"cafe\xCC\x81", " bar"}));

  // The direction reaches the wrapper; a paragraph that fits is never wrapped.
  directions.clear();
  TMarroTextFormat rtl;
  rtl.RightToLeft = 1;
  Layout(text, dc.TextWidth("aaa") + 0.5f, 1000, rtl);
  Layout(text, 1000, 1000, rtl);
  EXPECT_EQ(directions, std::vector<bool>{true});
}

TEST_F(DrawingCanvasTest, TooManyLinesAreDroppedAndTheLastEndsInAnEllipsis) {
  const float h = 3 * LineHeight();
  EXPECT_EQ(Layout("a\nb\nc\nd\ne", 100, h), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(layout.Truncated);
  EXPECT_EQ(layout.LineCount, 3);
  EXPECT_FALSE(layout.Overflows);

  TMarroTextFormat format;
  format.Ellipsis = true;
  EXPECT_EQ(Layout("a\nb\nc\nd\ne", 100, h, format),
            (std::vector<std::string>{"a", "b", "c" + kEllipsis}));
  EXPECT_TRUE(layout.Truncated);

  // Wrapped lines count too; a box lower than one line still shows one.
  EXPECT_EQ(
      Layout("aaa aaa aaa aaa", dc.TextWidth("aaa" + kEllipsis) + 0.5f, 2 * LineHeight(), format),
      (std::vector<std::string>{"aaa", "aaa" + kEllipsis}));
  EXPECT_EQ(Layout("a\nb", 100, 1, format), (std::vector<std::string>{"a" + kEllipsis}));
  EXPECT_TRUE(layout.Overflows);
  // Without a width the ellipsis is appended.
  EXPECT_EQ(Layout("a\nb\nc", 0, 2 * LineHeight(), format),
            (std::vector<std::string>{"a", "b" + kEllipsis}));
}

TEST_F(DrawingCanvasTest, UnwrappedLinesAreShortenedOnlyWithEllipsis) {
  TMarroTextFormat format;
  format.WordWrap = false;
  const std::string text = "The quick brown fox";
  const float w = dc.TextWidth("The quick" + kEllipsis) + 0.01f;
  EXPECT_EQ(Layout(text, w, 1000, format), std::vector<std::string>{text});
  EXPECT_TRUE(layout.Overflows);
  EXPECT_FALSE(layout.Truncated);
  format.Ellipsis = true;
  EXPECT_EQ(Layout(text + "\nshort", w, 1000, format),
            (std::vector<std::string>{"The quick" + kEllipsis, "short"}));
  EXPECT_TRUE(layout.Truncated);
  EXPECT_FALSE(layout.Overflows);
}

TEST_F(DrawingCanvasTest, NoWidthMeansNoWrappingAndOverflow) {
  EXPECT_EQ(Layout("aaa bbb ccc", 0, 1000), std::vector<std::string>{"aaa bbb ccc"});
  EXPECT_TRUE(layout.Overflows);
  EXPECT_EQ(Layout("aaa bbb ccc", 1000, 0), std::vector<std::string>{"aaa bbb ccc"});
  EXPECT_TRUE(layout.Overflows);
  EXPECT_EQ(canvas.CountOf("WrapTextLines"), 0);
  TMarroTextLayout measured;
  dc.MeasureText(measured, "aaa\nbbb", 1000, 1000, TMarroTextFormat());
  EXPECT_EQ(measured.LineCount, 2);
  EXPECT_EQ(measured.Ascent, dc.CurrentMetrics().Ascent);
  EXPECT_EQ(measured.Width, std::max(dc.TextWidth("aaa"), dc.TextWidth("bbb")));
}

// --- Drawing text in a box ----------------------------------------------------------------------

TEST_F(DrawingCanvasTest, DrawTextAlignsLinesAndClipsToTheBox) {
  const float lh = LineHeight();
  const float a = dc.TextWidth("a");
  const float bb = dc.TextWidth("bb");
  const std::string font = Num(dc.CurrentFont());
  struct Case {
    uint8_t hAlign, vAlign;
    float xa, xbb, top;
  };
  const Case cases[] = {
      {mthLeft, 0, 10, 10, 20},
      {mthRight, kMarroTextVAlignBottom, 10 + 100 - a, 10 + 100 - bb, 20 + 50 - 2 * lh},
      {mthCenter, kMarroTextVAlignCenter, 10 + (100 - a) / 2, 10 + (100 - bb) / 2,
       20 + (50 - 2 * lh) / 2},
  };
  for (const Case& c : cases) {
    canvas.ClearLog();
    TMarroTextFormat format;
    format.HAlign = c.hAlign;
    format.VAlign = c.vAlign;
    dc.DrawText(layout, 10, 20, 100, 50, "a\nbb", format);
    EXPECT_EQ(
        canvas.Log({"SaveState", "PushClipRect", "DrawTextAt", "RestoreState"}),
        (std::vector<std::string>{
            "SaveState", "PushClipRect 10 20 100 50 0 0 0 0 0 0 0 0",
            "DrawTextAt \"a\" " + font + " " + Num(c.xa) + " " + Num(c.top) + " 0 #0000FFFF",
            "DrawTextAt \"bb\" " + font + " " + Num(c.xbb) + " " + Num(c.top + lh) + " 0 #0000FFFF",
            "RestoreState"}));
  }
}

TEST_F(DrawingCanvasTest, DrawTextWithoutClipDrawsOutsideAnEmptyBox) {
  TMarroTextFormat format;
  dc.DrawText(layout, 0, 0, 0, 50, "abc", format);
  EXPECT_EQ(layout.LineCount, 1);
  EXPECT_EQ(canvas.CountOf("DrawTextAt"), 0);
  format.Clip = false;
  format.VAlign = kMarroTextVAlignBottom;
  dc.DrawText(layout, 5, 6, 0, 0, "abc", format);
  EXPECT_EQ(canvas.CountOf("SaveState"), 0);
  EXPECT_EQ(
      canvas.Log({"DrawTextAt"}),
      std::vector<std::string>{"DrawTextAt \"abc\" " + Num(dc.CurrentFont()) + " 5 6 0 #0000FFFF"});
}

TEST_F(DrawingCanvasTest, OverWideRightToLeftLinesKeepTheirEndInTheBox) {
  TMarroTextFormat format;
  format.WordWrap = false;
  format.RightToLeft = 1;
  format.HAlign = mthCenter;
  const float wide = dc.TextWidth("wide text");
  dc.DrawText(layout, 10, 0, 20, 100, "wide text\nok", format);
  const float ok = dc.TextWidth("ok");
  const std::string font = Num(dc.CurrentFont());
  EXPECT_EQ(canvas.Log({"DrawTextAt"}),
            (std::vector<std::string>{
                "DrawTextAt \"wide text\" " + font + " " + Num(10 + 20 - wide) + " 0 1 #0000FFFF",
                "DrawTextAt \"ok\" " + font + " " + Num(10 + (20 - ok) / 2) + " " +
                    Num(LineHeight()) + " 1 #0000FFFF"}));
  // Left to right, the over-wide line starts at the box's left edge.
  canvas.ClearLog();
  format.RightToLeft = 0;
  dc.DrawText(layout, 10, 0, 20, 100, "wide text", format);
  EXPECT_EQ(canvas.Log({"DrawTextAt"}),
            std::vector<std::string>{"DrawTextAt \"wide text\" " + font + " 10 0 0 #0000FFFF"});
}

TEST_F(DrawingCanvasTest, DrawTextUnderlinesEachLineOverItsWidth) {
  dc.Font.Style = mfsUnderline;
  dc.DrawText(layout, 0, 0, 100, 100, "ab\n\ncd", TMarroTextFormat());
  const float lh = LineHeight();
  const std::string y1 = Num(dc.CurrentMetrics().Ascent + 2);
  const std::string y3 = Num(2 * lh + dc.CurrentMetrics().Ascent + 2);
  EXPECT_EQ(canvas.Log({"DrawLine"}),
            (std::vector<std::string>{
                "DrawLine 0 " + y1 + " " + Num(dc.TextWidth("ab")) + " " + y1 + " 1 0 #0000FFFF",
                "DrawLine 0 " + y3 + " " + Num(dc.TextWidth("cd")) + " " + y3 + " 1 0 #0000FFFF"}));
}

}  // namespace
