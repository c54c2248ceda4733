// VP8 key-frame decoding (RFC 6386): frame header, boolean entropy decoding,
// prediction modes, coefficient tokens, dequantisation, inverse transforms and
// intra prediction. The loop filter and the conversion to RGB live in
// webp_decoder_vp8_filter.cpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/byte_order.h"
#include "marro/decoders/webp_decoder_internal.h"

namespace marro::webp {
namespace {

// --- Boolean entropy decoder ---------------------------------------------------

// The part of a boolean decoder's state that every bit changes. Hot loops
// keep it in a local so that it stays in registers; the rest of the decoder
// (where its bytes are) is only touched when the window runs low.
struct TBoolWindow {
  uint64_t Value = 0;  // compared with the split; Bits bits below its top 8
  int32_t Bits = -8;
  uint32_t Range = 254;  // the range less one: 127 .. 254 between reads
};

// Reads the bytes of one partition as bits are needed. Past the end it
// supplies zero bytes and counts them, so the caller can tell a stream that
// ran out from one that merely ended on a byte boundary.
class BoolDecoder {
 public:
  void Init(const uint8_t* Data, size_t Size) {
    p_ = Data;
    end_ = Data + Size;
    zeros_ = 0;
    w_ = Refill(TBoolWindow());
  }

  TBoolWindow Window() const { return w_; }
  void Keep(const TBoolWindow& W) { w_ = W; }

  // One bit that is 0 with probability Prob / 256, through the window W.
  // RFC 6386's split is 1 + (((range - 1) × Prob) >> 8): with the range
  // kept less one, split - 1 is a multiplication and a shift away, and the
  // value is shifted down for the comparison while they run.
  int Read(TBoolWindow& W, uint32_t Prob) {
    if (W.Bits < 0) W = Refill(W);
    const uint32_t split = (W.Range * Prob) >> 8;  // less one
    const uint32_t value = static_cast<uint32_t>(W.Value >> W.Bits);
    int bit;
    if (value > split) {
      W.Range -= split + 1;
      W.Value -= static_cast<uint64_t>(split + 1) << W.Bits;
      bit = 1;
    } else {
      W.Range = split;
      bit = 0;
    }
    // Back to a range of 128 .. 255.
    W.Bits -= kNormalizeShift[W.Range];
    W.Range = kNormalizedRange[W.Range];
    return bit;
  }

  // Read without a branch on the bit, for bits that go into arithmetic
  // rather than decide what is read next (signs, extra bits): those are
  // close to even odds, where a predicted branch would miss half the time.
  int ReadValue(TBoolWindow& W, uint32_t Prob) {
    if (W.Bits < 0) W = Refill(W);
    const uint32_t split = (W.Range * Prob) >> 8;  // less one
    const uint32_t value = static_cast<uint32_t>(W.Value >> W.Bits);
    const uint32_t bit = value > split;
    const uint32_t mask = 0u - bit;
    W.Range = ((W.Range - split - 1) & mask) | (split & ~mask);
    W.Value -= (static_cast<uint64_t>(split + 1) << W.Bits) & (0 - static_cast<uint64_t>(bit));
    W.Bits -= kNormalizeShift[W.Range];
    W.Range = kNormalizedRange[W.Range];
    return static_cast<int>(bit);
  }

  int ReadBool(int Prob) { return Read(w_, static_cast<uint32_t>(Prob)); }

  uint32_t ReadLiteral(int Bits) {
    uint32_t v = 0;
    while (Bits-- > 0) v = (v << 1) | static_cast<uint32_t>(Read(w_, 128));
    return v;
  }

  // A magnitude of Bits bits followed by a sign bit.
  int32_t ReadSignedMagnitude(int Bits) {
    const int32_t v = static_cast<int32_t>(ReadLiteral(Bits));
    return Read(w_, 128) ? -v : v;
  }

  // Zero bytes supplied past the end of the partition so far.
  int32_t ZerosSupplied() const { return zeros_; }

 private:
  // Called when the window holds under 8 bits: seven bytes at once while
  // eight remain to be read, else one at a time. Out of line, so that the
  // loops that read bits keep their registers for the bits.
  [[gnu::noinline]] TBoolWindow Refill(TBoolWindow W) {
    if (end_ - p_ >= 8) {
      W.Value = (W.Value << 56) | (base::GetBe64(p_) >> 8);
      p_ += 7;
      W.Bits += 56;
      return W;
    }
    while (W.Bits < 0) {
      uint32_t byte = 0;
      if (p_ < end_) {
        byte = *p_++;
      } else {
        ++zeros_;
      }
      W.Value = (W.Value << 8) | byte;
      W.Bits += 8;
    }
    return W;
  }

