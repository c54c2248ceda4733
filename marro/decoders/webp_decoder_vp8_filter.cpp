// The last two stages of VP8 decoding: the loop filter over the reconstructed
// frame (RFC 6386's normal and simple edge filters) and the conversion of the
// 4:2:0 planes into RGB bytes with bilinear ("fancy") chroma upsampling and a
// 14-bit fixed-point BT.601 matrix.
#include <cstdlib>
#include <utility>

#include "marro/decoders/webp_decoder_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define MARRO_WEBP_SSE2 1
#endif

namespace marro::webp {

TVP8FilterType VP8FilterTypeOf(const TVP8FilterHeader& Filter) {
  if (Filter.Level == 0) return TVP8FilterType::None;
  return Filter.Simple ? TVP8FilterType::Simple : TVP8FilterType::Normal;
}

TVP8FilterParams ComputeVP8FilterParams(const TVP8FilterHeader& Filter,
                                        const TVP8SegmentHeader& Segments, int32_t Segment,
                                        bool Is4x4, bool HasCoefficients) {
  int level = Filter.Level;
  if (Segments.Enabled) {
    level = Segments.FilterLevel[Segment];
    if (!Segments.AbsoluteValues) level += Filter.Level;
  }
  if (Filter.UseDeltas) {
    level += Filter.RefDeltas[0];  // key frames are intra frames
    if (Is4x4) level += Filter.ModeDeltas[0];
  }
  level = level < 0 ? 0 : (level > 63 ? 63 : level);

  TVP8FilterParams params;
  params.FilterInner = Is4x4 || HasCoefficients;
  if (level == 0) return params;
  int interior = level;
  if (Filter.Sharpness > 0) {
    interior >>= Filter.Sharpness > 4 ? 2 : 1;
    if (interior > 9 - Filter.Sharpness) interior = 9 - Filter.Sharpness;
  }
  if (interior < 1) interior = 1;
  params.InteriorLimit = static_cast<uint8_t>(interior);
  params.EdgeLimit = static_cast<uint8_t>(2 * level + interior);
  params.HevThreshold = static_cast<uint8_t>(level >= 40 ? 2 : (level >= 15 ? 1 : 0));
  return params;
}

namespace {

// --- Edge filters ----------------------------------------------------------------
// Each works on one segment across an edge: P points at the first sample after
// the edge (q0) and Step is the distance between samples across the edge.

inline int Clamp128(int v) {
  return v < -128 ? -128 : (v > 127 ? 127 : v);
}
inline int Signed(uint8_t v) {
  return static_cast<int>(v) - 128;
}
inline uint8_t Unsigned(int v) {
  return static_cast<uint8_t>(Clamp128(v) + 128);
}

// Moves p0 and q0 towards each other; the outer taps take part when UseOuterTaps.
inline int CommonAdjust(bool UseOuterTaps, uint8_t* P, int Step) {
  const int p1 = Signed(P[-2 * Step]), p0 = Signed(P[-Step]);
  const int q0 = Signed(P[0]), q1 = Signed(P[Step]);
  int a = Clamp128((UseOuterTaps ? Clamp128(p1 - q1) : 0) + 3 * (q0 - p0));
  const int b = Clamp128(a + 3) >> 3;
  a = Clamp128(a + 4) >> 3;
  P[0] = Unsigned(q0 - a);
  P[-Step] = Unsigned(p0 + b);
  return a;
}

inline bool EdgeBelowLimit(const uint8_t* P, int Step, int Limit) {
  return std::abs(P[-Step] - P[0]) * 2 + std::abs(P[-2 * Step] - P[Step]) / 2 <= Limit;
}

inline bool NormalFilterApplies(const uint8_t* P, int Step, int Interior, int Edge) {
  const int p3 = P[-4 * Step], p2 = P[-3 * Step], p1 = P[-2 * Step], p0 = P[-Step];
  const int q0 = P[0], q1 = P[Step], q2 = P[2 * Step], q3 = P[3 * Step];
  return EdgeBelowLimit(P, Step, Edge) && std::abs(p3 - p2) <= Interior &&
         std::abs(p2 - p1) <= Interior && std::abs(p1 - p0) <= Interior &&
         std::abs(q3 - q2) <= Interior && std::abs(q2 - q1) <= Interior &&
         std::abs(q1 - q0) <= Interior;
}

inline bool HighEdgeVariance(const uint8_t* P, int Step, int Threshold) {
  return std::abs(P[-2 * Step] - P[-Step]) > Threshold || std::abs(P[Step] - P[0]) > Threshold;
}

// Scalar forms: the portable fallback of the vector code below.
[[maybe_unused]] void SubblockEdge(uint8_t* P, int Step, const TVP8FilterParams& F) {
  if (!NormalFilterApplies(P, Step, F.InteriorLimit, F.EdgeLimit)) return;
  const bool hev = HighEdgeVariance(P, Step, F.HevThreshold);
  const int p1 = Signed(P[-2 * Step]), q1 = Signed(P[Step]);
  const int a = (CommonAdjust(hev, P, Step) + 1) >> 1;
  if (!hev) {
    P[Step] = Unsigned(q1 - a);
    P[-2 * Step] = Unsigned(p1 + a);
  }
}

[[maybe_unused]] void MacroblockEdge(uint8_t* P, int Step, const TVP8FilterParams& F) {
  if (!NormalFilterApplies(P, Step, F.InteriorLimit, F.EdgeLimit + 4)) return;
  if (HighEdgeVariance(P, Step, F.HevThreshold)) {
    CommonAdjust(true, P, Step);
    return;
  }
  const int p2 = Signed(P[-3 * Step]), p1 = Signed(P[-2 * Step]), p0 = Signed(P[-Step]);
  const int q0 = Signed(P[0]), q1 = Signed(P[Step]), q2 = Signed(P[2 * Step]);
  const int w = Clamp128(Clamp128(p1 - q1) + 3 * (q0 - p0));
  int a = Clamp128((27 * w + 63) >> 7);
  P[0] = Unsigned(q0 - a);
  P[-Step] = Unsigned(p0 + a);
  a = Clamp128((18 * w + 63) >> 7);
  P[Step] = Unsigned(q1 - a);
  P[-2 * Step] = Unsigned(p1 + a);
  a = Clamp128((9 * w + 63) >> 7);
  P[2 * Step] = Unsigned(q2 - a);
  P[-3 * Step] = Unsigned(p2 + a);
}

void SimpleEdge(uint8_t* P, int Step, int Limit) {
  if (EdgeBelowLimit(P, Step, Limit)) CommonAdjust(true, P, Step);
}

#if MARRO_WEBP_SSE2
// SubblockEdge and MacroblockEdge for eight neighbouring segments of a
// horizontal edge at once (their samples lie side by side in each row), on
// 16-bit lanes so that every step is the scalar one: differences, limits and
// clamps to -128 .. 127 alike. Segments the limits exclude keep their samples.
struct TEdgeLanes {
  __m128i Zero = _mm_setzero_si128();
  __m128i Bias = _mm_set1_epi16(128);
  __m128i Low = _mm_set1_epi16(-128);
  __m128i High = _mm_set1_epi16(127);

