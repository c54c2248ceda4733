// Pieces of the WebP decoder shared between its source files: the lossy
// (VP8) and lossless (VP8L) bitstream decoders, the alpha plane, and the VP8
// loop filter and colour conversion. Not for use outside the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "marro/decoders/frame_memory.h"
#include "marro/decoders/webp_decoder.h"

// The SSE2 paths (SSE2 is part of every x86-64 processor); each has a
// portable form beside it that gives the same bytes.
#if defined(__SSE2__)
#include <emmintrin.h>
#define MARRO_WEBP_SSE2 1
#else
#define MARRO_WEBP_SSE2 0
#endif

namespace marro::webp {

// Largest picture any WebP bitstream may decode to.
constexpr int64_t kMaxWebPPixels = 67108864;  // 2^26

// Heap buffers handed to callers are released with std::free (FreeWebPPixels).
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using PixelBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Heap memory for a decoded picture; throws std::bad_alloc when there is
// none. It is not cleared: the decoders write every byte of it before
// handing it out, and clearing a large buffer that was just freed and is
// taken again costs as much as a tenth of the decode.
inline PixelBuffer AllocPixels(size_t Bytes) {
  void* p = std::malloc(Bytes == 0 ? 1 : Bytes);
  if (!p) throw std::bad_alloc();
  AdviseFrameMemory(p, Bytes);
  return PixelBuffer(static_cast<uint8_t*>(p));
}

// Picture-sized working memory that a thread keeps from one decode to the
// next. A program that decodes many pictures would otherwise take fresh
// pages from the system for each one (the heap hands large blocks back when
// they are freed), and where a page fault is dear, as on virtual machines,
// touching those pages costs several times the decoding. A block of up to
// kKeptBytes stays with the thread; a larger one is given back when the
// decode that took it ends. Nested decodes on one thread each get their own
// block. The memory is not cleared.
class TPictureScratch {
 public:
  static constexpr size_t kKeptBytes = size_t{16} << 20;

  TPictureScratch();
  ~TPictureScratch();
  TPictureScratch(const TPictureScratch&) = delete;
  TPictureScratch& operator=(const TPictureScratch&) = delete;

  // Count pixels, valid until this object ends or Take is called again.
  uint32_t* Take(size_t Count);

 private:
  std::unique_ptr<uint32_t[]> memory_;
  size_t capacity_ = 0;
};

// --- VP8 lossy ---------------------------------------------------------------

extern const uint8_t kVP8CoeffBands[16];
extern const uint8_t kVP8Zigzag[16];
extern const uint16_t kVP8DcTable[128];
extern const uint16_t kVP8AcTable[128];
extern const uint8_t kVP8KeyFrameYModeProbs[4];
extern const uint8_t kVP8KeyFrameUVModeProbs[3];
extern const uint8_t kVP8KeyFrameBModeProbs[10][10][9];
extern const uint8_t kVP8CoeffUpdateProbs[4][8][3][11];
extern const uint8_t kVP8DefaultCoeffProbs[4][8][3][11];

struct TVP8SegmentHeader {
  bool Enabled = false;
  bool UpdateMap = false;
  bool AbsoluteValues = false;  // false: values are deltas to the frame's
  int8_t Quantizer[4] = {0, 0, 0, 0};
  int8_t FilterLevel[4] = {0, 0, 0, 0};
  uint8_t MapProbs[3] = {255, 255, 255};
};

struct TVP8FilterHeader {
  bool Simple = false;
  int32_t Level = 0;      // 0 .. 63; 0 switches the loop filter off
  int32_t Sharpness = 0;  // 0 .. 7
  bool UseDeltas = false;
  int8_t RefDeltas[4] = {0, 0, 0, 0};
  int8_t ModeDeltas[4] = {0, 0, 0, 0};
};

enum class TVP8FilterType : uint8_t { None, Simple, Normal };

// Loop-filter strength of one macroblock.
struct TVP8FilterParams {
  uint8_t EdgeLimit = 0;  // inner edges; macroblock edges use EdgeLimit + 4; 0 = not filtered
  uint8_t InteriorLimit = 0;
  uint8_t HevThreshold = 0;
  bool FilterInner = false;
};

// The reconstructed frame: planes rounded up to whole macroblocks, held
// either whole or as a window of rows that slides down the frame while it is
// decoded. The planes are not cleared: every sample is written by the
// macroblock that covers it.
struct TVP8Planes {
  int32_t Width = 0, Height = 0;  // the picture
  int32_t MbCols = 0, MbRows = 0;
  int32_t YStride = 0, UVStride = 0;  // 16 × MbCols and 8 × MbCols
  // The first luma and chroma rows held: 0 for a whole frame.
  int32_t FirstYRow = 0, FirstUVRow = 0;
  uint8_t* Y = nullptr;
  uint8_t* U = nullptr;
  uint8_t* V = nullptr;
  std::unique_ptr<uint8_t[]> Memory;

