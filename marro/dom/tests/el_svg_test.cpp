// Inline svg elements: the SVG text written back out of the element tree,
// the renderer built once from it, its size, colour, animation and drawing.
// A fake renderer stands in for the SVG library and records what it gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "marro/canvas/svg_renderer.h"
#include "marro/decoders/animated_image.h"
#include "marro/dom/document.h"
#include "marro/dom/el_svg.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

// What the fake renderers saw; a fresh record per test.
struct TSvgRecord {
  // Each load appends its text here, a rejected one too, so the size of this list counts how often
  // a renderer was given markup.
  std::vector<std::string> Texts;
  std::vector<std::string> Calls;
  bool Animated = false;
  bool Fail = false;
};
// The factory is a plain function that gets just the canvas, so the fakes find their record
// through this global. The fixture points it at its own record before a document loads and clears
// it after the document is gone.
TSvgRecord* Record = nullptr;

class TFakeSvg : public TMarroSvgRendererBase {
 public:
  bool LoadFromText(const char* Data, int32_t Length, float& Width, float& Height) override {
    // Recorded before the failure check, so that a rejected attempt still counts.
    Record->Texts.emplace_back(Data, size_t(Length));
    Width = Height = 0;
    if (Record->Fail) return false;
    Width = 100;
    Height = 50;
    return true;
  }
  bool RatioDisabled() override { return false; }
  float GetAspectRatio() override { return 2; }
  void DrawInRect(float X, float Y, float W, float H) override {
    // The casts to int drop fractions, so the expected strings hold whole numbers.
    Record->Calls.push_back("DrawInRect " + std::to_string(int(X)) + " " + std::to_string(int(Y)) +
                            " " + std::to_string(int(W)) + " " + std::to_string(int(H)));
  }
  void SetCurrentColor(const TMarroWebColor& Color) override {
    Record->Calls.push_back("SetCurrentColor " + std::to_string(Color.Red) + " " +
                            std::to_string(Color.Green) + " " + std::to_string(Color.Blue));
  }
  void SetAnimationTime(double Seconds) override {
    // std::to_string writes a double with six decimals, so a time of 0 reads "0.000000".
    Record->Calls.push_back("SetAnimationTime " + std::to_string(Seconds));
  }
  bool HasAnimations() const override { return Record->Animated; }
  double GetAnimationStartTime() const override { return 1; }
  double GetAnimationEndTime() const override { return 3; }
};

std::unique_ptr<TMarroSvgRendererBase> MakeFakeSvg(TMarroCanvas&) {
  return std::make_unique<TFakeSvg>();
}

// Loads one document per test against the fake renderer and a recording canvas. The container's
// two callbacks stand for the host's animation support: one hands out cursors, the other counts
// how often they are stopped.
class ElSvgTest : public ::testing::Test {
 protected:
  ElSvgTest() {
    Record = &Seen;
    SetSvgRendererFactory(&MakeFakeSvg);
    Container.OnStartTimedAnimation = [this](TMarroNativeContainer&, TMarroElement* Owner,
                                             double Begin, double End) {
      // The fixture owns the cursor and the caller gets a raw pointer. That pointer stays good
      // when the vector grows, because the vector moves the unique_ptrs and not the cursors.
      Cursors.push_back(std::make_unique<TMarroTimedAnimationCursor>(Owner, 0, Begin, End));
      return Cursors.back().get();
    };
    Container.OnStopAnimation = [this](TMarroNativeContainer&, TMarroAnimationCursorBase*) {
      ++Stopped;
    };
  }
  ~ElSvgTest() override {
    // The document goes first: tearing it down can call the stop callback, which needs the
    // fixture's members still alive.
    Doc.reset();
    SetSvgRendererFactory(nullptr);
    Record = nullptr;
  }

  // The zero body margin puts the svg at the page's origin, so the drawn coordinates come from its
  // own padding alone.
  void Load(const std::string& Body) {
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><body style='margin:0'>" + Body + "</body></html>", &Container);
    Doc->Render(400);
  }
  void Paint() {
    TMarroPosition Clip;
    Clip.Init(0, 0, 400, 300);
    Doc->Draw(nullptr, 0, 0, Clip);
  }
  TMarroElSvg& Svg() {
    auto* Element = dynamic_cast<TMarroElSvg*>(Doc->FindElementById("s"));
    // The cast also gives null when the id is not found. Throwing ends the test as a failure,
    // where a gtest ASSERT could not be used in a function that returns a value.
    if (!Element) throw std::runtime_error("no svg element with id s");
    return *Element;
  }

  TSvgRecord Seen;
  TMarroRecordingCanvas Canvas;
  TMarroNativeContainer Container{&Canvas};
  std::vector<std::unique_ptr<TMarroAnimationCursorBase>> Cursors;
  int32_t Stopped = 0;
  std::unique_ptr<TMarroDocument> Doc;
};

