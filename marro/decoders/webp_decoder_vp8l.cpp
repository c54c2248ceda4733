// WebP lossless (VP8L, RFC 9649) decoding, and the "ALPH" alpha plane that
// lossy images carry either raw or in the same lossless coding.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/byte_order.h"
#include "marro/decoders/webp_decoder_internal.h"

namespace marro::webp {
namespace {

// --- Bit reader ------------------------------------------------------------------

// Least-significant-bit-first reader. Reading past the input yields zero bits
// and sets Eos, which the decoder checks at the points where it matters. The
// window is refilled eight bytes at a time while the input lasts, so a symbol
// read costs one load and a shift. Everything is inlined, so that a loop
// working on a local copy keeps the state in registers.
class VP8LBitReader {
 public:
  VP8LBitReader(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) { Fill(); }

  [[gnu::always_inline]] inline uint32_t ReadBits(int Count) {
    if (Count == 0) return 0;
    Fill();
    const uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << Count) - 1));
    Consume(Count);
    return v;
  }

  // The next bits without consuming them (zeros past the input); at least
  // 32 of them are real unless the input has ended.
  [[gnu::always_inline]] inline uint32_t Peek() {
    Fill();
    return static_cast<uint32_t>(buf_);
  }

  [[gnu::always_inline]] inline void Consume(int Count) {
    if (Count > nbits_) {
      eos_ = true;
      buf_ = 0;
      nbits_ = 0;
      return;
    }
    buf_ >>= Count;
    nbits_ -= Count;
  }

  bool Eos() const { return eos_; }

 private:
  [[gnu::always_inline]] inline void Fill() {
    if (nbits_ >= 32) return;
    if (size_ - pos_ >= 8) {
      // Takes as many whole bytes as the window has room for.
      buf_ |= base::GetLe64(data_ + pos_) << nbits_;
      const int bytes = (64 - nbits_) >> 3;
      pos_ += bytes;
      nbits_ += bytes * 8;
      return;
    }
    while (nbits_ <= 56 && pos_ < size_) {
      buf_ |= static_cast<uint64_t>(data_[pos_++]) << nbits_;
      nbits_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  int nbits_ = 0;
  bool eos_ = false;
};

// --- Prefix codes ---------------------------------------------------------------

constexpr int kMaxCodeLength = 15;
constexpr int kRootBits = 8;
constexpr int kMaxTableEntries = 4096;
constexpr uint16_t kInvalidSymbol = 0xFFFF;

// One lookup entry: a code length and a symbol, or in a root table the total
// bits of a second-level table and its offset from the root.
struct HuffmanEntry {
  uint8_t Bits = 0;
  uint16_t Value = kInvalidSymbol;
};

// A prefix code as lookup tables: a root table indexed by the next RootBits
// bits, followed by second-level tables for longer codes.
struct HuffmanCode {
  int RootBits = 0;
  uint32_t RootMask = 0;  // (1 << RootBits) - 1
  std::vector<HuffmanEntry> Table;
};

uint32_t ReverseBits(uint32_t Code, int Length) {
  uint32_t r = 0;
  for (int i = 0; i < Length; ++i) {
    r = (r << 1) | (Code & 1);
    Code >>= 1;
  }
  return r;
}

// Builds the lookup tables for a canonical code with the given lengths. False
// when a length is above 15, every length is 0, the lengths over-subscribe
// the code space, or the tables would exceed 4096 entries. A code with a
// single used symbol decodes it without reading any bits.
bool BuildHuffmanCode(const int* Lengths, int Count, HuffmanCode& Code) {
  int counts[kMaxCodeLength + 1] = {};
  int used = 0, single = 0, max_length = 0;
  for (int s = 0; s < Count; ++s) {
    const int len = Lengths[s];
    if (len > kMaxCodeLength) return false;
    if (len > 0) {
      ++counts[len];
      ++used;
      single = s;
      max_length = std::max(max_length, len);
    }
  }
  if (used == 0) return false;
  int left = 1;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - counts[len];
    if (left < 0) return false;
  }
  if (used == 1) {
    Code.RootBits = 0;
    Code.RootMask = 0;
    Code.Table.assign(1, HuffmanEntry{0, static_cast<uint16_t>(single)});
    return true;
  }

  // Canonical codes: shorter first, then by symbol.
  uint32_t next_code[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len)
    next_code[len + 1] = (next_code[len] + counts[len]) << 1;
  const int root_bits = std::min(max_length, kRootBits);
  Code.RootBits = root_bits;
  Code.RootMask = (1u << root_bits) - 1;
  Code.Table.assign(size_t{1} << root_bits, HuffmanEntry{});
  // Second-level table bits for each root slot, from the longest code under it.
  std::vector<uint8_t> sub_bits;
  if (max_length > root_bits) {
    sub_bits.assign(size_t{1} << root_bits, 0);
    uint32_t codes[kMaxCodeLength + 2];
    std::memcpy(codes, next_code, sizeof(codes));
    for (int s = 0; s < Count; ++s) {
      const int len = Lengths[s];
      if (len <= root_bits) {
        if (len > 0) ++codes[len];
        continue;
      }
      const uint32_t rev = ReverseBits(codes[len]++, len);
      uint8_t& bits = sub_bits[rev & ((1u << root_bits) - 1)];
      bits = static_cast<uint8_t>(std::max<int>(bits, len - root_bits));
    }
    for (size_t slot = 0; slot < sub_bits.size(); ++slot) {
      if (sub_bits[slot] == 0) continue;
      if (Code.Table.size() + (size_t{1} << sub_bits[slot]) > kMaxTableEntries) return false;
      Code.Table[slot] = HuffmanEntry{static_cast<uint8_t>(root_bits + sub_bits[slot]),
                                      static_cast<uint16_t>(Code.Table.size())};
      Code.Table.resize(Code.Table.size() + (size_t{1} << sub_bits[slot]));
    }
  }
  for (int s = 0; s < Count; ++s) {
    const int len = Lengths[s];
    if (len == 0) continue;
    const uint32_t rev = ReverseBits(next_code[len]++, len);
    const HuffmanEntry entry{static_cast<uint8_t>(len), static_cast<uint16_t>(s)};
    if (len <= root_bits) {
      for (uint32_t i = rev; i < (1u << root_bits); i += 1u << len) Code.Table[i] = entry;
      continue;
    }
    const HuffmanEntry& root = Code.Table[rev & ((1u << root_bits) - 1)];
    const int table_bits = root.Bits - root_bits;
    const uint32_t step = 1u << (len - root_bits);
    for (uint32_t i = rev >> root_bits; i < (1u << table_bits); i += step)
      Code.Table[root.Value + i] = entry;
  }
  return true;
}