  __m128i Load(const uint8_t* p) const {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), Zero);
  }
  void Store(uint8_t* p, __m128i v) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
  static __m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
  }
  __m128i Clamp(__m128i v) const { return _mm_min_epi16(_mm_max_epi16(v, Low), High); }
  // Clamp128(v) + 128: back to a sample.
  __m128i Sample(__m128i v) const { return _mm_add_epi16(Clamp(v), Bias); }
  static __m128i AtMost(__m128i v, __m128i limit) {
    return _mm_xor_si128(_mm_cmpgt_epi16(v, limit), _mm_set1_epi16(-1));
  }
  static __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
};

// Filters eight segments held as S[0 .. 7] = p3, p2, p1, p0, q0, q1, q2, q3
// (one segment per lane); false when no segment changes.
bool NormalEdgeLanes(__m128i (&S)[8], const TVP8FilterParams& F, bool Macroblock) {
  const TEdgeLanes l;
  const __m128i p3 = S[0], p2 = S[1], p1 = S[2], p0 = S[3], q0 = S[4], q1 = S[5], q2 = S[6],
                q3 = S[7];
  const __m128i interior = _mm_set1_epi16(F.InteriorLimit);
  const __m128i edge = _mm_set1_epi16(static_cast<short>(F.EdgeLimit + (Macroblock ? 4 : 0)));
  const __m128i edgeSum = _mm_add_epi16(_mm_slli_epi16(TEdgeLanes::AbsDiff(p0, q0), 1),
                                        _mm_srli_epi16(TEdgeLanes::AbsDiff(p1, q1), 1));
  __m128i apply = TEdgeLanes::AtMost(edgeSum, edge);
  for (const auto& [a, b] : {std::pair{p3, p2}, std::pair{p2, p1}, std::pair{p1, p0},
                             std::pair{q3, q2}, std::pair{q2, q1}, std::pair{q1, q0}})
    apply = _mm_and_si128(apply, TEdgeLanes::AtMost(TEdgeLanes::AbsDiff(a, b), interior));
  if (_mm_movemask_epi8(apply) == 0) return false;
  const __m128i threshold = _mm_set1_epi16(F.HevThreshold);
  const __m128i hev = _mm_or_si128(_mm_cmpgt_epi16(TEdgeLanes::AbsDiff(p1, p0), threshold),
                                   _mm_cmpgt_epi16(TEdgeLanes::AbsDiff(q1, q0), threshold));
  // Signed samples.
  const __m128i sp2 = _mm_sub_epi16(p2, l.Bias), sp1 = _mm_sub_epi16(p1, l.Bias),
                sp0 = _mm_sub_epi16(p0, l.Bias), sq0 = _mm_sub_epi16(q0, l.Bias),
                sq1 = _mm_sub_epi16(q1, l.Bias), sq2 = _mm_sub_epi16(q2, l.Bias);
  const __m128i outer = l.Clamp(_mm_sub_epi16(sp1, sq1));
  const __m128i q0p0 = _mm_sub_epi16(sq0, sp0);
  const __m128i threeQ0p0 = _mm_add_epi16(q0p0, _mm_add_epi16(q0p0, q0p0));
  // The common adjustment, with the outer taps where UseOuter is set.
  auto common = [&](__m128i useOuter, __m128i& newP0, __m128i& newQ0) {
    const __m128i base = l.Clamp(_mm_add_epi16(_mm_and_si128(useOuter, outer), threeQ0p0));
    const __m128i b = _mm_srai_epi16(l.Clamp(_mm_add_epi16(base, _mm_set1_epi16(3))), 3);
    const __m128i a = _mm_srai_epi16(l.Clamp(_mm_add_epi16(base, _mm_set1_epi16(4))), 3);
    newQ0 = l.Sample(_mm_sub_epi16(sq0, a));
    newP0 = l.Sample(_mm_add_epi16(sp0, b));
    return a;
  };
  __m128i np2 = p2, np1 = p1, np0 = p0, nq0 = q0, nq1 = q1, nq2 = q2;
  if (!Macroblock) {
    const __m128i a = common(hev, np0, nq0);
    const __m128i half = _mm_srai_epi16(_mm_add_epi16(a, _mm_set1_epi16(1)), 1);
    np1 = TEdgeLanes::Select(hev, p1, l.Sample(_mm_add_epi16(sp1, half)));
    nq1 = TEdgeLanes::Select(hev, q1, l.Sample(_mm_sub_epi16(sq1, half)));
  } else {
    __m128i hevP0, hevQ0;
    common(_mm_set1_epi16(-1), hevP0, hevQ0);
    const __m128i w = l.Clamp(_mm_add_epi16(outer, threeQ0p0));
    auto tap = [&](int k) {
      return l.Clamp(
          _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(static_cast<short>(k))),
                                       _mm_set1_epi16(63)),
                         7));
    };
    const __m128i a27 = tap(27), a18 = tap(18), a9 = tap(9);
    np0 = TEdgeLanes::Select(hev, hevP0, l.Sample(_mm_add_epi16(sp0, a27)));
    nq0 = TEdgeLanes::Select(hev, hevQ0, l.Sample(_mm_sub_epi16(sq0, a27)));
    np1 = TEdgeLanes::Select(hev, p1, l.Sample(_mm_add_epi16(sp1, a18)));
    nq1 = TEdgeLanes::Select(hev, q1, l.Sample(_mm_sub_epi16(sq1, a18)));
    np2 = TEdgeLanes::Select(hev, p2, l.Sample(_mm_add_epi16(sp2, a9)));
    nq2 = TEdgeLanes::Select(hev, q2, l.Sample(_mm_sub_epi16(sq2, a9)));
  }
  S[1] = TEdgeLanes::Select(apply, np2, p2);
  S[2] = TEdgeLanes::Select(apply, np1, p1);
  S[3] = TEdgeLanes::Select(apply, np0, p0);
  S[4] = TEdgeLanes::Select(apply, nq0, q0);
  S[5] = TEdgeLanes::Select(apply, nq1, q1);
  S[6] = TEdgeLanes::Select(apply, nq2, q2);
  return true;
}

