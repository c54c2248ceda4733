// Pictures in documents: the attributes of img, video and audio, their
// intrinsic sizes with and without a picture, the alt text that stands in
// for a missing one, the animation cursor and how the picture is painted.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/decoders/animated_image.h"
#include "marro/dom/document.h"
#include "marro/dom/el_image.h"
#include "marro/layout/render_item.h"
#include "marro/testing/test_host.h"

namespace marro {
namespace {

// "pic.png" is 20 x 10, "anim.gif" 30 x 15 and animated; nothing else loads.
class TPictureHost : public TMarroTestHost {
 public:
  // An unknown picture has size 0 x 0, which is how the tests get a missing one.
  void GetImageSize(const std::string& Url, const std::string&, TMarroSizeF& Size) override {
    Size = Url == "pic.png"    ? TMarroSizeF{20, 10}
           : Url == "anim.gif" ? TMarroSizeF{30, 15}
                               : TMarroSizeF{};
  }
  // A nonzero result means the picture loaded, zero that it did not.
  uint64_t LoadImage(const std::string& Url, const std::string&) override {
    Loads.push_back(Url);
    return Url == "pic.png" || Url == "anim.gif" ? 1 : 0;
  }
  TMarroAnimatedImage* GetAnimatedImage(const std::string& Url, const std::string&) override {
    return Url == "anim.gif" ? &Animated : nullptr;
  }
  // The host owns the cursor and the element gets a bare pointer. Stopped cursors stay in the
  // list, so its size counts how often an animation was started.
  TMarroAnimationCursorBase* StartAnimation(TMarroElement* Owner,
                                            TMarroAnimatedImage* Image) override {
    Cursors.push_back(std::make_unique<TMarroAnimationCursor>(Image, Owner, 0));
    return Cursors.back().get();
  }
  // Counts and frees nothing; the pointers handed out remain valid until the host goes.
  void StopAnimation(TMarroAnimationCursorBase*) override { ++Stopped; }
  // Records the clip box and the top left radii, the parts of the layer the paint test compares.
  // The %g format drops trailing zeros, so whole numbers appear without a decimal point.
  void DrawBackgroundImage(TMarroPaintHandle, const TMarroBackgroundLayer& Layer,
                           const std::string& Url, const std::string&, uint64_t, double) override {
    char Buffer[200];
    const TMarroPosition& C = Layer.ClipBox;
    std::snprintf(Buffer, sizeof Buffer, "DrawBackgroundImage %s %g %g %g %g radii %g %g",
                  Url.c_str(), C.X, C.Y, C.Width, C.Height, Layer.Radii.TopLeftX,
                  Layer.Radii.TopLeftY);
    Log.push_back(Buffer);
  }

  TMarroAnimatedImage Animated;
  std::vector<std::unique_ptr<TMarroAnimationCursorBase>> Cursors;
  std::vector<std::string> Loads;
  int32_t Stopped = 0;
};

class ElImageTest : public ::testing::Test {
 protected:
  void Load(const std::string& Body) {
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><head><style>body{margin:0;font-size:10px;line-height:1}</style>"
        "</head><body>" +
            Body + "</body></html>",
        &Host);
    // The width of 400 is the base for percentage widths. Laying out here gives Box and Paint
    // their render items.
    Doc->Render(400);
  }
  // Returns a reference, so a missing element or one of another class throws instead of giving
  // null. Video and audio elements are found through it too.
  TMarroElImage& Image(std::string_view Id) {
    auto* Element = dynamic_cast<TMarroElImage*>(Doc->FindElementById(Id));
    if (!Element) throw std::runtime_error("no picture with id " + std::string(Id));
    return *Element;
  }
  TMarroPosition Box(std::string_view Id) { return Image(Id).GetRenderItem()->Pos; }
  std::vector<std::string> Paint() {
    // Drops what loading and earlier drawing logged, so the result holds this one Draw.
    Host.Log.clear();
    TMarroPosition Clip;
    Clip.Init(0, 0, 400, 300);
    Doc->Draw(nullptr, 0, 0, Clip);
    std::vector<std::string> Result;
    // rfind with position 0 can match at the start of the line only, which makes it a prefix test.
    for (const std::string& Line : Host.Log)
      if (Line.rfind("DrawBackgroundImage", 0) == 0 || Line.rfind("DrawText", 0) == 0 ||
          Line.rfind("SetClip", 0) == 0)
        Result.push_back(Line);
    return Result;
  }