// Reads one symbol; kInvalidSymbol for a code the (incomplete) code does not
// assign, whose entries take no bits. A single-symbol code has a root table
// of one entry of no bits.
[[gnu::always_inline]] inline uint32_t ReadSymbol(const HuffmanCode& Code, VP8LBitReader& Br) {
  const uint32_t bits = Br.Peek();
  HuffmanEntry entry = Code.Table[bits & Code.RootMask];
  if (entry.Bits > Code.RootBits) {  // a second-level table of Bits - RootBits bits
    const uint32_t index = (bits >> Code.RootBits) & ((1u << (entry.Bits - Code.RootBits)) - 1);
    entry = Code.Table[entry.Value + index];
  }
  Br.Consume(entry.Bits);
  return entry.Value;
}

constexpr int kCodeLengthCodes = 19;
const uint8_t kCodeLengthCodeOrder[kCodeLengthCodes] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                        7,  8,  9, 10, 11, 12, 13, 14, 15};

// Reads one prefix code of AlphabetSize symbols. Lengths is scratch space of
// at least AlphabetSize entries.
bool ReadHuffmanCode(VP8LBitReader& Br, int AlphabetSize, std::vector<int>& Lengths,
                     HuffmanCode& Code) {
  std::fill(Lengths.begin(), Lengths.begin() + AlphabetSize, 0);
  if (Br.ReadBits(1)) {  // simple code: one or two symbols
    const int num_symbols = static_cast<int>(Br.ReadBits(1)) + 1;
    const int first_bits = Br.ReadBits(1) ? 8 : 1;
    const int s0 = static_cast<int>(Br.ReadBits(first_bits));
    if (s0 >= AlphabetSize) return false;
    Lengths[s0] = 1;
    if (num_symbols == 2) {
      const int s1 = static_cast<int>(Br.ReadBits(8));
      if (s1 >= AlphabetSize) return false;
      Lengths[s1] = 1;
    }
    return BuildHuffmanCode(Lengths.data(), AlphabetSize, Code);
  }

  int code_length_lengths[kCodeLengthCodes] = {};
  const int num_codes = 4 + static_cast<int>(Br.ReadBits(4));
  for (int i = 0; i < num_codes && i < kCodeLengthCodes; ++i)
    code_length_lengths[kCodeLengthCodeOrder[i]] = static_cast<int>(Br.ReadBits(3));
  HuffmanCode length_code;
  if (!BuildHuffmanCode(code_length_lengths, kCodeLengthCodes, length_code)) return false;

  int max_symbol = AlphabetSize;
  if (Br.ReadBits(1)) {
    const int length_bits = 2 + 2 * static_cast<int>(Br.ReadBits(3));
    max_symbol = 2 + static_cast<int>(Br.ReadBits(length_bits));
    if (max_symbol > AlphabetSize) return false;
  }
  int symbol = 0;
  int repeat_value = 8;
  while (symbol < AlphabetSize) {
    if (max_symbol-- == 0) break;
    if (Br.Eos()) return false;
    const uint32_t code = ReadSymbol(length_code, Br);
    if (code == kInvalidSymbol) return false;
    if (code < 16) {
      Lengths[symbol++] = static_cast<int>(code);
      if (code != 0) repeat_value = static_cast<int>(code);
      continue;
    }
    int repeat, value = 0;
    if (code == 16) {
      repeat = 3 + static_cast<int>(Br.ReadBits(2));
      value = repeat_value;
    } else if (code == 17) {
      repeat = 3 + static_cast<int>(Br.ReadBits(3));
    } else {
      repeat = 11 + static_cast<int>(Br.ReadBits(7));
    }
    if (symbol + repeat > AlphabetSize) return false;
    std::fill(Lengths.begin() + symbol, Lengths.begin() + symbol + repeat, value);
    symbol += repeat;
  }
  return BuildHuffmanCode(Lengths.data(), AlphabetSize, Code);
}

// --- Image levels -----------------------------------------------------------------

constexpr int kNumLiteralCodes = 256;
constexpr int kNumLengthCodes = 24;
constexpr int kNumDistanceCodes = 40;
constexpr int kMaxGroups = 1000000;
constexpr uint32_t kColorCacheMultiplier = 0x1E35A7BD;

