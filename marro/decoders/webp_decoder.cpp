// The WebP container (RIFF chunks, RFC 9649): still-image decoding into the
// requested byte layout, premultiplied still images for the canvas, and
// animated WebP composited frame by frame.
#include "marro/decoders/webp_decoder.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder_internal.h"

namespace marro {

using webp::PixelBuffer;

namespace {

bool IsTag(const uint8_t* p, const char* Tag) {
  return std::memcmp(p, Tag, 4) == 0;
}

bool HasWebPHeader(const uint8_t* Data, size_t Size) {
  return Size >= 12 && IsTag(Data, "RIFF") && IsTag(Data + 8, "WEBP");
}

// Looks for a top-level chunk of the given type after the file header; never
// looks inside ANMF payloads. False when it is missing or a chunk on the way
// claims more bytes than the file has.
bool FindChunk(const uint8_t* Data, size_t Size, const char* Type, size_t& Offset,
               uint32_t& PayloadSize) {
  size_t pos = 12;
  while (Size - pos >= 8) {
    const size_t remaining = Size - pos;
    const uint32_t size = base::GetLe32(Data + pos + 4);
    if (IsTag(Data + pos, Type)) {
      if (size > remaining - 8) return false;
      Offset = pos + 8;
      PayloadSize = size;
      return true;
    }
    const uint32_t padded = (size + 1) & ~1u;  // wraps like the 32-bit size field
    if (static_cast<uint64_t>(padded) + 8 > remaining) return false;
    pos += padded + 8;
  }
  return false;
}

// Writes Count blue-green-red-alpha pixels from In in another layout to Out;
// In and Out may be the same memory: no layout is wider than four bytes, so
// each pixel lands at or before where it was read.
void ReorderBgra(const uint8_t* In, uint8_t* Out, size_t Count, TMarroWebPLayout Layout) {
  if (Layout == wlBgra) {
    if (Out != In) std::memcpy(Out, In, 4 * Count);
    return;
  }
  const uint8_t* in = In;
  uint8_t* o = Out;
  const int bpp = WebPLayoutBytesPerPixel(Layout);
  for (size_t i = 0; i < Count; ++i, in += 4, o += bpp) {
    const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
    switch (Layout) {
      case wlArgb:
        o[0] = a;
        o[1] = r;
        o[2] = g;
        o[3] = b;
        break;
      case wlRgb:
        o[0] = r;
        o[1] = g;
        o[2] = b;
        break;
      case wlBgr:
        o[0] = b;
        o[1] = g;
        o[2] = r;
        break;
      default:
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = a;
        break;
    }
  }
}

// Colour bytes times alpha over 255, rounded, for Count pixels with alpha
// in their fourth byte: (c × a + 127) div 255, and all zero for alpha 0.
void PremultiplyPixels(uint8_t* Pixels, size_t Count) {
  for (uint8_t* px = Pixels; px < Pixels + 4 * Count; px += 4) {
    const uint32_t a = px[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) px[c] = a == 0 ? 0 : static_cast<uint8_t>((px[c] * a + 127) / 255);
  }
}

// Writes Count alpha bytes into the byte at AlphaAt of each four-byte pixel.
void PutAlpha(const uint8_t* Alpha, int32_t Count, uint8_t* Pixels, int AlphaAt) {
  int32_t i = 0;
#if MARRO_WEBP_SSE2
  // Sixteen pixels at a time when alpha is the top byte of each
  // little-endian word.
  if (AlphaAt == 3) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 16 <= Count; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Alpha + i));
      const __m128i high = _mm_unpacklo_epi8(zero, a), high2 = _mm_unpackhi_epi8(zero, a);
      const __m128i words[4] = {_mm_unpacklo_epi16(zero, high), _mm_unpackhi_epi16(zero, high),
                                _mm_unpacklo_epi16(zero, high2), _mm_unpackhi_epi16(zero, high2)};
      for (int k = 0; k < 4; ++k) {
        auto* p = reinterpret_cast<__m128i*>(Pixels + 4 * (static_cast<size_t>(i) + 4 * k));
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), colour), words[k]));
      }
    }
  }
#endif
  for (; i < Count; ++i) Pixels[4 * static_cast<size_t>(i) + AlphaAt] = Alpha[i];
}

// Where a still picture's bitstream is: the image chunk, a "VP8L" one if
// there is one anywhere at the top level, else a "VP8 " one, and whether a
// "VP8X" chunk announces alpha.
struct TStillChunks {
  const uint8_t* Image = nullptr;
  uint32_t ImageSize = 0;
  bool Lossless = false;
  bool HasAlpha = false;
};

