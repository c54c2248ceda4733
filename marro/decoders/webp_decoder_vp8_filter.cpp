// The last two stages of VP8 decoding: the loop filter over the reconstructed
// frame (RFC 6386's normal and simple edge filters) and the conversion of the
// 4:2:0 planes into RGB bytes with bilinear ("fancy") chroma upsampling and a
// 14-bit fixed-point BT.601 matrix.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "marro/decoders/webp_decoder_internal.h"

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

[[maybe_unused]] void SimpleEdge(uint8_t* P, int Step, int Limit) {
  if (EdgeBelowLimit(P, Step, Limit)) CommonAdjust(true, P, Step);
}

// Sixteen segments of one edge, in two halves of eight: the samples of the
// first half start at Lo, those of the second at Hi. A luma edge is one run
// of sixteen (Hi continues Lo); a chroma edge takes its first half from U
// and its second from the same place in V, so both planes are filtered at
// once.
struct TEdge {
  uint8_t* Lo;
  uint8_t* Hi;
  int Stride;
};

enum class TEdgeKind : uint8_t { Subblock, Macroblock, SimpleSubblock, SimpleMacroblock };

#if MARRO_WEBP_SSE2
// The edge filters on sixteen segments at once, one per byte lane. The
// format's arithmetic is on signed bytes clamped to -128 .. 127 at each step,
// which is what the saturating byte instructions do; the one sum that could
// leave that range before its clamp, 3 × (q0 - p0) plus the outer taps, is
// added one term at a time, and saturation is sticky when every term has
// the same sign.
namespace lanes {

inline __m128i AbsDiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
inline __m128i FlipSign(__m128i v) {
  return _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
}
inline __m128i AtMost(__m128i v, int Limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(Limit))),
                        _mm_setzero_si128());
}
inline __m128i Select(__m128i Mask, __m128i Yes, __m128i No) {
  return _mm_or_si128(_mm_and_si128(Mask, Yes), _mm_andnot_si128(Mask, No));
}
// Signed bytes shifted right arithmetically.
template <int Bits>
inline __m128i ShiftRight(__m128i v) {
  return _mm_packs_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8 + Bits),
                         _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8 + Bits));
}
// Clamp128((K × w + 63) >> 7) for signed bytes w.
template <int K>
inline __m128i Tap(__m128i w) {
  auto half = [](__m128i x) {
    return _mm_srai_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(x, 8), _mm_set1_epi16(K)), _mm_set1_epi16(63)),
        7);
  };
  return _mm_packs_epi16(half(_mm_unpacklo_epi8(w, w)), half(_mm_unpackhi_epi8(w, w)));
}