// The five prefix codes of one group: green/length/cache, red, blue, alpha,
// distance.
struct THTreeGroup {
  HuffmanCode Codes[5];
  // When the red, blue and alpha codes each have a single symbol, a literal
  // pixel reads its green alone and takes the rest from here.
  bool LiteralIsGreen = false;
  uint32_t LiteralRest = 0;
};

// Entropy state of one image level.
struct TVP8LMeta {
  std::vector<uint32_t> EntropyImage;  // group per block; empty for one group
  int EntropyBits = 0;
  int EntropyWidth = 0;
  std::vector<THTreeGroup> Groups;
  std::vector<int32_t> GroupOfCode;  // meta code -> index into Groups (-1: unused)
  int CacheBits = 0;
  std::vector<uint32_t> Cache;
};

enum TransformType { kPredictor = 0, kCrossColor = 1, kSubtractGreen = 2, kColorIndexing = 3 };

struct Transform {
  TransformType Type = kPredictor;
  int Bits = 0;
  int Width = 0, Height = 0;  // the image size when the transform was read
  std::vector<uint32_t> Data;
};

int DivRoundUp(int Num, int Bits) {
  return (Num + (1 << Bits) - 1) >> Bits;
}

// (xi, yi) neighbourhood offsets of distance codes 1..120.
const int8_t kDistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7},
};

// Copies Length pixels to Dst from Dist pixels before it, one at a time in
// effect: where the two overlap, the Dist pixels before Dst repeat. Each
// pass copies twice as many whole periods as the one before, from the last
// Dist pixels before Dst on, so a long run takes a few memcpy calls rather
// than a pixel at a time.
void CopyBackward(uint32_t* Dst, size_t Dist, size_t Length) {
  const uint32_t* src = Dst - Dist;
  if (Dist >= Length) {
    std::memcpy(Dst, src, Length * sizeof(uint32_t));
    return;
  }
  if (Length <= 8) {
    for (size_t i = 0; i < Length; ++i) Dst[i] = src[i];
    return;
  }
  // Invariant: done = period - Dist, so the source always starts at src.
  size_t done = 0;
  for (size_t period = Dist; done < Length; period *= 2) {
    const size_t n = std::min(period, Length - done);
    std::memcpy(Dst + done, src, n * sizeof(uint32_t));
    done += n;
  }
}

// Where an image level puts its pixels: a vector (sub-images), the caller's
// picture buffer or the thread's working memory (a picture that is copied
// out, the alpha plane). The memory is taken only once the level's headers
// have been read, for the whole picture (Width × Height at the size the
// level started with, which holds a packed level too).
struct TLevelOutput {
  std::vector<uint32_t>* Vector = nullptr;
  PixelBuffer* Buffer = nullptr;
  TPictureScratch* Scratch = nullptr;

  uint32_t* Take(size_t Count) {
    if (Vector) {
      Vector->resize(Count);
      return Vector->data();
    }
    if (Scratch) return Scratch->Take(Count);
    *Buffer = AllocPixels(Count * 4);
    return reinterpret_cast<uint32_t*>(Buffer->get());
  }
};

class VP8LDecoder {
 public:
  VP8LDecoder(const uint8_t* Data, size_t Size) : br_(Data, Size) {}

  VP8LBitReader& Reader() { return br_; }

  // Decodes an image level of Width × Height pixels. At the top level the
  // transforms are read first and undone at the end; Width is the picture
  // width either way. Sub-images (entropy image, transform data, palette)
  // have no transforms and one group.
  bool DecodeImage(int Width, int Height, bool TopLevel, TLevelOutput Output);
  bool DecodeImage(int Width, int Height, bool TopLevel, std::vector<uint32_t>& Pixels) {
    return DecodeImage(Width, Height, TopLevel, TLevelOutput{&Pixels, nullptr, nullptr});
  }

 private:
  bool ReadTransform(int& Width, int Height);
  bool ReadGroups(int Width, int Height, bool TopLevel, TVP8LMeta& Meta);
  bool DecodePixels(int Width, int Height, TVP8LMeta& Meta, uint32_t* Pixels);

  VP8LBitReader br_;
  std::vector<Transform> transforms_;
  std::vector<int> lengths_scratch_;
};

