// Builders for the decoder tests and benchmarks: GIF files with a real LZW
// encoder, PNG chunk lists with CRCs, and a std::istream over bytes that does
// not copy them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "marro/decoders/animated_image.h"

namespace imgtest {

using Bytes = std::vector<uint8_t>;

// Replaces every frame of a decoded animation by the whole canvas it shows,
// for tests that compare canvases.
inline bool ComposeFrames(marro::TMarroRawAnimation& animation) {
  marro::TMarroRawAnimFrameArray whole(animation.Frames.size());
  marro::TMarroAnimComposer composer(animation);
  const size_t bytes = size_t(animation.Width) * size_t(animation.Height) * 4;
  for (size_t i = 0; i < whole.size(); ++i) {
    const uint8_t* pixels = composer.Compose(static_cast<int32_t>(i));
    if (!pixels) return false;
    whole[i].Pixels.assign(pixels, pixels + bytes);
    whole[i].DelayMs = animation.Frames[i].DelayMs;
  }
  animation.Frames = std::move(whole);
  return true;
}

// --- A seekable stream over bytes --------------------------------------------

class ByteStreamBuf : public std::streambuf {
 public:
  explicit ByteStreamBuf(const Bytes& bytes) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = dir == std::ios_base::beg   ? 0
                    : dir == std::ios_base::cur ? gptr() - eback()
                                                : egptr() - eback();
    const off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
    return seekoff(off_type(pos), std::ios_base::beg, mode);
  }
};

// Reads the bytes in place; they must outlive the stream.
class ByteStream : public std::istream {
 public:
  explicit ByteStream(const Bytes& bytes) : std::istream(nullptr), buf_(bytes) { rdbuf(&buf_); }
  explicit ByteStream(Bytes&&) = delete;  // a temporary would be gone before the reads

 private:
  ByteStreamBuf buf_;
};

// --- Byte helpers --------------------------------------------------------------

inline void PutLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutBe32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void PutBe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// --- GIF -----------------------------------------------------------------------

struct Rgb {
  uint8_t R, G, B;
};

// GIF's variable-width LZW, least significant bit first, with the decoder's
// code-size rule (the size grows once the next free code reaches 2^size). The
// table is cleared well before it fills, which every decoder must accept.
inline Bytes LzwEncode(const Bytes& indexes, int minCodeSize) {
  Bytes out;
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  const int clear = 1 << minCodeSize;
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  int emitted = 0;  // codes since the last clear
  std::unordered_map<uint32_t, int> dict;
  auto put = [&](int code) {
    bitBuffer |= uint32_t(code) << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push_back(static_cast<uint8_t>(bitBuffer));
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  };
  auto emit = [&](int code) {
    put(code);
    ++emitted;
    // The decoder adds an entry for every code after the first; its next free
    // code is then clear + emitted + 1.
    if (emitted >= 2 && clear + emitted + 1 == (1 << codeSize) && codeSize < 12) ++codeSize;
  };
  put(clear);
  if (!indexes.empty()) {
    int prefix = indexes[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
      const uint32_t key = (uint32_t(prefix) << 8) | indexes[i];
      if (auto it = dict.find(key); it != dict.end()) {
        prefix = it->second;
        continue;
      }
      emit(prefix);
      dict[key] = next++;
      if (next >= 4000) {
        put(clear);
        codeSize = minCodeSize + 1;
        next = clear + 2;
        emitted = 0;
        dict.clear();
      }
      prefix = indexes[i];
    }
    emit(prefix);
  }
  put(clear + 1);
  if (bitCount > 0) out.push_back(static_cast<uint8_t>(bitBuffer));
  return out;
}

// LZW data (minimum code size 2) for Count indexes of one value: each code
// is the next free one, a string one longer than the last, until the table
// is full; then the longest string again and again. A few KB fill a
// screen, as a file that means to cost memory would.
inline Bytes LzwRun(uint64_t count, uint8_t index) {
  Bytes out;
  uint32_t bitBuffer = 0;
  int bitCount = 0, codeSize = 3, next = 6;
  auto put = [&](int code) {
    bitBuffer |= uint32_t(code) << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.push_back(static_cast<uint8_t>(bitBuffer));
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  };
  put(4);  // clear
  uint64_t written = 0;
  int length = 1;
  put(index);
  written = 1;
  while (written < count) {
    if (next < 4096) {
      put(next);  // the previous string and its first index
      ++length;
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    } else {
      put(4095);
    }
    written += uint64_t(length);
  }
  put(5);  // end
  if (bitCount > 0) out.push_back(static_cast<uint8_t>(bitBuffer));
  return out;
}