// Eight segments of a horizontal edge: each row of samples is one register.
void NormalEdgeEight(uint8_t* P, int Stride, const TVP8FilterParams& F, bool Macroblock) {
  const TEdgeLanes l;
  __m128i s[8];
  for (int k = 0; k < 8; ++k) s[k] = l.Load(P + (k - 4) * Stride);
  if (!NormalEdgeLanes(s, F, Macroblock)) return;
  for (int k = 1; k < 7; ++k) l.Store(P + (k - 4) * Stride, s[k]);
}

// Transposes eight rows of eight bytes (low halves of Rows[0 .. 7]) into
// Pairs[0 .. 3]: columns 0 and 1, 2 and 3, 4 and 5, 6 and 7, eight bytes
// each, the even column in the low half.
void TransposeEight(const __m128i (&Rows)[8], __m128i (&Pairs)[4]) {
  const __m128i t0 = _mm_unpacklo_epi8(Rows[0], Rows[1]), t1 = _mm_unpacklo_epi8(Rows[2], Rows[3]),
                t2 = _mm_unpacklo_epi8(Rows[4], Rows[5]), t3 = _mm_unpacklo_epi8(Rows[6], Rows[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1),
                u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  Pairs[0] = _mm_unpacklo_epi32(u0, u2);
  Pairs[1] = _mm_unpackhi_epi32(u0, u2);
  Pairs[2] = _mm_unpacklo_epi32(u1, u3);
  Pairs[3] = _mm_unpackhi_epi32(u1, u3);
}

// Eight segments of a vertical edge: eight rows around it are transposed so
// that each register holds one column, filtered, and transposed back.
void NormalVerticalEdgeEight(uint8_t* P, int Stride, const TVP8FilterParams& F, bool Macroblock) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rows[8], pairs[4];
  for (int r = 0; r < 8; ++r)
    rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P - 4 + r * Stride));
  TransposeEight(rows, pairs);
  __m128i s[8];
  for (int k = 0; k < 4; ++k) {
    s[2 * k] = _mm_unpacklo_epi8(pairs[k], zero);
    s[2 * k + 1] = _mm_unpackhi_epi8(pairs[k], zero);
  }
  if (!NormalEdgeLanes(s, F, Macroblock)) return;
  for (int k = 0; k < 4; ++k) {
    const __m128i packed = _mm_packus_epi16(s[2 * k], s[2 * k + 1]);
    rows[2 * k] = packed;
    rows[2 * k + 1] = _mm_srli_si128(packed, 8);
  }
  TransposeEight(rows, pairs);
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(P - 4 + 2 * k * Stride), pairs[k]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(P - 4 + (2 * k + 1) * Stride),
                     _mm_srli_si128(pairs[k], 8));
  }
}
#endif

