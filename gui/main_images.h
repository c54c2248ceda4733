// The main window's pictures: the image list of its actions and of the disk
// list's state icons, and the notification-area icon in the user's style,
// each an SVG drawn through Marro at the size it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/img_list.h"

namespace gui {

// Indexes of the main window's image list (ilImages).
enum TMainImage : int32_t {
  miAdd,
  miDelete,
  miMount,    // also a mounted disk's row
  miUnmount,  // also an unmounted disk's row
  miRefresh,
  miUserManual,
  miSaveToImage,
  miProperties,
  miShowApp,
  miCount
};

// The sizes each picture of the image list is drawn at: menus, rows and the
// tool bar, at single and double device scale.
inline constexpr int32_t kMainImageSizes[] = {16, 20, 24, 32, 40, 48, 64};

// `svg` drawn into a transparent square of `size` pixels, as a PNG file;
// empty when the text is not an SVG image.
std::vector<uint8_t> RenderSvgPng(const std::string& svg, int32_t size);

// The SVG text of one picture of the image list.
std::string MainImageSvg(TMainImage image);

// Fills `images` (emptied first) with every TMainImage at every size.
void LoadMainImages(widgets::TCustomImageList& images);

// The notification-area icon's size for the system's small-icon size: a
// multiple of 4 from 16 to 64.
int32_t TrayIconSize(int32_t systemSize);

// The resource of the notification-area icon in a style (0 colour, 1 white,
// 2 black); another style gives a name that no resource has.
std::string TrayIconResourceName(uint8_t style);

}  // namespace gui