  // By the range less one: the shift that brings the range to 128 .. 255,
  // and the new range less one. Two tables, so that both loads start at once.
  static constexpr auto kNormalizeShift = [] {
    std::array<uint8_t, 255> table{};
    for (int r = 0; r < 255; ++r)
      table[r] = static_cast<uint8_t>(std::countl_zero(static_cast<uint8_t>(r + 1)));
    return table;
  }();
  static constexpr auto kNormalizedRange = [] {
    std::array<uint8_t, 255> table{};
    for (int r = 0; r < 255; ++r)
      table[r] = static_cast<uint8_t>(((r + 1) << kNormalizeShift[r]) - 1);
    return table;
  }();

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  TBoolWindow w_;
  int32_t zeros_ = 0;
};

// --- Modes ---------------------------------------------------------------------

enum MbMode : uint8_t { DC_PRED = 0, V_PRED = 1, H_PRED = 2, TM_PRED = 3, B_PRED = 4 };
enum SubblockMode : uint8_t {
  B_DC_PRED = 0,
  B_TM_PRED,
  B_VE_PRED,
  B_HE_PRED,
  B_LD_PRED,
  B_RD_PRED,
  B_VR_PRED,
  B_VL_PRED,
  B_HD_PRED,
  B_HU_PRED,
};

// The mode trees of RFC 6386 (section 11.2), written out as branches so that
// each node's probability is known before the bit above it is decided.
uint8_t ReadYMode(BoolDecoder& Br, TBoolWindow& W) {
  const uint8_t* p = kVP8KeyFrameYModeProbs;
  if (!Br.Read(W, p[0])) return B_PRED;
  if (!Br.Read(W, p[1])) return Br.Read(W, p[2]) ? V_PRED : DC_PRED;
  return Br.Read(W, p[3]) ? TM_PRED : H_PRED;
}

uint8_t ReadUVMode(BoolDecoder& Br, TBoolWindow& W) {
  const uint8_t* p = kVP8KeyFrameUVModeProbs;
  if (!Br.Read(W, p[0])) return DC_PRED;
  if (!Br.Read(W, p[1])) return V_PRED;
  return Br.Read(W, p[2]) ? TM_PRED : H_PRED;
}

uint8_t ReadSubblockMode(BoolDecoder& Br, TBoolWindow& W, const uint8_t* P) {
  if (!Br.Read(W, P[0])) return B_DC_PRED;
  if (!Br.Read(W, P[1])) return B_TM_PRED;
  if (!Br.Read(W, P[2])) return B_VE_PRED;
  if (!Br.Read(W, P[3])) {
    if (!Br.Read(W, P[4])) return B_HE_PRED;
    return Br.Read(W, P[5]) ? B_VR_PRED : B_RD_PRED;
  }
  if (!Br.Read(W, P[6])) return B_LD_PRED;
  if (!Br.Read(W, P[7])) return B_VL_PRED;
  return Br.Read(W, P[8]) ? B_HU_PRED : B_HD_PRED;
}

// The subblock mode a 16×16 mode stands for when it is the context of a
// neighbouring subblock.
uint8_t ContextModeOf(uint8_t YMode) {
  switch (YMode) {
    case V_PRED:
      return B_VE_PRED;
    case H_PRED:
      return B_HE_PRED;
    case TM_PRED:
      return B_TM_PRED;
    default:
      return B_DC_PRED;
  }
}

// --- Coefficient tokens --------------------------------------------------------

const uint8_t kCat3Probs[] = {173, 148, 140, 0};
const uint8_t kCat4Probs[] = {176, 155, 140, 135, 0};
const uint8_t kCat5Probs[] = {180, 157, 141, 134, 130, 0};
const uint8_t kCat6Probs[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
const uint8_t* const kCatProbs[4] = {kCat3Probs, kCat4Probs, kCat5Probs, kCat6Probs};
const int kCatBase[4] = {11, 19, 35, 67};

// A token above DCT_1 (the tree below node 6) with its extra bits.
int ReadLargeValue(BoolDecoder& Br, TBoolWindow& W, const uint8_t* P) {
  if (!Br.Read(W, P[3])) {
    if (!Br.Read(W, P[4])) return 2;
    return 3 + Br.ReadValue(W, P[5]);
  }
  if (!Br.Read(W, P[6])) {
    if (!Br.Read(W, P[7])) return 5 + Br.ReadValue(W, 159);
    const int high = Br.ReadValue(W, 165);
    const int low = Br.ReadValue(W, 145);
    return 7 + 2 * high + low;
  }
  const int b1 = Br.Read(W, P[8]);
  const int b0 = Br.Read(W, P[9 + b1]);
  const int cat = 2 * b1 + b0;
  int extra = 0;
  for (const uint8_t* q = kCatProbs[cat]; *q; ++q) extra = 2 * extra + Br.ReadValue(W, *q);
  return kCatBase[cat] + extra;
}

// The token probabilities of one block type, band and context.
using TContextProbs = uint8_t[11];

// Reads the tokens of one 4×4 block from position First on, dequantises them
// into Out (natural order) and returns the position after the last token read
// before the end-of-block (First when the block is empty). Bands gives the
// probabilities of each position's band, by context.
int ReadCoefficients(BoolDecoder& Tokens, const TContextProbs* const* Bands, int Ctx, int First,
                     const int (&Dq)[2], int16_t* Out) {
  TBoolWindow w = Tokens.Window();
  int n = First;
  const uint8_t* p = Bands[n][Ctx];
  while (n < 16) {
    if (!Tokens.Read(w, p[0])) break;  // end of block
    bool ended = false;
    while (!Tokens.Read(w, p[1])) {  // a run of zeros; no end of block may follow one
      if (++n == 16) {
        ended = true;
        break;
      }
      p = Bands[n][0];
    }
    if (ended) break;
    int v;
    int next_ctx;
    if (!Tokens.Read(w, p[2])) {
      v = 1;
      next_ctx = 1;
    } else {
      v = ReadLargeValue(Tokens, w, p);
      next_ctx = 2;
    }
    const int sign = Tokens.ReadValue(w, 128);
    v = (v ^ -sign) + sign;
    // Dequantised coefficients are 16-bit values in the format; wrap like it.
    Out[kVP8Zigzag[n]] = static_cast<int16_t>(v * Dq[n > 0]);
    if (++n == 16) break;
    p = Bands[n][next_ctx];
  }
  Tokens.Keep(w);
  return n;
}

// --- Inverse transforms ------------------------------------------------------------

constexpr int kCosPi8Sqrt2Minus1 = 20091;
constexpr int kSinPi8Sqrt2 = 35468;

uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#if MARRO_WEBP_SSE2
// (x × 20091) >> 16 and (x × 35468) >> 16 on 16-bit lanes, exactly: the
// second factor does not fit a signed 16-bit lane, so it multiplies by
// 35468 - 65536 and adds x back.
inline __m128i MulCosMinus1(__m128i x) {
  return _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<short>(kCosPi8Sqrt2Minus1)));
}
inline __m128i MulSin(__m128i x) {
  return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<short>(kSinPi8Sqrt2 - 65536))),
                       x);
}
// Lanes 0 .. 3 or 4 .. 7 of 16-bit lanes, sign-extended to 32 bits.
inline __m128i Widen(__m128i x, bool High) {
  return _mm_srai_epi32(High ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x), 16);
}