// The normal filter along a vertical edge of Length (8 or 16) segments.
void NormalVerticalEdge(uint8_t* P, int Stride, int Length, const TVP8FilterParams& F,
                        bool Macroblock) {
#if MARRO_WEBP_SSE2
  for (int i = 0; i < Length; i += 8)
    NormalVerticalEdgeEight(P + i * Stride, Stride, F, Macroblock);
#else
  for (int i = 0; i < Length; ++i) {
    if (Macroblock)
      MacroblockEdge(P + i * Stride, 1, F);
    else
      SubblockEdge(P + i * Stride, 1, F);
  }
#endif
}

// The normal filter along a horizontal edge of Length (8 or 16) segments.
void NormalHorizontalEdge(uint8_t* P, int Stride, int Length, const TVP8FilterParams& F,
                          bool Macroblock) {
#if MARRO_WEBP_SSE2
  for (int i = 0; i < Length; i += 8) NormalEdgeEight(P + i, Stride, F, Macroblock);
#else
  for (int i = 0; i < Length; ++i) {
    if (Macroblock)
      MacroblockEdge(P + i, Stride, F);
    else
      SubblockEdge(P + i, Stride, F);
  }
#endif
}

// Filters Length segments of one edge. Across is the step across the edge,
// Along the step from one segment to the next.
template <typename Filter>
void FilterEdge(uint8_t* P, int Across, int Along, int Length, Filter&& F) {
  for (int i = 0; i < Length; ++i) F(P + i * Along, Across);
}

