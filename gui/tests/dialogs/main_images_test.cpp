// The main window's pictures: every action and state image drawn at every
// size it is shown in, and the notification-area icon's size and style.
#include "gui/main_images.h"

#include <gtest/gtest.h>

#include <set>
#include <span>

#include "core/gui_common.h"
#include "platform/resources.h"
#include "widgets/img_list.h"

namespace {

// Loads the main window's pictures into an image list and checks that each one exists in every
// listed size and differs from the others, then checks how SVG text is rendered to PNG. The tray
// tests cover the size rule and the path from a style number to a resource name, to SVG text, to a
// rendered picture. No window is opened, and the tests share no state.
TEST(MainImages, EveryPictureIsDrawnAtEverySize) {
  widgets::TImageList images(nullptr);
  gui::LoadMainImages(images);
  ASSERT_EQ(images.Count(), gui::miCount);
  const std::vector<int32_t> sizes(std::begin(gui::kMainImageSizes),
                                   std::end(gui::kMainImageSizes));
  std::set<std::vector<uint8_t>> distinct;
  for (int32_t i = 0; i < images.Count(); ++i) {
    EXPECT_EQ(images.VariantSizes(i), sizes) << "image " << i;
    distinct.insert(images.RawImageData(i));
  }
  // A set drops duplicates, so two indexes loaded with the same picture would make it smaller than
  // miCount.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(gui::miCount)) << "each picture is its own";
  // Not an empty square: the mounted disk's picture has opaque pixels.
  std::vector<widgets::TFPColor> pixels;
  ASSERT_TRUE(images.GetImage(gui::miMount, 16, 16, widgets::gdeNormal, pixels));
  int opaque = 0;
  // Alpha has 16 bits here, so the comparison counts nearly solid pixels, and more than 40 of the
  // 256 must qualify.
  for (const widgets::TFPColor& p : pixels) opaque += p.Alpha > 0xF000;
  EXPECT_GT(opaque, 40);
}

TEST(MainImages, RenderingRefusesWhatIsNotAnSvgImage) {
  EXPECT_TRUE(gui::RenderSvgPng("not an image", 16).empty());
  EXPECT_FALSE(gui::RenderSvgPng(gui::MainImageSvg(gui::miAdd), 16).empty());
}

TEST(TrayIcon, SizeIsTheSystemsRoundedUpToFourWithin16And64) {
  // 18 goes up to the next multiple of four, 20; 80 is cut to 64, and 0 is lifted to 16.
  const struct {
    int32_t system, expected;
  } cases[] = {{20, 20}, {18, 20}, {14, 16}, {80, 64}, {16, 16}, {0, 16}};
  for (const auto& c : cases) EXPECT_EQ(gui::TrayIconSize(c.system), c.expected) << c.system;
}

TEST(TrayIcon, EachStyleHasItsOwnPictureAndAnUnknownStyleNone) {
  std::set<std::vector<uint8_t>> pictures;
  for (uint8_t style : {0, 1, 2}) {
    const std::string name = gui::TrayIconResourceName(style);
    ASSERT_TRUE(platform::FindResource(name)) << name;
    pictures.insert(gui::RenderSvgPng(core::LoadResourceText(name), 20));
  }
  EXPECT_EQ(pictures.size(), 3u);
  EXPECT_EQ(gui::TrayIconResourceName(0), "ICON_COLOR_SVG");
  EXPECT_EQ(gui::TrayIconResourceName(1), "ICON_WHITE_SVG");
  EXPECT_EQ(gui::TrayIconResourceName(2), "ICON_BLACK_SVG");
  EXPECT_FALSE(platform::FindResource(gui::TrayIconResourceName(3)));
  EXPECT_THROW(core::LoadResourceText(gui::TrayIconResourceName(3)), std::exception);
}

}  // namespace
