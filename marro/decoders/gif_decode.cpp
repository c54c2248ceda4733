#include "marro/decoders/gif_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "base/byte_order.h"
#include "marro/decoders/stream_io.h"

namespace marro {
namespace {

constexpr char kGif87a[] = "GIF87a";
constexpr char kGif89a[] = "GIF89a";
constexpr int kLzwTableSize = 4096;
constexpr int kLzwMaxCodeSize = 12;

using TMarroGifPalette = std::array<std::array<uint8_t, 3>, 256>;  // red, green, blue

// The file's bytes from the signature on, read from the stream in one piece:
// the blocks are walked in memory rather than a byte or a sub-block at a
// time through the stream. Reads past the end give what is there.
struct TGifInput {
  const uint8_t* At = nullptr;
  const uint8_t* End = nullptr;

  size_t Left() const { return size_t(End - At); }
  // -1 at the end.
  int Byte() { return At < End ? *At++ : -1; }
  bool Read(void* out, size_t count) {
    if (Left() < count) {
      At = End;
      return false;
    }
    std::memcpy(out, At, count);
    At += count;
    return true;
  }
  void Skip(size_t count) { At += std::min(count, Left()); }
};

struct TMarroGifContext {
  explicit TMarroGifContext(base::UninitializedVector<uint8_t>& AData) : Data(AData) {}
  TGifInput In;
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
  base::UninitializedVector<uint8_t>& Data;              // the image data being read
  size_t DecodedBytes = 0;                               // of indexes the frames hold
  size_t DecodedBytesLimit = kMaxAnimDecodedBytes;