bool VP8LDecoder::ReadTransform(int& Width, int Height) {
  Transform t;
  t.Type = static_cast<TransformType>(br_.ReadBits(2));
  t.Width = Width;
  t.Height = Height;
  switch (t.Type) {
    case kPredictor:
    case kCrossColor:
      t.Bits = static_cast<int>(br_.ReadBits(3)) + 2;
      if (!DecodeImage(DivRoundUp(Width, t.Bits), DivRoundUp(Height, t.Bits), false, t.Data))
        return false;
      break;
    case kSubtractGreen:
      break;
    case kColorIndexing: {
      const int colors = static_cast<int>(br_.ReadBits(8)) + 1;
      t.Bits = colors > 16 ? 0 : (colors > 4 ? 1 : (colors > 2 ? 2 : 3));
      std::vector<uint32_t> palette;
      if (!DecodeImage(colors, 1, false, palette)) return false;
      // Entries are deltas to the previous entry, byte by byte; indices past
      // the palette give transparent black.
      t.Data.assign(size_t{1} << (8 >> t.Bits), 0);
      uint32_t prev = 0;
      for (int i = 0; i < colors; ++i) {
        const uint32_t d = palette[i];
        prev = (((prev & 0xFF00FF00u) + (d & 0xFF00FF00u)) & 0xFF00FF00u) |
               (((prev & 0x00FF00FFu) + (d & 0x00FF00FFu)) & 0x00FF00FFu);
        if (static_cast<size_t>(i) < t.Data.size()) t.Data[i] = prev;
      }
      Width = DivRoundUp(Width, t.Bits);
      break;
    }
  }
  transforms_.push_back(std::move(t));
  return true;
}
bool VP8LDecoder::ReadGroups(int Width, int Height, bool TopLevel, TVP8LMeta& Meta) {
  int num_codes = 1;  // meta codes: groups the entropy image may name
  if (TopLevel && br_.ReadBits(1)) {
    Meta.EntropyBits = static_cast<int>(br_.ReadBits(3)) + 2;
    Meta.EntropyWidth = DivRoundUp(Width, Meta.EntropyBits);
    if (!DecodeImage(Meta.EntropyWidth, DivRoundUp(Height, Meta.EntropyBits), false,
                     Meta.EntropyImage))
      return false;
    for (uint32_t& v : Meta.EntropyImage) {
      v = (v >> 8) & 0xFFFF;
      num_codes = std::max<int>(num_codes, static_cast<int>(v) + 1);
    }
    if (num_codes > kMaxGroups) return false;
  }
  // Only groups the entropy image names get tables; the others are read and
  // dropped, so a huge meta code cannot make us hold a million tables.
  Meta.GroupOfCode.assign(num_codes, -1);
  if (Meta.EntropyImage.empty()) {
    Meta.GroupOfCode[0] = 0;
  } else {
    for (uint32_t v : Meta.EntropyImage) Meta.GroupOfCode[v] = 0;
  }
  int32_t used = 0;
  for (int32_t& g : Meta.GroupOfCode)
    if (g == 0) g = used++;
  Meta.Groups.resize(used);

  const int cache_size = Meta.CacheBits > 0 ? 1 << Meta.CacheBits : 0;
  const int sizes[5] = {kNumLiteralCodes + kNumLengthCodes + cache_size, kNumLiteralCodes,
                        kNumLiteralCodes, kNumLiteralCodes, kNumDistanceCodes};
  lengths_scratch_.resize(sizes[0]);
  THTreeGroup scratch;
  for (int code = 0; code < num_codes; ++code) {
    THTreeGroup& group =
        Meta.GroupOfCode[code] >= 0 ? Meta.Groups[Meta.GroupOfCode[code]] : scratch;
    for (int i = 0; i < 5; ++i)
      if (!ReadHuffmanCode(br_, sizes[i], lengths_scratch_, group.Codes[i])) return false;
    const HuffmanCode* c = group.Codes;
    group.LiteralIsGreen = c[1].RootBits == 0 && c[2].RootBits == 0 && c[3].RootBits == 0;
    if (group.LiteralIsGreen)
      group.LiteralRest = (uint32_t{c[3].Table[0].Value} << 24) |
                          (uint32_t{c[1].Table[0].Value} << 16) | c[2].Table[0].Value;
  }
  return true;
}

bool VP8LDecoder::DecodePixels(int Width, int Height, TVP8LMeta& Meta, uint32_t* Pixels) {
  // A copy of the reader, so that its state stays in registers; it goes back
  // when the level has decoded.
  VP8LBitReader br = br_;
  const size_t total = static_cast<size_t>(Width) * Height;
  const int cache_shift = 32 - Meta.CacheBits;
  const uint32_t cache_size = Meta.CacheBits > 0 ? 1u << Meta.CacheBits : 0;
  // Pixels enter the colour cache only when a cache symbol needs it: every
  // pixel before it goes in then, in order, which is the same cache as
  // inserting each pixel as it is decoded.
  size_t cached = 0;
  auto catch_up = [&](size_t pos) {
    for (; cached < pos; ++cached) {
      const uint32_t v = Pixels[cached];
      Meta.Cache[(v * kColorCacheMultiplier) >> cache_shift] = v;
    }
  };
  auto prefix_value = [&br](uint32_t Symbol) {
    if (Symbol < 4) return Symbol + 1;
    const int extra = static_cast<int>(Symbol - 2) >> 1;
    const uint32_t offset = (2 + (Symbol & 1)) << extra;
    return offset + br.ReadBits(extra) + 1;
  };
  const bool has_entropy_image = !Meta.EntropyImage.empty();
  const uint32_t block_mask = has_entropy_image ? (1u << Meta.EntropyBits) - 1 : 0;
  auto group_at = [&](int x, int y) {
    return &Meta.Groups
                [Meta.GroupOfCode[Meta.EntropyImage[static_cast<size_t>(y >> Meta.EntropyBits) *
                                                        Meta.EntropyWidth +
                                                    (x >> Meta.EntropyBits)]]];
  };
  const THTreeGroup* group = &Meta.Groups[0];
  size_t pos = 0;
  int x = 0, y = 0;
  while (pos < total) {
    if (has_entropy_image && (x & block_mask) == 0) group = group_at(x, y);
    if (br.Eos()) return false;
    const uint32_t s = ReadSymbol(group->Codes[0], br);
    if (s < kNumLiteralCodes) {
      if (group->LiteralIsGreen && group->Codes[0].RootBits == 0) {
        // Every pixel the group codes is this literal and takes no bits:
        // the group's whole stretch (to its block's edge, or to the end)
        // at once.
        const size_t run =
            has_entropy_image
                ? std::min<size_t>(static_cast<size_t>(Width - x),
                                   static_cast<size_t>(block_mask + 1 - (x & block_mask)))
                : total - pos;
        std::fill_n(Pixels + pos, run, group->LiteralRest | (s << 8));
        pos += run;
        x = static_cast<int>(pos % static_cast<size_t>(Width));
        y = static_cast<int>(pos / static_cast<size_t>(Width));
        continue;
      }
      if (group->LiteralIsGreen) {
        Pixels[pos++] = group->LiteralRest | (s << 8);
      } else {
        const uint32_t red = ReadSymbol(group->Codes[1], br);
        const uint32_t blue = ReadSymbol(group->Codes[2], br);
        const uint32_t alpha = ReadSymbol(group->Codes[3], br);
        if ((red | blue | alpha) == kInvalidSymbol) return false;
        Pixels[pos++] = (alpha << 24) | (red << 16) | (s << 8) | blue;
      }
      if (++x == Width) {
        x = 0;
        ++y;
      }
    } else if (s < kNumLiteralCodes + kNumLengthCodes) {
      const uint32_t length = prefix_value(s - kNumLiteralCodes);
      const uint32_t dist_symbol = ReadSymbol(group->Codes[4], br);
      if (dist_symbol == kInvalidSymbol) return false;
      const uint32_t dist_code = prefix_value(dist_symbol);
      size_t dist;
      if (dist_code > 120) {
        dist = dist_code - 120;
      } else {
        const int8_t* d = kDistanceMap[dist_code - 1];
        dist = static_cast<size_t>(std::max<int64_t>(d[0] + static_cast<int64_t>(d[1]) * Width, 1));
      }
      if (dist > pos || length > total - pos) return false;
      CopyBackward(Pixels + pos, dist, length);
      pos += length;
      x += static_cast<int>(length % Width);
      y += static_cast<int>(length / Width);
      if (x >= Width) {
        x -= Width;
        ++y;
      }
      if (has_entropy_image && pos < total) group = group_at(x, y);
    } else if (s != kInvalidSymbol) {
      const uint32_t index = s - (kNumLiteralCodes + kNumLengthCodes);
      if (index >= cache_size) return false;
      catch_up(pos);
      Pixels[pos++] = Meta.Cache[index];
      if (++x == Width) {
        x = 0;
        ++y;
      }
    } else {
      return false;
    }
  }
  br_ = br;
  return !br.Eos();
}