void FilterMacroblockNormal(uint8_t* Plane, int Stride, int Size, bool Left, bool Top,
                            const TVP8FilterParams& F) {
  if (Left) NormalVerticalEdge(Plane, Stride, Size, F, true);
  if (F.FilterInner)
    for (int x = 4; x < Size; x += 4) NormalVerticalEdge(Plane + x, Stride, Size, F, false);
  if (Top) NormalHorizontalEdge(Plane, Stride, Size, F, true);
  if (F.FilterInner)
    for (int y = 4; y < Size; y += 4)
      NormalHorizontalEdge(Plane + y * Stride, Stride, Size, F, false);
}

void FilterMacroblockSimple(uint8_t* Plane, int Stride, bool Left, bool Top,
                            const TVP8FilterParams& F) {
  const int mb_limit = F.EdgeLimit + 4;
  auto mb_edge = [mb_limit](uint8_t* p, int step) { SimpleEdge(p, step, mb_limit); };
  auto sub_edge = [&F](uint8_t* p, int step) { SimpleEdge(p, step, F.EdgeLimit); };
  if (Left) FilterEdge(Plane, 1, Stride, 16, mb_edge);
  if (F.FilterInner)
    for (int x = 4; x < 16; x += 4) FilterEdge(Plane + x, 1, Stride, 16, sub_edge);
  if (Top) FilterEdge(Plane, Stride, 1, 16, mb_edge);
  if (F.FilterInner)
    for (int y = 4; y < 16; y += 4) FilterEdge(Plane + y * Stride, Stride, 1, 16, sub_edge);
}

// --- Colour conversion -----------------------------------------------------------

inline uint8_t ClipRgb(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v >= 16384 ? 255 : v >> 6));
}

inline void YuvToPixel(int Y, int U, int V, uint8_t* Out, TMarroWebPLayout Layout) {
  const int y = (Y * 19077) >> 8;
  const uint8_t r = ClipRgb(y + ((V * 26149) >> 8) - 14234);
  const uint8_t g = ClipRgb(y - ((U * 6419) >> 8) - ((V * 13320) >> 8) + 8708);
  const uint8_t b = ClipRgb(y + ((U * 33050) >> 8) - 17685);
  switch (Layout) {
    case wlRgba:
      Out[0] = r;
      Out[1] = g;
      Out[2] = b;
      Out[3] = 255;
      break;
    case wlArgb:
      Out[0] = 255;
      Out[1] = r;
      Out[2] = g;
      Out[3] = b;
      break;
    case wlBgra:
      Out[0] = b;
      Out[1] = g;
      Out[2] = r;
      Out[3] = 255;
      break;
    case wlRgb:
      Out[0] = r;
      Out[1] = g;
      Out[2] = b;
      break;
    default:
      Out[0] = b;
      Out[1] = g;
      Out[2] = r;
      break;
  }
}