  void ResetPendingControl() {
    HasPendingControl = false;
    PendingDelayMs = 0;
    PendingDisposal = 0;
    PendingTransparent = -1;
  }
};

// The file's bytes and an image's data put together, kept on the thread
// from one decode to the next: pictures decoded one after another reuse
// that memory rather than taking fresh pages (a fault per 4 KiB) twice the
// file's size each time. What one decode needed past kKeptBytes each goes
// when it ends.
struct TGifScratch {
  static constexpr size_t kKeptBytes = size_t(8) << 20;
  base::UninitializedVector<uint8_t> File;
  base::UninitializedVector<uint8_t> Data;
  struct TTrim {
    TGifScratch& Scratch;
    ~TTrim() {
      for (auto* Buffer : {&Scratch.File, &Scratch.Data}) {
        Buffer->clear();
        if (Buffer->capacity() > kKeptBytes) Buffer->shrink_to_fit();
      }
    }
  };
};

TGifScratch& ThreadGifScratch() {
  thread_local TGifScratch scratch;
  return scratch;
}

bool IsSignature(const char (&bytes)[6]) {
  return std::memcmp(bytes, kGif87a, 6) == 0 || std::memcmp(bytes, kGif89a, 6) == 0;
}

// Reads a colour table of 2^((Packed & 7) + 1) entries; entries past the
// file's table stay zero.
bool ReadPalette(TGifInput& in, uint8_t packed, TMarroGifPalette& palette) {
  palette = {};
  const int entries = 1 << ((packed & 7) + 1);
  return in.Read(palette.data(), size_t(entries) * 3);
}

void SkipSubBlocks(TGifInput& in) {
  for (;;) {
    const int size = in.Byte();
    if (size <= 0) return;
    in.Skip(size_t(size));
  }
}

// Puts the data sub-blocks together in Data (kept across images, so that
// its memory is reused), followed by Padding zero bytes, sized once for all
// of them; answers the size of the data. A sub-block the file cuts short
// ends the data before it.
size_t GatherSubBlocks(TGifInput& in, base::UninitializedVector<uint8_t>& data, size_t padding) {
  size_t total = 0;
  const uint8_t* p = in.At;
  for (; p < in.End && *p != 0 && size_t(in.End - p) > *p; p += 1 + *p) total += *p;
  // Emptied first: memory taken anew copies nothing of the last image.
  data.clear();
  data.resize(total + padding);
  uint8_t* out = data.data();
  for (const uint8_t* q = in.At; q < p; q += 1 + *q) {
    std::memcpy(out, q + 1, *q);
    out += *q;
  }
  std::memset(out, 0, padding);
  // Past the terminator, or to the end of a file cut within a sub-block.
  in.At = p < in.End && *p == 0 ? p + 1 : in.End;
  return total;
}

// Reads a sub-block size byte; true when it is Size. Otherwise that block and
// the rest of the extension are skipped. A size of 0 is the terminator itself,
// after which nothing of the extension remains.
bool ExpectBlock(TGifInput& in, int size) {
  const int actual = in.Byte();
  if (actual == size) return true;
  if (actual <= 0) return false;
  in.Skip(size_t(actual));
  SkipSubBlocks(in);
  return false;
}

void ReadGraphicControl(TMarroGifContext& ctx) {
  TGifInput& in = ctx.In;
  if (!ExpectBlock(in, 4)) return;
  uint8_t block[5];  // four bytes and the terminator, whose value is not checked
  if (!in.Read(block, 5)) return;
  ctx.HasPendingControl = true;
  ctx.PendingDisposal = (block[0] >> 2) & 7;
  ctx.PendingDelayMs = base::GetLe16(block + 1) * 10;
  ctx.PendingTransparent = (block[0] & 1) ? block[3] : -1;
}

void ReadApplication(TMarroGifContext& ctx) {
  TGifInput& in = ctx.In;
  if (!ExpectBlock(in, 11)) return;
  char id[11];
  if (!in.Read(id, 11) || std::memcmp(id, "NETSCAPE2.0", 11) != 0) {
    SkipSubBlocks(in);
    return;
  }
  for (;;) {
    const int size = in.Byte();
    if (size <= 0) return;
    if (size != 3) {
      in.Skip(size_t(size));
      continue;
    }
    uint8_t block[3];
    if (!in.Read(block, 3)) return;
    if (block[0] == 1) ctx.LoopCount = base::GetLe16(block + 1);
  }
}

void ReadExtension(TMarroGifContext& ctx) {
  const int label = ctx.In.Byte();
  if (label < 0) return;
  if (label == 0xF9)
    ReadGraphicControl(ctx);
  else if (label == 0xFF)
    ReadApplication(ctx);
  else
    SkipSubBlocks(ctx.In);
}

// An image as the file declares it and the part of it on the canvas.
struct TGifImageShape {
  int32_t Width = 0;  // declared
  int32_t Height = 0;
  bool Interlaced = false;
  int32_t Columns = 0;  // on the canvas, from the image's left and top
  int32_t Rows = 0;

  uint64_t Indexes() const { return uint64_t(Width) * uint64_t(Height); }
  // Whether the frame keeps the indexes as the file stores them: the image
  // lies on the canvas, or only rows at its foot are cut from a plain one.
  // Otherwise it keeps the part on the canvas, rows in picture order.
  bool StoredOrder() const { return Columns == Width && (Rows == Height || !Interlaced); }
  // The indexes up to the last one that lands on the canvas, in the order
  // the file stores them; what follows is only checked.
  uint64_t Wanted() const {
    if (Columns < 1 || Rows < 1) return 0;
    if (!Interlaced) return uint64_t(Width) * uint64_t(Rows);
    // The passes store every 8th row from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1: the last stored row on the canvas is the
    // last of the latest pass with one there.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    const auto rowsOf = [](int32_t pass, int32_t height) {
      return height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    };
    uint64_t stored = 0, wanted = 0;
    for (int32_t pass = 0; pass < 4; ++pass) {
      const int32_t onCanvas = rowsOf(pass, Rows);
      if (onCanvas > 0) wanted = stored + uint64_t(onCanvas);
      stored += uint64_t(rowsOf(pass, Height));
    }
    return uint64_t(Width) * wanted;
  }
};

// Code strings are written from the table's links (Prefix, Last), or, where
// the output stays in one piece, copied from where the string was written
// before (Offset), as strings are the previous string and one more index.
struct TLzwEntry {
  uint32_t Offset;
  int16_t Prefix;
  uint8_t Last;
  uint8_t First;
  uint16_t Length;
};

// The bytes past its end that an output in one piece may be written over
// by the eight-byte copies.
constexpr size_t kCopySlack = 16;

// Copies N bytes from Src to Dst, eight at a time, where Dst - Src >= N:
// each byte read is either written already or lands past the N bytes.
inline void CopyString(uint8_t* dst, const uint8_t* src, size_t n) {
  for (;;) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
    if (n <= 8) return;
    n -= 8;
    src += 8;
    dst += 8;
  }
}

