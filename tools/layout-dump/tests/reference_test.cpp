// Compares the boxes of the layout fixtures in tests/layout with the boxes a
// browser gives for them (stored beside each fixture by tools/layout-reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"
#include "tools/layout-dump/layout_dump_format.h"
#include "tools/layout-dump/tests/fixture_file.h"

namespace layoutdump {
namespace {

// One element's box as the browser measured it, matched by Id with the border box that
// CollectBoxes gives.
struct TReferenceBox {
  std::string Id;
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// The view size is part of the reference because the fixture must be laid out at the size the
// browser used for the numbers to be comparable.
struct TReference {
  double ViewWidth = 0;
  double ViewHeight = 0;
  std::vector<TReferenceBox> Boxes;
};

// The number after "Key": in Text from Start; false when absent.
bool NumberAfter(const std::string& Text, size_t Start, size_t End, const std::string& Key,
                 double& Value) {
  // The quotes and the colon are part of the search, so a key matches only as a whole name
  // directly followed by its colon.
  const size_t At = Text.find("\"" + Key + "\":", Start);
  // A match at or past End belongs to a later object, so the key counts as absent here instead of
  // borrowing that object's value.
  if (At == std::string::npos || At >= End) return false;
  char* Stop = nullptr;
  // The 3 covers the two quotes and the colon: for width the number is read from 8 characters
  // after the match. strtod skips the blanks before it.
  const char* From = Text.c_str() + At + Key.size() + 3;
  Value = std::strtod(From, &Stop);
  // strtod leaves Stop at the start when it finds no number, so a key followed by other text is
  // reported as absent.
  return Stop != From;
}

// The JSON that tools/layout-reference writes: the view size, then one
// object per line with id, x, y, width and height.
bool ParseReference(const std::string& Text, TReference& Out) {
  // The view's width and height are looked for only before this key, so that a box's own width
  // cannot be taken for the view's. Empty text fails here, which is how an unreadable file is
  // noticed.
  const size_t Boxes = Text.find("\"boxes\"");
  if (Boxes == std::string::npos || !NumberAfter(Text, 0, Boxes, "width", Out.ViewWidth) ||
      !NumberAfter(Text, 0, Boxes, "height", Out.ViewHeight))
    return false;
  // The marker has to match to the character, its single space included. A file with no such
  // objects still parses, with an empty list of boxes.
  for (size_t At = Text.find("{\"id\": \"", Boxes); At != std::string::npos;
       At = Text.find("{\"id\": \"", At + 1)) {
    // The object ends at the first closing brace, so neither nested objects nor a brace inside an
    // id are supported.
    const size_t End = Text.find('}', At);
    // The marker is 8 characters long, so the id starts right after its opening quote. It runs to
    // the next quote and is taken as written, without unescaping.
    const size_t IdStart = At + 8;
    const size_t IdEnd = Text.find('"', IdStart);
    if (End == std::string::npos || IdEnd == std::string::npos || IdEnd > End) return false;
    TReferenceBox Box;
    Box.Id = Text.substr(IdStart, IdEnd - IdStart);
    // Each search starts at the object's beginning, so the four keys may come in any order, but
    // all must be there.
    if (!NumberAfter(Text, At, End, "x", Box.X) || !NumberAfter(Text, At, End, "y", Box.Y) ||
        !NumberAfter(Text, At, End, "width", Box.Width) ||
        !NumberAfter(Text, At, End, "height", Box.Height))
      return false;
    Out.Boxes.push_back(Box);
  }
  return true;
}

// Fixtures where this engine knowingly differs from the browser, and the
// rule that makes it differ.
const std::map<std::string, std::string>& ExpectedDifferences() {
  // Keys are fixture names without their extension. An entry covers its whole fixture: any box
  // that differs there counts as expected, whatever the reason given. The text is only printed, so
  // it should name the rule that causes the difference.
  static const std::map<std::string, std::string> Differences = {
      {"align-center-inline-block",
       "a line's height comes from its items only, with no strut of the block's font, so a line "
       "holding only an inline block is as tall as that block (CSS 2.1 §10.8)"},
      {"align-justify",
       "justification spreads the free space over every item of the line, the edges of inline "
       "boxes included, so a span grows instead of only the spaces (CSS Text 3 §7.3)"},
      {"align-justify-br",
       "justification spreads the free space over every item of the line, the edges of inline "
       "boxes included, so a span grows instead of only the spaces (CSS Text 3 §7.3)"},
      {"align-justify-last-line",
       "justification spreads the free space over every item of the line, the edges of inline "
       "boxes included, so a span grows instead of only the spaces (CSS Text 3 §7.3)"},
      {"img-alt",
       "a line's height comes from its items only, with no strut of the block's font, so a line "
       "holding only pictures ends at their bottom, without the font's descent below the "
       "baseline (CSS 2.1 §10.8)"},
      {"img-intrinsic",
       "a line's height comes from its items only, with no strut of the block's font, so a line "
       "holding only pictures ends at their bottom, without the font's descent below the "
       "baseline (CSS 2.1 §10.8)"},
      {"img-percent",
       "a line's height comes from its items only, with no strut of the block's font, so a line "
       "holding only pictures ends at their bottom, without the font's descent below the "
       "baseline (CSS 2.1 §10.8)"},
      {"inline-block-below-float",
       "a line's height comes from its items only, with no strut of the block's font, so a line "
       "holding only an inline block is as tall as that block (CSS 2.1 §10.8)"},
      {"inline-floats-stacked",
       "the floats beside a line are those at its top: a float that starts lower within the "
       "line's height does not narrow it (CSS 2.1 §9.5 shortens the whole line box)"},
      {"overflow-auto-inline-block",
       "a block without lines of its own takes its baseline from its last child even when that "
       "child has none either, so an empty child 90 px tall puts the inline block's baseline "
       "90 px down instead of at the inline block's bottom margin edge, whatever its overflow "
       "(CSS 2.1 §10.8.1)"},
      {"table-auto-narrow",
       "a cell's maximum width is measured within the available width, not unbounded, so the space "
       "above the minima is shared by other weights (CSS 2.1 §17.5.2.2)"},
      {"table-caption-only",
       "a table is as wide as its columns, so without any its caption is squeezed to one border "
       "spacing instead of widening the table (CSS 2.1 §17.4), and a table with captions only "
       "keeps a content area one vertical border spacing high below them, where the browser "
       "keeps none"},
      {"table-caption-top",
       "a table is as wide as its columns: a wider caption wraps inside it instead of widening the "
       "table (CSS 2.1 §17.4 lets the caption's minimum width widen it)"},
      {"table-collapse-table-border",
       "collapsed borders are not resolved: cells keep their full borders and neighbours overlap "
       "by the thinner border that meets, where the browser shares each border between the boxes "
       "(CSS 2.1 §17.6.2)"},
      {"table-collapse-thick-cell",
       "collapsed borders are not resolved: cells keep their full borders and neighbours overlap "
       "by the thinner border that meets, where the browser shares each border between the boxes "
       "(CSS 2.1 §17.6.2)"},
      {"table-colspan",
       "a spanning cell's width is spread over its columns without counting the border spacing "
       "between them, so the span comes out wider by that spacing (CSS 2.1 §17.5.2.2)"},
      {"table-fixed-layout",
       "a cell's width sets its column's width including the cell's padding and borders, where the "
       "browser adds them (CSS 2.1 §17.5.2.1)"},
      {"table-fixed-no-auto-column",
       "fixed layout gives extra table width only to auto columns; with none the columns keep "
       "their widths, where the browser spreads it over them (CSS 2.1 §17.5.2.1)"},
      {"table-fixed-wider-columns",
       "a cell's width sets its column's width including the cell's padding and borders, where the "
       "browser adds them (CSS 2.1 §17.5.2.1)"},
      {"table-inline-table",
       "the table box has no baseline of its own, so an inline table sits on the line by its "
       "bottom margin edge, where the browser uses its first row's baseline (CSS 2.1 §10.8.1)"},
      {"table-rowspan",
       "a row-spanning cell's shortfall goes to its last row, the spacing between its rows not "
       "counted, where the browser spreads it over the rows (CSS 2.1 §17.5.3)"},
      {"table-rowspan-cut-at-group",
       "a row-spanning cell's shortfall goes to its last row, the spacing between its rows not "
       "counted, where the browser spreads it over the rows (CSS 2.1 §17.5.3)"},
      {"table-rules-all",
       "collapsed borders are not resolved: cells keep their full borders and neighbours overlap "
       "by the thinner border that meets, where the browser shares each border between the boxes "
       "(CSS 2.1 §17.6.2)"},
      {"table-width-cell-text",
       "a cell's width sets its column's width including the cell's padding and borders, where the "
       "browser adds them (CSS 2.1 §17.5.2.1)"},
      {"shrink-to-fit-inline-grid",
       "an inline grid is measured for its width as it is laid out, so its auto columns stretch "
       "to the room of the line and it takes the whole line, where the browser sizes them to "
       "their content first (CSS Grid 1 §11.8)"},
      {"shrink-to-fit-percent-edges-beside-float",
       "a float's content is measured for its width in the room the float is given, so a "
       "percentage padding or margin inside it takes a share of that room, where the browser "
       "counts it as nothing (CSS Sizing 3 §5.2.1, cyclic percentages)"},
      {"shrink-to-fit-narrow-room",
       "a float, inline block or grid item of its content's width in less room than its content "
       "would like is as wide as its widest line laid out in that room, where the browser fills "
       "the room (CSS 2.1 §10.3.5: the smaller of the preferred width and the available width, "
       "at least the preferred minimum)"},
      {"va-sub-super",
       "sub and super move the baseline by the font's own script offsets (a quarter and 0.35 of "
       "the ascent) where the browser uses a fifth and a third of the font size"},
      {"clear-with-margin",
       "a cleared first child still passes its top margin through to its parent, which moves "
       "the parent and its floats down (CSS 2.1 §8.3.1 keeps a margin with clearance apart)"},
      {"flow-root-margins",
       "only overflow, borders and padding keep a parent's margins apart from its children's, "
       "so a display: flow-root box collapses with them"},
      {"flex-br-break",
       "a br element among flex items ends the flex line, even without flex-wrap, where the "
       "browser makes it an empty item (CSS Flexbox 1 §4)"},
      {"margin-both-negative",
       "a negative top margin never collapses: it is added to the previous bottom margin "
       "instead of the most negative one winning (CSS 2.1 §8.3.1)"},
      {"margin-empty-larger",
       "an empty block lets margins through but adds no space of its own, so its margins when "
       "larger than its neighbours' are lost instead of giving the gap (CSS 2.1 §8.3.1)"},
  };
  // Returning the one static map by reference matters to the caller, which compares an iterator
  // from one call with end() from another; with a copy per call those would belong to different
  // maps.
  return Differences;
}

// Lays out each fixture at the browser's view size and compares boxes by id. The outcome depends
// on the mismatches and on the table above: a listed fixture must differ and an unlisted one must
// match, so the table cannot keep entries that no longer apply.
TEST(LayoutReferenceTest, FixturesMatchTheBrowserWithinOnePixel) {
  // The environment variable takes precedence over the path compiled in, so the test can run
  // against another source tree.
  const char* Source = std::getenv("VOL_SOURCE_DIR");
  const std::filesystem::path Dir =
      std::filesystem::path(Source ? Source : VOL_SOURCE_DIR) / "tests" / "layout";
  std::vector<std::filesystem::path> Fixtures;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir))
    if (Entry.path().extension() == ".html") Fixtures.push_back(Entry.path());
  // Directory iteration has no specified order; sorting keeps the output the same from run to run.
  std::sort(Fixtures.begin(), Fixtures.end());
  // Without this check a wrong directory would pass with nothing compared.
  ASSERT_FALSE(Fixtures.empty()) << "no fixtures in " << Dir;