// Filters S[0 .. 7] = p3, p2, p1, p0, q0, q1, q2, q3 (one segment per lane).
// Segments the limits exclude get an adjustment of 0, which leaves them as
// they are.
template <TEdgeKind Kind>
void FilterLanes(__m128i* S, const TVP8FilterParams& F) {
  constexpr bool macroblock = Kind == TEdgeKind::Macroblock || Kind == TEdgeKind::SimpleMacroblock;
  constexpr bool simple = Kind == TEdgeKind::SimpleSubblock || Kind == TEdgeKind::SimpleMacroblock;
  const __m128i p3 = S[0], p2 = S[1], p1 = S[2], p0 = S[3], q0 = S[4], q1 = S[5], q2 = S[6],
                q3 = S[7];
  // |p0 - q0| × 2 + |p1 - q1| / 2 against the edge limit; a sum that
  // saturates at 255 is above every limit all the same.
  const __m128i d00 = AbsDiff(p0, q0);
  const __m128i half11 = _mm_and_si128(_mm_srli_epi16(AbsDiff(p1, q1), 1), _mm_set1_epi8(0x7F));
  __m128i apply =
      AtMost(_mm_adds_epu8(_mm_adds_epu8(d00, d00), half11), F.EdgeLimit + (macroblock ? 4 : 0));
  const __m128i d10 = AbsDiff(p1, p0), d01 = AbsDiff(q1, q0);
  if constexpr (!simple) {
    const __m128i interior =
        _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(AbsDiff(p3, p2), AbsDiff(p2, p1)), d10),
                     _mm_max_epu8(_mm_max_epu8(AbsDiff(q3, q2), AbsDiff(q2, q1)), d01));
    apply = _mm_and_si128(apply, AtMost(interior, F.InteriorLimit));
  }

  const __m128i sp2 = FlipSign(p2), sp1 = FlipSign(p1), sp0 = FlipSign(p0);
  const __m128i sq0 = FlipSign(q0), sq1 = FlipSign(q1), sq2 = FlipSign(q2);
  const __m128i outer = _mm_subs_epi8(sp1, sq1);
  const __m128i q0p0 = _mm_subs_epi8(sq0, sp0);
  // The filter value, 0 where the edge is not filtered.
  auto base = [&](__m128i Outer) {
    return _mm_and_si128(_mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(Outer, q0p0), q0p0), q0p0),
                         apply);
  };
  // The common adjustment of p0 and q0; returns its a.
  auto common = [&](__m128i W, __m128i& NewP0, __m128i& NewQ0) {
    const __m128i a = ShiftRight<3>(_mm_adds_epi8(W, _mm_set1_epi8(4)));
    const __m128i b = ShiftRight<3>(_mm_adds_epi8(W, _mm_set1_epi8(3)));
    NewQ0 = FlipSign(_mm_subs_epi8(sq0, a));
    NewP0 = FlipSign(_mm_adds_epi8(sp0, b));
    return a;
  };
  if constexpr (simple) {
    common(base(outer), S[3], S[4]);
  } else {
    const __m128i hev = _mm_xor_si128(AtMost(_mm_max_epu8(d10, d01), F.HevThreshold),
                                      _mm_set1_epi8(static_cast<char>(0xFF)));
    if constexpr (!macroblock) {
      const __m128i a = common(base(_mm_and_si128(outer, hev)), S[3], S[4]);
      const __m128i half = ShiftRight<1>(_mm_adds_epi8(a, _mm_set1_epi8(1)));
      S[2] = Select(hev, p1, FlipSign(_mm_adds_epi8(sp1, half)));
      S[5] = Select(hev, q1, FlipSign(_mm_subs_epi8(sq1, half)));
    } else {
      const __m128i w = base(outer);
      __m128i hev_p0, hev_q0;
      common(w, hev_p0, hev_q0);
      const __m128i a27 = Tap<27>(w), a18 = Tap<18>(w), a9 = Tap<9>(w);
      S[3] = Select(hev, hev_p0, FlipSign(_mm_adds_epi8(sp0, a27)));
      S[4] = Select(hev, hev_q0, FlipSign(_mm_subs_epi8(sq0, a27)));
      S[2] = Select(hev, p1, FlipSign(_mm_adds_epi8(sp1, a18)));
      S[5] = Select(hev, q1, FlipSign(_mm_subs_epi8(sq1, a18)));
      S[1] = Select(hev, p2, FlipSign(_mm_adds_epi8(sp2, a9)));
      S[6] = Select(hev, q2, FlipSign(_mm_subs_epi8(sq2, a9)));
    }
  }
}

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// A horizontal edge: the rows across it are the lanes' samples. E points at
// the first row below the edge.
template <TEdgeKind Kind>
void FilterHorizontalEdge(const TEdge& E, const TVP8FilterParams& F) {
  // The simple filter reads p1 .. q1 and changes p0 and q0 only.
  constexpr bool simple = Kind == TEdgeKind::SimpleSubblock || Kind == TEdgeKind::SimpleMacroblock;
  constexpr int first = simple ? 2 : 0, last = simple ? 5 : 7;
  const bool whole_rows = E.Hi == E.Lo + 8;
  __m128i s[8] = {};
  for (int k = first; k <= last; ++k) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(k - 4) * E.Stride;
    s[k] = whole_rows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(E.Lo + at))
                      : _mm_unpacklo_epi64(Load8(E.Lo + at), Load8(E.Hi + at));
  }
  FilterLanes<Kind>(s, F);
  for (int k = first + 1; k < last; ++k) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(k - 4) * E.Stride;
    if (whole_rows) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(E.Lo + at), s[k]);
    } else {
      Store8(E.Lo + at, s[k]);
      Store8(E.Hi + at, _mm_unpackhi_epi64(s[k], s[k]));
    }
  }
}

