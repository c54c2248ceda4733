#include "marro/decoders/png_rows.h"

#include <cstring>

#include "base/byte_order.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define MARRO_PNG_SSE2 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define MARRO_PNG_SSSE3 1
#endif

namespace marro {
namespace {

void UnfilterSubBytes(uint8_t* row, size_t rowBytes, size_t distance) {
  for (size_t i = distance; i < rowBytes; ++i)
    row[i] = static_cast<uint8_t>(row[i] + row[i - distance]);
}

void UnfilterUp(uint8_t* row, const uint8_t* up, size_t rowBytes) {
  size_t i = 0;
#if MARRO_PNG_SSE2
  for (; i + 16 <= rowBytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(a, b));
  }
#endif
  for (; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
}

// The byte-wise forms, for distances without a vector form. Bytes before the
// row are zero, so the first pixel needs no special case.
// The neighbours are read through pointers formed once in front of the rows
// (inside their margins): an index i - distance below zero would wrap.
void UnfilterAverageBytes(uint8_t* row, const uint8_t* up, size_t rowBytes, size_t distance) {
  const uint8_t* left = row - distance;
  for (size_t i = 0; i < rowBytes; ++i)
    row[i] = static_cast<uint8_t>(row[i] + ((unsigned{left[i]} + up[i]) >> 1));
}

// Paeth's predictor with the tie order left, up, upper-left, as selects.
inline unsigned PaethPredictor(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;  // |p - a| with p = a + b - c
  const int pb = a > c ? a - c : c - a;  // |p - b|
  const int pc = (b - c) + (a - c);      // p - c
  const int pcAbs = pc < 0 ? -pc : pc;
  const int notA = (pa > pb) | (pa > pcAbs);
  const int bOrC = pb <= pcAbs ? b : c;
  return static_cast<unsigned>(notA ? bOrC : a);
}

void UnfilterPaethBytes(uint8_t* row, const uint8_t* up, size_t rowBytes, size_t distance) {
  const uint8_t* left = row - distance;
  const uint8_t* upLeft = up - distance;
  for (size_t i = 0; i < rowBytes; ++i)
    row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(left[i], up[i], upLeft[i]));
}

#if MARRO_PNG_SSE2

// One pixel of Distance bytes in the low bytes of a register, and back. Only
// the pixel's own bytes are stored: the next pixel's are still filtered.
template <size_t Distance>
inline __m128i LoadPixel(const uint8_t* p) {
  // Built in a general register: a partial copy through memory would stall
  // the wide load that follows it.
  if constexpr (Distance == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (Distance == 6) {
    return _mm_cvtsi64_si128(
        static_cast<int64_t>(base::GetLe32(p) | uint64_t{base::GetLe16(p + 4)} << 32));
  } else if constexpr (Distance == 4) {
    return _mm_cvtsi32_si128(static_cast<int32_t>(base::GetLe32(p)));
  } else if constexpr (Distance == 3) {
    return _mm_cvtsi32_si128(static_cast<int32_t>(base::GetLe24(p)));
  } else {
    return _mm_cvtsi32_si128(base::GetLe16(p));
  }
}

template <size_t Distance>
inline void StorePixel(uint8_t* p, __m128i v) {
  if constexpr (Distance == 4) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else if constexpr (Distance == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int64_t x = _mm_cvtsi128_si64(v);
    std::memcpy(p, &x, Distance);
  }
}

// Average: the rounding-up byte average corrected down where the sum is odd.
template <size_t Distance>
void UnfilterAverageVector(uint8_t* row, const uint8_t* up, size_t rowBytes) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i < rowBytes; i += Distance) {
    const __m128i b = LoadPixel<Distance>(up + i);
    const __m128i average =
        _mm_sub_epi8(_mm_avg_epu8(left, b), _mm_and_si128(_mm_xor_si128(left, b), one));
    left = _mm_add_epi8(LoadPixel<Distance>(row + i), average);
    StorePixel<Distance>(row + i, left);
  }
}

