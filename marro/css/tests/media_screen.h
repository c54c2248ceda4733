// The media values of the screen the media query and style sheet tests
// evaluate against.
#pragma once

#include "marro/css/media_query.h"

namespace csstest {

// What the native host reports for a light screen, 800 x 600 unless given.
inline marro::TMarroMediaValues Screen(float width = 800, float height = 600) {
  marro::TMarroMediaValues v;
  v.MediaType = marro::kMediaTypeScreen;
  v.Width = v.DeviceWidth = width;
  v.Height = v.DeviceHeight = height;
  v.Color = 8;
  v.Resolution = 96;
  return v;
}

}  // namespace csstest