// Four rows of four samples at Dst, widened to 16 bits: rows 0 and 1 in
// Low, rows 2 and 3 in High.
inline void LoadBlock(const uint8_t* Dst, int Stride, __m128i& Low, __m128i& High) {
  auto row = [&](int r) {
    uint32_t v;
    std::memcpy(&v, Dst + r * Stride, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  };
  const __m128i zero = _mm_setzero_si128();
  Low = _mm_unpacklo_epi8(_mm_unpacklo_epi32(row(0), row(1)), zero);
  High = _mm_unpacklo_epi8(_mm_unpacklo_epi32(row(2), row(3)), zero);
}

// Clamps Low and High (as from LoadBlock) to bytes and stores them.
inline void StoreBlock(uint8_t* Dst, int Stride, __m128i Low, __m128i High) {
  __m128i packed = _mm_packus_epi16(Low, High);
  for (int r = 0; r < 4; ++r, packed = _mm_srli_si128(packed, 4)) {
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(Dst + r * Stride, &v, 4);
  }
}

// Inverse DCT of one block, added to the prediction at Dst (stride Stride).
// The vertical pass wraps to 16 bits as the format's reference does; the
// horizontal pass keeps 32 bits until its final shift.
void AddInverseDct(const int16_t* In, uint8_t* Dst, int Stride) {
  auto load = [In](int r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(In + 4 * r)); };
  const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
  const __m128i a1 = _mm_add_epi16(r0, r2), b1 = _mm_sub_epi16(r0, r2);
  const __m128i c1 = _mm_sub_epi16(MulSin(r1), _mm_add_epi16(r3, MulCosMinus1(r3)));
  const __m128i d1 = _mm_add_epi16(_mm_add_epi16(r1, MulCosMinus1(r1)), MulSin(r3));
  const __m128i t0 = _mm_add_epi16(a1, d1), t1 = _mm_add_epi16(b1, c1), t2 = _mm_sub_epi16(b1, c1),
                t3 = _mm_sub_epi16(a1, d1);
  // Transposed: Low holds columns 0 and 1, High columns 2 and 3, each as
  // four lanes, one per row.
  const __m128i t01 = _mm_unpacklo_epi16(t0, t1), t23 = _mm_unpacklo_epi16(t2, t3);
  const __m128i low = _mm_unpacklo_epi32(t01, t23), high = _mm_unpackhi_epi32(t01, t23);
  const __m128i cos_low = MulCosMinus1(low), cos_high = MulCosMinus1(high);
  const __m128i sin_low = MulSin(low), sin_high = MulSin(high);
  const __m128i i0 = Widen(low, false), i1 = Widen(low, true);
  const __m128i i2 = Widen(high, false), i3 = Widen(high, true);
  const __m128i a = _mm_add_epi32(i0, i2), b = _mm_sub_epi32(i0, i2);
  const __m128i c = _mm_sub_epi32(Widen(sin_low, true), _mm_add_epi32(i3, Widen(cos_high, true)));
  const __m128i d = _mm_add_epi32(_mm_add_epi32(i1, Widen(cos_low, true)), Widen(sin_high, true));
  const __m128i four = _mm_set1_epi32(4);
  auto column = [&four](__m128i x, __m128i y, bool Add) {
    return _mm_srai_epi32(_mm_add_epi32(Add ? _mm_add_epi32(x, y) : _mm_sub_epi32(x, y), four), 3);
  };
  // Columns 0 and 1, 2 and 3, one lane per row; transposed back to rows.
  const __m128i c01 = _mm_packs_epi32(column(a, d, true), column(b, c, true));
  const __m128i c23 = _mm_packs_epi32(column(b, c, false), column(a, d, false));
  const __m128i x0 = _mm_unpacklo_epi16(c01, c23), x1 = _mm_unpackhi_epi16(c01, c23);
  const __m128i rows01 = _mm_unpacklo_epi16(x0, x1), rows23 = _mm_unpackhi_epi16(x0, x1);
  __m128i pred01, pred23;
  LoadBlock(Dst, Stride, pred01, pred23);
  StoreBlock(Dst, Stride, _mm_add_epi16(pred01, rows01), _mm_add_epi16(pred23, rows23));
}

// The inverse transform of a block whose only non-zero coefficient is its DC.
void AddInverseDctDcOnly(int Dc, uint8_t* Dst, int Stride) {
  const __m128i delta = _mm_set1_epi16(static_cast<short>((Dc + 4) >> 3));
  __m128i pred01, pred23;
  LoadBlock(Dst, Stride, pred01, pred23);
  StoreBlock(Dst, Stride, _mm_add_epi16(pred01, delta), _mm_add_epi16(pred23, delta));
}
#else
// Inverse DCT of one block, added to the prediction at Dst (stride Stride).
void AddInverseDct(const int16_t* In, uint8_t* Dst, int Stride) {
  int16_t tmp[16];
  for (int i = 0; i < 4; ++i) {  // columns
    const int a1 = In[i] + In[8 + i];
    const int b1 = In[i] - In[8 + i];
    int temp1 = (In[4 + i] * kSinPi8Sqrt2) >> 16;
    int temp2 = In[12 + i] + ((In[12 + i] * kCosPi8Sqrt2Minus1) >> 16);
    const int c1 = temp1 - temp2;
    temp1 = In[4 + i] + ((In[4 + i] * kCosPi8Sqrt2Minus1) >> 16);
    temp2 = (In[12 + i] * kSinPi8Sqrt2) >> 16;
    const int d1 = temp1 + temp2;
    tmp[i] = static_cast<int16_t>(a1 + d1);
    tmp[12 + i] = static_cast<int16_t>(a1 - d1);
    tmp[4 + i] = static_cast<int16_t>(b1 + c1);
    tmp[8 + i] = static_cast<int16_t>(b1 - c1);
  }
  for (int i = 0; i < 4; ++i) {  // rows
    const int16_t* ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[2];
    const int b1 = ip[0] - ip[2];
    int temp1 = (ip[1] * kSinPi8Sqrt2) >> 16;
    int temp2 = ip[3] + ((ip[3] * kCosPi8Sqrt2Minus1) >> 16);
    const int c1 = temp1 - temp2;
    temp1 = ip[1] + ((ip[1] * kCosPi8Sqrt2Minus1) >> 16);
    temp2 = (ip[3] * kSinPi8Sqrt2) >> 16;
    const int d1 = temp1 + temp2;
    uint8_t* row = Dst + i * Stride;
    row[0] = Clamp255(row[0] + static_cast<int16_t>((a1 + d1 + 4) >> 3));
    row[3] = Clamp255(row[3] + static_cast<int16_t>((a1 - d1 + 4) >> 3));
    row[1] = Clamp255(row[1] + static_cast<int16_t>((b1 + c1 + 4) >> 3));
    row[2] = Clamp255(row[2] + static_cast<int16_t>((b1 - c1 + 4) >> 3));
  }
}

// The inverse transform of a block whose only non-zero coefficient is its DC.
void AddInverseDctDcOnly(int Dc, uint8_t* Dst, int Stride) {
  const int delta = (Dc + 4) >> 3;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Dst[y * Stride + x] = Clamp255(Dst[y * Stride + x] + delta);
}
#endif

