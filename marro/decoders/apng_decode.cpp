#include "marro/decoders/apng_decode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "marro/base/encoding.h"
#include "marro/decoders/frame_memory.h"
#include "marro/decoders/png_rows.h"
#include "marro/decoders/stream_io.h"

namespace marro {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kMaxProbedChunks = 32;
constexpr size_t kInflateStageBytes = 65536;

using base::GetBe16;
using base::GetBe32;

int32_t BeInt32(const uint8_t* p) {
  return static_cast<int32_t>(GetBe32(p));
}

bool IsType(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

struct TMarroApngFrameControl {
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  int32_t XOffset = 0;
  int32_t YOffset = 0;
  int32_t FrameDelayMs = 0;
  uint8_t DisposeOp = 0;
  uint8_t BlendOp = 0;
};

struct TMarroApngContext {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColourType = 0;
  uint8_t Interlace = 0;
  bool HasHeader = false;
  bool HasPalette = false;
  std::array<std::array<uint8_t, 4>, 256> Palette{};  // red, green, blue, alpha
  int32_t PaletteCount = 0;
  bool HasTransparentGrey = false;
  uint16_t TransparentGrey = 0;
  bool HasTransparentRgb = false;
  uint16_t TransparentRed = 0;
  uint16_t TransparentGreen = 0;
  uint16_t TransparentBlue = 0;
  bool IsAnimated = false;
  uint32_t FrameCount = 0;
  uint32_t NumPlays = 0;
  bool DefaultImageIsFrame = false;
  bool FrameLimitReached = false;
  TMarroRawAnimFrameArray Frames;
  // Scratch reused by every frame: unfiltered rows and the inflater's stage.
  std::vector<uint8_t> RowBuffers;
};

int ChannelCount(uint8_t colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:  // 0 and 3
      return 1;
  }
}

bool ParseHeader(const std::vector<uint8_t>& data, TMarroApngContext& ctx) {
  if (data.size() < 13) return false;
  ctx.Width = BeInt32(data.data());
  ctx.Height = BeInt32(data.data() + 4);
  ctx.BitDepth = data[8];
  ctx.ColourType = data[9];
  ctx.Interlace = data[12];
  if (ctx.Width < 1 || ctx.Height < 1 || ctx.Interlace != 0) return false;
  const uint8_t depth = ctx.BitDepth;
  switch (ctx.ColourType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
      return false;
  }
}

void ParsePalette(const std::vector<uint8_t>& data, TMarroApngContext& ctx) {
  const size_t entries = std::min<size_t>(data.size() / 3, 256);
  for (size_t i = 0; i < entries; ++i)
    ctx.Palette[i] = {data[i * 3], data[i * 3 + 1], data[i * 3 + 2], 255};
  ctx.PaletteCount = static_cast<int32_t>(entries);
  ctx.HasPalette = true;
}

void ParseTransparency(const std::vector<uint8_t>& data, TMarroApngContext& ctx) {
  if (ctx.ColourType == 0 && data.size() >= 2) {
    ctx.HasTransparentGrey = true;
    ctx.TransparentGrey = GetBe16(data.data());
  } else if (ctx.ColourType == 2 && data.size() >= 6) {
    ctx.HasTransparentRgb = true;
    ctx.TransparentRed = GetBe16(data.data());
    ctx.TransparentGreen = GetBe16(data.data() + 2);
    ctx.TransparentBlue = GetBe16(data.data() + 4);
  } else if (ctx.ColourType == 3) {
    const size_t count = std::min<size_t>(static_cast<size_t>(ctx.PaletteCount), data.size());
    for (size_t i = 0; i < count; ++i) ctx.Palette[i][3] = data[i];
  }
}

bool ParseFrameControl(const std::vector<uint8_t>& data, TMarroApngFrameControl& control) {
  control = {};
  if (data.size() < 26) return false;
  control.FrameWidth = BeInt32(data.data() + 4);
  control.FrameHeight = BeInt32(data.data() + 8);
  control.XOffset = BeInt32(data.data() + 12);
  control.YOffset = BeInt32(data.data() + 16);
  const int32_t numerator = GetBe16(data.data() + 20);
  int32_t denominator = GetBe16(data.data() + 22);
  if (denominator == 0) denominator = 100;
  control.FrameDelayMs = numerator * 1000 / denominator;
  control.DisposeOp = data[24];
  control.BlendOp = data[25];
  return control.FrameWidth >= 1 && control.FrameHeight >= 1;
}

// The sample at Index of a row packed at Depth bits (below 8), most
// significant bits first.
inline unsigned PackedSample(const uint8_t* row, size_t index, unsigned depth) {
  const size_t bit = index * depth;
  const unsigned shift = 8 - depth - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// Converts one unfiltered row to blue-green-red-alpha pixels.
void ConvertRow(const TMarroApngContext& ctx, const uint8_t* row, int32_t width, uint8_t* out) {
  const unsigned depth = ctx.BitDepth;
  const size_t w = static_cast<size_t>(width);
  auto put = [&out](size_t x, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    uint8_t* p = out + x * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
  };
  switch (ctx.ColourType) {
    case 0:
      if (depth == 16) {
        for (size_t x = 0; x < w; ++x) {
          const uint8_t grey = row[x * 2];
          const bool clear = ctx.HasTransparentGrey && GetBe16(row + x * 2) == ctx.TransparentGrey;
          put(x, grey, grey, grey, clear ? 0 : 255);
        }
      } else {
        const unsigned scale = depth == 8 ? 1 : 255 / ((1u << depth) - 1);
        for (size_t x = 0; x < w; ++x) {
          const unsigned sample = depth == 8 ? row[x] : PackedSample(row, x, depth);
          const uint8_t grey = static_cast<uint8_t>(sample * scale);
          const bool clear = ctx.HasTransparentGrey && sample == ctx.TransparentGrey;
          put(x, grey, grey, grey, clear ? 0 : 255);
        }
      }
      break;
    case 2: {
      if (depth == 8 && !ctx.HasTransparentRgb) {
        PngRgbToBgra(row, out, w);
        break;
      }
      const size_t step = depth == 16 ? 2 : 1;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* s = row + x * 3 * step;
        unsigned red, green, blue;
        if (step == 2) {
          red = GetBe16(s);
          green = GetBe16(s + 2);
          blue = GetBe16(s + 4);
        } else {
          red = s[0];
          green = s[1];
          blue = s[2];
        }
        const bool clear = ctx.HasTransparentRgb && red == ctx.TransparentRed &&
                           green == ctx.TransparentGreen && blue == ctx.TransparentBlue;
        put(x, s[2 * step], s[step], s[0], clear ? 0 : 255);
      }
      break;
    }
    case 3:
      for (size_t x = 0; x < w; ++x) {
        const unsigned index = depth == 8 ? row[x] : PackedSample(row, x, depth);
        if (index < static_cast<unsigned>(ctx.PaletteCount)) {
          const auto& e = ctx.Palette[index];
          put(x, e[2], e[1], e[0], e[3]);
        } else {
          put(x, 0, 0, 0, 0);
        }
      }
      break;
    case 4: {
      const size_t step = depth == 16 ? 2 : 1;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* s = row + x * 2 * step;
        put(x, s[0], s[0], s[0], s[step]);
      }
      break;
    }
    case 6: {
      if (depth == 8) {
        PngRgbaToBgra(row, out, w);
        break;
      }
      const size_t step = depth == 16 ? 2 : 1;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* s = row + x * 4 * step;
        put(x, s[2 * step], s[step], s[0], s[3 * step]);
      }
      break;
    }
    default:
      break;
  }
}

