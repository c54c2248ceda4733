// svg2png's rendering entry points: a drawn picture, and clear errors with no
// file written for input that cannot be drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/svg2png/svg_to_png.h"

namespace {

namespace fs = std::filesystem;

class SvgToPngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("svg2png-test-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Write(const std::string& Name, const std::string& Text) {
    const fs::path path = folder_ / Name;
    std::ofstream(path, std::ios::binary) << Text;
    return path.string();
  }
  fs::path folder_;
};

TEST_F(SvgToPngTest, DrawsTheDocumentIntoTheRequestedSize) {
  const std::string svg =
      Write("a.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect x='5' width='5' "
            "height='10' fill='#00ff00'/></svg>");
  svg2png::TPixels pixels;
  std::string error;
  ASSERT_TRUE(svg2png::RenderSvgFile(svg, 20, 20, pixels, error)) << error;
  ASSERT_EQ(pixels.Width, 20);
  ASSERT_EQ(pixels.Bgra.size(), 20u * 20 * 4);
  const auto pixel = [&](int X, int Y) { return pixels.Bgra.data() + (Y * 20 + X) * 4; };
  EXPECT_EQ(pixel(2, 10)[3], 0);  // left half transparent
  EXPECT_EQ(pixel(15, 10)[1], 255);
  EXPECT_EQ(pixel(15, 10)[3], 255);

  const std::string png = (folder_ / "a.png").string();
  ASSERT_TRUE(svg2png::RenderSvgFileToPng(svg, png, 20, 20, error)) << error;
  EXPECT_GT(fs::file_size(png), 8u);
}

TEST_F(SvgToPngTest, BadInputIsRefusedWithAReasonAndNoFile) {
  const std::string notSvg = Write("b.svg", "<html><body/></html>");
  const std::string good = Write("c.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  struct Case {
    std::string In;
    int Width;
    const char* Reason;
  } cases[] = {
      {(folder_ / "missing.svg").string(), 10, "cannot read"},
      {notSvg, 10, "no SVG document"},
      {good, 0, "size out of range"},
      {good, 20000, "size out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    const std::string out = (folder_ / "out.png").string();
    std::string error;
    EXPECT_FALSE(svg2png::RenderSvgFileToPng(c.In, out, c.Width, 10, error));
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(out));
    fs::remove(out);
  }
}

}  // namespace