bool FindStillImage(const uint8_t* Data, size_t Size, TStillChunks& Still) {
  if (!Data || !HasWebPHeader(Data, Size)) return false;
  size_t offset = 0;
  uint32_t length = 0;
  if (FindChunk(Data, Size, "VP8X", offset, length) && length >= 10)
    Still.HasAlpha = (Data[offset] & 0x10) != 0;
  Still.Lossless = FindChunk(Data, Size, "VP8L", offset, length);
  if (!Still.Lossless && !FindChunk(Data, Size, "VP8 ", offset, length)) return false;
  Still.Image = Data + offset;
  Still.ImageSize = length;
  return true;
}

// The payload of one ANMF frame (its chunks after the 16-byte frame header)
// wrapped as a standalone extended file; empty when it cannot be.
std::vector<uint8_t> WrapAnimationFrame(const uint8_t* Payload, size_t Length, int32_t Width,
                                        int32_t Height) {
  if (Length < 1 || Width < 1 || Height < 1 || Length > 2147483617u) return {};
  std::vector<uint8_t> file(30 + Length);
  uint8_t* f = file.data();
  std::memcpy(f, "RIFF", 4);
  base::PutLe32(f + 4, static_cast<uint32_t>(22 + Length));
  std::memcpy(f + 8, "WEBPVP8X", 8);
  base::PutLe32(f + 16, 10);
  f[20] = 0x10;  // alpha
  // Canvas width and height less one, 24 bits each.
  for (const auto& [at, value] : {std::pair{24, Width - 1}, std::pair{27, Height - 1}}) {
    base::PutLe16(f + at, static_cast<uint16_t>(value));
    f[at + 2] = static_cast<uint8_t>(value >> 16);
  }
  std::memcpy(f + 30, Payload, Length);
  return file;
}

// Decodes one ANMF frame's payload: on success Pixels holds Width × Height
// straight-alpha BGRA pixels.
bool DecodeAnimationFrame(const uint8_t* Payload, size_t Length, int32_t Width, int32_t Height,
                          std::vector<uint8_t>& Pixels) {
  const std::vector<uint8_t> file = WrapAnimationFrame(Payload, Length, Width, Height);
  if (file.empty()) return false;
  int32_t w = 0, h = 0;
  PixelBuffer decoded(WebPDecode(file.data(), file.size(), wlBgra, w, h));
  if (!decoded || w != Width || h != Height) return false;
  Pixels.assign(decoded.get(), decoded.get() + static_cast<size_t>(w) * h * 4);
  return true;
}

// Whether DecodeAnimationFrame would decode the payload, keeping nothing. A
// lossless picture is decoded into Scratch, which keeps its memory from
// frame to frame, so checking many large frames touches no new pages.
bool CheckAnimationFrame(const uint8_t* Payload, size_t Length, int32_t Width, int32_t Height,
                         webp::TPictureScratch& Scratch) {
  const std::vector<uint8_t> file = WrapAnimationFrame(Payload, Length, Width, Height);
  TStillChunks still;
  if (file.empty() || !FindStillImage(file.data(), file.size(), still)) return false;
  int32_t w = 0, h = 0;
  if (still.Lossless)
    return webp::DecodeVP8LInto(still.Image, still.ImageSize, Scratch, w, h) && w == Width &&
           h == Height;
  PixelBuffer decoded(WebPDecode(file.data(), file.size(), wlBgra, w, h));
  return decoded && w == Width && h == Height;
}

// The pixels of a frame kept compressed (its ANMF payload).
bool DecodeKeptAnimationFrame(const TMarroRawAnimFrame& Frame, std::vector<uint8_t>& Pixels) {
  return DecodeAnimationFrame(Frame.Encoded.data(), Frame.Encoded.size(), Frame.Width, Frame.Height,
                              Pixels);
}