// Inverse Walsh-Hadamard transform of the second-order block; Out[i] becomes
// the DC of luma block i.
void InverseWht(const int16_t* In, int16_t* Out) {
  int16_t tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int a1 = In[i] + In[12 + i];
    const int b1 = In[4 + i] + In[8 + i];
    const int c1 = In[4 + i] - In[8 + i];
    const int d1 = In[i] - In[12 + i];
    tmp[i] = static_cast<int16_t>(a1 + b1);
    tmp[4 + i] = static_cast<int16_t>(c1 + d1);
    tmp[8 + i] = static_cast<int16_t>(a1 - b1);
    tmp[12 + i] = static_cast<int16_t>(d1 - c1);
  }
  for (int i = 0; i < 4; ++i) {
    const int16_t* ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[3];
    const int b1 = ip[1] + ip[2];
    const int c1 = ip[1] - ip[2];
    const int d1 = ip[0] - ip[3];
    Out[4 * i + 0] = static_cast<int16_t>((a1 + b1 + 3) >> 3);
    Out[4 * i + 1] = static_cast<int16_t>((c1 + d1 + 3) >> 3);
    Out[4 * i + 2] = static_cast<int16_t>((a1 - b1 + 3) >> 3);
    Out[4 * i + 3] = static_cast<int16_t>((d1 - c1 + 3) >> 3);
  }
}

// Adds the residual of one block, choosing the cheapest exact transform.
// Returns whether the block changed anything.
bool AddResidual(const int16_t* Coeffs, bool HasAc, uint8_t* Dst, int Stride) {
  if (HasAc) {
    AddInverseDct(Coeffs, Dst, Stride);
    return true;
  }
  if (Coeffs[0] != 0) {
    AddInverseDctDcOnly(Coeffs[0], Dst, Stride);
    return true;
  }
  return false;
}

// --- Intra prediction ------------------------------------------------------------
// All predictors work in a macroblock work area of stride kBps whose row above,
// column to the left and above-left sample are filled before prediction.

constexpr int kBps = 32;

// 16×16 luma or 8×8 chroma prediction; the sizes are constants so that the
// row copies and fills become plain stores.
template <int Size>
void PredictDc(uint8_t* Dst, bool HasAbove, bool HasLeft) {
  constexpr int shift = Size == 16 ? 5 : 4;  // log2 of both edges' samples
  int value = 128;
  if (HasAbove || HasLeft) {
    int sum = 0;
    if (HasAbove)
      for (int i = 0; i < Size; ++i) sum += Dst[-kBps + i];
    if (HasLeft)
      for (int i = 0; i < Size; ++i) sum += Dst[i * kBps - 1];
    const int count_shift = HasAbove && HasLeft ? shift : shift - 1;
    value = (sum + (1 << (count_shift - 1))) >> count_shift;
  }
  for (int y = 0; y < Size; ++y) std::memset(Dst + y * kBps, value, Size);
}

template <int Size>
void PredictTrueMotion(uint8_t* Dst) {
  const uint8_t* above = Dst - kBps;
  const int p = above[-1];
#if MARRO_WEBP_SSE2
  // The above row less the corner on 16-bit lanes, plus each row's left.
  const __m128i zero = _mm_setzero_si128();
  const __m128i corner = _mm_set1_epi16(static_cast<short>(p));
  __m128i top[2];
  if constexpr (Size == 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above));
    top[0] = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), corner);
    top[1] = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), corner);
  } else {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above));
    top[0] = top[1] = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), corner);
  }
  for (int y = 0; y < Size; ++y) {
    const __m128i left = _mm_set1_epi16(static_cast<short>(Dst[y * kBps - 1]));
    const __m128i row = _mm_packus_epi16(_mm_add_epi16(top[0], left), _mm_add_epi16(top[1], left));
    if constexpr (Size == 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + y * kBps), row);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Dst + y * kBps), row);
  }
#else
  for (int y = 0; y < Size; ++y) {
    const int left = Dst[y * kBps - 1];
    for (int x = 0; x < Size; ++x) Dst[y * kBps + x] = Clamp255(left + above[x] - p);
  }
#endif
}

template <int Size>
void PredictBlock(uint8_t Mode, uint8_t* Dst, bool HasAbove, bool HasLeft) {
  switch (Mode) {
    case V_PRED:
      for (int y = 0; y < Size; ++y) std::memcpy(Dst + y * kBps, Dst - kBps, Size);
      break;
    case H_PRED:
      for (int y = 0; y < Size; ++y) std::memset(Dst + y * kBps, Dst[y * kBps - 1], Size);
      break;
    case TM_PRED:
      PredictTrueMotion<Size>(Dst);
      break;
    default:
      PredictDc<Size>(Dst, HasAbove, HasLeft);
      break;
  }
}

inline uint8_t Avg3(int x, int y, int z) {
  return static_cast<uint8_t>((x + y + y + z + 2) >> 2);
}
inline uint8_t Avg2(int x, int y) {
  return static_cast<uint8_t>((x + y + 1) >> 1);
}