// Eight bytes from Rows[r] + Offset in each of sixteen rows, transposed into
// Columns[0 .. 7], lane r of each being row r.
void LoadColumns8(uint8_t* const* Rows, int Offset, __m128i* Columns) {
  __m128i a[8], b[8], c[8];
  for (int k = 0; k < 8; ++k)
    a[k] = _mm_unpacklo_epi8(Load8(Rows[2 * k] + Offset), Load8(Rows[2 * k + 1] + Offset));
  // b[2k], b[2k + 1]: rows 4k .. 4k + 3, columns 0 .. 3 and 4 .. 7.
  for (int k = 0; k < 4; ++k) {
    b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
    b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
  }
  // c[4h .. 4h + 3]: rows 8h .. 8h + 7, two columns each.
  for (int h = 0; h < 2; ++h) {
    const __m128i* bb = b + 4 * h;
    c[4 * h + 0] = _mm_unpacklo_epi32(bb[0], bb[2]);
    c[4 * h + 1] = _mm_unpackhi_epi32(bb[0], bb[2]);
    c[4 * h + 2] = _mm_unpacklo_epi32(bb[1], bb[3]);
    c[4 * h + 3] = _mm_unpackhi_epi32(bb[1], bb[3]);
  }
  for (int k = 0; k < 4; ++k) {
    Columns[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
    Columns[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
  }
}

// The inverse of LoadColumns8.
void StoreColumns8(uint8_t* const* Rows, int Offset, const __m128i* Columns) {
  for (int h = 0; h < 2; ++h) {
    __m128i pairs[4];  // columns 2k and 2k + 1 of the half's eight rows
    for (int k = 0; k < 4; ++k)
      pairs[k] = h == 0 ? _mm_unpacklo_epi8(Columns[2 * k], Columns[2 * k + 1])
                        : _mm_unpackhi_epi8(Columns[2 * k], Columns[2 * k + 1]);
    const __m128i left03 = _mm_unpacklo_epi16(pairs[0], pairs[1]);   // rows 0 .. 3, columns 0 .. 3
    const __m128i left47 = _mm_unpackhi_epi16(pairs[0], pairs[1]);   // rows 4 .. 7
    const __m128i right03 = _mm_unpacklo_epi16(pairs[2], pairs[3]);  // columns 4 .. 7
    const __m128i right47 = _mm_unpackhi_epi16(pairs[2], pairs[3]);
    const __m128i rows[4] = {
        _mm_unpacklo_epi32(left03, right03), _mm_unpackhi_epi32(left03, right03),
        _mm_unpacklo_epi32(left47, right47), _mm_unpackhi_epi32(left47, right47)};
    for (int k = 0; k < 4; ++k) {
      Store8(Rows[8 * h + 2 * k] + Offset, rows[k]);
      Store8(Rows[8 * h + 2 * k + 1] + Offset, _mm_unpackhi_epi64(rows[k], rows[k]));
    }
  }
}

// LoadColumns8 for four bytes of each row.
void LoadColumns4(uint8_t* const* Rows, int Offset, __m128i* Columns) {
  auto load4 = [Offset](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p + Offset, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  };
  __m128i a[8], b[4];
  for (int k = 0; k < 8; ++k) a[k] = _mm_unpacklo_epi8(load4(Rows[2 * k]), load4(Rows[2 * k + 1]));
  // b[k]: rows 4k .. 4k + 3, four bytes of each column in turn.
  for (int k = 0; k < 4; ++k) b[k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
  const __m128i c01 = _mm_unpacklo_epi32(b[0], b[1]), c23 = _mm_unpackhi_epi32(b[0], b[1]);
  const __m128i d01 = _mm_unpacklo_epi32(b[2], b[3]), d23 = _mm_unpackhi_epi32(b[2], b[3]);
  Columns[0] = _mm_unpacklo_epi64(c01, d01);
  Columns[1] = _mm_unpackhi_epi64(c01, d01);
  Columns[2] = _mm_unpacklo_epi64(c23, d23);
  Columns[3] = _mm_unpackhi_epi64(c23, d23);
}

// The inverse of LoadColumns4.
void StoreColumns4(uint8_t* const* Rows, int Offset, const __m128i* Columns) {
  const __m128i lo01 = _mm_unpacklo_epi8(Columns[0], Columns[1]);
  const __m128i hi01 = _mm_unpackhi_epi8(Columns[0], Columns[1]);
  const __m128i lo23 = _mm_unpacklo_epi8(Columns[2], Columns[3]);
  const __m128i hi23 = _mm_unpackhi_epi8(Columns[2], Columns[3]);
  __m128i rows[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23),
                     _mm_unpacklo_epi16(hi01, hi23), _mm_unpackhi_epi16(hi01, hi23)};
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 4; ++r, rows[k] = _mm_srli_si128(rows[k], 4)) {
      const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(rows[k]));
      std::memcpy(Rows[4 * k + r] + Offset, &v, 4);
    }
  }
}