bool DecodeAnimatedWebPData(const uint8_t* Data, size_t Size, TMarroRawAnimation& Animation) {
  if (!HasWebPHeader(Data, Size)) return false;
  bool seen_header = false, animated = false;
  int32_t canvas_width = 0, canvas_height = 0, loop_count = 0;
  TMarroRawAnimFrameArray frames;
  size_t decodedBytes = 0;        // of the frames that keep their pixels
  webp::TPictureScratch scratch;  // for checking the others
  size_t pos = 12;
  while (pos + 8 <= Size) {
    const uint32_t size = base::GetLe32(Data + pos + 4);
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) || size > Size - pos - 8)
      break;
    const uint8_t* payload = Data + pos + 8;
    if (IsTag(Data + pos, "VP8X")) {
      if (!seen_header && size >= 10) {
        seen_header = true;
        animated = (payload[0] & 0x02) != 0;
        canvas_width = static_cast<int32_t>(base::GetLe24(payload + 4)) + 1;
        canvas_height = static_cast<int32_t>(base::GetLe24(payload + 7)) + 1;
      }
    } else if (IsTag(Data + pos, "ANIM")) {
      if (size >= 6) loop_count = static_cast<int32_t>(base::GetLe16(payload + 4));
    } else if (IsTag(Data + pos, "ANMF")) {
      if (!seen_header) break;
      if (!animated) return false;
      if (size < 17) break;
      const int64_t x = static_cast<int64_t>(base::GetLe24(payload)) * 2;
      const int64_t y = static_cast<int64_t>(base::GetLe24(payload + 3)) * 2;
      const int32_t width = static_cast<int32_t>(base::GetLe24(payload + 6)) + 1;
      const int32_t height = static_cast<int32_t>(base::GetLe24(payload + 9)) + 1;
      const int32_t duration = static_cast<int32_t>(base::GetLe24(payload + 12));
      const uint8_t flags = payload[15];
      if (x + width > canvas_width || y + height > canvas_height) break;
      if (!AnimCanvasSizeAllowed(canvas_width, canvas_height)) break;
      // Every frame is decoded here, so a broken one ends the animation;
      // past the decoded bytes an animation keeps, later frames keep their
      // compressed data and are decoded again when drawn.
      TMarroRawAnimFrame frame;
      const size_t frameBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
      if (decodedBytes + frameBytes <= kMaxAnimDecodedBytes) {
        if (!DecodeAnimationFrame(payload + 16, size - 16, width, height, frame.Pixels)) break;
        decodedBytes += frameBytes;
      } else {
        if (!CheckAnimationFrame(payload + 16, size - 16, width, height, scratch)) break;
        frame.Encoded.assign(payload + 16, payload + size);
        frame.Decode = DecodeKeptAnimationFrame;
      }
      frame.Partial = true;
      frame.X = static_cast<int32_t>(x);
      frame.Y = static_cast<int32_t>(y);
      frame.Width = width;
      frame.Height = height;
      frame.DelayMs = duration;
      frame.Blend = (flags & 0x02) == 0;
      // Disposal shows from the next frame on.
      frame.Dispose = (flags & 0x01) ? TMarroAnimDispose::Clear : TMarroAnimDispose::Keep;
      const size_t canvas_bytes =
          static_cast<size_t>(canvas_width) * static_cast<size_t>(canvas_height) * 4;
      if (!AddRawAnimPart(frame, canvas_bytes, frames)) break;
    }
    pos += 8 + static_cast<size_t>(size) + (size & 1);
  }
  if (!animated || frames.empty()) return false;
  Animation.Width = canvas_width;
  Animation.Height = canvas_height;
  Animation.LoopCount = loop_count;
  Animation.Frames = std::move(frames);
  return true;
}

}  // namespace

int32_t WebPLayoutBytesPerPixel(TMarroWebPLayout Layout) {
  return Layout == wlRgb || Layout == wlBgr ? 3 : 4;
}

namespace {

// The lossy picture into Target's memory, then its alpha plane merged row
// by row (and the row premultiplied) while the row is still in the cache.
bool DecodeLossyInto(const uint8_t* Data, size_t Size, const TStillChunks& Still,
                     TMarroWebPLayout Layout, bool Premultiply, const TMarroWebPTarget& Target) {
  TMarroWebPOutput out;
  const auto keep = [&](int32_t W, int32_t H) { return out = Target(W, H); };
  int32_t w = 0, h = 0;
  if (!webp::DecodeVP8Into(Still.Image, Still.ImageSize, Layout, keep, w, h)) return false;
  size_t offset = 0;
  uint32_t length = 0;
  // A refused alpha plane leaves the picture opaque.
  if (Still.HasAlpha && WebPLayoutBytesPerPixel(Layout) == 4 &&
      FindChunk(Data, Size, "ALPH", offset, length)) {
    const int alpha_at = Layout == wlArgb ? 0 : 3;
    webp::DecodeAlphaPlane(Data + offset, length, w, h, [&](int32_t Row, const uint8_t* Alpha) {
      uint8_t* row = out.Pixels + static_cast<size_t>(Row) * out.Stride;
      PutAlpha(Alpha, w, row, alpha_at);
      if (Premultiply) PremultiplyPixels(row, static_cast<size_t>(w));
    });
  }
  return true;
}

// The lossless picture, decoded into the thread's working memory (its
// pixels are what later pixels refer back to), copied into Target's row by
// row in the layout asked for.
bool DecodeLosslessInto(const TStillChunks& Still, TMarroWebPLayout Layout, bool Premultiply,
                        const TMarroWebPTarget& Target) {
  int32_t w = 0, h = 0;
  webp::TPictureScratch scratch;
  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(
      webp::DecodeVP8LInto(Still.Image, Still.ImageSize, scratch, w, h));
  if (!pixels) return false;
  const TMarroWebPOutput out = Target(w, h);
  if (!out.Pixels || out.Stride < static_cast<size_t>(w) * WebPLayoutBytesPerPixel(Layout))
    return false;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = out.Pixels + static_cast<size_t>(y) * out.Stride;
    ReorderBgra(pixels + static_cast<size_t>(y) * w * 4, row, static_cast<size_t>(w), Layout);
    if (Premultiply) PremultiplyPixels(row, static_cast<size_t>(w));
  }
  return true;
}