// Paeth on 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; the
// smallest picks a, then b, then c. Only pb and pc depend on the pixel just
// made, so the loop is arranged for the shortest chain through them: both
// signs of a - c at once (absolute values as maxima), the choice between b
// and c beside the test for a, and a byte add that needs no masking (the
// high byte of every lane stays zero).
// One Paeth pixel from its left (a), upper (b) and upper-left (c) pixels and
// its filtered bytes, all on 16-bit lanes.
inline __m128i PaethPixel(__m128i a, __m128i b, __m128i c, __m128i raw) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(c, b));
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i ca = _mm_sub_epi16(c, a);
  const __m128i pb = _mm_max_epi16(ac, ca);
  const __m128i pc = _mm_max_epi16(_mm_add_epi16(ac, bc), _mm_sub_epi16(ca, bc));
  const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
  const __m128i predictor = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
  return _mm_add_epi8(raw, predictor);
}

template <size_t Distance>
inline __m128i LoadWide(const uint8_t* p) {
  return _mm_unpacklo_epi8(LoadPixel<Distance>(p), _mm_setzero_si128());
}

template <size_t Distance>
void UnfilterPaethVector(uint8_t* row, const uint8_t* up, size_t rowBytes) {
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t i = 0; i < rowBytes; i += Distance) {
    const __m128i b = LoadWide<Distance>(up + i);
    a = PaethPixel(a, b, c, LoadWide<Distance>(row + i));
    c = b;
    StorePixel<Distance>(row + i, _mm_packus_epi16(a, a));
  }
}

// Two Paeth rows at once, the second a pixel behind the first: its upper
// pixels are the first row's, just made and still in registers, and the two
// chains of dependent pixels overlap in the processor.
template <size_t Distance>
void UnfilterPaethPairVector(uint8_t* first, uint8_t* second, const uint8_t* up, size_t rowBytes) {
  __m128i a1 = _mm_setzero_si128(), c1 = a1;  // first row: left, upper-left
  __m128i a2 = a1, c2 = a1;                   // second row: left, upper-left
  {
    const __m128i b1 = LoadWide<Distance>(up);
    a1 = PaethPixel(a1, b1, c1, LoadWide<Distance>(first));
    c1 = b1;
    StorePixel<Distance>(first, _mm_packus_epi16(a1, a1));
  }
  for (size_t i = Distance; i < rowBytes; i += Distance) {
    const __m128i b1 = LoadWide<Distance>(up + i);
    const __m128i x1 = PaethPixel(a1, b1, c1, LoadWide<Distance>(first + i));
    a2 = PaethPixel(a2, a1, c2, LoadWide<Distance>(second + i - Distance));
    StorePixel<Distance>(second + i - Distance, _mm_packus_epi16(a2, a2));
    c2 = a1;
    a1 = x1;
    c1 = b1;
    StorePixel<Distance>(first + i, _mm_packus_epi16(a1, a1));
  }
  a2 = PaethPixel(a2, a1, c2, LoadWide<Distance>(second + rowBytes - Distance));
  StorePixel<Distance>(second + rowBytes - Distance, _mm_packus_epi16(a2, a2));
}

// Sub: the pixel to the left stays in a register.
template <size_t Distance>
void UnfilterSubVector(uint8_t* row, size_t rowBytes) {
  __m128i left = _mm_setzero_si128();
  for (size_t i = 0; i < rowBytes; i += Distance) {
    left = _mm_add_epi8(LoadPixel<Distance>(row + i), left);
    StorePixel<Distance>(row + i, left);
  }
}

#endif  // MARRO_PNG_SSE2

void UnfilterSub(uint8_t* row, size_t rowBytes, size_t distance) {
#if MARRO_PNG_SSE2
  switch (distance) {
    case 3:
      return UnfilterSubVector<3>(row, rowBytes);
    case 4:
      return UnfilterSubVector<4>(row, rowBytes);
    case 6:
      return UnfilterSubVector<6>(row, rowBytes);
    case 8:
      return UnfilterSubVector<8>(row, rowBytes);
    default:
      break;
  }
#endif
  UnfilterSubBytes(row, rowBytes, distance);
}

void UnfilterAverage(uint8_t* row, const uint8_t* up, size_t rowBytes, size_t distance) {
#if MARRO_PNG_SSE2
  // A row holds whole pixels, so stepping a pixel at a time ends exactly.
  switch (distance) {
    case 3:
      return UnfilterAverageVector<3>(row, up, rowBytes);
    case 4:
      return UnfilterAverageVector<4>(row, up, rowBytes);
    case 6:
      return UnfilterAverageVector<6>(row, up, rowBytes);
    case 8:
      return UnfilterAverageVector<8>(row, up, rowBytes);
    default:
      break;
  }
#endif
  UnfilterAverageBytes(row, up, rowBytes, distance);
}

