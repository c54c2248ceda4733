// Builders for the WebP decoder tests: RIFF containers, a small VP8L writer
// (simple and normal prefix codes, raw transform bits), a boolean encoder that
// writes minimal VP8 key frames, and an MD5 digest for comparing decoded
// output with published sums.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "marro/decoders/webp_decoder_internal.h"

namespace webptest {

using Bytes = std::vector<uint8_t>;

// --- RIFF --------------------------------------------------------------------

inline void PutLe(Bytes& Out, uint32_t V, int Count) {
  for (int i = 0; i < Count; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

inline Bytes Chunk(const char* Tag, const Bytes& Payload) {
  Bytes out(Tag, Tag + 4);
  PutLe(out, static_cast<uint32_t>(Payload.size()), 4);
  out.insert(out.end(), Payload.begin(), Payload.end());
  if (Payload.size() & 1) out.push_back(0);
  return out;
}

// "RIFF" size "WEBP" followed by the chunks.
inline Bytes RiffFile(const std::vector<Bytes>& Chunks) {
  Bytes body{'W', 'E', 'B', 'P'};
  for (const Bytes& c : Chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  PutLe(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Vp8xPayload(uint8_t Flags, int CanvasWidth, int CanvasHeight) {
  Bytes p{Flags, 0, 0, 0};
  PutLe(p, static_cast<uint32_t>(CanvasWidth - 1), 3);
  PutLe(p, static_cast<uint32_t>(CanvasHeight - 1), 3);
  return p;
}

inline Bytes AnimPayload(uint16_t LoopCount) {
  Bytes p{0, 0, 0, 0};
  PutLe(p, LoopCount, 2);
  return p;
}

// An ANMF payload: frame header then the frame's own chunks.
inline Bytes AnmfPayload(int X, int Y, int Width, int Height, int DurationMs, uint8_t Flags,
                         const std::vector<Bytes>& FrameChunks) {
  Bytes p;
  PutLe(p, static_cast<uint32_t>(X / 2), 3);
  PutLe(p, static_cast<uint32_t>(Y / 2), 3);
  PutLe(p, static_cast<uint32_t>(Width - 1), 3);
  PutLe(p, static_cast<uint32_t>(Height - 1), 3);
  PutLe(p, static_cast<uint32_t>(DurationMs), 3);
  p.push_back(Flags);
  for (const Bytes& c : FrameChunks) p.insert(p.end(), c.begin(), c.end());
  return p;
}

// The top-level chunks of a file (type and payload), or empty when the file
// is not a RIFF WebP container.
inline std::vector<std::pair<std::string, Bytes>> SplitChunks(const Bytes& File) {
  std::vector<std::pair<std::string, Bytes>> chunks;
  size_t pos = 12;
  while (pos + 8 <= File.size()) {
    const uint32_t size = File[pos + 4] | (File[pos + 5] << 8) | (File[pos + 6] << 16) |
                          (static_cast<uint32_t>(File[pos + 7]) << 24);
    if (size > File.size() - pos - 8) break;
    chunks.emplace_back(std::string(File.begin() + pos, File.begin() + pos + 4),
                        Bytes(File.begin() + pos + 8, File.begin() + pos + 8 + size));
    pos += 8 + size + (size & 1);
  }
  return chunks;
}

// --- VP8L writer -------------------------------------------------------------------

class BitWriter {
 public:
  void Put(uint32_t Value, int Count) {
    for (int i = 0; i < Count; ++i) PutBit((Value >> i) & 1);
  }
  // A prefix code word: its bits from the most significant on.
  void PutCode(uint32_t Code, int Length) {
    for (int i = Length - 1; i >= 0; --i) PutBit((Code >> i) & 1);
  }
  Bytes Finish() const { return bytes_; }

 private:
  void PutBit(uint32_t Bit) {
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(Bit << (nbits_ % 8));
    ++nbits_;
  }
  Bytes bytes_;
  size_t nbits_ = 0;
};

// Canonical code words for the given lengths (0 = unused).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& Lengths) {
  int counts[16] = {};
  for (int len : Lengths)
    if (len) ++counts[len];
  uint32_t next[17] = {};
  for (int len = 1; len <= 15; ++len) next[len + 1] = (next[len] + counts[len]) << 1;
  std::vector<uint32_t> codes(Lengths.size());
  for (size_t s = 0; s < Lengths.size(); ++s)
    if (Lengths[s]) codes[s] = next[Lengths[s]]++;
  return codes;
}

// One prefix code as the writer uses it.
struct Code {
  std::vector<int> Lengths;
  std::vector<uint32_t> Words;
  void Put(BitWriter& W, int Symbol) const {
    if (std::count_if(Lengths.begin(), Lengths.end(), [](int l) { return l > 0; }) > 1)
      W.PutCode(Words[Symbol], Lengths[Symbol]);
  }
};

// Writes a simple code of one or two symbols (below 256) for an alphabet.
inline Code PutSimpleCode(BitWriter& W, int AlphabetSize, std::vector<int> Symbols) {
  std::sort(Symbols.begin(), Symbols.end());
  Symbols.erase(std::unique(Symbols.begin(), Symbols.end()), Symbols.end());
  W.Put(1, 1);
  W.Put(static_cast<uint32_t>(Symbols.size() - 1), 1);
  const bool first_8bits = Symbols[0] > 1;
  W.Put(first_8bits, 1);
  W.Put(static_cast<uint32_t>(Symbols[0]), first_8bits ? 8 : 1);
  if (Symbols.size() == 2) W.Put(static_cast<uint32_t>(Symbols[1]), 8);
  Code c;
  c.Lengths.assign(AlphabetSize, 0);
  for (int s : Symbols) c.Lengths[s] = 1;
  c.Words = CanonicalCodes(c.Lengths);
  return c;
}

// Writes a normal code with the given lengths, using a code-length code in
// which each of the lengths 0..15 takes four bits.
inline Code PutNormalCode(BitWriter& W, const std::vector<int>& Lengths) {
  W.Put(0, 1);
  W.Put(15, 4);  // all 19 code-length code lengths follow
  static const int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int sym : kOrder) W.Put(sym < 16 ? 4 : 0, 3);
  W.Put(0, 1);  // lengths for the whole alphabet
  for (int len : Lengths) W.PutCode(static_cast<uint32_t>(len), 4);
  Code c;
  c.Lengths = Lengths;
  c.Words = CanonicalCodes(Lengths);
  return c;
}

// A group of five codes for images whose channels each take at most two
// values (alpha, red, green, blue bytes of ARGB pixels).
struct SimpleGroup {
  Code Green, Red, Blue, Alpha, Distance;
};

inline std::vector<int> ChannelValues(const std::vector<uint32_t>& Pixels, int Shift) {
  std::vector<int> v;
  for (uint32_t p : Pixels) v.push_back(static_cast<int>((p >> Shift) & 0xFF));
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

inline SimpleGroup PutSimpleGroup(BitWriter& W, const std::vector<uint32_t>& Pixels,
                                  int CacheBits = 0) {
  SimpleGroup g;
  g.Green = PutSimpleCode(W, 280 + (CacheBits ? 1 << CacheBits : 0), ChannelValues(Pixels, 8));
  g.Red = PutSimpleCode(W, 256, ChannelValues(Pixels, 16));
  g.Blue = PutSimpleCode(W, 256, ChannelValues(Pixels, 0));
  g.Alpha = PutSimpleCode(W, 256, ChannelValues(Pixels, 24));
  g.Distance = PutSimpleCode(W, 40, {0});
  return g;
}

inline void PutLiteral(BitWriter& W, const SimpleGroup& G, uint32_t Pixel) {
  G.Green.Put(W, (Pixel >> 8) & 0xFF);
  G.Red.Put(W, (Pixel >> 16) & 0xFF);
  G.Blue.Put(W, Pixel & 0xFF);
  G.Alpha.Put(W, Pixel >> 24);
}

// Pixels of an entropy-coded image with no colour cache, as a sub-image or
// (with the meta bit) the main image.
inline void PutSimpleImage(BitWriter& W, const std::vector<uint32_t>& Pixels, bool MainImage) {
  W.Put(0, 1);                 // no colour cache
  if (MainImage) W.Put(0, 1);  // one group
  const SimpleGroup g = PutSimpleGroup(W, Pixels);
  for (uint32_t p : Pixels) PutLiteral(W, g, p);
}

inline void PutVp8lHeader(BitWriter& W, int Width, int Height, int Version = 0) {
  W.Put(0x2F, 8);
  W.Put(static_cast<uint32_t>(Width - 1), 14);
  W.Put(static_cast<uint32_t>(Height - 1), 14);
  W.Put(1, 1);
  W.Put(static_cast<uint32_t>(Version), 3);
}

// A "VP8L" payload of ARGB pixels without transforms.
inline Bytes Vp8lImage(int Width, int Height, const std::vector<uint32_t>& Argb) {
  BitWriter w;
  PutVp8lHeader(w, Width, Height);
  w.Put(0, 1);  // no transform
  PutSimpleImage(w, Argb, true);
  return w.Finish();
}

// --- VP8 writer ---------------------------------------------------------------------

// The boolean entropy encoder of RFC 6386, section 7.
class BoolEncoder {
 public:
  void Put(int Prob, bool Bit) {
    const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(Prob)) >> 8);
    if (Bit) {
      bottom_ += split;
      range_ -= split;
    } else {
      range_ = split;
    }
    while (range_ < 128) {
      range_ <<= 1;
      if (bottom_ & (1u << 31)) AddOne();
      bottom_ <<= 1;
      if (!--bit_count_) {
        out_.push_back(static_cast<uint8_t>(bottom_ >> 24));
        bottom_ &= (1u << 24) - 1;
        bit_count_ = 8;
      }
    }
  }
  void Literal(uint32_t Value, int Bits) {
    for (int b = Bits - 1; b >= 0; --b) Put(128, (Value >> b) & 1);
  }
  Bytes Finish() {
    for (int i = 0; i < 32; ++i) Put(128, false);
    return out_;
  }

 private:
  void AddOne() {
    size_t i = out_.size();
    while (i > 0 && out_[i - 1] == 255) out_[--i] = 0;
    if (i > 0) ++out_[i - 1];
  }
  Bytes out_;
  uint32_t range_ = 255;
  uint32_t bottom_ = 0;
  int bit_count_ = 24;
};

struct Vp8FrameOptions {
  int Width = 16, Height = 16;
  bool InterFrame = false;
  int ColorSpace = 0;
  int ClampingType = 0;
  int FilterLevel = 0;
};

// A key frame whose macroblocks are all skipped with DC prediction: a uniform
// mid-grey picture.
inline Bytes Vp8Frame(const Vp8FrameOptions& O) {
  BoolEncoder e;
  e.Literal(static_cast<uint32_t>(O.ColorSpace), 1);
  e.Literal(static_cast<uint32_t>(O.ClampingType), 1);
  e.Literal(0, 1);  // no segmentation
  e.Literal(0, 1);  // normal filter
  e.Literal(static_cast<uint32_t>(O.FilterLevel), 6);
  e.Literal(0, 3);  // sharpness
  e.Literal(0, 1);  // no filter deltas
  e.Literal(0, 2);  // one token partition
  e.Literal(40, 7);
  for (int i = 0; i < 5; ++i) e.Literal(0, 1);
  e.Literal(0, 1);  // refresh entropy probabilities
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 11; ++t) e.Put(marro::webp::kVP8CoeffUpdateProbs[i][j][k][t], false);
  e.Literal(1, 1);    // skip flags are coded
  e.Literal(200, 8);  // skip probability
  const int mbs = ((O.Width + 15) / 16) * ((O.Height + 15) / 16);
  for (int i = 0; i < mbs; ++i) {
    e.Put(200, true);  // skipped
    e.Put(145, true);  // DC_PRED is "100" in the key-frame luma tree
    e.Put(156, false);
    e.Put(163, false);
    e.Put(142, false);  // chroma DC_PRED
  }
  const Bytes first = e.Finish();
  const uint32_t tag =
      (O.InterFrame ? 1u : 0u) | (1u << 4) | (static_cast<uint32_t>(first.size()) << 5);
  Bytes out;
  PutLe(out, tag, 3);
  out.insert(out.end(), {0x9D, 0x01, 0x2A});
  PutLe(out, static_cast<uint32_t>(O.Width), 2);
  PutLe(out, static_cast<uint32_t>(O.Height), 2);
  out.insert(out.end(), first.begin(), first.end());
  return out;  // the token partition is empty: every macroblock is skipped
}

// --- MD5 (RFC 1321) ----------------------------------------------------------------

inline std::string Md5Hex(const uint8_t* Data, size_t Size) {
  static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t k[64];
  for (int i = 0; i < 64; ++i)
    k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  Bytes msg(Data, Data + Size);
  const uint64_t bit_length = static_cast<uint64_t>(Size) * 8;
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<uint8_t>(bit_length >> (8 * i)));
  auto rotl = [](uint32_t x, int c) { return (x << c) | (x >> (32 - c)); };
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = msg[off + 4 * i] | (msg[off + 4 * i + 1] << 8) | (msg[off + 4 * i + 2] << 16) |
             (static_cast<uint32_t>(msg[off + 4 * i + 3]) << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + k[i] + m[g], kShift[i]);
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string hex;
  char buf[3];
  for (uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(buf, sizeof(buf), "%02x", (word >> (8 * i)) & 0xFF);
      hex += buf;
    }
  return hex;
}

inline std::string Md5Hex(const Bytes& Data) {
  return Md5Hex(Data.data(), Data.size());
}

}  // namespace webptest