// 4×4 prediction; the eight samples above (four of them above-right), the
// four to the left and the one above-left are in the work area around Dst.
void PredictSubblock(uint8_t Mode, uint8_t* Dst) {
  const uint8_t* a = Dst - kBps;  // a[-1] is the above-left sample
  const int l[4] = {Dst[-1], Dst[kBps - 1], Dst[2 * kBps - 1], Dst[3 * kBps - 1]};
  const int p = a[-1];
  // Edge samples from bottom-left round to top-right.
  const int e[9] = {l[3], l[2], l[1], l[0], p, a[0], a[1], a[2], a[3]};
  uint8_t b[4][4];
  switch (Mode) {
    case B_DC_PRED: {
      int v = 4;
      for (int i = 0; i < 4; ++i) v += a[i] + l[i];
      v >>= 3;
      for (auto& row : b) std::memset(row, v, 4);
      break;
    }
    case B_TM_PRED:
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) b[r][c] = Clamp255(l[r] + a[c] - p);
      break;
    case B_VE_PRED:
      for (int c = 0; c < 4; ++c) {
        const uint8_t v = Avg3(a[c - 1], a[c], a[c + 1]);
        b[0][c] = b[1][c] = b[2][c] = b[3][c] = v;
      }
      break;
    case B_HE_PRED: {
      const uint8_t rows[4] = {Avg3(p, l[0], l[1]), Avg3(l[0], l[1], l[2]), Avg3(l[1], l[2], l[3]),
                               Avg3(l[2], l[3], l[3])};
      for (int r = 0; r < 4; ++r) std::memset(b[r], rows[r], 4);
      break;
    }
    case B_LD_PRED:
      b[0][0] = Avg3(a[0], a[1], a[2]);
      b[0][1] = b[1][0] = Avg3(a[1], a[2], a[3]);
      b[0][2] = b[1][1] = b[2][0] = Avg3(a[2], a[3], a[4]);
      b[0][3] = b[1][2] = b[2][1] = b[3][0] = Avg3(a[3], a[4], a[5]);
      b[1][3] = b[2][2] = b[3][1] = Avg3(a[4], a[5], a[6]);
      b[2][3] = b[3][2] = Avg3(a[5], a[6], a[7]);
      b[3][3] = Avg3(a[6], a[7], a[7]);
      break;
    case B_RD_PRED:
      b[3][0] = Avg3(e[0], e[1], e[2]);
      b[3][1] = b[2][0] = Avg3(e[1], e[2], e[3]);
      b[3][2] = b[2][1] = b[1][0] = Avg3(e[2], e[3], e[4]);
      b[3][3] = b[2][2] = b[1][1] = b[0][0] = Avg3(e[3], e[4], e[5]);
      b[2][3] = b[1][2] = b[0][1] = Avg3(e[4], e[5], e[6]);
      b[1][3] = b[0][2] = Avg3(e[5], e[6], e[7]);
      b[0][3] = Avg3(e[6], e[7], e[8]);
      break;
    case B_VR_PRED:
      b[3][0] = Avg3(e[1], e[2], e[3]);
      b[2][0] = Avg3(e[2], e[3], e[4]);
      b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
      b[2][1] = b[0][0] = Avg2(e[4], e[5]);
      b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
      b[2][2] = b[0][1] = Avg2(e[5], e[6]);
      b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
      b[2][3] = b[0][2] = Avg2(e[6], e[7]);
      b[1][3] = Avg3(e[6], e[7], e[8]);
      b[0][3] = Avg2(e[7], e[8]);
      break;
    case B_VL_PRED:
      b[0][0] = Avg2(a[0], a[1]);
      b[1][0] = Avg3(a[0], a[1], a[2]);
      b[2][0] = b[0][1] = Avg2(a[1], a[2]);
      b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
      b[2][1] = b[0][2] = Avg2(a[2], a[3]);
      b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
      b[2][2] = b[0][3] = Avg2(a[3], a[4]);
      b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
      b[2][3] = Avg3(a[4], a[5], a[6]);
      b[3][3] = Avg3(a[5], a[6], a[7]);
      break;
    case B_HD_PRED:
      b[3][0] = Avg2(e[0], e[1]);
      b[3][1] = Avg3(e[0], e[1], e[2]);
      b[2][0] = b[3][2] = Avg2(e[1], e[2]);
      b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
      b[2][2] = b[1][0] = Avg2(e[2], e[3]);
      b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
      b[1][2] = b[0][0] = Avg2(e[3], e[4]);
      b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
      b[0][2] = Avg3(e[4], e[5], e[6]);
      b[0][3] = Avg3(e[5], e[6], e[7]);
      break;
    default:  // B_HU_PRED
      b[0][0] = Avg2(l[0], l[1]);
      b[0][1] = Avg3(l[0], l[1], l[2]);
      b[0][2] = b[1][0] = Avg2(l[1], l[2]);
      b[0][3] = b[1][1] = Avg3(l[1], l[2], l[3]);
      b[1][2] = b[2][0] = Avg2(l[2], l[3]);
      b[1][3] = b[2][1] = Avg3(l[2], l[3], l[3]);
      b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = static_cast<uint8_t>(l[3]);
      break;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(Dst + r * kBps, b[r], 4);
}

// --- Frame decoding ----------------------------------------------------------------

// Dequantisation factors, DC first and AC second.
struct Dequant {
  int Y[2], Y2[2], UV[2];
};

int QIndex(int Q, int Max) {
  return Q < 0 ? 0 : (Q > Max ? Max : Q);
}

// Non-zero contexts of the blocks along one edge of a macroblock.
struct NzContext {
  uint8_t Y[4] = {0, 0, 0, 0};
  uint8_t U[2] = {0, 0};
  uint8_t V[2] = {0, 0};
  uint8_t Dc = 0;
};

class VP8Decoder {
 public:
  bool Decode(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
              const TMarroWebPTarget& Target, int32_t& Width, int32_t& Height);

 private:
  bool ParseHeader(const uint8_t* Data, size_t Size);
  bool SetupPartitions(const uint8_t* Data, size_t Size, size_t FirstPartitionEnd);
  void DecodeMacroblock(int MbX, int MbY, BoolDecoder& Tokens);
  void FillWorkArea(int MbX, int MbY);
  void StoreWorkArea(int MbX, int MbY);

  BoolDecoder br_;  // the first partition
  BoolDecoder parts_[8];
  int32_t num_parts_ = 1;

  TVP8SegmentHeader segments_;
  TVP8FilterHeader filter_;
  Dequant dequant_[4] = {};
  uint8_t probs_[4][8][3][11] = {};
  // The contexts of each block type and position.
  const TContextProbs* position_probs_[4][16] = {};
  bool use_skip_prob_ = false;
  uint8_t skip_prob_ = 0;

  TVP8Planes planes_;
  // The loop-filter strength of each macroblock of the row being decoded.
  std::vector<TVP8FilterParams> filter_params_;

  // Contexts of the row above (per macroblock column) and of the macroblock to
  // the left.
  std::vector<uint8_t> above_modes_;  // 4 subblock modes per column
  uint8_t left_modes_[4] = {};
  std::vector<NzContext> above_nz_;
  NzContext left_nz_;
  // The bottom sample row of the macroblock row above, as reconstructed,
  // before the loop filter: what intra prediction reads.
  std::vector<uint8_t> above_y_, above_u_, above_v_;

  // The coefficients of the macroblock being decoded: 16 luma, 4 U and 4 V
  // blocks, all zero between macroblocks (each block is cleared once used).
  int16_t coeffs_[24][16] = {};

  // Work area: luma rows -1..15 and columns -1..19, chroma rows -1..7 and
  // columns -1..7, each with stride kBps.
  uint8_t ywork_[kBps * 17] = {};
  uint8_t uwork_[kBps * 9] = {};
  uint8_t vwork_[kBps * 9] = {};
};

