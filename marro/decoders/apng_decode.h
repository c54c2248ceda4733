// Animated PNG decoding into an animation of partial frames. Still PNG files
// (no acTL chunk) are not decoded here.
#pragma once

#include <istream>

#include "marro/decoders/animated_image.h"

namespace marro {

// True when the stream holds a PNG whose acTL chunk comes before its first
// IDAT and within its first 32 chunks. The position is restored; a null or
// unseekable stream answers false.
bool IsApng(std::istream* Stream);

// Decodes every frame of an animated PNG, each kept as its rectangle of the
// canvas with its blending and disposal (TMarroAnimComposer draws the
// canvases). True with the canvas size, the play count (0 = forever) and the frames; on
// false Animation is empty. Interlaced images are not decoded; a broken
// frame, header or control chunk makes the whole file broken, while a
// truncated file keeps the frames completed before the cut.
bool DecodeApng(std::istream* Stream, TMarroRawAnimation& Animation);

}  // namespace marro
