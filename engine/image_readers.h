// Recognising an image file: the readers of every format the engine takes,
// in the order they are tried.
#pragma once

#include "engine/images.h"

namespace engine {

// Recognises the open file with the first reader that matches: the engine's
// own format, VHDX, VHD, else a raw file. Status 7 for anything but a
// regular file.
OpenedImage OpenImage(int fd);

}  // namespace engine