bool VP8Decoder::ParseHeader(const uint8_t* Data, size_t Size) {
  if (Size < 10) return false;
  const uint32_t tag = base::GetLe24(Data);
  if (tag & 1) return false;  // an inter frame cannot stand alone
  const uint32_t first_size = (tag >> 5) & 0x7FFFF;
  if (Data[3] != 0x9D || Data[4] != 0x01 || Data[5] != 0x2A) return false;
  planes_.Width = base::GetLe16(Data + 6) & 0x3FFF;
  planes_.Height = base::GetLe16(Data + 8) & 0x3FFF;
  if (first_size > Size - 10) return false;
  br_.Init(Data + 10, first_size);

  if (br_.ReadLiteral(1) != 0) return false;  // reserved colour space
  br_.ReadLiteral(1);                         // clamping type: we always clamp

  segments_.Enabled = br_.ReadLiteral(1);
  if (segments_.Enabled) {
    segments_.UpdateMap = br_.ReadLiteral(1);
    const bool update_data = br_.ReadLiteral(1);
    if (update_data) {
      segments_.AbsoluteValues = br_.ReadLiteral(1);
      for (auto& q : segments_.Quantizer)
        q = static_cast<int8_t>(br_.ReadLiteral(1) ? br_.ReadSignedMagnitude(7) : 0);
      for (auto& f : segments_.FilterLevel)
        f = static_cast<int8_t>(br_.ReadLiteral(1) ? br_.ReadSignedMagnitude(6) : 0);
    }
    if (segments_.UpdateMap)
      for (auto& p : segments_.MapProbs)
        p = static_cast<uint8_t>(br_.ReadLiteral(1) ? br_.ReadLiteral(8) : 255);
  }

  filter_.Simple = br_.ReadLiteral(1);
  filter_.Level = static_cast<int32_t>(br_.ReadLiteral(6));
  filter_.Sharpness = static_cast<int32_t>(br_.ReadLiteral(3));
  filter_.UseDeltas = br_.ReadLiteral(1);
  if (filter_.UseDeltas && br_.ReadLiteral(1)) {
    for (auto& d : filter_.RefDeltas)
      if (br_.ReadLiteral(1)) d = static_cast<int8_t>(br_.ReadSignedMagnitude(6));
    for (auto& d : filter_.ModeDeltas)
      if (br_.ReadLiteral(1)) d = static_cast<int8_t>(br_.ReadSignedMagnitude(6));
  }

  num_parts_ = 1 << br_.ReadLiteral(2);

  const int base_q = static_cast<int>(br_.ReadLiteral(7));
  int deltas[5];  // luma DC, second-order DC and AC, chroma DC and AC
  for (int& d : deltas) d = br_.ReadLiteral(1) ? br_.ReadSignedMagnitude(4) : 0;
  for (int s = 0; s < 4; ++s) {
    int q = base_q;
    if (segments_.Enabled) {
      q = segments_.AbsoluteValues ? segments_.Quantizer[s] : base_q + segments_.Quantizer[s];
    } else if (s > 0) {
      dequant_[s] = dequant_[0];
      continue;
    }
    Dequant& dq = dequant_[s];
    dq.Y[0] = kVP8DcTable[QIndex(q + deltas[0], 127)];
    dq.Y[1] = kVP8AcTable[QIndex(q, 127)];
    dq.Y2[0] = kVP8DcTable[QIndex(q + deltas[1], 127)] * 2;
    dq.Y2[1] = std::max(kVP8AcTable[QIndex(q + deltas[2], 127)] * 101581 >> 16, 8);
    dq.UV[0] = kVP8DcTable[QIndex(q + deltas[3], 117)];
    dq.UV[1] = kVP8AcTable[QIndex(q + deltas[4], 127)];
  }

  br_.ReadLiteral(1);  // refresh entropy probabilities: each image stands alone

  std::memcpy(probs_, kVP8DefaultCoeffProbs, sizeof(probs_));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int t = 0; t < 11; ++t)
          if (br_.ReadBool(kVP8CoeffUpdateProbs[i][j][k][t]))
            probs_[i][j][k][t] = static_cast<uint8_t>(br_.ReadLiteral(8));

  for (int t = 0; t < 4; ++t)
    for (int n = 0; n < 16; ++n) position_probs_[t][n] = probs_[t][kVP8CoeffBands[n]];

  use_skip_prob_ = br_.ReadLiteral(1);
  if (use_skip_prob_) skip_prob_ = static_cast<uint8_t>(br_.ReadLiteral(8));

  return SetupPartitions(Data, Size, 10 + static_cast<size_t>(first_size));
}

bool VP8Decoder::SetupPartitions(const uint8_t* Data, size_t Size, size_t FirstPartitionEnd) {
  const size_t table_size = 3 * static_cast<size_t>(num_parts_ - 1);
  size_t left = Size - FirstPartitionEnd;
  if (table_size > left) return false;
  const uint8_t* table = Data + FirstPartitionEnd;
  const uint8_t* part = table + table_size;
  left -= table_size;
  for (int i = 0; i < num_parts_ - 1; ++i) {
    const uint8_t* t = table + 3 * i;
    const size_t size = std::min<size_t>(base::GetLe24(t), left);
    parts_[i].Init(part, size);
    part += size;
    left -= size;
  }
  parts_[num_parts_ - 1].Init(part, left);
  return true;
}

void VP8Decoder::FillWorkArea(int MbX, int MbY) {
  const int ys = planes_.YStride, cs = planes_.UVStride;
  uint8_t* y = ywork_ + kBps + 1;
  uint8_t* u = uwork_ + kBps + 1;
  uint8_t* v = vwork_ + kBps + 1;
  if (MbY == 0) {
    std::memset(y - kBps - 1, 127, 21);
    std::memset(u - kBps - 1, 127, 9);
    std::memset(v - kBps - 1, 127, 9);
  } else {
    const uint8_t* ya = above_y_.data() + MbX * 16;
    const uint8_t* ua = above_u_.data() + MbX * 8;
    const uint8_t* va = above_v_.data() + MbX * 8;
    std::memcpy(y - kBps, ya, 16);
    std::memcpy(u - kBps, ua, 8);
    std::memcpy(v - kBps, va, 8);
    if (MbX + 1 < planes_.MbCols) {
      std::memcpy(y - kBps + 16, ya + 16, 4);
    } else {
      std::memset(y - kBps + 16, ya[15], 4);
    }
    y[-kBps - 1] = MbX > 0 ? ya[-1] : 129;
    u[-kBps - 1] = MbX > 0 ? ua[-1] : 129;
    v[-kBps - 1] = MbX > 0 ? va[-1] : 129;
  }
  // The above-right samples serve the right-hand subblocks of every row.
  for (int r = 3; r < 16; r += 4) std::memcpy(y + r * kBps + 16, y - kBps + 16, 4);
  if (MbX == 0) {
    for (int r = 0; r < 16; ++r) y[r * kBps - 1] = 129;
    for (int r = 0; r < 8; ++r) u[r * kBps - 1] = v[r * kBps - 1] = 129;
  } else {
    const uint8_t* yl = planes_.YRow(MbY * 16) + MbX * 16 - 1;
    const uint8_t* ul = planes_.URow(MbY * 8) + MbX * 8 - 1;
    const uint8_t* vl = planes_.VRow(MbY * 8) + MbX * 8 - 1;
    for (int r = 0; r < 16; ++r) y[r * kBps - 1] = yl[static_cast<size_t>(r) * ys];
    for (int r = 0; r < 8; ++r) {
      u[r * kBps - 1] = ul[static_cast<size_t>(r) * cs];
      v[r * kBps - 1] = vl[static_cast<size_t>(r) * cs];
    }
  }
}

