// GIF (87a and 89a) decoding into a composited animation.
#pragma once

#include <istream>

#include "marro/decoders/animated_image.h"

namespace marro {

// True when the stream holds "GIF87a" or "GIF89a" at its current position.
// The position is restored; a null or unseekable stream answers false.
bool IsGif(std::istream* Stream);

// Decodes every image of the file onto one canvas of the logical-screen size;
// each drawn canvas becomes a frame. True when at least one frame was made
// (an image that cannot be decoded ends the file, keeping the frames before
// it); on false Animation is empty. The stream is left after the last byte
// read, or restored when the signature does not match.
//
// Frames keep the colour indexes that land on the canvas. Once they hold
// DecodedBytesLimit bytes of them, later frames keep their compressed data
// instead (checked as fully as a decode checks it) and are decoded when
// composed, to the same canvases.
bool DecodeGif(std::istream* Stream, TMarroRawAnimation& Animation, size_t DecodedBytesLimit);
// The same with the limit every decoder keeps, kMaxAnimDecodedBytes.
bool DecodeGif(std::istream* Stream, TMarroRawAnimation& Animation);

}  // namespace marro