void UndoTransform(const Transform& T, uint32_t* Pixels);

bool VP8LDecoder::DecodeImage(int Width, int Height, bool TopLevel, TLevelOutput Output) {
  const size_t picture = static_cast<size_t>(Width) * Height;
  if (TopLevel) {
    while (br_.ReadBits(1)) {
      if (transforms_.size() == 4) return false;
      if (!ReadTransform(Width, Height)) return false;
    }
  }
  TVP8LMeta meta;
  if (br_.ReadBits(1)) {
    meta.CacheBits = static_cast<int>(br_.ReadBits(4));
    if (meta.CacheBits < 1 || meta.CacheBits > 11) return false;
    meta.Cache.assign(size_t{1} << meta.CacheBits, 0);
  }
  if (!ReadGroups(Width, Height, TopLevel, meta)) return false;
  if (br_.Eos() || static_cast<int64_t>(picture) > kMaxWebPPixels) return false;
  uint32_t* pixels = Output.Take(picture);
  if (!DecodePixels(Width, Height, meta, pixels)) return false;
  if (TopLevel) {
    for (auto t = transforms_.rbegin(); t != transforms_.rend(); ++t) UndoTransform(*t, pixels);
  }
  return true;
}

// --- Inverse transforms ------------------------------------------------------------

// Byte-wise sum of two pixels, each byte modulo 256.
inline uint32_t AddPixels(uint32_t A, uint32_t B) {
  return (((A & 0xFF00FF00u) + (B & 0xFF00FF00u)) & 0xFF00FF00u) |
         (((A & 0x00FF00FFu) + (B & 0x00FF00FFu)) & 0x00FF00FFu);
}

inline uint32_t Average2(uint32_t A, uint32_t B) {
  return (((A ^ B) & 0xFEFEFEFEu) >> 1) + (A & B);
}

inline int Channel(uint32_t V, int Shift) {
  return static_cast<int>((V >> Shift) & 0xFF);
}

uint32_t Select(uint32_t L, uint32_t T, uint32_t TL) {
  int pl = 0, pt = 0;  // distances of the gradient estimate to left and top
  for (int shift = 0; shift < 32; shift += 8) {
    pl += std::abs(Channel(T, shift) - Channel(TL, shift));
    pt += std::abs(Channel(L, shift) - Channel(TL, shift));
  }
  return pl < pt ? L : T;
}

inline int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

uint32_t ClampAddSubtractFull(uint32_t A, uint32_t B, uint32_t C) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |=
        static_cast<uint32_t>(Clamp255(Channel(A, shift) + Channel(B, shift) - Channel(C, shift)))
        << shift;
  return out;
}

uint32_t ClampAddSubtractHalf(uint32_t A, uint32_t B) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = Channel(A, shift);
    out |= static_cast<uint32_t>(Clamp255(a + (a - Channel(B, shift)) / 2)) << shift;
  }
  return out;
}