// Decodes a frame's image data a row at a time: each row is inflated into a
// small buffer that stays in cache, unfiltered against the row above and
// converted at once, so the whole filtered image never exists in memory.
// Sink.Row(r) says where row r's pixels go; Sink.Done(r, pixels) follows.
// Data that cannot possibly inflate to the frame's size is refused before
// anything frame-sized is reserved.
template <typename Sink>
bool DecodeFrameImage(TMarroApngContext& ctx, int32_t width, int32_t height,
                      const std::vector<uint8_t>& compressed, Sink& sink) {
  if (width < 1 || height < 1) return false;
  if (ctx.ColourType == 3 && !ctx.HasPalette) return false;
  const uint64_t channels = static_cast<uint64_t>(ChannelCount(ctx.ColourType));
  const uint64_t bitsPerPixel = channels * ctx.BitDepth;
  const size_t distance = std::max<size_t>(1, static_cast<size_t>((bitsPerPixel + 7) / 8));
  const size_t rowBytes =
      static_cast<size_t>((static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8);
  if (!InflateCanProduce(compressed.size(),
                         (uint64_t{rowBytes} + 1) * static_cast<uint64_t>(height)))
    return false;

  // Three rows, each with zero margins, and a stage that takes many filtered
  // rows per call into the inflater (zlib's fast path wants room to write),
  // all reused from frame to frame.
  const size_t span = kPngRowMargin + rowBytes + kPngRowMargin;
  const size_t stageRows = std::max<size_t>(1, kInflateStageBytes / (rowBytes + 1));
  const size_t stageBytes =
      std::min<size_t>(stageRows, static_cast<size_t>(height)) * (rowBytes + 1);
  if (ctx.RowBuffers.size() < 3 * span + stageBytes) ctx.RowBuffers.resize(3 * span + stageBytes);
  uint8_t* up = ctx.RowBuffers.data() + kPngRowMargin;
  uint8_t* row = up + span;
  uint8_t* next = row + span;
  uint8_t* stage = ctx.RowBuffers.data() + 3 * span;
  std::memset(ctx.RowBuffers.data(), 0, 3 * span);

  auto emit = [&](int32_t r, const uint8_t* unfiltered) {
    uint8_t* pixels = sink.Row(r);
    ConvertRow(ctx, unfiltered, width, pixels);
    sink.Done(r, pixels);
  };
  TMarroInflater inflater(compressed.data(), compressed.size());
  const uint8_t* filtered = stage;
  size_t staged = 0;
  for (int32_t r = 0; r < height;) {
    if (staged == 0) {
      staged = std::min<size_t>(stageRows, static_cast<size_t>(height - r));
      const int64_t want = static_cast<int64_t>(staged * (rowBytes + 1));
      if (inflater.Read(stage, static_cast<size_t>(want)) != want) return false;
      filtered = stage;
    }
    // Two rows at a time when both are staged.
    if (staged >= 2) {
      std::memcpy(row, filtered + 1, rowBytes);
      std::memcpy(next, filtered + rowBytes + 2, rowBytes);
      if (!UnfilterPngRowPair(filtered[0], filtered[rowBytes + 1], row, next, up, rowBytes,
                              distance))
        return false;
      filtered += 2 * (rowBytes + 1);
      staged -= 2;
      emit(r, row);
      emit(r + 1, next);
      r += 2;
      std::swap(up, next);  // the second row is above what follows
      continue;
    }
    std::memcpy(row, filtered + 1, rowBytes);
    if (!UnfilterPngRow(filtered[0], row, up, rowBytes, distance)) return false;
    filtered += rowBytes + 1;
    --staged;
    emit(r, row);
    ++r;
    std::swap(up, row);
  }
  return true;
}

// A frame's own rows, into memory that grows a row at a time, so it is
// taken only as decoded rows arrive to fill it.
struct TMarroFrameSink {
  std::vector<uint8_t>& Pixels;
  size_t RowLength;
  int32_t Height;
  uint8_t* Row(int32_t r) {
    // Row 0 comes once the data has been found able to fill the frame.
    if (r == 0) {
      Pixels.reserve(RowLength * static_cast<size_t>(Height));
      AdviseFrameMemory(Pixels.data(), Pixels.capacity());
    }
    Pixels.resize(Pixels.size() + RowLength);
    return Pixels.data() + Pixels.size() - RowLength;
  }
  void Done(int32_t, uint8_t*) {}
};

// Keeps the pending frame as the file gives it: its rectangle's pixels and
// how they meet the canvas (TMarroAnimComposer draws the canvases), so an
// animation of small changes on a large canvas stays small. False when the
// frame is broken.
bool AddFrame(TMarroApngContext& ctx, const TMarroApngFrameControl& control,
              const std::vector<uint8_t>& data, bool isFirstFrame) {
  if (control.XOffset < 0 || control.YOffset < 0 || control.FrameWidth > ctx.Width ||
      int64_t{ctx.Width} - control.FrameWidth < control.XOffset ||
      control.FrameHeight > ctx.Height ||
      int64_t{ctx.Height} - control.FrameHeight < control.YOffset || data.empty())
    return false;

  TMarroRawAnimFrame frame;
  frame.Partial = true;
  frame.X = control.XOffset;
  frame.Y = control.YOffset;
  frame.Width = control.FrameWidth;
  frame.Height = control.FrameHeight;
  frame.DelayMs = control.FrameDelayMs;
  frame.Blend = control.BlendOp == 1;
  // The first frame has nothing to go back to: "previous" means "background".
  frame.Dispose = control.DisposeOp == 1   ? TMarroAnimDispose::Clear
                  : control.DisposeOp == 2 ? (isFirstFrame ? TMarroAnimDispose::Clear
                                                           : TMarroAnimDispose::Restore)
                                           : TMarroAnimDispose::Keep;
  TMarroFrameSink sink{frame.Pixels, static_cast<size_t>(control.FrameWidth) * 4,
                       control.FrameHeight};
  if (!DecodeFrameImage(ctx, control.FrameWidth, control.FrameHeight, data, sink)) return false;
  const size_t canvasBytes = static_cast<size_t>(ctx.Width) * static_cast<size_t>(ctx.Height) * 4;
  if (!AddRawAnimPart(frame, canvasBytes, ctx.Frames)) ctx.FrameLimitReached = true;
  return true;
}

}  // namespace

