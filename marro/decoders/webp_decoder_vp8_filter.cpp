// The last two stages of VP8 decoding: the loop filter over the reconstructed
// frame (RFC 6386's normal and simple edge filters) and the conversion of the
// 4:2:0 planes into RGB bytes with bilinear ("fancy") chroma upsampling and a
// 14-bit fixed-point BT.601 matrix.
#include <cstdlib>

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

void SubblockEdge(uint8_t* P, int Step, const TVP8FilterParams& F) {
  if (!NormalFilterApplies(P, Step, F.InteriorLimit, F.EdgeLimit)) return;
  const bool hev = HighEdgeVariance(P, Step, F.HevThreshold);
  const int p1 = Signed(P[-2 * Step]), q1 = Signed(P[Step]);
  const int a = (CommonAdjust(hev, P, Step) + 1) >> 1;
  if (!hev) {
    P[Step] = Unsigned(q1 - a);
    P[-2 * Step] = Unsigned(p1 + a);
  }
}

void MacroblockEdge(uint8_t* P, int Step, const TVP8FilterParams& F) {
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

// Filters Length segments of one edge. Across is the step across the edge,
// Along the step from one segment to the next.
template <typename Filter>
void FilterEdge(uint8_t* P, int Across, int Along, int Length, Filter&& F) {
  for (int i = 0; i < Length; ++i) F(P + i * Along, Across);
}

void FilterMacroblockNormal(uint8_t* Plane, int Stride, int Size, bool Left, bool Top,
                            const TVP8FilterParams& F) {
  auto mb_edge = [&F](uint8_t* p, int step) { MacroblockEdge(p, step, F); };
  auto sub_edge = [&F](uint8_t* p, int step) { SubblockEdge(p, step, F); };
  if (Left) FilterEdge(Plane, 1, Stride, Size, mb_edge);
  if (F.FilterInner)
    for (int x = 4; x < Size; x += 4) FilterEdge(Plane + x, 1, Stride, Size, sub_edge);
  if (Top) FilterEdge(Plane, Stride, 1, Size, mb_edge);
  if (F.FilterInner)
    for (int y = 4; y < Size; y += 4) FilterEdge(Plane + y * Stride, Stride, 1, Size, sub_edge);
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

void FilterVP8Frame(TVP8Planes& Planes, const std::vector<TVP8FilterParams>& Params,
                    TVP8FilterType Type) {
  if (Type == TVP8FilterType::None) return;
  const int ys = Planes.YStride, cs = Planes.UVStride;
  for (int mby = 0; mby < Planes.MbRows; ++mby) {
    for (int mbx = 0; mbx < Planes.MbCols; ++mbx) {
      const TVP8FilterParams& f = Params[static_cast<size_t>(mby) * Planes.MbCols + mbx];
      if (f.EdgeLimit == 0) continue;
      uint8_t* y = Planes.Y.data() + static_cast<size_t>(mby) * 16 * ys + mbx * 16;
      if (Type == TVP8FilterType::Simple) {
        FilterMacroblockSimple(y, ys, mbx > 0, mby > 0, f);
        continue;
      }
      FilterMacroblockNormal(y, ys, 16, mbx > 0, mby > 0, f);
      const size_t chroma = static_cast<size_t>(mby) * 8 * cs + mbx * 8;
      FilterMacroblockNormal(Planes.U.data() + chroma, cs, 8, mbx > 0, mby > 0, f);
      FilterMacroblockNormal(Planes.V.data() + chroma, cs, 8, mbx > 0, mby > 0, f);
    }
  }
}

void ConvertVP8ToLayout(const TVP8Planes& Planes, uint8_t* Out, TMarroWebPLayout Layout) {
  const int w = Planes.Width, h = Planes.Height;
  const int bpp = WebPLayoutBytesPerPixel(Layout);
  const size_t out_stride = static_cast<size_t>(w) * bpp;
  std::vector<uint8_t> chroma(4 * static_cast<size_t>(w));
  uint8_t* upper_u = chroma.data();
  uint8_t* upper_v = upper_u + w;
  uint8_t* lower_u = upper_v + w;
  uint8_t* lower_v = lower_u + w;

  auto emit_row = [&](int Row, const uint8_t* U, const uint8_t* V) {
    const uint8_t* y = Planes.Y.data() + static_cast<size_t>(Row) * Planes.YStride;
    uint8_t* out = Out + static_cast<size_t>(Row) * out_stride;
    int x = 0;
#if MARRO_WEBP_SSE2
    if (Layout == wlBgra || Layout == wlRgba)
      x = YuvToFourByteRow(y, U, V, w, out, Layout == wlBgra);
    out += static_cast<size_t>(x) * bpp;
#endif
    for (; x < w; ++x, out += bpp) YuvToPixel(y[x], U[x], V[x], out, Layout);
  };
  auto chroma_row = [&](const std::vector<uint8_t>& Plane, int Row) {
    return Plane.data() + static_cast<size_t>(Row) * Planes.UVStride;
  };
  // Rows that lie between chroma rows Top and Bottom: Upper always, Lower
  // when it is inside the picture.
  auto emit_pair = [&](int Upper, int Lower, int Top, int Bottom) {
    const bool has_lower = Lower >= 0 && Lower < h;
    UpsampleChroma(chroma_row(Planes.U, Top), chroma_row(Planes.U, Bottom), w, upper_u,
                   has_lower ? lower_u : nullptr);
    UpsampleChroma(chroma_row(Planes.V, Top), chroma_row(Planes.V, Bottom), w, upper_v,
                   has_lower ? lower_v : nullptr);
    emit_row(Upper, upper_u, upper_v);
    if (has_lower) emit_row(Lower, lower_u, lower_v);
  };

  emit_pair(0, -1, 0, 0);
  for (int k = 1; k <= (h + 1) / 2 - 1; ++k) emit_pair(2 * k - 1, 2 * k, k - 1, k);
  if ((h & 1) == 0 && h > 1) emit_pair(h - 1, -1, h / 2 - 1, h / 2 - 1);
}

}  // namespace marro::webp