uint32_t Predict(int Mode, uint32_t L, uint32_t T, uint32_t TR, uint32_t TL) {
  switch (Mode) {
    case 1:
      return L;
    case 2:
      return T;
    case 3:
      return TR;
    case 4:
      return TL;
    case 5:
      return Average2(Average2(L, TR), T);
    case 6:
      return Average2(L, TL);
    case 7:
      return Average2(L, T);
    case 8:
      return Average2(TL, T);
    case 9:
      return Average2(T, TR);
    case 10:
      return Average2(Average2(L, TL), Average2(T, TR));
    case 11:
      return Select(L, T, TL);
    case 12:
      return ClampAddSubtractFull(L, T, TL);
    case 13:
      return ClampAddSubtractHalf(Average2(L, T), TL);
    default:
      return 0xFF000000u;  // 0, 14 and 15
  }
}

inline int ColorDelta(int8_t T, int8_t C) {
  return (static_cast<int>(T) * C) >> 5;
}

// Adds the prediction of one mode to Count pixels of a row from X on; Top is
// the row above at the same X. Left-dependent modes run pixel after pixel,
// the others only read the row above and vectorise.
#if MARRO_WEBP_SSE2
// Modes 11 to 13 a pixel at a time with the four channels side by side, the
// left pixel kept in a register from one pixel to the next.
template <int Mode>
void AddPredictionRunLanes(uint32_t* Row, const uint32_t* Top, int Count) {
  auto load = [](uint32_t v) { return _mm_cvtsi32_si128(static_cast<int>(v)); };
  const __m128i zero = _mm_setzero_si128();
  __m128i l = load(Row[-1]);
  for (int i = 0; i < Count; ++i) {
    const __m128i t = load(Top[i]), tl = load(Top[i - 1]);
    __m128i p;
    if constexpr (Mode == 11) {
      // Select: L when the gradient estimate is nearer to it than to T.
      const __m128i to_l = _mm_sad_epu8(t, tl), to_t = _mm_sad_epu8(l, tl);
      const __m128i pick_l = _mm_cmplt_epi32(to_l, to_t);
      p = _mm_or_si128(_mm_and_si128(pick_l, l), _mm_andnot_si128(pick_l, t));
    } else if constexpr (Mode == 12) {
      const __m128i t_less_tl =
          _mm_sub_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(tl, zero));
      p = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), t_less_tl), zero);
    } else {
      // a = (L + T) / 2; a + (a - TL) / 2 with the division truncating.
      const __m128i a =
          _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(t, zero)), 1);
      const __m128i d = _mm_sub_epi16(a, _mm_unpacklo_epi8(tl, zero));
      const __m128i half = _mm_srai_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 15)), 1);
      p = _mm_packus_epi16(_mm_add_epi16(a, half), zero);
    }
    l = _mm_add_epi8(load(Row[i]), p);
    Row[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(l));
  }
}
#endif

template <int Mode>
void AddPredictionRun(uint32_t* Row, const uint32_t* Top, int Count) {
#if MARRO_WEBP_SSE2
  if constexpr (Mode >= 11 && Mode <= 13) {
    AddPredictionRunLanes<Mode>(Row, Top, Count);
    return;
  }
#endif
  for (int i = 0; i < Count; ++i) {
    const uint32_t l = Row[i - 1], t = Top[i], tr = Top[i + 1], tl = Top[i - 1];
    uint32_t p;
    if constexpr (Mode == 0) p = 0xFF000000u;
    if constexpr (Mode == 1) p = l;
    if constexpr (Mode == 2) p = t;
    if constexpr (Mode == 3) p = tr;
    if constexpr (Mode == 4) p = tl;
    if constexpr (Mode >= 5) p = Predict(Mode, l, t, tr, tl);
    Row[i] = AddPixels(Row[i], p);
  }
}

using PredictionRun = void (*)(uint32_t*, const uint32_t*, int);
constexpr PredictionRun kPredictionRuns[16] = {
    AddPredictionRun<0>,  AddPredictionRun<1>,  AddPredictionRun<2>,  AddPredictionRun<3>,
    AddPredictionRun<4>,  AddPredictionRun<5>,  AddPredictionRun<6>,  AddPredictionRun<7>,
    AddPredictionRun<8>,  AddPredictionRun<9>,  AddPredictionRun<10>, AddPredictionRun<11>,
    AddPredictionRun<12>, AddPredictionRun<13>, AddPredictionRun<0>,  AddPredictionRun<0>,
};

void UndoPredictor(const Transform& T, uint32_t* Pixels) {
  const int w = T.Width, h = T.Height;
  const int blocks_per_row = DivRoundUp(w, T.Bits);
  const int block = 1 << T.Bits;
  uint32_t* p = Pixels;
  p[0] = AddPixels(p[0], 0xFF000000u);
  for (int x = 1; x < w; ++x) p[x] = AddPixels(p[x], p[x - 1]);
  for (int y = 1; y < h; ++y) {
    uint32_t* row = p + static_cast<size_t>(y) * w;
    const uint32_t* modes = T.Data.data() + static_cast<size_t>(y >> T.Bits) * blocks_per_row;
    row[0] = AddPixels(row[0], row[-w]);
    // The top-right of the last column is the first pixel of this row, which
    // is where row[x - w + 1] lands.
    for (int x = 1; x < w;) {
      const int end = std::min(w, (x & ~(block - 1)) + block);
      const int mode = static_cast<int>((modes[x >> T.Bits] >> 8) & 0xF);
      kPredictionRuns[mode](row + x, row + x - w, end - x);
      x = end;
    }
  }
}