bool DecodeStillInto(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, bool Premultiply,
                     const TMarroWebPTarget& Target) {
  TStillChunks still;
  if (!FindStillImage(Data, Size, still)) return false;
  return still.Lossless ? DecodeLosslessInto(still, Layout, Premultiply, Target)
                        : DecodeLossyInto(Data, Size, still, Layout, Premultiply, Target);
}

// The still picture in a new buffer without padding; Width and Height are
// set only when there is one. The lossless decoder's own buffer is handed
// out, reordered where it lies.
PixelBuffer DecodeStill(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, bool Premultiply,
                        int32_t& Width, int32_t& Height) {
  TStillChunks still;
  if (!FindStillImage(Data, Size, still)) return nullptr;
  int32_t w = 0, h = 0;
  PixelBuffer pixels;
  if (still.Lossless) {
    pixels = webp::DecodeVP8L(still.Image, still.ImageSize, w, h);
    const size_t count = static_cast<size_t>(w) * h;
    if (pixels && Layout != wlBgra) ReorderBgra(pixels.get(), pixels.get(), count, Layout);
    if (pixels && Premultiply) PremultiplyPixels(pixels.get(), count);
  } else {
    const auto target = [&](int32_t W, int32_t H) {
      w = W;
      h = H;
      const size_t stride = static_cast<size_t>(W) * WebPLayoutBytesPerPixel(Layout);
      pixels = webp::AllocPixels(stride * static_cast<size_t>(H));
      return TMarroWebPOutput{pixels.get(), stride};
    };
    if (!DecodeLossyInto(Data, Size, still, Layout, Premultiply, target)) pixels.reset();
  }
  if (pixels) {
    Width = w;
    Height = h;
  }
  return pixels;
}

}  // namespace

uint8_t* WebPDecode(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, int32_t& Width,
                    int32_t& Height) {
  if (Layout > wlBgr) return nullptr;
  return DecodeStill(Data, Size, Layout, false, Width, Height).release();
}

bool WebPDecodeInto(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
                    const TMarroWebPTarget& Target) {
  return Layout <= wlBgr && DecodeStillInto(Data, Size, Layout, false, Target);
}

bool DecodeWebPPremultipliedInto(const uint8_t* Data, size_t Size, const TMarroWebPTarget& Target) {
  return DecodeStillInto(Data, Size, wlBgra, true, Target);
}

bool DecodeWebPPremultiplied(const uint8_t* Data, int32_t Size, int32_t& Width, int32_t& Height,
                             uint8_t*& Pixels) {
  Width = Height = 0;
  Pixels = nullptr;
  if (!Data || Size < 1) return false;
  Pixels = DecodeStill(Data, static_cast<size_t>(Size), wlBgra, true, Width, Height).release();
  return Pixels != nullptr;
}

void FreeWebPPixels(uint8_t* Pixels) {
  std::free(Pixels);
}

bool IsAnimatedWebP(std::istream* Stream) {
  if (!Stream) return false;
  const int64_t start = StreamPosition(*Stream);
  if (start < 0) return false;
  uint8_t head[24];
  const bool read = StreamReadExact(*Stream, head, sizeof(head));
  StreamSetPosition(*Stream, start);
  return read && IsTag(head, "RIFF") && IsTag(head + 8, "WEBP") && IsTag(head + 12, "VP8X") &&
         (head[20] & 0x02) != 0;
}

bool DecodeAnimatedWebP(std::istream* Stream, TMarroRawAnimation& Animation) {
  Animation.Clear();
  if (!Stream) return false;
  const int64_t start = StreamPosition(*Stream);
  if (start < 0) return false;
  const int64_t end = StreamSize(*Stream);
  const int64_t length = end - start;
  if (end < 0 || length > std::numeric_limits<int32_t>::max() || length < 21) return false;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  const bool read = StreamReadExact(*Stream, data.data(), length);
  StreamSetPosition(*Stream, start);
  if (!read) return false;
  if (!DecodeAnimatedWebPData(data.data(), data.size(), Animation)) {
    Animation.Clear();
    return false;
  }
  return true;
}

}  // namespace marro