  // Declared before Doc and therefore destroyed after it: a document returns its fonts and stops
  // its cursors through the host while it is being destroyed.
  TPictureHost Host;
  std::unique_ptr<TMarroDocument> Doc;
};

// The trailing blank in "middle " is enough to make the value unknown, and an unknown value leaves
// both properties at index 0. The left and right values set the float and leave the vertical
// alignment alone.
TEST_F(ElImageTest, AlignIsMatchedWholeAndWithoutRegardToCase) {
  struct Case {
    const char* Align;
    int32_t VerticalAlign;  // index in "baseline;sub;super;top;text-top;middle;bottom;..."
    int32_t Float;          // "none;left;right"
  };
  const Case Cases[] = {
      {"MIDDLE", 5, 0},    {"middle ", 0, 0}, {"absmiddle", 5, 0}, {"texttop", 4, 0},
      {"absbottom", 6, 0}, {"Left", 0, 1},    {"right", 0, 2},     {"justify", 0, 0},
  };
  for (const Case& C : Cases) {
    // The quotes around the value keep its trailing blank through parsing.
    Load(std::string("<img id=i src=pic.png align='") + C.Align + "'>");
    EXPECT_EQ(Image("i").GetCss()->VerticalAlign, C.VerticalAlign) << C.Align;
    EXPECT_EQ(Image("i").GetCss()->Float, C.Float) << C.Align;
  }
}

// hspace sets left and right, vspace top and bottom. Text that is not a number and an empty value
// give no margin.
TEST_F(ElImageTest, SpaceAttributesSetBothMarginsOfTheirAxis) {
  Load("<img id=a src=pic.png hspace=5 vspace=3><img id=b src=pic.png hspace=x vspace=''>");
  const TMarroRenderItem& A = *Image("a").GetRenderItem();
  EXPECT_EQ(A.Margins.Left, 5);
  EXPECT_EQ(A.Margins.Right, 5);
  EXPECT_EQ(A.Margins.Top, 3);
  EXPECT_EQ(A.Margins.Bottom, 3);
  const TMarroRenderItem& B = *Image("b").GetRenderItem();
  EXPECT_EQ(B.Margins.Left + B.Margins.Right + B.Margins.Top + B.Margins.Bottom, 0);
}

// With one size given, the other follows the picture's 20 x 10 ratio: width 40 gives height 20,
// and 50% of 400 gives 200 x 100. With both given the ratio is ignored.
TEST_F(ElImageTest, SizesComeFromThePictureAndTheSizeAttributes) {
  Load(
      "<img id=natural src=pic.png><img id=wide src=pic.png width=40>"
      "<img id=both src=pic.png width=8 height=30><img id=half src=pic.png width='50%'>");
  EXPECT_EQ(Box("natural").Width, 20);
  EXPECT_EQ(Box("natural").Height, 10);
  EXPECT_EQ(Box("wide").Width, 40);
  EXPECT_EQ(Box("wide").Height, 20);
  EXPECT_EQ(Box("both").Width, 8);
  EXPECT_EQ(Box("both").Height, 30);
  EXPECT_EQ(Box("half").Width, 200);
  EXPECT_EQ(Box("half").Height, 100);
}

// With both attributes present the source wins, and the dump shows it under the poster label. The
// width of 20 confirms that the source is the picture laid out. A quote inside a URL is written
// out unescaped.
TEST_F(ElImageTest, MediaElementsShowTheirSourceElseThePoster) {
  Load(
      "<video id=v src=pic.png poster=p.png></video><video id=p poster=p.png></video>"
      "<audio id=a></audio><img id=i src='a\"b'>");
  std::string Name;
  Image("v").DumpGetName(Name);
  EXPECT_EQ(Name, "video poster=\"pic.png\"");
  Image("p").DumpGetName(Name);
  EXPECT_EQ(Name, "video poster=\"p.png\"");
  Image("a").DumpGetName(Name);
  EXPECT_EQ(Name, "audio");
  Image("i").DumpGetName(Name);
  EXPECT_EQ(Name, "img src=\"a\"b\"");
  EXPECT_EQ(Box("v").Width, 20);
}

TEST_F(ElImageTest, AnAnimatedPictureRunsOneCursorUntilTheElementGoes) {
  Load("<img id=i src=anim.gif>");
  ASSERT_EQ(Host.Cursors.size(), 1u);
  EXPECT_EQ(Image("i").AnimationCursor, Host.Cursors[0].get());
  // Computing the styles again with an unchanged source must keep the running cursor instead of
  // starting another.
  Doc->Root->ComputeStyles(true);
  EXPECT_EQ(Host.Cursors.size(), 1u);
  EXPECT_EQ(Host.Stopped, 0);
  // A new source replaces the cursor.
  Image("i").Src = "pic.png";
  // The new source takes effect when styles are computed. "pic.png" is not animated, so the old
  // cursor is stopped and none takes its place.
  Image("i").ComputeStyles(false);
  EXPECT_EQ(Host.Stopped, 1);
  EXPECT_EQ(Image("i").AnimationCursor, nullptr);
  Image("i").Src = "anim.gif";
  Image("i").ComputeStyles(false);
  EXPECT_EQ(Host.Cursors.size(), 2u);
  // Destroying the document stops the second cursor, which brings the count to 2.
  Doc.reset();
  EXPECT_EQ(Host.Stopped, 2);
}

// "ab cd" is five characters, so 50 x 10. "abc def" would need 70 px, more than the maximum of 40,
// so it breaks into two lines; the box keeps the width of 40 although the wider line takes 30. A
// given height replaces the text's height but not its width.
TEST_F(ElImageTest, AltTextStandsInForAMissingPicture) {
  struct Case {
    const char* Name;
    const char* Img;
    float Width;
    float Height;
  };
  const Case Cases[] = {
      {"one line of alt text", "<img id=i src=missing.png alt='ab cd'>", 50, 10},
      {"max-width wraps at blanks",
       "<img id=i src=missing.png alt='abc def' style='max-width:40px'>", 40, 20},
      {"a given height", "<img id=i src=missing.png alt='ab' style='height:25px'>", 20, 25},
      {"no alt, no size", "<img id=i src=missing.png>", 0, 0},
  };
  for (const Case& C : Cases) {
    Load(C.Img);
    EXPECT_EQ(Box("i").Width, C.Width) << C.Name;
    EXPECT_EQ(Box("i").Height, C.Height) << C.Name;
  }
}

TEST_F(ElImageTest, PaintsThePictureOrTheWrappedAltText) {
  Load("<img src=pic.png style='border:2px solid;border-radius:12px'>");
  // The border box is 24 x 14, so corners of 12 would overlap vertically and are scaled by 14/24
  // to 7. The picture itself is clipped to the box inside the 2 px border.
  EXPECT_EQ(Paint(), (std::vector<std::string>{"DrawBackgroundImage pic.png 2 2 20 10 radii 7 7"}));
  Load("<img src=missing.png alt='abc def' style='max-width:40px'>");
  // The clip is set before the text. Both lines get the full 40 x 20 box and differ in their top,
  // one line height of 10 apart.
  EXPECT_EQ(Paint(), (std::vector<std::string>{"SetClip 0 0 40 20", "DrawText 0 0 40 20 \"abc\"",
                                               "DrawText 0 10 40 20 \"def\""}));
}

}  // namespace
}  // namespace marro