  int Passed = 0;
  int Failed = 0;
  std::vector<std::string> Expected;
  for (const auto& Fixture : Fixtures) {
    const std::string Name = Fixture.stem().string();
    std::filesystem::path JsonPath = Fixture;
    JsonPath.replace_extension(".json");
    TReference Reference;
    // A missing file reads as empty text and fails to parse. The assertion ends the whole test at
    // that point, so later fixtures are not compared.
    ASSERT_TRUE(ParseReference(ReadFile(JsonPath), Reference)) << "bad or missing " << JsonPath;

    // Each fixture gets its own host, declared before the document that is given a pointer to it.
    // Its folder lets relative image URLs find the pictures beside the fixtures.
    TFixtureHost Host(Dir.string());
    // The viewport is set before the document is created and laid out, so both work with the
    // browser's view size.
    Host.ViewportWidth = float(Reference.ViewWidth);
    Host.ViewportHeight = float(Reference.ViewHeight);
    const auto Document = marro::TMarroDocument::CreateFromString(ReadFile(Fixture), &Host);
    Document->Render(float(Reference.ViewWidth));
    std::map<std::string, TLayoutBox> Dumped;
    // Elements without an id cannot be matched and are dropped. If an id occurs twice, emplace
    // keeps the first in document order.
    for (const TLayoutBox& Box : CollectBoxes(*Document))
      if (!Box.Id.empty()) Dumped.emplace(Box.Id, Box);

    std::string Mismatches;
    // Only ids in the reference are checked; further ids in the fixture are ignored.
    for (const TReferenceBox& Want : Reference.Boxes) {
      const auto It = Dumped.find(Want.Id);
      // An id that was not dumped is compared as a default position, so it is reported like any
      // other mismatch, with those values as the result.
      const marro::TMarroPosition Got =
          It == Dumped.end() ? marro::TMarroPosition{} : It->second.BorderBox;
      // The tolerance holds for each of the four values separately and includes its limit: a width
      // of 101 matches 100, while 101.5 does not.
      if (std::fabs(Got.X - Want.X) <= 1 && std::fabs(Got.Y - Want.Y) <= 1 &&
          std::fabs(Got.Width - Want.Width) <= 1 && std::fabs(Got.Height - Want.Height) <= 1)
        continue;
      char Line[256];
      // snprintf cuts a line that exceeds the buffer, so a very long id shortens the message but
      // does not overrun it.
      std::snprintf(Line, sizeof Line, "  #%s: got %g,%g %gx%g, browser %g,%g %gx%g\n",
                    Want.Id.c_str(), Got.X, Got.Y, Got.Width, Got.Height, Want.X, Want.Y,
                    Want.Width, Want.Height);
      Mismatches += Line;
    }
    const auto Known = ExpectedDifferences().find(Name);
    if (Mismatches.empty()) {
      ++Passed;
      // This check is not fatal, so the remaining fixtures are still compared.
      EXPECT_EQ(Known, ExpectedDifferences().end())
          << Name << " matches now; take it off the expected differences";
    } else {
      // Expected differences are counted here too, so the summary can show failures while the test
      // itself passes.
      ++Failed;
      if (Known != ExpectedDifferences().end()) {
        Expected.push_back(Name + ": " + Known->second);
      } else {
        // Only a difference missing from the table fails the test, and the message lists each box
        // that is off.
        ADD_FAILURE() << Name << " differs from the browser:\n" << Mismatches;
      }
    }
  }
  std::printf("%d passed, %d failed\n", Passed, Failed);
  if (!Expected.empty()) {
    std::printf("expected differences:\n");
    for (const std::string& Line : Expected) std::printf("  %s\n", Line.c_str());
  }
}

// Checks the exact JSON text, so key order and spacing are part of what is tested. The elements
// cover one with an id and padding, one hidden by display: none, and the html and head that the
// parser adds to the source.
TEST(LayoutDumpTest, JsonNamesEveryElementInDocumentOrder) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(
      "<!DOCTYPE html><body style='margin:0'><div id=a style='height:10px;padding:1px 2px'>"
      "</div><span style='display:none' id='q&quot;'></span></body>",
      &Host);
  Document->Render(300);
  const std::string Json = FormatLayoutJson(*Document);
  EXPECT_NE(Json.find("{\"tag\": \"html\", \"class\": \"TMarroRenderBlockContext\", \"x\": 0"),
            std::string::npos)
      << Json;
  // The block fills the 300 px view with its side padding included, and its height is 10 plus 1 px
  // of padding above and below. The padding shorthand of two values comes out as four, in the
  // order top, right, bottom, left.
  EXPECT_NE(
      Json.find(
          "{\"tag\": \"div\", \"id\": \"a\", \"class\": \"TMarroRenderInlineContext\", \"x\": 0, "
          "\"y\": 0, \"width\": 300, \"height\": 12, \"margin\": [0, 0, 0, 0], "
          "\"padding\": [1, 2, 1, 2], \"border\": [0, 0, 0, 0]}"),
      std::string::npos)
      << Json;
  // The parser turns &quot; into a plain quote, which the writer escapes again. The hidden span
  // has no render item, so its object ends after the null class.
  EXPECT_NE(Json.find("{\"tag\": \"span\", \"id\": \"q\\\"\", \"class\": null}"), std::string::npos)
      << Json;
  // A parent is written before its children, so html has to come ahead of head.
  EXPECT_LT(Json.find("\"html\""), Json.find("\"head\""));
}

}  // namespace
}  // namespace layoutdump