// The output in one piece: the first Wanted indexes in the order the file
// stores them, into a buffer of Wanted + kCopySlack bytes.
struct TWholeOutput {
  uint8_t* Out;
  uint64_t Wanted;
};

// The output cut to the canvas: each index the file stores goes to its row
// and column of a Columns x Rows buffer, or nowhere.
struct TCroppedOutput {
  uint8_t* Out;
  uint64_t Wanted;
  const TGifImageShape* Shape;
  uint64_t Filled = 0;  // the buffer's bytes written in order, for a plain image
  int32_t StoredRow = 0;
  int32_t Column = 0;

  void Put(const uint8_t* s, size_t n) {
    const TGifImageShape& shape = *Shape;
    while (n > 0) {
      const size_t take = std::min<size_t>(n, size_t(shape.Width - Column));
      const int32_t row =
          shape.Interlaced ? InterlacedImageRow(StoredRow, shape.Height) : StoredRow;
      if (row < shape.Rows && Column < shape.Columns) {
        const size_t count = std::min<size_t>(take, size_t(shape.Columns - Column));
        const size_t at = size_t(row) * size_t(shape.Columns) + size_t(Column);
        std::memcpy(Out + at, s, count);
        if (!shape.Interlaced) Filled = at + count;
      }
      s += take;
      n -= take;
      Column += int32_t(take);
      if (Column == shape.Width) {
        Column = 0;
        ++StoredRow;
      }
    }
  }
};

