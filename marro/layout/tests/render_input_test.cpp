// The form-control box: the content size from the CSS width and height or
// the control's intrinsic size, border-box sizing taken off, and no min/max
// limits.
#include "marro/layout/render_input.h"

#include <gtest/gtest.h>

#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

using RenderInputTest = LayoutTest;

TEST_F(RenderInputTest, ContentSizeFromCssOrIntrinsic) {
  struct Case {
    const char* Html;
    float Width;
    float Height;
  };
  const Case Cases[] = {
      {"<input id=x type=checkbox>", 16, 16},
      // The master sheet's border-box sizing and padding of 4px 14px.
      {"<input id=x type=submit style='width:100px;height:30px'>", 72, 22},
      {"<input id=x type=checkbox style='height:0'>", 16, 16},
      {"<div><input id=x type=checkbox style='height:50%'></div>", 16, 16},
      {"<input id=x type=checkbox style='width:40px;height:20px;box-sizing:content-box'>", 40, 20},
      {"<progress id=x style='max-width:50px'></progress>", 160, 16},
      {"<meter id=x style='min-height:40px'></meter>", 160, 16},
      {"<input id=x type=range style='width:300px'>", 300, 16},
  };
  for (const Case& C : Cases) {
    Lay(C.Html);
    TMarroRenderItem& Box = Item("x");
    EXPECT_NE(dynamic_cast<TMarroRenderInput*>(&Box), nullptr) << C.Html;
    EXPECT_FLOAT_EQ(Box.Pos.Width, C.Width) << C.Html;
    EXPECT_FLOAT_EQ(Box.Pos.Height, C.Height) << C.Html;
  }
}

TEST_F(RenderInputTest, PosIsTheContentBoxAndTheResultTheMarginBoxWidth) {
  Lay("<input id=x type=checkbox style='margin:0 3px;padding:2px;border:1px solid'>");
  TMarroRenderItem& Box = Item("x");
  TMarroContainingBlock Block;
  Block.Init();
  Block.Width.Value = 500;
  EXPECT_FLOAT_EQ(Box.DoLayout(10, 20, Block, nullptr, false), 16 + 2 * (3 + 2 + 1));
  EXPECT_FLOAT_EQ(Box.Pos.X, 10 + 6);
  EXPECT_FLOAT_EQ(Box.Pos.Y, 20 + 3);
  // box-sizing: border-box (the master sheet's) takes nothing off the
  // intrinsic size.
  EXPECT_FLOAT_EQ(Box.Pos.Width, 16);

  Lay("<input id=x type=checkbox style='margin:0 3px'>");
  EXPECT_FLOAT_EQ(Item("x").DoLayout(0, 0, Block, nullptr, false), 22);
}

TEST_F(RenderInputTest, CloneIsAFormControlBoxOfTheSameElement) {
  Lay("<input id=x type=radio>");
  const std::unique_ptr<TMarroRenderItem> Copy = Item("x").Clone();
  EXPECT_NE(dynamic_cast<TMarroRenderInput*>(Copy.get()), nullptr);
  EXPECT_EQ(Copy->Element, &ById("x"));
  EXPECT_EQ(Copy->Parent, nullptr);
}

}  // namespace
}  // namespace marro