// The vertical edges of a block of sixteen rows (a luma macroblock, or the U
// and V blocks one above the other) and Size columns: every column they
// touch, the four to the left of the block included when Left, is
// transposed into a register once, and the edges are filtered one after the
// other on the registers. Called with Left, Inner or both.
template <bool Simple>
void FilterVerticalEdges(uint8_t* const* Rows, int Size, bool Left, bool Inner,
                         const TVP8FilterParams& F) {
  constexpr TEdgeKind inner = Simple ? TEdgeKind::SimpleSubblock : TEdgeKind::Subblock;
  constexpr TEdgeKind outer = Simple ? TEdgeKind::SimpleMacroblock : TEdgeKind::Macroblock;
  __m128i columns[20];  // columns[4 + x] is column x, from x = -4
  if (!Inner) {
    // The left edge alone: four columns on each side of it.
    LoadColumns4(Rows, -4, columns);
    LoadColumns4(Rows, 0, columns + 4);
    FilterLanes<outer>(columns, F);
    StoreColumns4(Rows, -4, columns);
    StoreColumns4(Rows, 0, columns + 4);
    return;
  }
  if (Left) LoadColumns4(Rows, -4, columns);
  for (int x = 0; x < Size; x += 8) LoadColumns8(Rows, x, columns + 4 + x);
  if (Left) FilterLanes<outer>(columns, F);
  for (int x = 4; x < Size; x += 4) FilterLanes<inner>(columns + x, F);
  if (Left) StoreColumns4(Rows, -4, columns);
  for (int x = 0; x < Size; x += 8) StoreColumns8(Rows, x, columns + 4 + x);
}

}  // namespace lanes

template <TEdgeKind Kind>
void FilterHorizontalEdge(const TEdge& E, const TVP8FilterParams& F) {
  lanes::FilterHorizontalEdge<Kind>(E, F);
}
#else
// One segment at a time; Step is the distance across the edge.
template <TEdgeKind Kind>
void FilterSegment(uint8_t* P, int Step, const TVP8FilterParams& F) {
  if constexpr (Kind == TEdgeKind::Subblock) SubblockEdge(P, Step, F);
  if constexpr (Kind == TEdgeKind::Macroblock) MacroblockEdge(P, Step, F);
  if constexpr (Kind == TEdgeKind::SimpleSubblock) SimpleEdge(P, Step, F.EdgeLimit);
  if constexpr (Kind == TEdgeKind::SimpleMacroblock) SimpleEdge(P, Step, F.EdgeLimit + 4);
}