  uint8_t* YRow(int32_t Row) const { return Y + static_cast<ptrdiff_t>(Row - FirstYRow) * YStride; }
  uint8_t* URow(int32_t Row) const {
    return U + static_cast<ptrdiff_t>(Row - FirstUVRow) * UVStride;
  }
  uint8_t* VRow(int32_t Row) const {
    return V + static_cast<ptrdiff_t>(Row - FirstUVRow) * UVStride;
  }

  // Sets the picture size, the macroblock counts and strides, and allocates
  // YRows luma and UVRows chroma rows (0: the whole frame).
  void Allocate(int32_t PictureWidth, int32_t PictureHeight, int32_t YRows = 0, int32_t UVRows = 0);
};

TVP8FilterType VP8FilterTypeOf(const TVP8FilterHeader& Filter);

TVP8FilterParams ComputeVP8FilterParams(const TVP8FilterHeader& Filter,
                                        const TVP8SegmentHeader& Segments, int32_t Segment,
                                        bool Is4x4, bool HasCoefficients);

// Runs the loop filter over macroblock row MbRow, in place; RowParams holds
// one entry per macroblock of the row. Filtering the rows in order filters
// the frame: a row's filter changes the three sample rows above it, and
// nothing below it.
void FilterVP8Row(TVP8Planes& Planes, const TVP8FilterParams* RowParams, TVP8FilterType Type,
                  int32_t MbRow);

// Converts the planes into Out (Width × Height pixels of the layout) with
// bilinear chroma upsampling, output rows in order as their samples become
// final, so that the conversion can follow the decoding while the rows are
// still in the cache.
class TVP8RowConverter {
 public:
  // Out holds the rows Stride bytes apart.
  TVP8RowConverter(const TVP8Planes& Planes, uint8_t* Out, size_t Stride,
                   TMarroWebPLayout Layout);

  // Converts every output row not converted yet that needs only luma rows
  // below LumaRows and chroma rows below ChromaRows.
  void ConvertFinalRows(int32_t LumaRows, int32_t ChromaRows);

 private:
  void ConvertRows(int32_t Upper, bool HasLower, int32_t Top, int32_t Bottom);
  void ConvertRow(int32_t Row, const uint8_t* U, const uint8_t* V);

  // Pictures this large are written past the cache: they cannot stay in it
  // anyway, and writing around it saves reading each line in first.
  static constexpr size_t kStreamedOutputBytes = size_t{16} << 20;

  const TVP8Planes& planes_;
  uint8_t* out_;
  size_t stride_;
  TMarroWebPLayout layout_;
  bool stream_;
  int32_t next_ = 0;             // the first output row not converted yet
  std::vector<uint8_t> chroma_;  // upsampled U and V of the upper and lower row
};

// The whole frame at once.
void ConvertVP8ToLayout(const TVP8Planes& Planes, uint8_t* Out, TMarroWebPLayout Layout);

// Decodes a "VP8 " chunk payload (one key frame) into the memory Target
// gives for its size. Alpha, where the layout has it, is 255. False when the
// data or the target refuses it; rows already written then stay.
bool DecodeVP8Into(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
                   const TMarroWebPTarget& Target, int32_t& Width, int32_t& Height);

// DecodeVP8Into a new buffer without padding; nullptr when refused.
PixelBuffer DecodeVP8(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, int32_t& Width,
                      int32_t& Height);

// --- VP8L lossless and the alpha plane --------------------------------------

// Decodes a "VP8L" chunk payload into blue, green, red, alpha bytes.
PixelBuffer DecodeVP8L(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height);

// DecodeVP8L into Scratch's memory: the picture's pixels (0xAARRGGBB words),
// or nullptr when refused.
const uint32_t* DecodeVP8LInto(const uint8_t* Data, size_t Size, TPictureScratch& Scratch,
                               int32_t& Width, int32_t& Height);

// Receives the alpha plane one row of Width bytes at a time, top to bottom.
using TAlphaRowSink = std::function<void(int32_t Row, const uint8_t* Alpha)>;

// Decodes an "ALPH" chunk payload of Width × Height alpha bytes, handing
// each row to Row as it is unfiltered. False when it is refused, which is
// always before the first row.
bool DecodeAlphaPlane(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height,
                      const TAlphaRowSink& Row);

}  // namespace marro::webp
