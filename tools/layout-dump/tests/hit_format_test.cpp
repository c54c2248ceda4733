// layout-dump --hit: the element at a point of the view.
#include <gtest/gtest.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"
#include "tools/layout-dump/layout_dump_format.h"

namespace layoutdump {
namespace {

// Two blocks 50 px high fill y 0 to 100, so (5, 55) lies in the 20 px inline-block at the start of
// the second, (300, 60) in that block beside it, and (10, 300) below everything. The positioned
// box covers x 100 to 150, and turning a square by 90 degrees about its centre leaves it covering
// the same area.
TEST(HitFormatTest, NamesTheElementAtAPoint) {
  struct Case {
    const char* Name;
    float X, Y;
    const char* Expected;
  };
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(
      "<!DOCTYPE html><body style='margin:0'><div id='a\"b' style='height:50px'></div>"
      "<div style='height:50px'><span id=s style='display:inline-block;width:20px;"
      "height:20px'></span></div><div id=up style='position:absolute;left:100px;top:0;"
      "width:50px;height:50px;transform:rotate(90deg)'></div></body>",
      &Host);
  // Hit testing reads the render items, so layout has to run before the first case.
  Document->Render(500);
  for (const Case& C : {
           Case{"a block with a quote in its id", 10, 10,
                R"({"x": 10, "y": 10, "hit": {"tag": "div", "id": "a\"b"}})"},
           Case{"an inline-block", 5, 55,
                R"({"x": 5, "y": 55, "hit": {"tag": "span", "id": "s"}})"},
           Case{"a block without an id", 300, 60, R"({"x": 300, "y": 60, "hit": {"tag": "div"}})"},
           Case{"a positioned box", 120.5, 20,
                R"({"x": 120.5, "y": 20, "hit": {"tag": "div", "id": "up"}})"},
           Case{"outside every box", 10, 300, R"({"x": 10, "y": 300, "hit": null})"},
       }) {
    SCOPED_TRACE(C.Name);
    // FormatHitJson ends its object with a newline, which the expected strings leave out.
    EXPECT_EQ(FormatHitJson(*Document, C.X, C.Y), std::string(C.Expected) + "\n");
  }
}

}  // namespace
}  // namespace layoutdump