// A horizontal edge: E points at the first row below it.
template <TEdgeKind Kind>
void FilterHorizontalEdge(const TEdge& E, const TVP8FilterParams& F) {
  for (uint8_t* half : {E.Lo, E.Hi})
    for (int i = 0; i < 8; ++i) FilterSegment<Kind>(half + i, E.Stride, F);
}
#endif

// One macroblock's edges in the format's order: its left edge, its inner
// vertical edges, its top edge, its inner horizontal edges. Luma is one
// plane of Size 16; chroma two of Size 8 filtered side by side.
template <bool Simple>
void FilterMacroblockEdges(uint8_t* Lo, uint8_t* Hi, int Stride, int Size, bool Left, bool Top,
                           const TVP8FilterParams& F) {
  constexpr TEdgeKind inner = Simple ? TEdgeKind::SimpleSubblock : TEdgeKind::Subblock;
  constexpr TEdgeKind outer = Simple ? TEdgeKind::SimpleMacroblock : TEdgeKind::Macroblock;
  const bool luma = Size == 16;
  if (Left || F.FilterInner) {
    // Sixteen rows: the luma block's, or U's eight and then V's.
    uint8_t* rows[16];
    for (int r = 0; r < 8; ++r) {
      rows[r] = Lo + static_cast<ptrdiff_t>(r) * Stride;
      rows[8 + r] = (luma ? Lo + static_cast<ptrdiff_t>(8) * Stride : Hi) +
                    static_cast<ptrdiff_t>(r) * Stride;
    }
#if MARRO_WEBP_SSE2
    lanes::FilterVerticalEdges<Simple>(rows, Size, Left, F.FilterInner, F);
#else
    for (uint8_t* row : rows) {
      if (Left) FilterSegment<outer>(row, 1, F);
      if (F.FilterInner)
        for (int x = 4; x < Size; x += 4) FilterSegment<inner>(row + x, 1, F);
    }
#endif
  }
  // Sixteen segments of the horizontal edge at row Y.
  auto edge = [&](int Y) {
    uint8_t* lo = Lo + static_cast<ptrdiff_t>(Y) * Stride;
    return TEdge{lo, luma ? lo + 8 : Hi + static_cast<ptrdiff_t>(Y) * Stride, Stride};
  };
  if (Top) FilterHorizontalEdge<outer>(edge(0), F);
  if (F.FilterInner)
    for (int y = 4; y < Size; y += 4) FilterHorizontalEdge<inner>(edge(y), F);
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
// With Stream the stores bypass the cache (Out must then be 16-byte aligned).
int YuvToFourByteRow(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int Width, uint8_t* Out,
                     bool BlueFirst, bool Stream) {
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
    auto* out = reinterpret_cast<__m128i*>(Out + static_cast<size_t>(x) * 4);
    if (Stream) {
      _mm_stream_si128(out, _mm_unpacklo_epi16(first, second));
      _mm_stream_si128(out + 1, _mm_unpackhi_epi16(first, second));
    } else {
      _mm_storeu_si128(out, _mm_unpacklo_epi16(first, second));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(first, second));
    }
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
  int j = 1;
#if MARRO_WEBP_SSE2
  // Eight values of j at a time on 16-bit lanes; the two results of each j
  // are interleaved back into neighbouring output samples.
  const __m128i zero = _mm_setzero_si128();
  auto load = [&zero](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  auto store = [](uint8_t* p, __m128i odd, __m128i even) {
    const __m128i o = _mm_packus_epi16(odd, odd), e = _mm_packus_epi16(even, even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(o, e));
  };
  for (; j + 7 <= (Width - 1) / 2; j += 8) {
    const __m128i tl = load(Top + j - 1), t = load(Top + j);
    const __m128i l = load(Bottom + j - 1), c = load(Bottom + j);
    const __m128i avg =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(tl, t), _mm_add_epi16(l, c)), _mm_set1_epi16(8));
    const __m128i d12 =
        _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(t, l), 1)), 3);
    const __m128i d03 =
        _mm_srli_epi16(_mm_add_epi16(avg, _mm_slli_epi16(_mm_add_epi16(tl, c), 1)), 3);
    store(UpperOut + 2 * j - 1, _mm_srli_epi16(_mm_add_epi16(d12, tl), 1),
          _mm_srli_epi16(_mm_add_epi16(d03, t), 1));
    if (LowerOut)
      store(LowerOut + 2 * j - 1, _mm_srli_epi16(_mm_add_epi16(d03, l), 1),
            _mm_srli_epi16(_mm_add_epi16(d12, c), 1));
  }