inline void PutSubBlocks(Bytes& out, const Bytes& data) {
  for (size_t pos = 0; pos < data.size(); pos += 255) {
    const size_t n = std::min<size_t>(255, data.size() - pos);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(pos),
               data.begin() + static_cast<long>(pos + n));
  }
  out.push_back(0);
}

// The packed size field of a colour table and the padded table bytes.
inline int PaletteSizeBits(size_t entries) {
  int bits = 0;
  while ((size_t{2} << bits) < entries && bits < 7) ++bits;
  return bits;
}

inline void PutPalette(Bytes& out, const std::vector<Rgb>& palette) {
  const size_t size = size_t{2} << PaletteSizeBits(palette.size());
  for (size_t i = 0; i < size; ++i) {
    const Rgb c = i < palette.size() ? palette[i] : Rgb{0, 0, 0};
    out.insert(out.end(), {c.R, c.G, c.B});
  }
}

struct GifImage {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  Bytes Indexes;                  // image rows top to bottom
  std::vector<Rgb> LocalPalette;  // empty: none
  bool Interlaced = false;
  int MinCodeSize = 0;             // 0: from the palette size (at least 2)
  const Bytes* LzwData = nullptr;  // replaces the encoded indexes when set
};

class GifBuilder {
 public:
  GifBuilder(int width, int height, const std::vector<Rgb>& globalPalette,
             const char* signature = "GIF89a") {
    out_.reserve(1024);
    out_.insert(out_.end(), signature, signature + 6);
    PutLe16(out_, static_cast<uint32_t>(width));
    PutLe16(out_, static_cast<uint32_t>(height));
    const bool hasPalette = !globalPalette.empty();
    out_.push_back(
        static_cast<uint8_t>(hasPalette ? 0x80 | PaletteSizeBits(globalPalette.size()) : 0));
    out_.push_back(0);  // background colour index
    out_.push_back(0);  // aspect ratio
    if (hasPalette) PutPalette(out_, globalPalette);
    paletteSize_ = globalPalette.size();
  }

  GifBuilder& Loop(int count) {
    out_.insert(out_.end(), {0x21, 0xFF, 11});
    const char* id = "NETSCAPE2.0";
    out_.insert(out_.end(), id, id + 11);
    out_.insert(out_.end(), {3, 1});
    PutLe16(out_, static_cast<uint32_t>(count));
    out_.push_back(0);
    return *this;
  }

  // Graphic control: delay in hundredths of a second.
  GifBuilder& Control(int delay, int disposal, int transparent = -1) {
    out_.insert(out_.end(), {0x21, 0xF9, 4});
    out_.push_back(static_cast<uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)));
    PutLe16(out_, static_cast<uint32_t>(delay));
    out_.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 0));
    out_.push_back(0);
    return *this;
  }

  GifBuilder& Image(const GifImage& image) {
    out_.push_back(0x2C);
    PutLe16(out_, static_cast<uint32_t>(image.Left));
    PutLe16(out_, static_cast<uint32_t>(image.Top));
    PutLe16(out_, static_cast<uint32_t>(image.Width));
    PutLe16(out_, static_cast<uint32_t>(image.Height));
    uint8_t packed = image.Interlaced ? 0x40 : 0;
    if (!image.LocalPalette.empty())
      packed |= static_cast<uint8_t>(0x80 | PaletteSizeBits(image.LocalPalette.size()));
    out_.push_back(packed);
    if (!image.LocalPalette.empty()) PutPalette(out_, image.LocalPalette);
    const size_t entries = image.LocalPalette.empty() ? paletteSize_ : image.LocalPalette.size();
    const int minCodeSize =
        image.MinCodeSize ? image.MinCodeSize : std::max(2, PaletteSizeBits(entries) + 1);
    out_.push_back(static_cast<uint8_t>(minCodeSize));
    Bytes stored = image.Indexes;
    if (image.Interlaced && !image.LzwData) {  // rows go in the order of the four passes
      stored.clear();
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int r = start[pass]; r < image.Height; r += step[pass])
          stored.insert(stored.end(), image.Indexes.begin() + r * image.Width,
                        image.Indexes.begin() + (r + 1) * image.Width);
    }
    PutSubBlocks(out_, image.LzwData ? *image.LzwData : LzwEncode(stored, minCodeSize));
    return *this;
  }

  GifBuilder& Raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  Bytes Finish() {
    out_.push_back(0x3B);
    return out_;
  }

 private:
  Bytes out_;
  size_t paletteSize_ = 0;
};

// A canvas pixel as the decoders write it.
struct Bgra {
  uint8_t B, G, R, A;
  bool operator==(const Bgra&) const = default;
};