void VP8Decoder::StoreWorkArea(int MbX, int MbY) {
  const int ys = planes_.YStride, cs = planes_.UVStride;
  uint8_t* yd = planes_.YRow(MbY * 16) + MbX * 16;
  uint8_t* ud = planes_.URow(MbY * 8) + MbX * 8;
  uint8_t* vd = planes_.VRow(MbY * 8) + MbX * 8;
  for (int r = 0; r < 16; ++r)
    std::memcpy(yd + static_cast<size_t>(r) * ys, ywork_ + (r + 1) * kBps + 1, 16);
  for (int r = 0; r < 8; ++r) {
    std::memcpy(ud + static_cast<size_t>(r) * cs, uwork_ + (r + 1) * kBps + 1, 8);
    std::memcpy(vd + static_cast<size_t>(r) * cs, vwork_ + (r + 1) * kBps + 1, 8);
  }
}

void VP8Decoder::DecodeMacroblock(int MbX, int MbY, BoolDecoder& Tokens) {
  // Prediction record, from the first partition.
  TBoolWindow w = br_.Window();
  int segment = 0;
  if (segments_.UpdateMap) {
    const uint8_t* p = segments_.MapProbs;
    segment = !br_.Read(w, p[0]) ? br_.Read(w, p[1]) : 2 + br_.Read(w, p[2]);
  }
  const bool skip = use_skip_prob_ && br_.Read(w, skip_prob_);
  const uint8_t ymode = ReadYMode(br_, w);
  const bool is4x4 = ymode == B_PRED;
  uint8_t* above_modes = above_modes_.data() + 4 * MbX;
  uint8_t bmodes[16];
  if (is4x4) {
    for (int by = 0; by < 4; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        const uint8_t above = above_modes[bx];
        const uint8_t left = left_modes_[by];
        const uint8_t mode = ReadSubblockMode(br_, w, kVP8KeyFrameBModeProbs[above][left]);
        bmodes[by * 4 + bx] = mode;
        above_modes[bx] = mode;
        left_modes_[by] = mode;
      }
    }
  } else {
    const uint8_t context = ContextModeOf(ymode);
    std::memset(above_modes, context, 4);
    std::memset(left_modes_, context, 4);
  }
  const uint8_t uvmode = ReadUVMode(br_, w);
  br_.Keep(w);

  // Residual coefficients, from the row's token partition.
  int16_t(&coeffs)[24][16] = coeffs_;
  bool has_ac[24] = {};
  NzContext& above_nz = above_nz_[MbX];
  const Dequant& dq = dequant_[segment];
  if (skip) {
    std::memset(above_nz.Y, 0, 4);
    std::memset(left_nz_.Y, 0, 4);
    std::memset(above_nz.U, 0, 2);
    std::memset(left_nz_.U, 0, 2);
    std::memset(above_nz.V, 0, 2);
    std::memset(left_nz_.V, 0, 2);
    if (!is4x4) above_nz.Dc = left_nz_.Dc = 0;
  } else {
    int first = 0;
    const TContextProbs* const* luma_probs = position_probs_[3];
    if (!is4x4) {
      int16_t y2[16] = {};
      const int ctx = above_nz.Dc + left_nz_.Dc;
      const int n = ReadCoefficients(Tokens, position_probs_[1], ctx, 0, dq.Y2, y2);
      above_nz.Dc = left_nz_.Dc = n > 0;
      int16_t dcs[16];
      InverseWht(y2, dcs);
      for (int i = 0; i < 16; ++i) coeffs[i][0] = dcs[i];
      first = 1;
      luma_probs = position_probs_[0];
    }
    for (int by = 0; by < 4; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        const int ctx = above_nz.Y[bx] + left_nz_.Y[by];
        const int n = ReadCoefficients(Tokens, luma_probs, ctx, first, dq.Y, coeffs[by * 4 + bx]);
        above_nz.Y[bx] = left_nz_.Y[by] = n > first;
        has_ac[by * 4 + bx] = n > 1;
      }
    }
    for (int plane = 0; plane < 2; ++plane) {
      uint8_t* above = plane == 0 ? above_nz.U : above_nz.V;
      uint8_t* left = plane == 0 ? left_nz_.U : left_nz_.V;
      for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
          const int block = 16 + plane * 4 + by * 2 + bx;
          const int ctx = above[bx] + left[by];
          const int n = ReadCoefficients(Tokens, position_probs_[2], ctx, 0, dq.UV, coeffs[block]);
          above[bx] = left[by] = n > 0;
          has_ac[block] = n > 1;
        }
      }
    }
  }

  // Reconstruction.
  FillWorkArea(MbX, MbY);
  uint8_t* y = ywork_ + kBps + 1;
  uint8_t* u = uwork_ + kBps + 1;
  uint8_t* v = vwork_ + kBps + 1;
  bool has_coefficients = false;
  // Adds block i's residual at Dst and clears the block for the next
  // macroblock.
  auto residual = [&](int i, uint8_t* Dst) {
    int16_t* block = coeffs[i];
    if (AddResidual(block, has_ac[i], Dst, kBps)) {
      has_coefficients = true;
      if (has_ac[i])
        std::memset(block, 0, sizeof(coeffs[i]));
      else
        block[0] = 0;
    }
  };
  if (is4x4) {
    for (int i = 0; i < 16; ++i) {
      uint8_t* dst = y + (i >> 2) * 4 * kBps + (i & 3) * 4;
      PredictSubblock(bmodes[i], dst);
      residual(i, dst);
    }
  } else {
    PredictBlock<16>(ymode, y, MbY > 0, MbX > 0);
    for (int i = 0; i < 16; ++i) residual(i, y + (i >> 2) * 4 * kBps + (i & 3) * 4);
  }
  PredictBlock<8>(uvmode, u, MbY > 0, MbX > 0);
  PredictBlock<8>(uvmode, v, MbY > 0, MbX > 0);
  for (int i = 0; i < 4; ++i) {
    const int offset = (i >> 1) * 4 * kBps + (i & 1) * 4;
    residual(16 + i, u + offset);
    residual(20 + i, v + offset);
  }
  StoreWorkArea(MbX, MbY);

  filter_params_[MbX] =
      ComputeVP8FilterParams(filter_, segments_, segment, is4x4, has_coefficients);
}