void UndoCrossColor(const Transform& T, uint32_t* Pixels) {
  const int w = T.Width, h = T.Height;
  const int blocks_per_row = DivRoundUp(w, T.Bits);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = Pixels + static_cast<size_t>(y) * w;
    const uint32_t* elements = T.Data.data() + static_cast<size_t>(y >> T.Bits) * blocks_per_row;
    for (int x0 = 0; x0 < w; x0 += 1 << T.Bits) {
      const uint32_t e = elements[x0 >> T.Bits];
      const int8_t g2r = static_cast<int8_t>(e & 0xFF);
      const int8_t g2b = static_cast<int8_t>((e >> 8) & 0xFF);
      const int8_t r2b = static_cast<int8_t>((e >> 16) & 0xFF);
      const int end = std::min(w, x0 + (1 << T.Bits));
      for (int x = x0; x < end; ++x) {
        const uint32_t v = row[x];
        const int8_t green = static_cast<int8_t>((v >> 8) & 0xFF);
        int red = static_cast<int>((v >> 16) & 0xFF);
        int blue = static_cast<int>(v & 0xFF);
        red = (red + ColorDelta(g2r, green)) & 0xFF;
        blue = (blue + ColorDelta(g2b, green)) & 0xFF;
        blue = (blue + ColorDelta(r2b, static_cast<int8_t>(red))) & 0xFF;
        row[x] =
            (v & 0xFF00FF00u) | (static_cast<uint32_t>(red) << 16) | static_cast<uint32_t>(blue);
      }
    }
  }
}

// Expands packed palette indices to colours in place: the packed rows sit at
// the front of the buffer, narrower than the picture, so walking from the
// last pixel backwards never overwrites an index still to be read. Bits is
// the packing (0 to 3): 2^Bits indices of 8 >> Bits bits per stored pixel.
template <int Bits>
void ExpandPaletteRows(const Transform& T, uint32_t* Pixels) {
  constexpr int per_pixel = 1 << Bits;
  constexpr int index_bits = 8 >> Bits;
  constexpr uint32_t index_mask = (1u << index_bits) - 1;
  const int w = T.Width;
  const int packed_width = DivRoundUp(w, Bits);
  const uint32_t* palette = T.Data.data();
  // With packing, the colours of all 256 stored bytes, so that a stored
  // pixel becomes one copy.
  std::vector<uint32_t> expanded;
  if constexpr (Bits > 0) {
    expanded.resize(256 * per_pixel);
    for (uint32_t b = 0; b < 256; ++b)
      for (int k = 0; k < per_pixel; ++k)
        expanded[b * per_pixel + k] = palette[(b >> (k * index_bits)) & index_mask];
  }
  for (int y = T.Height - 1; y >= 0; --y) {
    const uint32_t* in = Pixels + static_cast<size_t>(y) * packed_width;
    uint32_t* dst = Pixels + static_cast<size_t>(y) * w;
    int j = packed_width - 1;
    // The last stored pixel of a row may hold fewer indices than it could.
    for (int k = w - 1 - j * per_pixel; k >= 0; --k)
      dst[j * per_pixel + k] = palette[(((in[j] >> 8) & 0xFF) >> (k * index_bits)) & index_mask];
    for (--j; j >= 0; --j) {
      const uint32_t packed = (in[j] >> 8) & 0xFF;
      if constexpr (Bits > 0)
        std::memcpy(dst + j * per_pixel, &expanded[packed * per_pixel],
                    sizeof(uint32_t) * per_pixel);
      else
        dst[j] = palette[packed];
    }
  }
}

void UndoColorIndexing(const Transform& T, uint32_t* Pixels) {
  switch (T.Bits) {
    case 0:
      ExpandPaletteRows<0>(T, Pixels);
      break;
    case 1:
      ExpandPaletteRows<1>(T, Pixels);
      break;
    case 2:
      ExpandPaletteRows<2>(T, Pixels);
      break;
    default:
      ExpandPaletteRows<3>(T, Pixels);
      break;
  }
}

void UndoTransform(const Transform& T, uint32_t* Pixels) {
  switch (T.Type) {
    case kPredictor:
      UndoPredictor(T, Pixels);
      break;
    case kCrossColor:
      UndoCrossColor(T, Pixels);
      break;
    case kSubtractGreen: {
      const size_t count = static_cast<size_t>(T.Width) * T.Height;
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = Pixels[i];
        const uint32_t green = (v >> 8) & 0xFF;
        Pixels[i] = AddPixels(v, (green << 16) | green);
      }
      break;
    }
    case kColorIndexing:
      UndoColorIndexing(T, Pixels);
      break;
  }
}

}  // namespace

namespace {

// The picture of a "VP8L" chunk payload into Output; false when refused.
bool DecodeVP8LPicture(const uint8_t* Data, size_t Size, TLevelOutput Output, int32_t& Width,
                       int32_t& Height) {
  if (!Data || Size < 5 || Data[0] != 0x2F) return false;
  VP8LDecoder decoder(Data + 1, Size - 1);
  VP8LBitReader& br = decoder.Reader();
  const int w = static_cast<int>(br.ReadBits(14)) + 1;
  const int h = static_cast<int>(br.ReadBits(14)) + 1;
  br.ReadBits(1);  // alpha hint
  if (br.ReadBits(3) != 0) return false;
  // The level would refuse it too, but only after reading its transforms.
  if (static_cast<int64_t>(w) * h > kMaxWebPPixels) return false;
  // A pixel is held as 0xAARRGGBB in memory order, which is blue, green,
  // red, alpha on every little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  if (!decoder.DecodeImage(w, h, true, Output)) return false;
  Width = w;
  Height = h;
  return true;
}

// The block each thread keeps for its next decode.
struct TKeptScratch {
  std::unique_ptr<uint32_t[]> Memory;
  size_t Capacity = 0;  // pixels
};
thread_local TKeptScratch kept_scratch;

}  // namespace

