// Backgrounds: the compute step, layer counts and kinds, the geometry of
// each layer (sizes, positions, clips, origins, fixed attachment) and the
// order in which layers reach the host.
#include "marro/css/background.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/css/tests/style_text.h"
#include "marro/css/tests/styled_tree.h"

namespace {

using namespace marro;
using csstest::DescribeColor;
using csstest::DescribeLength;
using csstest::TImageInfo;
using csstest::TStyledTree;
using csstest::TTestElement;

std::string Rect(const TMarroPosition& P) {
  return csstest::DescribeFloat(P.X) + "," + csstest::DescribeFloat(P.Y) + " " +
         csstest::DescribeFloat(P.Width) + "x" + csstest::DescribeFloat(P.Height);
}

TMarroPosition Box(float X, float Y, float W, float H) {
  TMarroPosition P;
  P.Init(X, Y, W, H);
  return P;
}

// An element under the root with Declarations, computed, and its layers laid
// out for a content box.
struct TLayeredElement {
  TStyledTree Tree;
  TTestElement* Element = nullptr;
  TMarroBackgroundBox Edges;

  explicit TLayeredElement(const char* Declarations) { Element = &Tree.Root.Add(Declarations); }
  void AddImage(const std::string& Url, float W, float H, bool HasRatio = false, float Ratio = 0) {
    TImageInfo Info;
    Info.Size = MarroSizeF(W, H);
    Info.HasRatio = HasRatio;
    Info.Ratio = Ratio;
    Tree.Host.Images[Url] = Info;
  }
  const TMarroBackground& Background() {
    Tree.Compute();
    return *Element->Css.Background;
  }
  TMarroBackgroundLayer Layer(int32_t Index, const TMarroPosition& ContentBox,
                              const TMarroPosition* Viewport = nullptr) {
    TMarroBackgroundLayer Result;
    EXPECT_TRUE(Background().GetLayer(Index, ContentBox, *Element, Edges, Result, Viewport));
    return Result;
  }
};

TEST(Background, ComputedLists) {
  TStyledTree tree("font-size: 10px");
  tree.Root.Declare("font-size: 10px");
  TTestElement& element = tree.Root.Add("");
  element.Declare(
      "background: url(a.png) 1em 2em / 3em auto no-repeat fixed content-box, "
      "linear-gradient(red 1em, blue) padding-box border-box lime",
      "http://base/");
  tree.Compute();
  const TMarroBackground& b = *element.Css.Background;
  ASSERT_EQ(b.Images.size(), 2u);
  EXPECT_EQ(b.Images[0]->Kind, imkUrl);
  EXPECT_EQ(b.Images[0]->Url, "a.png");
  EXPECT_EQ(b.Images[1]->Kind, imkGradient);
  EXPECT_EQ(b.BaseUrl, "http://base/");
  EXPECT_EQ(DescribeColor(b.Color), "#00FF00FF");
  EXPECT_EQ(DescribeLength(b.PositionsX[0]), "10px");
  EXPECT_EQ(DescribeLength(b.PositionsY[0]), "20px");
  EXPECT_EQ(DescribeLength(b.Sizes[0].Width), "30px");
  EXPECT_EQ(DescribeLength(b.Sizes[0].Height), "kw0");
  EXPECT_EQ(b.Repeats, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(b.Attachments, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(b.Origins, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(b.Clips, (std::vector<int32_t>{2, 0}));
  // Gradient stop lengths are px by now.
  EXPECT_EQ(DescribeLength(b.Images[1]->Gradient->ColorStops[0]->Length), "10px");
  // The url image is loaded once the element is computed.
  ASSERT_FALSE(tree.Host.Calls.empty());
  EXPECT_EQ(tree.Host.Calls.back().What, "load http://base/a.png");
}

TEST(Background, DefaultsAndColours) {
  TStyledTree tree("color: red");
  TTestElement& none = tree.Root.Add("background-image: none; background-color: red");
  TTestElement& transparent = tree.Root.Add("background-color: transparent");
  TTestElement& current = tree.Root.Add("color: blue; background-color: currentcolor");
  TTestElement& parent = tree.Root.Add("background-color: lime");
  TTestElement& inherits = parent.Add("background-color: inherit");
  TTestElement& notInherited = parent.Add("");
  tree.Compute();

  const TMarroBackground& b = *none.Css.Background;
  ASSERT_EQ(b.Images.size(), 1u);
  EXPECT_EQ(b.Images[0]->Kind, imkNone);
  EXPECT_EQ(b.GetLayerCount(), 2);
  EXPECT_EQ(b.GetLayerKind(0), blkNothing);
  EXPECT_EQ(b.GetLayerKind(1), blkColor);
  EXPECT_EQ(b.GetLayerKind(2), blkNothing);
  EXPECT_EQ(b.GetLayerKind(-1), blkNothing);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.GetImageLayer(0), nullptr);
  ASSERT_NE(b.GetColorLayer(1), nullptr);
  EXPECT_EQ(DescribeColor(b.GetColorLayer(1)->Color), "#FF0000FF");
  EXPECT_EQ(b.GetColorLayer(0), nullptr);
  // Defaults of the undeclared lists.
  EXPECT_EQ(DescribeLength(b.PositionsX.at(0)), "0%");
  EXPECT_EQ(DescribeLength(b.Sizes.at(0).Width), "kw0");
  EXPECT_EQ(b.Origins, std::vector<int32_t>{1});
  EXPECT_EQ(b.Clips, std::vector<int32_t>{0});

  EXPECT_EQ(transparent.Css.Background->GetLayerCount(), 0);
  EXPECT_TRUE(transparent.Css.Background->IsEmpty());
  EXPECT_EQ(DescribeColor(current.Css.Background->Color), "#0000FFFF");
  EXPECT_EQ(DescribeColor(inherits.Css.Background->Color), "#00FF00FF");
  EXPECT_EQ(DescribeColor(notInherited.Css.Background->Color), "#00000000");

  // A restyle rebuilds everything.
  none.Declare("");
  tree.Compute();
  EXPECT_TRUE(none.Css.Background->Images.empty());
  EXPECT_EQ(none.Css.Background->GetLayerCount(), 0);
}

TEST(Background, LayerListsRepeatPerLayer) {
  TLayeredElement e(
      "background-image: url(a.png), url(b.png), url(c.png);"
      "background-repeat: no-repeat, repeat-x");
  const TMarroPosition content = Box(10, 10, 100, 100);
  e.Edges.Padding = {5, 5, 5, 5};
  const uint8_t repeats[] = {3, 1, 3};
  for (int32_t i = 0; i < 3; ++i) {
    const TMarroBackgroundLayer layer = e.Layer(i, content);
    EXPECT_EQ(layer.Repeat, repeats[i]) << i;
    EXPECT_EQ(Rect(layer.ImageRect), "5,5 110x110") << i;  // the padding box
    EXPECT_EQ(e.Background().GetLayerKind(i), blkImage);
    ASSERT_NE(e.Background().GetImageLayer(i), nullptr);
  }
  TMarroBackgroundLayer layer;
  EXPECT_FALSE(e.Background().GetLayer(3, content, *e.Element, e.Edges, layer, nullptr));
  EXPECT_FALSE(e.Background().GetLayer(-1, content, *e.Element, e.Edges, layer, nullptr));
}

TEST(Background, ImageSizes) {
  // A 100 x 50 image in a 200 x 200 padding box.
  const std::pair<const char*, const char*> cases[] = {
      {"cover", "-100,0 400x200"},    {"contain", "0,50 200x100"},   {"50px auto", "75,87.5 50x25"},
      {"auto 100px", "0,50 200x100"}, {"auto auto", "50,75 100x50"}, {"50% 10%", "50,90 100x20"},
  };
  for (const auto& [size, expected] : cases) {
    TLayeredElement e("");
    e.Element->Declare(std::string("background: url(i.png) center / ") + size);
    e.AddImage("i.png", 100, 50);
    EXPECT_EQ(Rect(e.Layer(0, Box(0, 0, 200, 200)).ImageRect), expected) << size;
  }
}

TEST(Background, RatioOnlyImagesAreContained) {
  // An image known only by its ratio (an SVG without a size) fills the box
  // as contain does.
  TLayeredElement ratioOnly("background-image: url(r.svg)");
  ratioOnly.AddImage("r.svg", 0, 0, true, 2);
  EXPECT_EQ(Rect(ratioOnly.Layer(0, Box(0, 0, 200, 200)).ImageRect), "0,0 200x100");

  // One with its own size keeps it, whether or not the host reports a ratio.
  TLayeredElement sized("background-image: url(s.svg)");
  sized.AddImage("s.svg", 100, 50, true, 2);
  EXPECT_EQ(Rect(sized.Layer(0, Box(0, 0, 200, 200)).ImageRect), "0,0 100x50");

  // An image the host does not know is tiled at the origin box's size.
  TLayeredElement unknown("background-image: url(u.png); background-size: 10px 10px");
  EXPECT_EQ(Rect(unknown.Layer(0, Box(0, 0, 200, 200)).ImageRect), "0,0 200x200");
}

TEST(Background, Positions) {
  const std::pair<const char*, const char*> cases[] = {
      {"100% 100%", "160,60 50x50"},
      {"20px 30px", "30,40 50x50"},
      {"right top", "160,10 50x50"},
      {"calc(50% + 5px) 0", "90,10 50x50"},
  };
  for (const auto& [position, expected] : cases) {
    TLayeredElement e("");
    e.Element->Declare(std::string("background: url(t.png) no-repeat ") + position);
    e.AddImage("t.png", 50, 50);
    EXPECT_EQ(Rect(e.Layer(0, Box(10, 10, 200, 100)).ImageRect), expected) << position;
  }
}

TEST(Background, GradientTiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"50% 20px", "0,0 100x20"}, {"cover", "0,0 200x100"},    {"contain", "0,0 200x100"},
      {"auto", "0,0 200x100"},    {"30px auto", "0,0 30x100"},
  };
  for (const auto& [size, expected] : cases) {
    TLayeredElement e("");
    e.Element->Declare(std::string("background: linear-gradient(red, blue); background-size: ") +
                       size);
    EXPECT_EQ(Rect(e.Layer(0, Box(0, 0, 200, 100)).ImageRect), expected) << size;
  }
}

TEST(Background, BoxesAndRadii) {
  TLayeredElement e(
      "background: url(a.png) border-box padding-box, url(b.png) content-box;"
      "border-radius: 10%");
  e.Edges.Padding = {1, 2, 3, 4};
  e.Edges.Borders = {10, 10, 10, 10};
  const TMarroPosition content = Box(100, 100, 50, 40);
  const TMarroBackgroundLayer first = e.Layer(0, content);
  EXPECT_EQ(Rect(first.BorderBox), "89,87 73x67");
  EXPECT_EQ(Rect(first.ClipBox), "99,97 53x47");  // padding box
  EXPECT_FLOAT_EQ(first.Radii.TopLeftX, 7.3f);
  EXPECT_FLOAT_EQ(first.Radii.TopLeftY, 6.7f);
  EXPECT_FALSE(first.IsRoot);
  const TMarroBackgroundLayer second = e.Layer(1, content);
  EXPECT_EQ(Rect(second.ClipBox), "100,100 50x40");
  EXPECT_EQ(Rect(second.ImageRect), "100,100 50x40");  // content origin, unknown image
}

TEST(Background, ColourLayerTakesTheLastImagesClip) {
  const TMarroPosition content = Box(10, 10, 100, 100);
  TLayeredElement two(
      "background-image: url(a.png), url(b.png); background-color: red;"
      "background-clip: padding-box, content-box");
  two.Edges.Padding = {5, 5, 5, 5};
  two.Edges.Borders = {1, 1, 1, 1};
  EXPECT_EQ(two.Background().GetLayerCount(), 3);
  const TMarroBackgroundLayer colour = two.Layer(2, content);
  EXPECT_EQ(Rect(colour.ClipBox), "10,10 100x100");
  EXPECT_EQ(Rect(colour.BorderBox), "4,4 112x112");
  EXPECT_EQ(Rect(colour.ImageRect), "0,0 0x0");
  EXPECT_EQ(colour.Repeat, 0);
  EXPECT_EQ(Rect(two.Layer(0, content).ClipBox), "5,5 110x110");

  TLayeredElement three(
      "background-image: url(a.png), url(b.png), url(c.png); background-color: red;"
      "background-clip: content-box");
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(Rect(three.Layer(i, content).ClipBox), "10,10 100x100") << i;

  TLayeredElement colourOnly("background-color: red; background-clip: padding-box");
  colourOnly.Edges.Padding = {5, 5, 5, 5};
  EXPECT_EQ(Rect(colourOnly.Layer(0, content).ClipBox), "5,5 110x110");
}

TEST(Background, FixedAttachmentUsesTheViewportOnTheRootOnly) {
  const TMarroPosition viewport = Box(0, 0, 800, 600);
  const TMarroPosition content = Box(10, 10, 100, 100);

  TStyledTree root("background: url(a.png) fixed");
  root.Compute();
  TMarroBackgroundLayer layer;
  TMarroBackgroundBox edges;
  ASSERT_TRUE(root.Root.Css.Background->GetLayer(0, content, root.Root, edges, layer, &viewport));
  EXPECT_TRUE(layer.IsRoot);
  EXPECT_EQ(layer.Attachment, 1);
  EXPECT_EQ(Rect(layer.ImageRect), "0,0 800x600");
  ASSERT_TRUE(root.Root.Css.Background->GetLayer(0, content, root.Root, edges, layer, nullptr));
  EXPECT_EQ(Rect(layer.ImageRect), "10,10 100x100");

  TLayeredElement child("background: url(a.png) fixed");
  EXPECT_EQ(Rect(child.Layer(0, content, &viewport).ImageRect), "10,10 100x100");
}

TEST(Background, LayersReachTheHostLastToFirst) {
  TLayeredElement e(
      "background: url(top.png) no-repeat, linear-gradient(red, blue),"
      "radial-gradient(red, blue), conic-gradient(red, blue), url(bottom.png) repeat-y, none "
      "#102030");
  e.AddImage("top.png", 10, 10);
  e.AddImage("bottom.png", 10, 10);
  const TMarroBackground& b = e.Background();
  ASSERT_EQ(b.GetLayerCount(), 7);
  e.Tree.Host.Calls.clear();
  // The painter's loop: from the last layer (the colour) to the first.
  for (int32_t i = b.GetLayerCount() - 1; i >= 0; --i) {
    TMarroBackgroundLayer layer;
    if (b.GetLayer(i, Box(0, 0, 100, 50), *e.Element, e.Edges, layer, nullptr))
      b.DrawLayer(i, nullptr, layer, e.Tree.Host, TMarroWebColor::Black());
  }
  std::vector<std::string> calls;
  for (const auto& call : e.Tree.Host.Calls) calls.push_back(call.What);
  EXPECT_EQ(calls, (std::vector<std::string>{"color 102030FF", "image bottom.png", "conic",
                                             "radial", "linear", "image top.png"}));
  EXPECT_EQ(e.Tree.Host.Calls[1].Layer.Repeat, 2);
  EXPECT_EQ(Rect(e.Tree.Host.Calls[4].Layer.ImageRect), "0,0 100x50");
}

TEST(Background, TilesWithoutAreaAreNotDrawn) {
  TLayeredElement e("background: url(a.png), linear-gradient(red, blue) 0 0 / 0px 10px, red");
  e.AddImage("a.png", 0, 10);
  const TMarroBackground& b = e.Background();
  TMarroBackgroundLayer layer;
  ASSERT_TRUE(b.GetLayer(0, Box(0, 0, 0, 50), *e.Element, e.Edges, layer, nullptr));
  e.Tree.Host.Calls.clear();
  b.DrawLayer(0, nullptr, layer, e.Tree.Host, TMarroWebColor::Black());
  ASSERT_TRUE(b.GetLayer(1, Box(0, 0, 100, 50), *e.Element, e.Edges, layer, nullptr));
  b.DrawLayer(1, nullptr, layer, e.Tree.Host, TMarroWebColor::Black());
  EXPECT_TRUE(e.Tree.Host.Calls.empty());
  // The last layer declares no image; the colour after it is handed over
  // whatever its boxes (the host skips alpha 0).
  ASSERT_EQ(b.GetLayerCount(), 4);
  for (int32_t i : {2, 3}) {
    ASSERT_TRUE(b.GetLayer(i, Box(0, 0, 0, 0), *e.Element, e.Edges, layer, nullptr));
    b.DrawLayer(i, nullptr, layer, e.Tree.Host, TMarroWebColor::Black());
  }
  ASSERT_EQ(e.Tree.Host.Calls.size(), 1u);
  EXPECT_EQ(e.Tree.Host.Calls[0].What, "color FF0000FF");
}

}  // namespace