bool IsApng(std::istream* Stream) {
  if (!Stream) return false;
  std::istream& stream = *Stream;
  const int64_t position = StreamPosition(stream);
  if (position < 0) return false;
  bool result = false;
  uint8_t signature[8];
  if (StreamReadExact(stream, signature, 8) && std::memcmp(signature, kPngSignature, 8) == 0) {
    for (int i = 0; i < kMaxProbedChunks; ++i) {
      uint8_t header[8];
      if (!StreamReadExact(stream, header, 8)) break;
      const uint8_t* type = header + 4;
      if (IsType(type, "acTL")) {
        result = true;
        break;
      }
      if (IsType(type, "IDAT") || IsType(type, "IEND")) break;
      StreamSeekForward(stream, int64_t{GetBe32(header)} + 4);
    }
  }
  StreamSetPosition(stream, position);
  return result;
}

bool DecodeApng(std::istream* Stream, TMarroRawAnimation& Animation) {
  Animation.Clear();
  if (!Stream) return false;
  std::istream& stream = *Stream;
  const int64_t position = StreamPosition(stream);
  const int64_t size = StreamSize(stream);
  uint8_t signature[8];
  if (!StreamReadExact(stream, signature, 8) || std::memcmp(signature, kPngSignature, 8) != 0) {
    if (position >= 0) StreamSetPosition(stream, position);
    return false;
  }

  TMarroApngContext ctx;
  TMarroApngFrameControl pending;
  bool hasPending = false;
  bool isFirstFrame = true;
  bool seenImageData = false;
  std::vector<uint8_t> frameData;
  std::vector<uint8_t> data;

  for (bool more = true; more;) {
    uint8_t header[8];
    if (!StreamReadExact(stream, header, 8)) break;
    const int64_t length = GetBe32(header);
    const uint8_t* type = header + 4;
    const int64_t here = StreamPosition(stream);
    if (size < 0 || here < 0 || length > size - here) break;
    // Image data of the pending frame goes straight to the end of the frame
    // data, without a copy through the chunk buffer.
    const bool isImageData = IsType(type, "IDAT");
    const bool isFrameData = IsType(type, "fdAT");
    if (hasPending &&
        ((isImageData && ctx.DefaultImageIsFrame && length > 0) || (isFrameData && length > 4))) {
      uint8_t sequence[4];
      if (isFrameData && !StreamReadExact(stream, sequence, 4)) break;
      const int64_t count = isFrameData ? length - 4 : length;
      const size_t held = frameData.size();
      // The rest of the file bounds the frame's data: one reservation (kept
      // for later frames) instead of a copy each time the buffer doubles.
      if (held == 0 && frameData.capacity() < static_cast<size_t>(size - here))
        frameData.reserve(static_cast<size_t>(size - here));
      frameData.resize(held + static_cast<size_t>(count));
      if (!StreamReadExact(stream, frameData.data() + held, count)) break;
      seenImageData = seenImageData || isImageData;
      StreamSeekForward(stream, 4);  // the CRC, not checked
      continue;
    }
    data.resize(static_cast<size_t>(length));
    if (!StreamReadExact(stream, data.data(), length)) break;

    if (IsType(type, "IHDR")) {
      // A second header would change the canvas under frames already made.
      if (ctx.HasHeader || !ParseHeader(data, ctx)) return false;
      ctx.HasHeader = true;
      // The canvas itself is made by the first frame, as its rows arrive.
      if (!AnimCanvasSizeAllowed(ctx.Width, ctx.Height)) return false;
    } else if (IsType(type, "PLTE")) {
      ParsePalette(data, ctx);
    } else if (IsType(type, "tRNS")) {
      ParseTransparency(data, ctx);
    } else if (IsType(type, "acTL")) {
      if (data.size() < 8) return false;
      ctx.FrameCount = GetBe32(data.data());
      ctx.NumPlays = GetBe32(data.data() + 4);
      ctx.IsAnimated = true;
    } else if (IsType(type, "fcTL")) {
      if (hasPending) {
        if (!AddFrame(ctx, pending, frameData, isFirstFrame)) return false;
        if (ctx.FrameLimitReached) break;
        isFirstFrame = false;
      }
      hasPending = false;
      frameData.clear();
      if (!ParseFrameControl(data, pending)) return false;
      hasPending = true;
      if (!seenImageData) ctx.DefaultImageIsFrame = true;
    } else if (isImageData) {
      seenImageData = true;  // the default image, when it is not a frame
    } else if (IsType(type, "IEND")) {
      if (hasPending && !AddFrame(ctx, pending, frameData, isFirstFrame)) return false;
      more = false;
    }
    StreamSeekForward(stream, 4);  // the CRC, not checked
  }

  if (!ctx.IsAnimated || ctx.Frames.empty()) return false;
  if (ctx.FrameCount > 0 && ctx.FrameCount < ctx.Frames.size()) ctx.Frames.resize(ctx.FrameCount);
  Animation.Width = ctx.Width;
  Animation.Height = ctx.Height;
  Animation.LoopCount = static_cast<int32_t>(ctx.NumPlays);
  Animation.Frames = std::move(ctx.Frames);
  return true;
}

}  // namespace marro