TPictureScratch::TPictureScratch()
    : memory_(std::move(kept_scratch.Memory)), capacity_(kept_scratch.Capacity) {
  kept_scratch.Capacity = 0;
}

TPictureScratch::~TPictureScratch() {
  // A nested decode may have left a block behind meanwhile: the larger one
  // within the bound stays.
  if (capacity_ * 4 <= kKeptBytes && capacity_ > kept_scratch.Capacity) {
    kept_scratch.Memory = std::move(memory_);
    kept_scratch.Capacity = capacity_;
  }
}

uint32_t* TPictureScratch::Take(size_t Count) {
  if (Count > capacity_) {
    memory_.reset();
    capacity_ = 0;
    memory_ = std::make_unique_for_overwrite<uint32_t[]>(Count);
    capacity_ = Count;
    AdviseFrameMemory(memory_.get(), Count * 4);
  }
  return memory_.get();
}

PixelBuffer DecodeVP8L(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height) {
  PixelBuffer out;
  if (!DecodeVP8LPicture(Data, Size, TLevelOutput{nullptr, &out, nullptr}, Width, Height))
    return nullptr;
  return out;
}

const uint32_t* DecodeVP8LInto(const uint8_t* Data, size_t Size, TPictureScratch& Scratch,
                               int32_t& Width, int32_t& Height) {
  int32_t w = 0, h = 0;
  if (!DecodeVP8LPicture(Data, Size, TLevelOutput{nullptr, nullptr, &Scratch}, w, h))
    return nullptr;
  Width = w;
  Height = h;
  // The level took its memory first thing, so Take hands back the same block.
  return Scratch.Take(static_cast<size_t>(w) * h);
}

namespace {

// Undoes the alpha prediction filter on one row in place: Above is the row
// above, already unfiltered (nullptr on row 0).
void UnfilterAlphaRow(int Filter, uint8_t* Row, const uint8_t* Above, int Width) {
  if (!Above || Filter == 1) {
    // Horizontal, and row 0 of every filter: from the left, the first
    // sample from above (0 on row 0).
    uint8_t left = Above ? Above[0] : 0;
    for (int x = 0; x < Width; ++x) left = Row[x] = static_cast<uint8_t>(Row[x] + left);
    return;
  }
  if (Filter == 2) {
    for (int x = 0; x < Width; ++x) Row[x] = static_cast<uint8_t>(Row[x] + Above[x]);
    return;
  }
  // Gradient: clip(left + above - above-left), the first sample from above.
  int left = Row[0] = static_cast<uint8_t>(Row[0] + Above[0]);
  for (int x = 1; x < Width; ++x)
    left = Row[x] = static_cast<uint8_t>(Row[x] + Clamp255(left + Above[x] - Above[x - 1]));
}

// The green bytes of Count pixels.
void GreenBytes(const uint32_t* Pixels, int Count, uint8_t* Out) {
  int x = 0;
#if MARRO_WEBP_SSE2
  const __m128i mask = _mm_set1_epi32(0xFF);
  for (; x + 16 <= Count; x += 16) {
    __m128i g[4];
    for (int k = 0; k < 4; ++k)
      g[k] = _mm_and_si128(
          _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + x + 4 * k)), 8),
          mask);
    const __m128i words = _mm_packs_epi32(g[0], g[1]), words2 = _mm_packs_epi32(g[2], g[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + x), _mm_packus_epi16(words, words2));
  }
#endif
  for (; x < Count; ++x) Out[x] = static_cast<uint8_t>(Pixels[x] >> 8);
}

}  // namespace

bool DecodeAlphaPlane(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height,
                      const TAlphaRowSink& Row) {
  if (!Data || Size < 1 || Width < 1 || Height < 1) return false;
  const int compression = Data[0] & 3;
  const int filter = (Data[0] >> 2) & 3;
  const size_t count = static_cast<size_t>(Width) * Height;
  TPictureScratch scratch;
  const uint32_t* image = nullptr;  // the lossless image, its green bytes being the plane
  if (compression == 1) {
    if (Size < 2) return false;
    VP8LDecoder decoder(Data + 1, Size - 1);
    if (!decoder.DecodeImage(Width, Height, true, TLevelOutput{nullptr, nullptr, &scratch}))
      return false;
    image = scratch.Take(count);
  } else if (compression != 0 || Size - 1 < count) {
    return false;
  }
  // Two rows: the one being made and the one above it.
  std::vector<uint8_t> rows(2 * static_cast<size_t>(Width));
  uint8_t* row = rows.data();
  uint8_t* above = nullptr;
  for (int y = 0; y < Height; ++y) {
    const size_t at = static_cast<size_t>(y) * Width;
    if (image)
      GreenBytes(image + at, Width, row);
    else
      std::memcpy(row, Data + 1 + at, static_cast<size_t>(Width));
    if (filter != 0) UnfilterAlphaRow(filter, row, above, Width);
    Row(y, row);
    above = row;
    row = row == rows.data() ? rows.data() + Width : rows.data();
  }
  return true;
}

}  // namespace marro::webp