#if MARRO_WEBP_SSE2
// YuvToPixel for eight pixels at a time, exactly: each (S × k) >> 8 is the
// high half of (S << 8) × k, and the clipping to 0 .. 255 comes from
// saturating subtraction and packing. Returns how many pixels it made (whole
// groups of eight); the caller finishes the row.
int YuvToFourByteRow(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int Width, uint8_t* Out,
                     bool BlueFirst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  auto high16 = [&zero](const uint8_t* p) {
    return _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  };
  auto mulhi = [](__m128i v, int k) {
    return _mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(k)));
  };
  int x = 0;
  for (; x + 8 <= Width; x += 8) {
    const __m128i y = mulhi(high16(Y + x), 19077);
    const __m128i u = high16(U + x);
    const __m128i v = high16(V + x);
    const __m128i r = _mm_subs_epu16(_mm_adds_epu16(y, mulhi(v, 26149)), _mm_set1_epi16(14234));
    const __m128i g = _mm_subs_epu16(
        _mm_subs_epu16(_mm_adds_epu16(y, _mm_set1_epi16(8708)), mulhi(u, 6419)), mulhi(v, 13320));
    const __m128i b = _mm_subs_epu16(_mm_adds_epu16(y, mulhi(u, 33050)),
                                     _mm_set1_epi16(static_cast<short>(17685)));
    const __m128i r8 = _mm_packus_epi16(_mm_srli_epi16(r, 6), zero);
    const __m128i g8 = _mm_packus_epi16(_mm_srli_epi16(g, 6), zero);
    const __m128i b8 = _mm_packus_epi16(_mm_srli_epi16(b, 6), zero);
    const __m128i first = _mm_unpacklo_epi8(BlueFirst ? b8 : r8, g8);
    const __m128i second = _mm_unpacklo_epi8(BlueFirst ? r8 : b8, opaque);
    uint8_t* out = Out + static_cast<size_t>(x) * 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(first, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(first, second));
  }
  return x;
}
#endif

// Upsamples one chroma component for a pair of output rows lying between the
// chroma rows Top and Bottom: UpperOut and LowerOut get Width samples each
// (LowerOut may be null).
void UpsampleChroma(const uint8_t* Top, const uint8_t* Bottom, int Width, uint8_t* UpperOut,
                    uint8_t* LowerOut) {
  UpperOut[0] = static_cast<uint8_t>((3 * Top[0] + Bottom[0] + 2) >> 2);
  if (LowerOut) LowerOut[0] = static_cast<uint8_t>((3 * Bottom[0] + Top[0] + 2) >> 2);
  for (int j = 1; j <= (Width - 1) / 2; ++j) {
    const int tl = Top[j - 1], t = Top[j], l = Bottom[j - 1], c = Bottom[j];
    const int avg = tl + t + l + c + 8;
    const int d12 = (avg + 2 * (t + l)) >> 3;
    const int d03 = (avg + 2 * (tl + c)) >> 3;
    UpperOut[2 * j - 1] = static_cast<uint8_t>((d12 + tl) >> 1);
    UpperOut[2 * j] = static_cast<uint8_t>((d03 + t) >> 1);
    if (LowerOut) {
      LowerOut[2 * j - 1] = static_cast<uint8_t>((d03 + l) >> 1);
      LowerOut[2 * j] = static_cast<uint8_t>((d12 + c) >> 1);
    }
  }
  if ((Width & 1) == 0) {
    const int last = Width / 2 - 1;
    UpperOut[Width - 1] = static_cast<uint8_t>((3 * Top[last] + Bottom[last] + 2) >> 2);
    if (LowerOut)
      LowerOut[Width - 1] = static_cast<uint8_t>((3 * Bottom[last] + Top[last] + 2) >> 2);
  }
}

}  // namespace

