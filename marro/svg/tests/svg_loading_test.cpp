/*
 * Checks how text becomes a loaded document: what is taken for SVG, how entities expand, which
 * size and viewBox result, and what a failed or second load leaves behind. The sniffing tests call
 * free functions. The others load through the fixture into one renderer per test, so a later load
 * in a test also has to clear what the earlier one left.
 */
#include <gtest/gtest.h>

#include <string>

#include "marro/svg/tests/svg_test_document.h"

namespace marro {
namespace {

TEST(SvgSniffingTest, FirstElementDecides) {
  struct Case {
    const char* Text;
    bool Svg;
  };
  // The first case puts a '>' inside a comment and inside a quoted entity value, and neither may
  // end the construct early. Only the start of the name counts, so "<svgfoo" passes while "<sv" is
  // too short.
  const Case cases[] = {
      {"\xEF\xBB\xBF<?xml version='1.0'?><!-- a > b --><!DOCTYPE svg [ <!ENTITY a \"x>\"> ]>\n"
       "<SVG xmlns='http://www.w3.org/2000/svg'/>",
       true},
      {"  \n<svg/>", true},
      {"<svgfoo/>", true},
      {"<html><svg/></html>", false},
      {"text <svg/>", false},
      {"<!DOCTYPE html><html/>", false},
      {"<!-- never closed <svg/>", false},
      {"<svg", true},
      {"<sv", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSvgContent(c.Text), c.Svg) << c.Text;
}

TEST(SvgSniffingTest, BufferLooksAtTheFirst4096BytesOnly) {
  std::string late(5000, ' ');
  late += "<svg/>";
  EXPECT_FALSE(IsSvgBuffer(late.data(), static_cast<int32_t>(late.size())));
  const std::string early = "<svg/>";
  EXPECT_TRUE(IsSvgBuffer(early.data(), static_cast<int32_t>(early.size())));
  EXPECT_FALSE(IsSvgBuffer(nullptr, 10));
  EXPECT_FALSE(IsSvgBuffer(early.data(), 0));
}

class SvgLoadingTest : public testing::SvgDocumentTest {
 protected:
  std::string TextOf(const std::string& Id) {
    return TMarroSvgRenderer::GetTextContent(Element(Id));
  }
};

TEST_F(SvgLoadingTest, InternalEntitiesAreExpanded) {
  // An external entity is not fetched, so its reference stays in the text as written. The value of
  // q is in single quotes and may hold a double quote.
  ASSERT_TRUE(
      Load("<!DOCTYPE svg [ <!ENTITY c \"x\"> <!ENTITY ext SYSTEM \"file.txt\"> "
           "<!ENTITY q 'a\"b'> ]><svg><text id='t'>&c;&c;-&c;&ext;&q;</text></svg>"));
  EXPECT_EQ(TextOf("t"), "xx-x&ext;a\"b");
}

TEST_F(SvgLoadingTest, EntityGrowthIsBudgeted) {
  // One expansion of 600,000 characters fits the budget. A second would bring the total to
  // 1,200,000, so that reference stays unexpanded.
  const std::string big(600000, 'v');
  ASSERT_TRUE(Load("<!DOCTYPE svg [ <!ENTITY big \"" + big +
                   "\"> ]><svg><text id='t'>&big;|&big;</text></svg>"));
  EXPECT_EQ(TextOf("t"), big + "|&big;");
}

TEST_F(SvgLoadingTest, IntrinsicSizeAndViewBox) {
  struct Case {
    const char* Root;
    const char* Expected;  // width height | viewBox | intrinsic
  };
  // A missing side follows from the viewBox ratio: height 100 with a 200 x 100 viewBox gives width
  // 200, the percentage being passed over. Inches count 96 units, so 2in is 192. Units are
  // case-sensitive: '2IN' gives no width, and with no usable viewBox the height of 10 serves for
  // both sides.
  const Case cases[] = {
      {"<svg/>", "300 150 | 0 0 300 150 | 0"},
      {"<svg width='50%' height='100' viewBox='0 0 200 100'/>", "200 100 | 0 0 200 100 | 0"},
      {"<svg width='2in' height='1in'/>", "192 96 | 0 0 192 96 | 1"},
      {"<svg width='2IN' height='10'/>", "10 10 | 0 0 10 10 | 0"},
      {"<svg viewBox='0 0 100 0'/>", "100 100 | 0 0 100 100 | 0"},
      {"<svg width='40' viewBox='5 5 20 10'/>", "40 20 | 5 5 20 10 | 0"},
      {"<svg height='' width='30'/>", "30 30 | 0 0 30 30 | 0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Load(c.Root)) << c.Root;
    // Format puts a space before each number, so substr drops the leading one.
    const std::string got =
        testing::TRecordingSvgRenderer::Format("", {Width, Height}).substr(1) + " |" +
        testing::TRecordingSvgRenderer::Format(
            "",
            {Renderer.ViewBoxX, Renderer.ViewBoxY, Renderer.ViewBoxWidth, Renderer.ViewBoxHeight}) +
        " | " + (Renderer.HasIntrinsicSize() ? "1" : "0");
    EXPECT_EQ(got, c.Expected) << c.Root;
  }
  ASSERT_TRUE(Load("<svg/>"));
  EXPECT_FLOAT_EQ(Renderer.GetAspectRatio(), 2);
}

TEST_F(SvgLoadingTest, OverflowIsReadFromTheAttributeOnly) {
  ASSERT_TRUE(Load("<svg overflow=' HIDDEN '/>"));
  EXPECT_FALSE(Renderer.OverflowVisible);
  ASSERT_TRUE(Load("<svg style='overflow: hidden'/>"));
  EXPECT_TRUE(Renderer.OverflowVisible);
}

TEST_F(SvgLoadingTest, FailureLeavesAnEmptyRenderer) {
  ASSERT_TRUE(Load("<svg id='x'><rect id='r'/></svg>"));
  // Drops what the successful load recorded, so the check below sees the failed load's operations
  // alone.
  Renderer.Ops.clear();
  EXPECT_FALSE(Load("just text, no element"));
  EXPECT_EQ(Width, 0);
  EXPECT_EQ(Height, 0);
  EXPECT_EQ(Renderer.Root, nullptr);
  EXPECT_TRUE(Renderer.Elements.empty());
  EXPECT_EQ(Renderer.Ops, (std::vector<std::string>{"clear images"}));
  EXPECT_FALSE(Renderer.LoadFromText(nullptr, 5, Width, Height));
  EXPECT_FALSE(Renderer.LoadFromText("<svg/>", 0, Width, Height));
  testing::TRecordingSvgRenderer fresh;
  EXPECT_EQ(fresh.GetAspectRatio(), 0);
}

TEST_F(SvgLoadingTest, SecondDocumentReplacesTheFirst) {
  ASSERT_TRUE(
      Load("<svg><style>.a{fill:red}</style><linearGradient id='g'><stop/></linearGradient>"
           "<rect id='first'/></svg>"));
  ASSERT_TRUE(Load("<svg><rect id='second'/></svg>"));
  EXPECT_EQ(Element("first"), nullptr);
  EXPECT_NE(Element("second"), nullptr);
  EXPECT_TRUE(Renderer.Gradients.empty());
  EXPECT_TRUE(Renderer.StyleRules.empty());
}

}  // namespace
}  // namespace marro