// Decodes the LZW data of an image of Total indexes into Output, as far as
// it wants them; the codes after that are only checked. Written is how many
// indexes the data gave, at most Total. False on a bad code, data that runs
// out, or an end code before any index. Data has 4 readable bytes past Size.
template <typename TOutput>
bool DecodeLzwData(const uint8_t* data, size_t size, int minCodeSize, uint64_t total,
                   TOutput& output, uint64_t& written) {
  written = 0;
  if (minCodeSize < 2 || minCodeSize > 8) return false;
  constexpr bool kWhole = std::is_same_v<TOutput, TWholeOutput>;
  std::array<TLzwEntry, kLzwTableSize> table;
  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  for (int i = 0; i < clearCode; ++i)
    table[i] = {0, -1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 1};

  int codeSize = minCodeSize + 1;
  uint32_t codeMask = (1u << codeSize) - 1;
  int nextCode = clearCode + 2;
  int previous = -1;
  uint64_t previousStart = 0;
  const uint64_t bitEnd = uint64_t(size) * 8;
  uint64_t bitPos = 0;
  const uint64_t wanted = output.Wanted;
  [[maybe_unused]] std::array<uint8_t, kLzwTableSize + 1> scratch;

  for (;;) {
    if (bitPos + uint64_t(codeSize) > bitEnd) return false;
    const int code =
        static_cast<int>((base::GetLe32(data + (bitPos >> 3)) >> (bitPos & 7)) & codeMask);
    bitPos += uint64_t(codeSize);

    if (code == clearCode) {
      codeSize = minCodeSize + 1;
      codeMask = (1u << codeSize) - 1;
      nextCode = clearCode + 2;
      previous = -1;
      continue;
    }
    if (code == endCode) return written > 0;

    // The string is that of Code, or (a code not in the table yet) that of
    // the previous code and its own first index.
    int source = code;
    bool extra = false;
    if (code >= nextCode) {
      if (code != nextCode || previous < 0) return false;
      source = previous;
      extra = true;
    }
    const TLzwEntry& entry = table[source];
    const uint8_t firstByte = entry.First;
    const size_t length = size_t(entry.Length) + (extra ? 1 : 0);
    const uint64_t start = written;
    if (start < wanted) {
      if constexpr (kWhole) {
        uint8_t* dst = output.Out + start;
        if (start + length <= wanted) {
          if (entry.Length == 1) {
            dst[0] = entry.Last;
          } else {
            CopyString(dst, output.Out + entry.Offset, entry.Length);
          }
          if (extra) dst[entry.Length] = firstByte;
        } else {
          // The string runs past the end: from the links, cut.
          uint8_t* p = scratch.data() + length;
          if (extra) *--p = firstByte;
          for (int c = source; c >= 0; c = table[c].Prefix) *--p = table[c].Last;
          std::memcpy(dst, scratch.data(), size_t(wanted - start));
        }
      } else {
        uint8_t* p = scratch.data() + length;
        if (extra) *--p = firstByte;
        for (int c = source; c >= 0; c = table[c].Prefix) *--p = table[c].Last;
        output.Put(scratch.data(), size_t(std::min<uint64_t>(length, wanted - start)));
      }
    }
    written = start + length;
    if (written >= total) {
      written = total;
      return true;
    }

    if (previous >= 0 && nextCode < kLzwTableSize) {
      const TLzwEntry& before = table[previous];
      table[nextCode] = {static_cast<uint32_t>(previousStart), static_cast<int16_t>(previous),
                         firstByte, before.First, static_cast<uint16_t>(before.Length + 1)};
      ++nextCode;
      if (nextCode == (1 << codeSize) && codeSize < kLzwMaxCodeSize) {
        ++codeSize;
        codeMask = (1u << codeSize) - 1;
      }
    }
    previous = code;
    previousStart = start;
  }
}

// Decodes an image's LZW data into the indexes its frame keeps (see
// TMarroRawAnimFrame): in the order the file stores them and cut where the
// data ended, or (StoredOrder false) the part on the canvas in picture
// order. Indexes is left empty when no index lands on the canvas. False as
// DecodeLzwData.
template <typename TIndexes>
bool DecodeGifIndexes(const uint8_t* data, size_t size, int minCodeSize,
                      const TGifImageShape& shape, TIndexes& indexes) {
  const uint64_t wanted = shape.Wanted();
  uint64_t written = 0;
  if (wanted == 0) {
    indexes.clear();
    TWholeOutput none{nullptr, 0};
    return DecodeLzwData(data, size, minCodeSize, shape.Indexes(), none, written);
  }
  if (shape.StoredOrder()) {
    // Memory for what the data fills, taken uncleared where the buffer
    // allows it since the decoder writes it in order.
    indexes.resize(size_t(wanted) + kCopySlack);
    TWholeOutput output{indexes.data(), wanted};
    const bool decoded = DecodeLzwData(data, size, minCodeSize, shape.Indexes(), output, written);
    indexes.resize(size_t(std::min(written, wanted)));
    return decoded;
  }
  const size_t bytes = size_t(shape.Columns) * size_t(shape.Rows);
  indexes.resize(bytes);
  // Rows the data never reaches show index 0; those of an interlaced image
  // are not in order.
  if (shape.Interlaced) std::memset(indexes.data(), 0, bytes);
  TCroppedOutput output{indexes.data(), wanted, &shape};
  const bool decoded = DecodeLzwData(data, size, minCodeSize, shape.Indexes(), output, written);
  if (!shape.Interlaced) indexes.resize(size_t(output.Filled));
  return decoded;
}

