// "data:" URIs (RFC 2397), a read-only stream over caller-held memory, and the
// conversion of a decoded raster image into the canvas's pixel layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string_view>
#include <vector>

namespace marro {

namespace internal {

// Get area over memory that someone else owns; seekable, never written.
class ReadOnlyBuffer : public std::streambuf {
 public:
  ReadOnlyBuffer(const void* memory, size_t size);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
};

}  // namespace internal

// An input stream over Size bytes at Memory. It neither copies nor frees the
// memory, which must outlive the stream.
class TReadOnlyStream : public std::istream {
 public:
  TReadOnlyStream(const void* Memory, size_t Size);
  TReadOnlyStream(const TReadOnlyStream&) = delete;
  TReadOnlyStream& operator=(const TReadOnlyStream&) = delete;

 private:
  internal::ReadOnlyBuffer buffer_;
};

// Decodes a data: URI into Stream (the bytes of a memory stream positioned at
// 0). When ";base64," occurs anywhere, the text after its first occurrence is
// base64 with every character outside the alphabet skipped; otherwise a text
// starting with "data:" is percent-decoded after its first ",". The media type
// is not examined. False, with Stream empty, when no byte results.
bool DecodeDataUri(std::string_view Uri, std::vector<uint8_t>& Stream);

// Appends Text from index From on to Stream, "%" with two hexadecimal digits
// becoming that byte and "+" a space.
void PercentDecodeToStream(std::vector<uint8_t>& Stream, std::string_view Text, size_t From);

// How the raw rows of a decoded raster image lay out their pixels.
struct TMarroRawImageFormat {
  bool IsRgba = false;  // red-green-blue(-alpha) samples, not grey or indexed
  int32_t BitsPerPixel = 0;
  int32_t RedPrec = 0, GreenPrec = 0, BluePrec = 0, AlphaPrec = 0;  // bits per channel
  int32_t RedShift = 0, GreenShift = 0, BlueShift = 0, AlphaShift = 0;
  bool MsbFirst = false;  // pixel bytes most significant first
  int32_t MaskBitsPerPixel = 0;
  int32_t PaletteColorCount = 0;
};

struct TMarroColor16 {
  uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
};

// A raster image as an image reader decoded it: the source of
// ImageToPremultipliedBgra. Readers that keep 8-bit rows expose them for the
// fast path; every reader answers per-pixel 16-bit colours.
class TMarroRasterImage {
 public:
  virtual ~TMarroRasterImage() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // False when the image has no raw rows to offer.
  virtual bool GetRawFormat(TMarroRawImageFormat& Format) const = 0;
  // Row Y's raw bytes (at least Width x BitsPerPixel / 8), or nullptr when
  // the row cannot be delivered.
  virtual const uint8_t* GetRawRow(int32_t Y) const = 0;
  virtual TMarroColor16 GetColor(int32_t X, int32_t Y) const = 0;
};

// Converts Image into premultiplied blue-green-red-alpha rows, top to bottom,
// with Stride = 4 x Width. Pixels is empty when the image has no pixels.
void ImageToPremultipliedBgra(const TMarroRasterImage& Image, std::vector<uint8_t>& Pixels,
                              int32_t& Width, int32_t& Height, int32_t& Stride);

}  // namespace marro