bool VP8Decoder::Decode(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
                        const TMarroWebPTarget& Target, int32_t& Width, int32_t& Height) {
  if (!Data || !ParseHeader(Data, Size)) return false;
  const int32_t w = planes_.Width, h = planes_.Height;
  if (w == 0 || h == 0 || br_.ZerosSupplied() > 0 || static_cast<int64_t>(w) * h > kMaxWebPPixels)
    return false;
  const TMarroWebPOutput out = Target(w, h);
  if (!out.Pixels || out.Stride < static_cast<size_t>(w) * WebPLayoutBytesPerPixel(Layout))
    return false;

  // The planes are a window of rows sliding down the frame: each macroblock
  // row below the rows above it that the loop filter and the conversion
  // still read (the filter reads four above a macroblock row, the
  // conversion up to seven luma and three chroma rows).
  constexpr int kKeptYRows = 8, kKeptUVRows = 4;
  planes_.Allocate(w, h, kKeptYRows + 16, kKeptUVRows + 8);
  const int32_t cols = planes_.MbCols;
  filter_params_.assign(cols, TVP8FilterParams());
  above_modes_.assign(static_cast<size_t>(cols) * 4, B_DC_PRED);
  above_nz_.assign(cols, NzContext());
  TVP8RowConverter converter(planes_, out.Pixels, out.Stride, Layout);
  const TVP8FilterType filter_type = VP8FilterTypeOf(filter_);

  above_y_.resize(planes_.YStride);
  above_u_.resize(planes_.UVStride);
  above_v_.resize(planes_.UVStride);
  for (int mby = 0; mby < planes_.MbRows; ++mby) {
    if (mby > 0) {
      // Slide the window down one macroblock row, keeping the rows above.
      std::memcpy(planes_.Y, planes_.YRow(16 * mby - kKeptYRows),
                  static_cast<size_t>(kKeptYRows) * planes_.YStride);
      std::memcpy(planes_.U, planes_.URow(8 * mby - kKeptUVRows),
                  static_cast<size_t>(kKeptUVRows) * planes_.UVStride);
      std::memcpy(planes_.V, planes_.VRow(8 * mby - kKeptUVRows),
                  static_cast<size_t>(kKeptUVRows) * planes_.UVStride);
    }
    planes_.FirstYRow = 16 * mby - kKeptYRows;
    planes_.FirstUVRow = 8 * mby - kKeptUVRows;
    BoolDecoder& tokens = parts_[mby & (num_parts_ - 1)];
    std::memset(left_modes_, B_DC_PRED, 4);
    left_nz_ = NzContext();
    for (int mbx = 0; mbx < cols; ++mbx) DecodeMacroblock(mbx, mby, tokens);
    // One missing byte at the end of a token partition is tolerated.
    if (br_.ZerosSupplied() > 0 || tokens.ZerosSupplied() > 1) return false;
    // The next row predicts from this one's bottom samples as reconstructed,
    // so they are kept before the loop filter changes them. The row is then
    // filtered and converted while it is still in the cache: its filter
    // settles everything above its last three sample rows of each plane,
    // which the next row's filter changes.
    std::memcpy(above_y_.data(), planes_.YRow(16 * mby + 15), above_y_.size());
    std::memcpy(above_u_.data(), planes_.URow(8 * mby + 7), above_u_.size());
    std::memcpy(above_v_.data(), planes_.VRow(8 * mby + 7), above_v_.size());
    FilterVP8Row(planes_, filter_params_.data(), filter_type, mby);
    converter.ConvertFinalRows(16 * mby + 13, 8 * mby + 5);
  }
  converter.ConvertFinalRows(h, (h + 1) / 2);
  Width = w;
  Height = h;
  return true;
}

}  // namespace

void TVP8Planes::Allocate(int32_t PictureWidth, int32_t PictureHeight, int32_t YRows,
                          int32_t UVRows) {
  Width = PictureWidth;
  Height = PictureHeight;
  MbCols = (Width + 15) >> 4;
  MbRows = (Height + 15) >> 4;
  YStride = MbCols * 16;
  UVStride = MbCols * 8;
  FirstYRow = FirstUVRow = 0;
  const size_t luma = static_cast<size_t>(YStride) * (YRows > 0 ? YRows : MbRows * 16);
  const size_t chroma = static_cast<size_t>(UVStride) * (UVRows > 0 ? UVRows : MbRows * 8);
  Memory = std::make_unique_for_overwrite<uint8_t[]>(luma + 2 * chroma);
  AdviseFrameMemory(Memory.get(), luma + 2 * chroma);
  Y = Memory.get();
  U = Y + luma;
  V = U + chroma;
}

bool DecodeVP8Into(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
                   const TMarroWebPTarget& Target, int32_t& Width, int32_t& Height) {
  auto decoder = std::make_unique<VP8Decoder>();
  return decoder->Decode(Data, Size, Layout, Target, Width, Height);
}

PixelBuffer DecodeVP8(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, int32_t& Width,
                      int32_t& Height) {
  PixelBuffer pixels;
  const auto target = [&](int32_t W, int32_t H) {
    const size_t stride = static_cast<size_t>(W) * WebPLayoutBytesPerPixel(Layout);
    pixels = AllocPixels(stride * H);
    return TMarroWebPOutput{pixels.get(), stride};
  };
  if (!DecodeVP8Into(Data, Size, Layout, target, Width, Height)) return nullptr;
  return pixels;
}

}  // namespace marro::webp