// A frame kept compressed: the minimum code size, the image's declared
// width and height, whether it is interlaced, then its LZW data and 4 bytes
// of zeros for the reader.
constexpr size_t kKeptHeaderBytes = 6;
constexpr size_t kKeptPaddingBytes = 4;

bool DecodeKeptGifFrame(const TMarroRawAnimFrame& Frame, std::vector<uint8_t>& Indexes) {
  const std::vector<uint8_t>& kept = Frame.Encoded;
  if (kept.size() < kKeptHeaderBytes + kKeptPaddingBytes) return false;
  TGifImageShape shape;
  shape.Width = base::GetLe16(kept.data() + 1);
  shape.Height = base::GetLe16(kept.data() + 3);
  shape.Interlaced = kept[5] != 0;
  shape.Columns = Frame.Width;
  shape.Rows = Frame.Height;
  return DecodeGifIndexes(kept.data() + kKeptHeaderBytes,
                          kept.size() - kKeptHeaderBytes - kKeptPaddingBytes, kept[0], shape,
                          Indexes);
}

// Decodes one image and appends it as a frame; false ends the file.
bool ReadImage(TMarroGifContext& ctx) {
  TGifInput& in = ctx.In;
  uint8_t descriptor[9];
  if (!in.Read(descriptor, 9)) return false;
  const int32_t left = base::GetLe16(descriptor);
  const int32_t top = base::GetLe16(descriptor + 2);
  const int32_t width = base::GetLe16(descriptor + 4);
  const int32_t height = base::GetLe16(descriptor + 6);
  const uint8_t packed = descriptor[8];
  const bool hasLocalPalette = (packed & 0x80) != 0;
  const bool interlaced = (packed & 0x40) != 0;

  if (width == 0 || height == 0) {
    if (hasLocalPalette) in.Skip(size_t(1 << ((packed & 7) + 1)) * 3);
    if (in.Byte() < 0) return false;
    SkipSubBlocks(in);
    ctx.ResetPendingControl();
    return true;
  }
  if (int64_t{width} * height > kMaxAnimCanvasPixels) return false;

  TMarroGifPalette localPalette;
  const TMarroGifPalette* palette = nullptr;
  if (hasLocalPalette) {
    if (!ReadPalette(in, packed, localPalette)) return false;
    palette = &localPalette;
  } else if (ctx.HasGlobalPalette) {
    palette = &ctx.GlobalPalette;
  } else {
    return false;
  }

  const int minCodeSize = in.Byte();
  if (minCodeSize < 0) return false;
  const size_t dataSize = GatherSubBlocks(in, ctx.Data, kKeptPaddingBytes);

  // The frame's part of the canvas. Left and top are never negative: only
  // the right and bottom edges clip.
  TMarroRawAnimFrame frame;
  frame.Partial = true;
  frame.X = std::min(left, ctx.Width);
  frame.Y = std::min(top, ctx.Height);
  frame.Width = std::max<int32_t>(std::min<int32_t>(width, ctx.Width - left), 0);
  frame.Height = std::max<int32_t>(std::min<int32_t>(height, ctx.Height - top), 0);

  TGifImageShape shape;
  shape.Width = width;
  shape.Height = height;
  shape.Interlaced = interlaced;
  shape.Columns = frame.Width;
  shape.Rows = frame.Height;
  // The frame keeps only the indexes that land on the canvas: memory for
  // what the data filled there, nothing for the rest of what it declares.
  // Past the decoded bytes an animation keeps, it keeps its compressed data
  // instead, checked here and decoded when drawn.
  const size_t onCanvas = size_t(frame.Width) * size_t(frame.Height);
  if (ctx.DecodedBytes + onCanvas <= ctx.DecodedBytesLimit) {
    if (!DecodeGifIndexes(ctx.Data.data(), dataSize, minCodeSize, shape, frame.Indexes))
      return false;
    if (frame.Indexes.size() < frame.Indexes.capacity() / 2) frame.Indexes.shrink_to_fit();
    ctx.DecodedBytes += frame.Indexes.size();
  } else {
    TGifImageShape checkOnly = shape;
    checkOnly.Columns = checkOnly.Rows = 0;
    if (!DecodeGifIndexes(ctx.Data.data(), dataSize, minCodeSize, checkOnly, frame.Indexes))
      return false;
    frame.Encoded.resize(kKeptHeaderBytes + dataSize + kKeptPaddingBytes);
    frame.Encoded[0] = static_cast<uint8_t>(minCodeSize);
    base::PutLe16(frame.Encoded.data() + 1, static_cast<uint16_t>(width));
    base::PutLe16(frame.Encoded.data() + 3, static_cast<uint16_t>(height));
    frame.Encoded[5] = interlaced ? 1 : 0;
    std::memcpy(frame.Encoded.data() + kKeptHeaderBytes, ctx.Data.data(),
                dataSize + kKeptPaddingBytes);
    frame.Decode = DecodeKeptGifFrame;
  }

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

  frame.Blend = true;
  frame.DelayMs = ctx.HasPendingControl ? ctx.PendingDelayMs : 0;
  frame.Dispose = disposal == 2   ? TMarroAnimDispose::Clear
                  : disposal == 3 ? TMarroAnimDispose::Restore
                                  : TMarroAnimDispose::Keep;
  frame.Palette = ctx.LastPalette;
  if (shape.StoredOrder()) {
    frame.IndexWidth = width;
    frame.IndexRows = interlaced ? height : frame.Height;
    frame.Interlaced = interlaced;
  } else {
    frame.IndexWidth = frame.Width;
    frame.IndexRows = frame.Height;
  }
  // Nothing of an image wholly off the canvas shows.
  if (frame.Width == 0 || frame.Height == 0) {
    base::UninitializedVector<uint8_t>().swap(frame.Indexes);
    std::vector<uint8_t>().swap(frame.Encoded);
    frame.Decode = nullptr;
  }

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

bool DecodeGif(std::istream* Stream, TMarroRawAnimation& Animation, size_t DecodedBytesLimit) {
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

  // The rest of the file is read at once; the stream is then put back
  // after the last byte the decoder used, when it can seek.
  TGifScratch& scratch = ThreadGifScratch();
  const TGifScratch::TTrim trim{scratch};
  base::UninitializedVector<uint8_t>& file = scratch.File;
  StreamReadRest(stream, file);
  TMarroGifContext ctx(scratch.Data);
  ctx.In = {file.data(), file.data() + file.size()};
  struct TPutBack {
    std::istream& Stream;
    int64_t Start;
    const TGifInput& In;
    const uint8_t* Begin;
    ~TPutBack() {
      if (Start >= 0) StreamSetPosition(Stream, Start + 6 + (In.At - Begin));
    }
  } putBack{stream, position, ctx.In, file.data()};

  uint8_t screen[7];
  if (!ctx.In.Read(screen, 7)) return false;
  ctx.DecodedBytesLimit = DecodedBytesLimit;
  ctx.Width = base::GetLe16(screen);
  ctx.Height = base::GetLe16(screen + 2);
  const uint8_t packed = screen[4];
  if (packed & 0x80) {
    if (!ReadPalette(ctx.In, packed, ctx.GlobalPalette)) return false;
    ctx.HasGlobalPalette = true;
  }
  if (!AnimCanvasSizeAllowed(ctx.Width, ctx.Height)) return false;

  for (bool more = true; more;) {
    switch (ctx.In.Byte()) {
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

bool DecodeGif(std::istream* Stream, TMarroRawAnimation& Animation) {
  return DecodeGif(Stream, Animation, kMaxAnimDecodedBytes);
}

}  // namespace marro