#endif
  for (; j <= (Width - 1) / 2; ++j) {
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
  uint8_t* y = Planes.YRow(16 * MbRow);
  uint8_t* u = Planes.URow(8 * MbRow);
  uint8_t* v = Planes.VRow(8 * MbRow);
  const bool simple = Type == TVP8FilterType::Simple;
  for (int mbx = 0; mbx < Planes.MbCols; ++mbx) {
    const TVP8FilterParams& f = RowParams[mbx];
    if (f.EdgeLimit == 0) continue;
    if (simple) {
      FilterMacroblockEdges<true>(y + mbx * 16, nullptr, ys, 16, mbx > 0, top, f);
      continue;
    }
    FilterMacroblockEdges<false>(y + mbx * 16, nullptr, ys, 16, mbx > 0, top, f);
    FilterMacroblockEdges<false>(u + mbx * 8, v + mbx * 8, cs, 8, mbx > 0, top, f);
  }
}

TVP8RowConverter::TVP8RowConverter(const TVP8Planes& Planes, uint8_t* Out, size_t Stride,
                                   TMarroWebPLayout Layout)
    : planes_(Planes),
      out_(Out),
      stride_(Stride),
      layout_(Layout),
      stream_(static_cast<size_t>(Planes.Width) * Planes.Height * WebPLayoutBytesPerPixel(Layout) >=
              kStreamedOutputBytes),
      chroma_(4 * static_cast<size_t>(Planes.Width)) {}

void TVP8RowConverter::ConvertRow(int32_t Row, const uint8_t* U, const uint8_t* V) {
  const int w = planes_.Width;
  const int bpp = WebPLayoutBytesPerPixel(layout_);
  const uint8_t* y = planes_.YRow(Row);
  uint8_t* out = out_ + static_cast<size_t>(Row) * stride_;
  int x = 0;
#if MARRO_WEBP_SSE2
  if (layout_ == wlBgra || layout_ == wlRgba) {
    // Streaming stores need aligned pixels: the few before them go singly.
    for (; stream_ && x < w && (reinterpret_cast<uintptr_t>(out) & 15) != 0; ++x, out += bpp)
      YuvToPixel(y[x], U[x], V[x], out, layout_);
    const int done = YuvToFourByteRow(y + x, U + x, V + x, w - x, out, layout_ == wlBgra, stream_);
    x += done;
    out += static_cast<size_t>(done) * bpp;
  }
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
  UpsampleChroma(planes_.URow(Top), planes_.URow(Bottom), w, upper_u, HasLower ? lower_u : nullptr);
  UpsampleChroma(planes_.VRow(Top), planes_.VRow(Bottom), w, upper_v, HasLower ? lower_v : nullptr);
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
#if MARRO_WEBP_SSE2
  // Streamed stores are ordered with the ones that follow them.
  if (stream_) _mm_sfence();
#endif
}

void ConvertVP8ToLayout(const TVP8Planes& Planes, uint8_t* Out, TMarroWebPLayout Layout) {
  const size_t stride = static_cast<size_t>(Planes.Width) * WebPLayoutBytesPerPixel(Layout);
  TVP8RowConverter(Planes, Out, stride, Layout).ConvertFinalRows(Planes.Height, (Planes.Height + 1) / 2);
}

}  // namespace marro::webp