inline Bgra PixelAt(const Bytes& canvas, int width, int x, int y) {
  const uint8_t* p = canvas.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// --- PNG -----------------------------------------------------------------------

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngChunk {
  std::string Type;
  Bytes Data;
};

inline void PutChunk(Bytes& out, const PngChunk& chunk) {
  PutBe32(out, static_cast<uint32_t>(chunk.Data.size()));
  out.insert(out.end(), chunk.Type.begin(), chunk.Type.end());
  out.insert(out.end(), chunk.Data.begin(), chunk.Data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.Type.data()), 4);
  // crc32 of no buffer answers its initial value, not crc.
  if (!chunk.Data.empty())
    crc = crc32(crc, chunk.Data.data(), static_cast<uInt>(chunk.Data.size()));
  PutBe32(out, static_cast<uint32_t>(crc));
}

inline Bytes PngFile(const std::vector<PngChunk>& chunks) {
  Bytes out(kPngSignature, kPngSignature + 8);
  for (const PngChunk& chunk : chunks) PutChunk(out, chunk);
  return out;
}

// The chunks after the signature, as far as they are whole.
inline std::vector<PngChunk> PngChunks(const Bytes& file) {
  std::vector<PngChunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const size_t length = GetBe32(file.data() + pos);
    if (length > file.size() - pos - 12) break;
    chunks.push_back({std::string(file.begin() + static_cast<long>(pos + 4),
                                  file.begin() + static_cast<long>(pos + 8)),
                      Bytes(file.begin() + static_cast<long>(pos + 8),
                            file.begin() + static_cast<long>(pos + 8 + length))});
    pos += 12 + length;
  }
  return chunks;
}

inline Bytes Zlib(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

inline PngChunk Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                     uint8_t interlace = 0) {
  Bytes d;
  PutBe32(d, width);
  PutBe32(d, height);
  d.insert(d.end(), {depth, colourType, 0, 0, interlace});
  return {"IHDR", d};
}

inline PngChunk Actl(uint32_t frames, uint32_t plays) {
  Bytes d;
  PutBe32(d, frames);
  PutBe32(d, plays);
  return {"acTL", d};
}

inline PngChunk Fctl(uint32_t sequence, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                     uint16_t delayNum = 0, uint16_t delayDen = 0, uint8_t dispose = 0,
                     uint8_t blend = 0) {
  Bytes d;
  for (uint32_t v : {sequence, width, height, x, y}) PutBe32(d, v);
  PutBe16(d, delayNum);
  PutBe16(d, delayDen);
  d.insert(d.end(), {dispose, blend});
  return {"fcTL", d};
}

inline PngChunk Fdat(uint32_t sequence, const Bytes& compressed) {
  Bytes d;
  PutBe32(d, sequence);
  d.insert(d.end(), compressed.begin(), compressed.end());
  return {"fdAT", d};
}

// Raw image data of 8-bit RGBA rows (R, G, B, A order), each row with filter
// type 0.
inline Bytes RgbaRows(const Bytes& rgba, int width, int height) {
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<long>(y) * width * 4,
               rgba.begin() + static_cast<long>(y + 1) * width * 4);
  }
  return raw;
}

// Turns a still PNG into a one-frame animation of its own image data: acTL and
// a full-size fcTL go before the first IDAT, so the default image is the
// frame. Bytes that do not walk as chunks (a broken signature, say) are kept
// as they are, with the two chunks placed after the first chunk when there is
// one, so the decoder still sees the broken part.
inline Bytes StillPngAsApng(const Bytes& file) {
  uint32_t width = 1, height = 1;
  size_t pos = 8, insertAt = 8, firstChunkEnd = 0;
  bool found = false;
  while (pos + 12 <= file.size()) {
    const size_t length = GetBe32(file.data() + pos);
    if (length > file.size() - pos - 12) break;
    const char* type = reinterpret_cast<const char*>(file.data() + pos + 4);
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 8) {
      width = GetBe32(file.data() + pos + 8);
      height = GetBe32(file.data() + pos + 12);
    }
    if (std::memcmp(type, "IDAT", 4) == 0) {
      insertAt = pos;
      found = true;
      break;
    }
    pos += 12 + length;
    if (!firstChunkEnd) firstChunkEnd = pos;
  }
  if (!found) insertAt = firstChunkEnd ? firstChunkEnd : std::min<size_t>(8, file.size());
  Bytes extra;
  PutChunk(extra, Actl(1, 0));
  PutChunk(extra, Fctl(0, width, height, 0, 0, 1, 10));
  Bytes out(file.begin(), file.begin() + static_cast<long>(insertAt));
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), file.begin() + static_cast<long>(insertAt), file.end());
  return out;
}

}  // namespace imgtest