TEST_F(ElSvgTest, TheSvgTextGetsItsNamespaceRightAfterTheRootName) {
  Load("<svg id=s><rect width='4' height='5'/></svg>");
  ASSERT_EQ(Seen.Texts.size(), 1u);
  // rfind with position 0 looks at the start of the text alone, so this is a "starts with" check.
  // The single quotes of the markup come back as double quotes.
  EXPECT_EQ(Seen.Texts[0].rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"s\">", 0), 0u)
      << Seen.Texts[0];
  EXPECT_NE(Seen.Texts[0].find("<rect"), std::string::npos);
  EXPECT_NE(Seen.Texts[0].find("</svg>"), std::string::npos);
}

TEST_F(ElSvgTest, ARootWithoutAttributesGetsNoNamespace) {
  Load("<p><svg></svg></p>");
  ASSERT_EQ(Seen.Texts.size(), 1u);
  // With neither attributes nor children the root is written self-closed, and it still reaches the
  // renderer.
  EXPECT_EQ(Seen.Texts[0], "<svg/>");
}

TEST_F(ElSvgTest, AttributeValuesAndTextAreEscaped) {
  // The HTML parser has already decoded these entities, so the writer must escape the characters
  // again for the text to stay well formed.
  Load("<svg id=s><text x='&quot;&lt;&gt;&amp;'>a&lt;b</text></svg>");
  ASSERT_EQ(Seen.Texts.size(), 1u);
  EXPECT_NE(Seen.Texts[0].find("<text x=\"&quot;&lt;&gt;&amp;\">a&lt;b</text>"), std::string::npos)
      << Seen.Texts[0];
}

TEST_F(ElSvgTest, DeclaredFillTravelsUnlessTheElementHasItsOwnAttribute) {
  Load(
      "<style>circle{fill:red;stroke:blue}</style>"
      "<svg id=s><circle id=a r='1'/><circle id=b r='1' fill='green'/></svg>");
  ASSERT_EQ(Seen.Texts.size(), 1u);
  const std::string& T = Seen.Texts[0];
  // This must hold before the find and rfind comparison below means anything: two misses would
  // compare equal as well.
  EXPECT_NE(T.find("fill=\"red\""), std::string::npos) << T;
  EXPECT_NE(T.find("fill=\"green\""), std::string::npos) << T;
  // red once (for a), never for b which has its own fill.
  EXPECT_EQ(T.find("fill=\"red\""), T.rfind("fill=\"red\"")) << T;
  // Neither circle has a stroke of its own, so blue is written for both and the first and last
  // hits differ.
  EXPECT_NE(T.find("stroke=\"blue\""), T.rfind("stroke=\"blue\"")) << T;
}

TEST_F(ElSvgTest, TheRendererIsBuiltOnceAndSizesTheBox) {
  Load("<svg id=s viewBox='0 0 10 5'></svg>");
  // The size is the 100 x 50 that the fake reports, not the 10 x 5 of the viewBox.
  EXPECT_EQ(Svg().GetRenderItem()->Pos.Width, 100);
  EXPECT_EQ(Svg().GetRenderItem()->Pos.Height, 50);
  Paint();
  // Neither a paint nor a layout at another width may load the text a second time.
  Doc->Render(300);
  EXPECT_EQ(Seen.Texts.size(), 1u);
}

TEST_F(ElSvgTest, PaintsWithTheElementColourIntoItsContentBox) {
  Load(
      "<svg id=s viewBox='0 0 10 5' style='color:#102030;padding:3px;width:40px;height:20px'>"
      "</svg>");
  Paint();
  // #102030 is 16 32 48 in decimal. The 3px padding moves the drawing to 3 3, and the styled 40 x
  // 20 wins over the renderer's 100 x 50.
  EXPECT_EQ(Seen.Calls,
            (std::vector<std::string>{"SetCurrentColor 16 32 48", "DrawInRect 3 3 40 20"}));
  Seen.Calls.clear();
  // Changed in the computed style with no restyle, which shows that the colour is read again at
  // paint time.
  Svg().GetCssWritable().Color = TMarroWebColor{1, 2, 3, 255};
  Paint();
  EXPECT_EQ(Seen.Calls.front(), "SetCurrentColor 1 2 3");
}

TEST_F(ElSvgTest, AnAnimatedPictureStartsOneTimedCursor) {
  Seen.Animated = true;
  Load("<svg id=s viewBox='0 0 10 5'><rect width='1' height='1'/></svg>");
  Paint();
  Paint();
  ASSERT_EQ(Cursors.size(), 1u);
  EXPECT_EQ(Svg().AnimationCursor, Cursors[0].get());
  // Index 1, because the colour call comes first.
  EXPECT_EQ(Seen.Calls[1], "SetAnimationTime 0.000000");
  Doc.reset();
  // Two paints shared one cursor, so destroying the document stops just one.
  EXPECT_EQ(Stopped, 1);
}

TEST_F(ElSvgTest, MarkupTheRendererRejectsIsNotTriedAgain) {
  // The fake never looks at the markup; this flag is what makes the load fail.
  Seen.Fail = true;
  Load("<svg id=s viewBox='x'></svg>");
  Paint();
  Paint();
  // One load attempt in all, although a layout and two paints had the chance to try again.
  EXPECT_EQ(Seen.Texts.size(), 1u);
  EXPECT_EQ(Svg().Renderer, nullptr);
  EXPECT_TRUE(Seen.Calls.empty());
}

}  // namespace
}  // namespace marro
