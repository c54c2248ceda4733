#include "marro/decoders/gif_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/byte_order.h"
#include "marro/decoders/stream_io.h"

namespace marro {
namespace {

constexpr char kGif87a[] = "GIF87a";
constexpr char kGif89a[] = "GIF89a";
constexpr int kLzwTableSize = 4096;
constexpr int kLzwMaxCodeSize = 12;

using TMarroGifPalette = std::array<std::array<uint8_t, 3>, 256>;  // red, green, blue

struct TMarroGifContext {
  std::istream* Stream = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool HasGlobalPalette = false;
  TMarroGifPalette GlobalPalette{};
  int32_t LoopCount = 1;
  // The graphic control extension that applies to the next image.
  int32_t PendingDelayMs = 0;
  int32_t PendingDisposal = 0;
  int32_t PendingTransparent = -1;
  bool HasPendingControl = false;
  TMarroRawAnimFrameArray Frames;
  std::shared_ptr<const TMarroAnimPalette> LastPalette;  // of the frame before

  void ResetPendingControl() {
    HasPendingControl = false;
    PendingDelayMs = 0;
    PendingDisposal = 0;
    PendingTransparent = -1;
  }
};

bool IsSignature(const char (&bytes)[6]) {
  return std::memcmp(bytes, kGif87a, 6) == 0 || std::memcmp(bytes, kGif89a, 6) == 0;
}

// Reads a colour table of 2^((Packed & 7) + 1) entries; entries past the
// file's table stay zero.
bool ReadPalette(std::istream& stream, uint8_t packed, TMarroGifPalette& palette) {
  palette = {};
  const int entries = 1 << ((packed & 7) + 1);
  return StreamReadExact(stream, palette.data(), entries * 3);
}

void SkipSubBlocks(std::istream& stream) {
  for (;;) {
    const int size = StreamReadByte(stream);
    if (size <= 0) return;
    StreamSeekForward(stream, size);
  }
}

std::vector<uint8_t> GatherSubBlocks(std::istream& stream) {
  std::vector<uint8_t> data;
  uint8_t block[255];
  for (;;) {
    const int size = StreamReadByte(stream);
    if (size <= 0) break;
    if (!StreamReadExact(stream, block, size)) break;
    data.insert(data.end(), block, block + size);
  }
  return data;
}

// Reads a sub-block size byte; true when it is Size. Otherwise that block and
// the rest of the extension are skipped. A size of 0 is the terminator itself,
// after which nothing of the extension remains.
bool ExpectBlock(std::istream& stream, int size) {
  const int actual = StreamReadByte(stream);
  if (actual == size) return true;
  if (actual <= 0) return false;
  StreamSeekForward(stream, actual);
  SkipSubBlocks(stream);
  return false;
}

void ReadGraphicControl(TMarroGifContext& ctx) {
  std::istream& stream = *ctx.Stream;
  if (!ExpectBlock(stream, 4)) return;
  uint8_t block[5];  // four bytes and the terminator, whose value is not checked
  if (!StreamReadExact(stream, block, 5)) return;
  ctx.HasPendingControl = true;
  ctx.PendingDisposal = (block[0] >> 2) & 7;
  ctx.PendingDelayMs = base::GetLe16(block + 1) * 10;
  ctx.PendingTransparent = (block[0] & 1) ? block[3] : -1;
}

void ReadApplication(TMarroGifContext& ctx) {
  std::istream& stream = *ctx.Stream;
  if (!ExpectBlock(stream, 11)) return;
  char id[11];
  if (!StreamReadExact(stream, id, 11) || std::memcmp(id, "NETSCAPE2.0", 11) != 0) {
    SkipSubBlocks(stream);
    return;
  }
  for (;;) {
    const int size = StreamReadByte(stream);
    if (size <= 0) return;
    if (size != 3) {
      StreamSeekForward(stream, size);
      continue;
    }
    uint8_t block[3];
    if (!StreamReadExact(stream, block, 3)) return;
    if (block[0] == 1) ctx.LoopCount = base::GetLe16(block + 1);
  }
}

void ReadExtension(TMarroGifContext& ctx) {
  const int label = StreamReadByte(*ctx.Stream);
  if (label < 0) return;
  if (label == 0xF9)
    ReadGraphicControl(ctx);
  else if (label == 0xFF)
    ReadApplication(ctx);
  else
    SkipSubBlocks(*ctx.Stream);
}

// Writes up to OutSize indexes from the LZW data to Out, Written of them;
// false on a bad code, data that runs out, or an end code before any index.
bool DecodeLzwInto(const std::vector<uint8_t>& data, int minCodeSize, uint8_t* out, size_t outSize,
                   size_t& written) {
  if (minCodeSize < 2 || minCodeSize > 8) return false;
  struct Entry {
    int16_t Prefix;
    uint8_t Last;
    uint8_t First;
    uint16_t Length;
  };
  std::array<Entry, kLzwTableSize> table;
  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  for (int i = 0; i < clearCode; ++i)
    table[i] = {-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 1};

  int codeSize = minCodeSize + 1;
  int nextCode = clearCode + 2;
  int previous = -1;
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  size_t dataPos = 0;
  written = 0;
  std::array<uint8_t, kLzwTableSize> scratch;

  // Writes the string of Code (plus Extra when it is >= 0), cut at the end of
  // the buffer. Strings are expanded from their last byte backwards.
  auto emit = [&](int code, int extra) {
    const size_t length = table[code].Length + (extra >= 0 ? 1 : 0);
    const bool fits = written + length <= outSize;
    uint8_t* end = fits ? out + written + length : scratch.data() + length;
    uint8_t* p = end;
    if (extra >= 0) *--p = static_cast<uint8_t>(extra);
    for (int c = code; c >= 0; c = table[c].Prefix) *--p = table[c].Last;
    if (fits) {
      written += length;
    } else {
      const size_t room = outSize - written;
      std::memcpy(out + written, scratch.data(), room);
      written = outSize;
    }
  };

  for (;;) {
    while (bitCount < codeSize) {
      if (dataPos >= data.size()) return false;
      bitBuffer |= uint32_t{data[dataPos++]} << bitCount;
      bitCount += 8;
    }
    const int code = static_cast<int>(bitBuffer & ((1u << codeSize) - 1));
    bitBuffer >>= codeSize;
    bitCount -= codeSize;

    if (code == clearCode) {
      codeSize = minCodeSize + 1;
      nextCode = clearCode + 2;
      previous = -1;
      continue;
    }
    if (code == endCode) return written > 0;

    uint8_t firstByte;
    if (code < nextCode) {
      emit(code, -1);
      firstByte = table[code].First;
    } else if (code == nextCode && previous >= 0) {
      firstByte = table[previous].First;
      emit(previous, firstByte);
    } else {
      return false;
    }
    if (written >= outSize) return true;

    if (previous >= 0 && nextCode < kLzwTableSize) {
      table[nextCode] = {static_cast<int16_t>(previous), firstByte, table[previous].First,
                         static_cast<uint16_t>(table[previous].Length + 1)};
      ++nextCode;
      if (nextCode == (1 << codeSize) && codeSize < kLzwMaxCodeSize) ++codeSize;
    }
    previous = code;
  }
}

// Fills Indexes from the LZW data and cuts it to the indexes written; false
// on a bad code, data that runs out, or an end code before any index.
bool DecodeLzw(const std::vector<uint8_t>& data, int minCodeSize,
               base::UninitializedVector<uint8_t>& indexes) {
  size_t written = 0;
  const bool decoded = DecodeLzwInto(data, minCodeSize, indexes.data(), indexes.size(), written);
  indexes.resize(written);
  return decoded;
}

// Decodes one image and appends it as a frame; false ends the file.
bool ReadImage(TMarroGifContext& ctx) {
  std::istream& stream = *ctx.Stream;
  uint8_t descriptor[9];
  if (!StreamReadExact(stream, descriptor, 9)) return false;
  const int32_t left = base::GetLe16(descriptor);
  const int32_t top = base::GetLe16(descriptor + 2);
  const int32_t width = base::GetLe16(descriptor + 4);
  const int32_t height = base::GetLe16(descriptor + 6);
  const uint8_t packed = descriptor[8];
  const bool hasLocalPalette = (packed & 0x80) != 0;
  const bool interlaced = (packed & 0x40) != 0;

  if (width == 0 || height == 0) {
    if (hasLocalPalette) StreamSeekForward(stream, (1 << ((packed & 7) + 1)) * 3);
    if (StreamReadByte(stream) < 0) return false;
    SkipSubBlocks(stream);
    ctx.ResetPendingControl();
    return true;
  }
  if (int64_t{width} * height > kMaxAnimCanvasPixels) return false;

  TMarroGifPalette localPalette;
  const TMarroGifPalette* palette = nullptr;
  if (hasLocalPalette) {
    if (!ReadPalette(stream, packed, localPalette)) return false;
    palette = &localPalette;
  } else if (ctx.HasGlobalPalette) {
    palette = &ctx.GlobalPalette;
  } else {
    return false;
  }

  const int minCodeSize = StreamReadByte(stream);
  if (minCodeSize < 0) return false;
  const std::vector<uint8_t> data = GatherSubBlocks(stream);
  // The frame keeps the indexes as the data gives them: memory for what the
  // data filled, taken uncleared since the decoder writes it in order.
  TMarroRawAnimFrame frame;
  frame.Indexes.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (!DecodeLzw(data, minCodeSize, frame.Indexes)) return false;
  if (frame.Indexes.size() < frame.Indexes.capacity() / 2) frame.Indexes.shrink_to_fit();

  const int32_t disposal = ctx.HasPendingControl ? ctx.PendingDisposal : 0;
  const int32_t transparent = ctx.HasPendingControl ? ctx.PendingTransparent : -1;

  // The colours as canvas pixels (blue, green, red, alpha 255); the
  // transparent index leaves what is beneath, as a pixel of alpha 0 drawn
  // "over" it does. Frames of one table share it.
  TMarroAnimPalette colours;
  for (int i = 0; i < 256; ++i)
    colours[i] = {(*palette)[i][2], (*palette)[i][1], (*palette)[i][0], 255};
  if (transparent >= 0) colours[static_cast<size_t>(transparent)] = {0, 0, 0, 0};
  if (!ctx.LastPalette || *ctx.LastPalette != colours)
    ctx.LastPalette = std::make_shared<const TMarroAnimPalette>(colours);

  // The frame's part of the canvas. Left and top are never negative: only
  // the right and bottom edges clip.
  frame.Partial = true;
  frame.X = std::min(left, ctx.Width);
  frame.Y = std::min(top, ctx.Height);
  frame.Width = std::max<int32_t>(std::min<int32_t>(width, ctx.Width - left), 0);
  frame.Height = std::max<int32_t>(std::min<int32_t>(height, ctx.Height - top), 0);
  frame.Blend = true;
  frame.DelayMs = ctx.HasPendingControl ? ctx.PendingDelayMs : 0;
  frame.Dispose = disposal == 2   ? TMarroAnimDispose::Clear
                  : disposal == 3 ? TMarroAnimDispose::Restore
                                  : TMarroAnimDispose::Keep;
  frame.Palette = ctx.LastPalette;
  frame.IndexWidth = width;
  frame.IndexRows = height;
  frame.Interlaced = interlaced;
  // Nothing of an image wholly off the canvas shows.
  if (frame.Width == 0 || frame.Height == 0)
    base::UninitializedVector<uint8_t>().swap(frame.Indexes);

  const size_t canvasBytes = static_cast<size_t>(ctx.Width) * static_cast<size_t>(ctx.Height) * 4;
  if (!AddRawAnimPart(frame, canvasBytes, ctx.Frames)) return false;
  ctx.ResetPendingControl();
  return true;
}

}  // namespace

bool IsGif(std::istream* Stream) {
  if (!Stream) return false;
  const int64_t position = StreamPosition(*Stream);
  if (position < 0) return false;
  char signature[6];
  const bool result = StreamReadExact(*Stream, signature, 6) && IsSignature(signature);
  StreamSetPosition(*Stream, position);
  return result;
}

bool DecodeGif(std::istream* Stream, TMarroRawAnimation& Animation) {
  Animation.Clear();
  if (!Stream) return false;
  std::istream& stream = *Stream;
  const int64_t position = StreamPosition(stream);
  char signature[6];
  if (!StreamReadExact(stream, signature, 6)) return false;
  if (!IsSignature(signature)) {
    if (position >= 0) StreamSetPosition(stream, position);
    return false;
  }

  uint8_t screen[7];
  if (!StreamReadExact(stream, screen, 7)) return false;
  TMarroGifContext ctx;
  ctx.Stream = Stream;
  ctx.Width = base::GetLe16(screen);
  ctx.Height = base::GetLe16(screen + 2);
  const uint8_t packed = screen[4];
  if (packed & 0x80) {
    if (!ReadPalette(stream, packed, ctx.GlobalPalette)) return false;
    ctx.HasGlobalPalette = true;
  }
  if (!AnimCanvasSizeAllowed(ctx.Width, ctx.Height)) return false;

  for (bool more = true; more;) {
    switch (StreamReadByte(stream)) {
      case 0x00:
        break;
      case 0x21:
        ReadExtension(ctx);
        break;
      case 0x2C:
        more = ReadImage(ctx);
        break;
      default:  // the trailer, the end of the stream or anything unexpected
        more = false;
        break;
    }
  }

  if (ctx.Frames.empty()) return false;
  Animation.Width = ctx.Width;
  Animation.Height = ctx.Height;
  Animation.LoopCount = ctx.LoopCount;
  Animation.Frames = std::move(ctx.Frames);
  return true;
}

}  // namespace marro
