#include "marro/decoders/apng_decode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "marro/base/encoding.h"
#include "marro/decoders/stream_io.h"

namespace marro {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kMaxProbedChunks = 32;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
int32_t BeInt32(const uint8_t* p) {
  return static_cast<int32_t>(Be32(p));
}

bool IsType(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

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
  std::vector<uint8_t> Canvas;
  std::vector<uint8_t> PrevCanvas;
  TMarroRawAnimFrameArray Frames;
};

struct TMarroApngFrameControl {
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  int32_t XOffset = 0;
  int32_t YOffset = 0;
  int32_t FrameDelayMs = 0;
  uint8_t DisposeOp = 0;
  uint8_t BlendOp = 0;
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
    ctx.TransparentGrey = Be16(data.data());
  } else if (ctx.ColourType == 2 && data.size() >= 6) {
    ctx.HasTransparentRgb = true;
    ctx.TransparentRed = Be16(data.data());
    ctx.TransparentGreen = Be16(data.data() + 2);
    ctx.TransparentBlue = Be16(data.data() + 4);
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
  const int32_t numerator = Be16(data.data() + 20);
  int32_t denominator = Be16(data.data() + 22);
  if (denominator == 0) denominator = 100;
  control.FrameDelayMs = numerator * 1000 / denominator;
  control.DisposeOp = data[24];
  control.BlendOp = data[25];
  return control.FrameWidth >= 1 && control.FrameHeight >= 1;
}

// Undoes the PNG row filters in place. Rows is (rowBytes + 1) × height bytes,
// each row led by its filter type; afterwards row r's bytes start at
// r × (rowBytes + 1) + 1.
bool Unfilter(std::vector<uint8_t>& rows, size_t rowBytes, int32_t height, size_t distance) {
  const size_t stride = rowBytes + 1;
  if (rows.size() != stride * static_cast<size_t>(height)) return false;
  const uint8_t* up = nullptr;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = rows.data() + static_cast<size_t>(r) * stride + 1;
    const uint8_t filter = row[-1];
    switch (filter) {
      case 0:
        break;
      case 1:
        for (size_t i = distance; i < rowBytes; ++i) row[i] += row[i - distance];
        break;
      case 2:
        if (up)
          for (size_t i = 0; i < rowBytes; ++i) row[i] += up[i];
        break;
      case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
          const unsigned left = i >= distance ? row[i - distance] : 0;
          const unsigned above = up ? up[i] : 0;
          row[i] += static_cast<uint8_t>((left + above) >> 1);
        }
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int a = i >= distance ? row[i - distance] : 0;
          const int b = up ? up[i] : 0;
          const int c = (up && i >= distance) ? up[i - distance] : 0;
          const int p = a + b - c;
          const int pa = std::abs(p - a);
          const int pb = std::abs(p - b);
          const int pc = std::abs(p - c);
          row[i] += static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
        }
        break;
      default:
        return false;
    }
    up = row;
  }
  return true;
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
          const bool clear = ctx.HasTransparentGrey && Be16(row + x * 2) == ctx.TransparentGrey;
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
      const size_t step = depth == 16 ? 2 : 1;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* s = row + x * 3 * step;
        unsigned red, green, blue;
        if (step == 2) {
          red = Be16(s);
          green = Be16(s + 2);
          blue = Be16(s + 4);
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

// A frame's image data after inflating and unfiltering: Height rows of
// RowBytes bytes, each after its filter-type byte.
struct TMarroApngFrameRows {
  std::vector<uint8_t> Bytes;
  size_t RowBytes = 0;
  const uint8_t* Row(int32_t r) const {
    return Bytes.data() + static_cast<size_t>(r) * (RowBytes + 1) + 1;
  }
};

bool InflateFrameRows(const TMarroApngContext& ctx, int32_t width, int32_t height,
                      const std::vector<uint8_t>& compressed, TMarroApngFrameRows& rows) {
  if (width < 1 || height < 1) return false;
  if (ctx.ColourType == 3 && !ctx.HasPalette) return false;
  const uint64_t channels = static_cast<uint64_t>(ChannelCount(ctx.ColourType));
  const uint64_t bitsPerPixel = channels * ctx.BitDepth;
  const size_t distance = std::max<size_t>(1, static_cast<size_t>((bitsPerPixel + 7) / 8));
  rows.RowBytes = static_cast<size_t>((static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8);
  const int64_t expected = static_cast<int64_t>((rows.RowBytes + 1) * static_cast<size_t>(height));
  return InflateBytes(compressed, rows.Bytes, expected) &&
         Unfilter(rows.Bytes, rows.RowBytes, height, distance);
}

// Converts the rows to pixels at Dest, DestStride bytes apart.
void ConvertFrameRows(const TMarroApngContext& ctx, const TMarroApngFrameRows& rows, int32_t width,
                      int32_t height, uint8_t* dest, size_t destStride) {
  for (int32_t r = 0; r < height; ++r)
    ConvertRow(ctx, rows.Row(r), width, dest + static_cast<size_t>(r) * destStride);
}

// Composites the pending frame; false when the frame is broken.
bool CompositeFrame(TMarroApngContext& ctx, const TMarroApngFrameControl& control,
                    const std::vector<uint8_t>& data, bool isFirstFrame) {
  if (control.XOffset < 0 || control.YOffset < 0 || control.FrameWidth > ctx.Width ||
      int64_t{ctx.Width} - control.FrameWidth < control.XOffset ||
      control.FrameHeight > ctx.Height ||
      int64_t{ctx.Height} - control.FrameHeight < control.YOffset || data.empty())
    return false;

  TMarroApngFrameRows rows;
  if (!InflateFrameRows(ctx, control.FrameWidth, control.FrameHeight, data, rows)) return false;

  // The first frame has nothing to go back to: "previous" means "background".
  uint8_t dispose = control.DisposeOp;
  if (dispose == 2 && isFirstFrame) dispose = 1;
  if (dispose == 2) CopyAnimCanvas(ctx.Canvas, ctx.PrevCanvas);

  if (control.BlendOp == 1) {
    std::vector<uint8_t> pixels(static_cast<size_t>(control.FrameWidth) * control.FrameHeight * 4);
    ConvertFrameRows(ctx, rows, control.FrameWidth, control.FrameHeight, pixels.data(),
                     static_cast<size_t>(control.FrameWidth) * 4);
    BlendAnimFrame(ctx.Canvas, ctx.Width, pixels, control.XOffset, control.YOffset,
                   control.FrameWidth, control.FrameHeight, true);
  } else {
    // Copying a frame that lies inside the canvas: convert straight into it.
    const size_t stride = static_cast<size_t>(ctx.Width) * 4;
    ConvertFrameRows(ctx, rows, control.FrameWidth, control.FrameHeight,
                     ctx.Canvas.data() + static_cast<size_t>(control.YOffset) * stride +
                         static_cast<size_t>(control.XOffset) * 4,
                     stride);
  }
  if (!AddRawAnimFrame(ctx.Canvas, control.FrameDelayMs, ctx.Frames)) {
    ctx.FrameLimitReached = true;
    return true;
  }
  if (dispose == 1)
    ClearAnimRect(ctx.Canvas, ctx.Width, ctx.Height, control.XOffset, control.YOffset,
                  control.FrameWidth, control.FrameHeight);
  else if (dispose == 2)
    RestoreAnimCanvas(ctx.Canvas, ctx.PrevCanvas);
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
      StreamSeekForward(stream, int64_t{Be32(header)} + 4);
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
    const int64_t length = Be32(header);
    const uint8_t* type = header + 4;
    const int64_t here = StreamPosition(stream);
    if (size < 0 || here < 0 || length > size - here) break;
    data.resize(static_cast<size_t>(length));
    if (!StreamReadExact(stream, data.data(), length)) break;

    if (IsType(type, "IHDR")) {
      // A second header would change the canvas under frames already made.
      if (ctx.HasHeader || !ParseHeader(data, ctx)) return false;
      ctx.HasHeader = true;
      if (!AllocAnimCanvas(ctx.Canvas, ctx.Width, ctx.Height)) return false;
    } else if (IsType(type, "PLTE")) {
      ParsePalette(data, ctx);
    } else if (IsType(type, "tRNS")) {
      ParseTransparency(data, ctx);
    } else if (IsType(type, "acTL")) {
      if (data.size() < 8) return false;
      ctx.FrameCount = Be32(data.data());
      ctx.NumPlays = Be32(data.data() + 4);
      ctx.IsAnimated = true;
    } else if (IsType(type, "fcTL")) {
      if (hasPending) {
        if (!CompositeFrame(ctx, pending, frameData, isFirstFrame)) return false;
        if (ctx.FrameLimitReached) break;
        isFirstFrame = false;
      }
      hasPending = false;
      frameData.clear();
      if (!ParseFrameControl(data, pending)) return false;
      hasPending = true;
      if (!seenImageData) ctx.DefaultImageIsFrame = true;
    } else if (IsType(type, "IDAT")) {
      seenImageData = true;
      if (hasPending && ctx.DefaultImageIsFrame && !data.empty())
        frameData.insert(frameData.end(), data.begin(), data.end());
    } else if (IsType(type, "fdAT")) {
      if (hasPending && data.size() > 4)
        frameData.insert(frameData.end(), data.begin() + 4, data.end());
    } else if (IsType(type, "IEND")) {
      if (hasPending && !CompositeFrame(ctx, pending, frameData, isFirstFrame)) return false;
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