void UnfilterPaeth(uint8_t* row, const uint8_t* up, size_t rowBytes, size_t distance) {
#if MARRO_PNG_SSE2
  switch (distance) {
    case 2:
      return UnfilterPaethVector<2>(row, up, rowBytes);
    case 3:
      return UnfilterPaethVector<3>(row, up, rowBytes);
    case 4:
      return UnfilterPaethVector<4>(row, up, rowBytes);
    case 6:
      return UnfilterPaethVector<6>(row, up, rowBytes);
    case 8:
      return UnfilterPaethVector<8>(row, up, rowBytes);
    default:
      break;
  }
#endif
  UnfilterPaethBytes(row, up, rowBytes, distance);
}

}  // namespace

bool UnfilterPngRow(uint8_t Filter, uint8_t* Row, const uint8_t* Up, size_t RowBytes,
                    size_t Distance) {
  switch (Filter) {
    case 0:
      return true;
    case 1:
      UnfilterSub(Row, RowBytes, Distance);
      return true;
    case 2:
      UnfilterUp(Row, Up, RowBytes);
      return true;
    case 3:
      UnfilterAverage(Row, Up, RowBytes, Distance);
      return true;
    case 4:
      UnfilterPaeth(Row, Up, RowBytes, Distance);
      return true;
    default:
      return false;
  }
}

bool UnfilterPngRowPair(uint8_t FirstFilter, uint8_t SecondFilter, uint8_t* First, uint8_t* Second,
                        const uint8_t* Up, size_t RowBytes, size_t Distance) {
#if MARRO_PNG_SSE2
  if (FirstFilter == 4 && SecondFilter == 4 && RowBytes > 0) {
    switch (Distance) {
      case 3:
        UnfilterPaethPairVector<3>(First, Second, Up, RowBytes);
        return true;
      case 4:
        UnfilterPaethPairVector<4>(First, Second, Up, RowBytes);
        return true;
      case 6:
        UnfilterPaethPairVector<6>(First, Second, Up, RowBytes);
        return true;
      case 8:
        UnfilterPaethPairVector<8>(First, Second, Up, RowBytes);
        return true;
      default:
        break;
    }
  }
#endif
  return UnfilterPngRow(FirstFilter, First, Up, RowBytes, Distance) &&
         UnfilterPngRow(SecondFilter, Second, First, RowBytes, Distance);
}

namespace {

#if MARRO_PNG_SSSE3
// Byte shuffles need SSSE3, which not every x86-64 processor has: these are
// compiled for it and chosen at run time.
__attribute__((target("ssse3"))) size_t RgbToBgraSsse3(const uint8_t* rgb, uint8_t* bgra,
                                                       size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t x = 0;
  // 16 bytes are loaded for 12: the last pixels are left to the plain loop.
  for (; x + 6 <= pixels; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + x * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + x * 4),
                     _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
  }
  return x;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void PngRgbaToBgra(const uint8_t* Rgba, uint8_t* Bgra, size_t Pixels) {
  size_t x = 0;
#if MARRO_PNG_SSE2
  // Red and blue change places within each 32-bit pixel, four at a time.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= Pixels; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Rgba + x * 4));
    const __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep),
                                         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                      _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Bgra + x * 4), swapped);
  }
#endif
  for (; x < Pixels; ++x) {
    const uint32_t v = base::GetLe32(Rgba + x * 4);
    base::PutLe32(Bgra + x * 4, (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16);
  }
}

void PngRgbToBgra(const uint8_t* Rgb, uint8_t* Bgra, size_t Pixels) {
  size_t x = 0;
#if MARRO_PNG_SSSE3
  if (HasSsse3()) x = RgbToBgraSsse3(Rgb, Bgra, Pixels);
#endif
  for (; x < Pixels; ++x) {
    const uint8_t* s = Rgb + x * 3;
    uint8_t* d = Bgra + x * 4;
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
}

}  // namespace marro