void FilterVP8Row(TVP8Planes& Planes, const TVP8FilterParams* RowParams, TVP8FilterType Type,
                  int32_t MbRow) {
  if (Type == TVP8FilterType::None) return;
  const int ys = Planes.YStride, cs = Planes.UVStride;
  const bool top = MbRow > 0;
  uint8_t* y = Planes.Y + static_cast<size_t>(MbRow) * 16 * ys;
  const size_t chroma = static_cast<size_t>(MbRow) * 8 * cs;
  for (int mbx = 0; mbx < Planes.MbCols; ++mbx) {
    const TVP8FilterParams& f = RowParams[mbx];
    if (f.EdgeLimit == 0) continue;
    if (Type == TVP8FilterType::Simple) {
      FilterMacroblockSimple(y + mbx * 16, ys, mbx > 0, top, f);
      continue;
    }
    FilterMacroblockNormal(y + mbx * 16, ys, 16, mbx > 0, top, f);
    FilterMacroblockNormal(Planes.U + chroma + mbx * 8, cs, 8, mbx > 0, top, f);
    FilterMacroblockNormal(Planes.V + chroma + mbx * 8, cs, 8, mbx > 0, top, f);
  }
}

TVP8RowConverter::TVP8RowConverter(const TVP8Planes& Planes, uint8_t* Out,
                                   TMarroWebPLayout Layout)
    : planes_(Planes), out_(Out), layout_(Layout), chroma_(4 * static_cast<size_t>(Planes.Width)) {}

void TVP8RowConverter::ConvertRow(int32_t Row, const uint8_t* U, const uint8_t* V) {
  const int w = planes_.Width;
  const int bpp = WebPLayoutBytesPerPixel(layout_);
  const uint8_t* y = planes_.Y + static_cast<size_t>(Row) * planes_.YStride;
  uint8_t* out = out_ + static_cast<size_t>(Row) * w * bpp;
  int x = 0;
#if MARRO_WEBP_SSE2
  if (layout_ == wlBgra || layout_ == wlRgba)
    x = YuvToFourByteRow(y, U, V, w, out, layout_ == wlBgra);
  out += static_cast<size_t>(x) * bpp;
#endif
  for (; x < w; ++x, out += bpp) YuvToPixel(y[x], U[x], V[x], out, layout_);
}

// Output row Upper, and Upper + 1 when HasLower, lying between chroma rows
// Top and Bottom.
void TVP8RowConverter::ConvertRows(int32_t Upper, bool HasLower, int32_t Top, int32_t Bottom) {
  const int w = planes_.Width;
  uint8_t* upper_u = chroma_.data();
  uint8_t* upper_v = upper_u + w;
  uint8_t* lower_u = upper_v + w;
  uint8_t* lower_v = lower_u + w;
  const size_t top = static_cast<size_t>(Top) * planes_.UVStride;
  const size_t bottom = static_cast<size_t>(Bottom) * planes_.UVStride;
  UpsampleChroma(planes_.U + top, planes_.U + bottom, w, upper_u, HasLower ? lower_u : nullptr);
  UpsampleChroma(planes_.V + top, planes_.V + bottom, w, upper_v, HasLower ? lower_v : nullptr);
  ConvertRow(Upper, upper_u, upper_v);
  if (HasLower) ConvertRow(Upper + 1, lower_u, lower_v);
}

void TVP8RowConverter::ConvertFinalRows(int32_t LumaRows, int32_t ChromaRows) {
  const int h = planes_.Height;
  // Row 0 stands alone on chroma row 0; then rows 2k - 1 and 2k lie between
  // chroma rows k - 1 and k; when the height is even the last row stands
  // alone on the last chroma row.
  if (next_ == 0) {
    if (LumaRows < 1 || ChromaRows < 1) return;
    ConvertRows(0, false, 0, 0);
    next_ = 1;
  }
  while (next_ < h) {
    const int k = (next_ + 1) / 2;
    const bool pair = 2 * k < h;
    const int bottom = pair ? k : k - 1;
    if ((pair ? 2 * k : next_) >= LumaRows || bottom >= ChromaRows) return;
    ConvertRows(next_, pair, k - 1, bottom);
    next_ += pair ? 2 : 1;
  }
}

void ConvertVP8ToLayout(const TVP8Planes& Planes, uint8_t* Out, TMarroWebPLayout Layout) {
  TVP8RowConverter(Planes, Out, Layout).ConvertFinalRows(Planes.Height, (Planes.Height + 1) / 2);
}

}  // namespace marro::webp
