// Table cells are placed relative to their table, not to their row or row
// group: painting and hit testing must find them where layout put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/testing/test_host.h"

namespace marro {
namespace {

TEST(TablePaintHitTest, CellsArePaintedAndFoundWhereLayoutPutThem) {
  TMarroTestHost Host;
  auto Doc = TMarroDocument::CreateFromString(
      "<!DOCTYPE html><html><body style='margin:8px;font-size:10px;line-height:1'>"
      "<table style='border:2px solid' cellspacing=4><caption>cap</caption><tbody>"
      "<tr><td id=a>a</td><td id=b>bb</td></tr><tr><td id=c>c</td><td>d</td></tr>"
      "</tbody></table></body></html>",
      &Host);
  Doc->Render(300);
  TMarroPosition Cell;
  Doc->FindElementById("c")->GetRenderItem()->GetPlacement(Cell);
  ASSERT_GT(Cell.Y, 30);  // below the caption and the first row

  Host.Log.clear();
  TMarroPosition Clip;
  Clip.Init(0, 0, 300, 200);
  Doc->Draw(nullptr, 0, 0, Clip);
  char Expected[80];
  std::snprintf(Expected, sizeof Expected, "DrawText %g %g 10 10 \"c\"", Cell.X, Cell.Y);
  EXPECT_NE(std::find(Host.Log.begin(), Host.Log.end(), Expected), Host.Log.end()) << Expected;

  const float X = Cell.X + 2;
  const float Y = Cell.Y + 2;
  TMarroElement* Hit = Doc->GetRootRenderItem()->GetElementByPoint(X, Y, X, Y, {});
  ASSERT_NE(Hit, nullptr);
  if (Hit->IsText()) Hit = Hit->GetParent();
  EXPECT_EQ(Hit->GetAttr("id"), "c");
}

}  // namespace
}  // namespace marro
