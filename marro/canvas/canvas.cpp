#include "marro/canvas/canvas.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "base/byte_order.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder.h"

namespace marro {

namespace {

std::atomic<int32_t> g_canvas_serial{0};

}  // namespace

TMarroCanvas::TMarroCanvas() : Serial(++g_canvas_serial) {}

TMarroCanvas::~TMarroCanvas() = default;

// --- Default bodies ----------------------------------------------------------

std::unique_ptr<TMarroSurface> TMarroCanvas::CreateSurface(int32_t, int32_t) {
  return nullptr;
}

float TMarroCanvas::DeviceScale(TMarroDC) {
  return 1;
}

bool TMarroCanvas::BeginSurfacePaint(TMarroSurface*, float) {
  return false;
}

void TMarroCanvas::EndSurfacePaint() {}

void TMarroCanvas::Clear(const TMarroWebColor&) {}

void TMarroCanvas::DrawSurface(TMarroSurface*, float, float, float, float, float) {}

void TMarroCanvas::PushOpacity(float) {}

void TMarroCanvas::PushOpacityInRect(float Opacity, float, float, float, float) {
  PushOpacity(Opacity);
}

void TMarroCanvas::PopOpacity() {}

void TMarroCanvas::PushImageMask(uint64_t, float, float, float, float) {}

void TMarroCanvas::PopImageMask() {}

bool TMarroCanvas::BeginBlendMode(uint8_t) {
  return false;
}

void TMarroCanvas::EndBlendMode() {}

void TMarroCanvas::SetLineCapJoin(uint8_t Cap, uint8_t Join) {
  LineCap = Cap;
  LineJoin = Join;
}

void TMarroCanvas::SetDash(std::span<const float> Dashes, float Offset) {
  DashArray.assign(Dashes.begin(), Dashes.end());
  DashOffset = Offset;
}

void TMarroCanvas::ClearDash() {
  DashArray.clear();
  DashOffset = 0;
}

bool TMarroCanvas::LoadMemoryFont(const void*, uint32_t, uint64_t& Handle) {
  Handle = 0;
  return false;
}

void TMarroCanvas::FreeMemoryFont(uint64_t) {}

bool TMarroCanvas::WrapTextLines(std::string_view, uint64_t, float, bool,
                                 TMarroTextEnds& LineEnds) {
  LineEnds.clear();
  return false;
}

void TMarroCanvas::DrawTextAt(std::string_view Text, uint64_t Font, const TMarroWebColor& Color,
                              float X, float Y, bool) {
  DrawText(Text, Font, Color, X, Y, 1000000, 1000000);
}

void TMarroCanvas::DrawTextBaseline(std::string_view Text, uint64_t Font,
                                    const TMarroFontMetrics& Metrics, const TMarroWebColor& Color,
                                    float X, float Y) {
  DrawText(Text, Font, Color, X, Y - Metrics.Ascent, 1000000, Metrics.Height);
}

void TMarroCanvas::DrawTextOutlined(std::string_view, uint64_t, const TMarroFontMetrics&,
                                    const TMarroWebColor&, float, float, float) {}

bool TMarroCanvas::MeasureTextInk(std::string_view, uint64_t, TMarroTextInk&) {
  return false;
}

bool TMarroCanvas::GetImageRatio(uint64_t, float& Ratio) {
  Ratio = 0;
  return false;
}

uint64_t TMarroCanvas::LoadImageStream(std::istream*) {
  return 0;
}

uint64_t TMarroCanvas::LoadSvgImage(const char*, int32_t) {
  return 0;
}

TMarroSvgRendererBase* TMarroCanvas::GetImageSvg(uint64_t) {
  return nullptr;
}

bool TMarroCanvas::BeginOffscreen(int32_t, int32_t) {
  return false;
}

uint64_t TMarroCanvas::EndOffscreen() {
  return 0;
}

void TMarroCanvas::GetScale(float& SX, float& SY) {
  SX = 1;
  SY = 1;
}

bool TMarroCanvas::GetTransform(TMarroMatrix&) {
  return false;
}

bool TMarroCanvas::RectOutsideClip(float, float, float, float) {
  return false;
}

void TMarroCanvas::BeginPath() {}

void TMarroCanvas::MoveTo(float, float) {}

void TMarroCanvas::LineTo(float, float) {}

void TMarroCanvas::BezierTo(float, float, float, float, float, float) {}

void TMarroCanvas::ClosePath() {}

void TMarroCanvas::FillPath(const TMarroWebColor&, uint8_t) {}

void TMarroCanvas::StrokePath(const TMarroWebColor&, float) {}

void TMarroCanvas::FillStrokePath(const TMarroWebColor&, const TMarroWebColor&, float, uint8_t) {}

bool TMarroCanvas::PathCoverageKept(bool, uint8_t, float) {
  return false;
}

void TMarroCanvas::EndPath() {
  BeginPath();
}

void TMarroCanvas::PushPathClip(uint8_t) {}

void TMarroCanvas::PushPathClipInRect(uint8_t FillRule, float, float, float, float) {
  PushPathClip(FillRule);
}

bool TMarroCanvas::GetClipBox(float&, float&, float&, float&) {
  return false;
}

double TMarroCanvas::ClipPixels() {
  return std::numeric_limits<double>::infinity();
}

namespace {

// Fills the current path with Gradient through Fill: in the gradient's own
// box once its transform is applied, else over everything the path lets through.
template <typename TLayer>
void FillPathGradient(TMarroCanvas& Canvas, const TLayer* Gradient, uint8_t FillRule,
                      void (TMarroCanvas::*Fill)(float, float, float, float,
                                                 const TMarroBorderRadii&, const TLayer*)) {
  Canvas.SaveState();
  Canvas.PushPathClip(FillRule);
  const TMarroBorderRadii none;
  if (Gradient && Gradient->HasTransform) {
    const TMarroMatrix& m = Gradient->Transform;
    Canvas.ApplyTransform(m.A, m.B, m.C, m.D, m.E, m.F);
    (Canvas.*Fill)(-1, -1, 3, 3, none, Gradient);
  } else {
    (Canvas.*Fill)(-1000000, -1000000, 2000000, 2000000, none, Gradient);
  }
  Canvas.RestoreState();
}

}  // namespace

void TMarroCanvas::FillPathLinear(const TMarroLinearGradientLayer* Gradient, uint8_t FillRule) {
  FillPathGradient(*this, Gradient, FillRule, &TMarroCanvas::FillLinearGradient);
}

void TMarroCanvas::FillPathRadial(const TMarroRadialGradientLayer* Gradient, uint8_t FillRule) {
  FillPathGradient(*this, Gradient, FillRule, &TMarroCanvas::FillRadialGradient);
}

void TMarroCanvas::StrokePathLinear(const TMarroLinearGradientLayer*, float) {
  EndPath();
}

void TMarroCanvas::StrokePathRadial(const TMarroRadialGradientLayer*, float) {
  EndPath();
}

void TMarroCanvas::ApplyTransform(float, float, float, float, float, float) {}

bool TMarroCanvas::CanTransform() {
  return true;
}

void TMarroCanvas::Resize(int32_t, int32_t) {}

void TMarroCanvas::SetScale(float AScale) {
  Scale = AScale;
}

// --- Tiled images --------------------------------------------------------------

void TMarroCanvas::DrawImageTiled(uint64_t Image, float OriginX, float OriginY, float TileW,
                                  float TileH, float X, float Y, float W, float H) {
  if (Image == 0 || !(TileW > 0) || !(TileH > 0) || !(W > 0) || !(H > 0)) return;
  for (float v : {OriginX, OriginY, TileW, TileH, X, Y, W, H}) {
    if (!std::isfinite(v)) return;
  }
  const double cols = double(W) / TileW + 2;
  const double rows = double(H) / TileH + 2;
  double tileW = TileW;
  double tileH = TileH;
  if (cols * rows > 4096) {
    // Drawing that many tiles one by one is too slow: draw a pattern of several
    // tiles offscreen once and tile the area with it.
    const double nx = std::ceil(std::max(1.0, std::min({cols, 256.0, 256.0 / TileW})));
    const double ny = std::ceil(std::max(1.0, std::min({rows, 256.0, 256.0 / TileH})));
    float sx = 1;
    float sy = 1;
    GetScale(sx, sy);
    const double pw =
        std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sx)) * nx * TileW)));
    const double ph =
        std::ceil(std::min(4096.0, std::max(1.0, std::max(1.0, double(sy)) * ny * TileH)));
    if (nx * ny > 1 && BeginOffscreen(int32_t(pw), int32_t(ph))) {
      ApplyTransform(float(pw / (nx * TileW)), 0, 0, float(ph / (ny * TileH)), 0, 0);
      for (int32_t i = 0; i < int32_t(ny); ++i) {
        for (int32_t j = 0; j < int32_t(nx); ++j) {
          DrawImage(Image, float(j * double(TileW)), float(i * double(TileH)), TileW, TileH);
        }
      }
      const uint64_t pattern = EndOffscreen();
      if (pattern != 0) {
        DrawImageTiled(pattern, OriginX, OriginY, float(nx * TileW), float(ny * TileH), X, Y, W, H);
        FreeImage(pattern);
        return;
      }
    }
    if (cols * rows > 1000000) {
      // Stretch the tiles so that about a thousand fit along a long axis.
      if (cols > 1000) tileW = double(W) / 998;
      if (rows > 1000) tileH = double(H) / 998;
    }
  }
  double fx = (double(X) - OriginX) / tileW;
  fx -= std::trunc(fx);
  if (fx < 0) fx += 1;
  double fy = (double(Y) - OriginY) / tileH;
  fy -= std::trunc(fy);
  if (fy < 0) fy += 1;
  const double x0 = X - fx * tileW;
  const double y0 = Y - fy * tileH;
  const int64_t ncols = int64_t(std::ceil((W + X - x0) / tileW));
  const int64_t nrows = int64_t(std::ceil((H + Y - y0) / tileH));
  for (int64_t i = 0; i < nrows; ++i) {
    for (int64_t j = 0; j < ncols; ++j) {
      DrawImage(Image, float(x0 + j * tileW), float(y0 + i * tileH), float(tileW), float(tileH));
    }
  }
}

// --- Decoded images ------------------------------------------------------------

uint64_t TMarroCanvas::LoadWebPFile(const std::string& FileName) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(FileName, data)) return 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
  if (!DecodeWebPPremultiplied(data.data(), static_cast<int32_t>(data.size()), width, height,
                               pixels)) {
    return 0;
  }
  struct PixelsGuard {
    uint8_t* p;
    ~PixelsGuard() { FreeWebPPixels(p); }
  } guard{pixels};
  return CreateImageFromPixels(width, height, pixels, 4 * width);
}

// (t + 1 + (t >> 8)) >> 8 is t div 255 for every t = c × a + 127 (at most
// 65,152), so each byte is worked out in 16 bits without dividing. The
// alpha byte is multiplied by 255, which leaves it as it is.
void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i rounding = _mm_set1_epi16(127 + 1);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
  // The alpha lanes of a pair of pixels widened to 16 bits.
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const auto premultiply = [&](__m128i Pair) {
    __m128i alpha = _mm_shufflelo_epi16(Pair, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_or_si128(_mm_andnot_si128(alphaLanes, alpha),
                         _mm_and_si128(alphaLanes, _mm_set1_epi16(255)));
    const __m128i t = _mm_mullo_epi16(Pair, alpha);
    // t + 127 + 1 + ((t + 127) >> 8), without overflow: at most 65,407.
    const __m128i biased = _mm_add_epi16(t, _mm_set1_epi16(127));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, rounding), _mm_srli_epi16(biased, 8)), 8);
  };
  for (; i + 4 <= PixelCount; i += 4, Pixels += 16) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels));
    // Four opaque pixels stay as they are.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(four, opaque), opaque)) == 0xFFFF) continue;
    const __m128i low = premultiply(_mm_unpacklo_epi8(four, zero));
    const __m128i high = premultiply(_mm_unpackhi_epi8(four, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Pixels), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < PixelCount; ++i, Pixels += 4) {
    const uint32_t a = Pixels[3];
    if (a == 255) continue;
    if (a == 0) {
      std::memset(Pixels, 0, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) Pixels[c] = static_cast<uint8_t>((Pixels[c] * a + 127) / 255);
  }
}

void ShrinkBgra(const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride,
                int32_t ToWidth, int32_t ToHeight, std::vector<uint8_t>& Out) {
  Out.resize(size_t(4) * size_t(ToWidth) * size_t(ToHeight));
  // Distances are counted in units that make both a source pixel and a
  // shrunk one whole: across, a source column spans ToWidth of them and a
  // shrunk column Width; down, likewise. The weight of a source pixel in a
  // shrunk one is the length they share.
  struct TSpan {
    int32_t First = 0;  // the first source column or row
    int32_t Count = 0;
  };
  const auto span = [](int64_t To, int64_t From, int64_t Index) {
    const int64_t low = Index * From, high = low + From;
    return TSpan{int32_t(low / To), int32_t((high - 1) / To - low / To + 1)};
  };
  const auto weight = [](int64_t To, int64_t From, int64_t Index, int64_t Source) {
    const int64_t low = Index * From, high = low + From;
    return uint32_t(std::min(high, (Source + 1) * To) - std::max(low, Source * To));
  };
  std::vector<TSpan> columns(static_cast<size_t>(ToWidth));
  std::vector<uint32_t> columnWeights;
  for (int32_t x = 0; x < ToWidth; ++x) {
    columns[size_t(x)] = span(ToWidth, Width, x);
    for (int32_t i = 0; i < columns[size_t(x)].Count; ++i)
      columnWeights.push_back(weight(ToWidth, Width, x, columns[size_t(x)].First + i));
  }
  // A row of the source's columns summed down the rows a shrunk row covers:
  // at most 255 x Height each.
  std::vector<uint32_t> sums(static_cast<size_t>(Width) * 4);
  const double unit = 1.0 / (double(Width) * double(Height));
  for (int32_t y = 0; y < ToHeight; ++y) {
    const TSpan rows = span(ToHeight, Height, y);
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t j = 0; j < rows.Count; ++j) {
      const uint32_t w = weight(ToHeight, Height, y, rows.First + j);
      const uint8_t* row = Pixels + int64_t(rows.First + j) * Stride;
      uint32_t* sum = sums.data();
      size_t k = 0;
#ifdef __SSE2__
      // Sixteen bytes at a time, each widened to 32 bits and multiplied by
      // the weight (at most 32,767: a Cairo picture's side) as pairs of 16
      // bits whose upper halves are zero.
      const __m128i zero = _mm_setzero_si128();
      const __m128i weights = _mm_set1_epi32(int32_t(w));
      const auto add = [&](__m128i Four, uint32_t* At) {
        const __m128i product = _mm_madd_epi16(Four, weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(At),
                         _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(At)),
                                       product));
      };
      for (; k + 16 <= sums.size(); k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        add(_mm_unpacklo_epi16(low, zero), sum + k);
        add(_mm_unpackhi_epi16(low, zero), sum + k + 4);
        add(_mm_unpacklo_epi16(high, zero), sum + k + 8);
        add(_mm_unpackhi_epi16(high, zero), sum + k + 12);
      }
#endif
      for (; k < sums.size(); ++k) sum[k] += w * row[k];
    }
    uint8_t* out = Out.data() + size_t(4) * size_t(ToWidth) * size_t(y);
    const uint32_t* w = columnWeights.data();
    for (int32_t x = 0; x < ToWidth; ++x, out += 4) {
      uint64_t total[4] = {};
      const uint32_t* sum = sums.data() + size_t(4) * size_t(columns[size_t(x)].First);
      for (int32_t i = 0; i < columns[size_t(x)].Count; ++i, ++w, sum += 4)
        for (int c = 0; c < 4; ++c) total[c] += uint64_t(*w) * sum[c];
      for (int c = 0; c < 4; ++c)
        out[c] = uint8_t(std::min(double(total[c]) * unit + 0.5, 255.0));
    }
  }
}

uint64_t TMarroCanvas::CreateImageFromStraightPixels(int32_t Width, int32_t Height,
                                                     const uint8_t* Pixels, int32_t Stride) {
  if (!Pixels || Width <= 0 || Height <= 0 || int64_t(Stride) < 4 * int64_t(Width)) return 0;
  std::vector<uint8_t> premultiplied(size_t(Width) * size_t(Height) * 4);
  for (int32_t y = 0; y < Height; ++y) {
    std::memcpy(premultiplied.data() + size_t(y) * size_t(Width) * 4, Pixels + int64_t(y) * Stride,
                size_t(Width) * 4);
  }
  PremultiplyBgra(premultiplied.data(), premultiplied.size() / 4);
  return CreateImageFromPixels(Width, Height, premultiplied.data(), 4 * Width);
}

uint64_t TMarroCanvas::CreateImageMadeWhenDrawn(int32_t Width, int32_t Height,
                                                std::shared_ptr<TMarroPictureMaker> Maker) {
  if (!Maker || Width <= 0 || Height <= 0) return 0;
  std::vector<uint8_t> pixels;
  if (!Maker->MakePixels(pixels) || pixels.size() / 4 / size_t(Width) < size_t(Height)) return 0;
  return CreateImageFromPixels(Width, Height, pixels.data(), 4 * Width);
}

namespace {

// An animation's frames as the file gives them, and the composer that makes
// the canvas of each; shared by the frame images made from them. Their
// memory, and the composer's while it holds a canvas, counts in the
// canvas's AnimationFrameBytes while they live. The composer's canvas is
// the workspace of the frames' makers: given back, the next frame made is
// composed again from the first.
struct TComposedFrames final : TMarroPictureWorkspace {
  TComposedFrames(TMarroRawAnimation&& Raw, std::shared_ptr<int64_t> Counted)
      : Animation(std::move(Raw)), Composer(Animation), Counted(std::move(Counted)) {
    for (const TMarroRawAnimFrame& frame : Animation.Frames) Bytes += int64_t(frame.HeldBytes());
    *this->Counted += Bytes;
  }
  ~TComposedFrames() override { *Counted -= Bytes + ComposerBytes; }
  TComposedFrames(const TComposedFrames&) = delete;
  TComposedFrames& operator=(const TComposedFrames&) = delete;

  int64_t HeldBytes() const override { return ComposerBytes; }
  void Release() override {
    Composer.Release();
    HeldBy = nullptr;
    Recount();
  }
  // After the composer ran.
  void Recount() {
    const int64_t now = int64_t(Composer.HeldBytes());
    *Counted += now - ComposerBytes;
    ComposerBytes = now;
  }

  const TMarroRawAnimation Animation;
  TMarroAnimComposer Composer;
  std::shared_ptr<int64_t> Counted;
  int64_t Bytes = 0;          // the frames'
  int64_t ComposerBytes = 0;  // the composer's, when last counted
  // Whether a frame's picture is made from the picture of the frame shown
  // before it, which gives its pixels up: when the frames' pictures are
  // made as they are shown, so that a playing animation holds one canvas
  // (two when the canvas is not its own premultiplied form: the composer's
  // and the picture's) and draws what the frames change.
  bool HandsOver = false;
  // The maker whose picture holds the composer's canvas: lent, or a
  // premultiplied copy of it as it was when the composer last marked it
  // unchanged.
  const TMarroPictureMaker* HeldBy = nullptr;
};

// The premultiplied canvas of one frame. A canvas that is its own
// premultiplied form (every GIF's) becomes the picture, lent by the
// composer: the next frame's picture takes it back from this one's and
// draws only what changes, so that playing an animation of a large screen
// neither copies nor holds the screen again for every frame. Another canvas
// is copied into the picture and premultiplied there, and the next frame's
// picture takes this one's pixels and copies only the box that changed.
// The first frame takes the composer's canvas for its own, so that a still
// picture of a large screen holds one canvas when made, not two.
class TComposedFrameMaker : public TMarroPictureMaker {
 public:
  TComposedFrameMaker(std::shared_ptr<TComposedFrames> Frames, int32_t Index)
      : Frames(std::move(Frames)), Index(Index) {}
  ~TComposedFrameMaker() override {
    if (Frames->HeldBy == this) Frames->HeldBy = nullptr;
  }
  TComposedFrameMaker(const TComposedFrameMaker&) = delete;
  TComposedFrameMaker& operator=(const TComposedFrameMaker&) = delete;

  bool MakePixels(std::vector<uint8_t>& Pixels) override { return MakePixelsOver(Pixels, nullptr); }
  bool MakePixelsOver(std::vector<uint8_t>& Pixels, const TMarroPictureMaker* Shows) override {
    const bool over = Shows && Shows == Frames->HeldBy;
    if (over && Alike()) Frames->Composer.TakeBackCanvas(Pixels);
    const bool made = Make(Pixels, over && !Alike());
    Frames->Recount();
    return made;
  }
  bool ShownInTurn() const override { return Frames->Animation.Frames.size() > 1; }
  const TMarroPictureMaker* BuildsOn() const override {
    if (!Frames->HandsOver) return nullptr;
    const int32_t held = Alike() ? Frames->Composer.LentFrame() : Frames->Composer.CanvasFrame();
    return held >= 0 && held < Index ? Frames->HeldBy : nullptr;
  }
  TMarroPictureWorkspace* Workspace() override { return Frames.get(); }
  int64_t WorkspaceBytesComing() const override {
    // A canvas lent or taken becomes the picture; one the composer keeps
    // to step on from comes besides it.
    if (Index == 0 || Frames->ComposerBytes > 0 || Lends()) return 0;
    return int64_t(Frames->Animation.Width) * Frames->Animation.Height * 4;
  }

 private:
  bool Alike() const { return Frames->Composer.PremultipliedAlike(); }
  bool Lends() const { return Alike() && (Index == 0 || Frames->HandsOver); }

  // Over: Pixels hold the picture of the composer's canvas as it was when
  // last marked unchanged.
  bool Make(std::vector<uint8_t>& Pixels, bool Over) {
    const TMarroRawAnimation& animation = Frames->Animation;
    TMarroAnimComposer& composer = Frames->Composer;
    const size_t pixelCount = size_t(animation.Width) * size_t(animation.Height);
    try {
      if (Lends()) {
        if (!composer.LendCanvas(Index, Pixels)) return false;
        Frames->HeldBy = this;
        return true;
      }
      if (Index == 0) {
        if (!composer.TakeCanvas(0, Pixels)) return false;
        PremultiplyBgra(Pixels.data(), pixelCount);
        return true;
      }
      const uint8_t* canvas = composer.Compose(Index);
      if (!canvas) return false;
      int32_t x = 0, y = 0, width = 0, height = 0;
      if (!Over || Pixels.size() != pixelCount * 4) {
        Pixels.assign(canvas, canvas + pixelCount * 4);
        if (!Alike()) PremultiplyBgra(Pixels.data(), pixelCount);
      } else if (composer.ChangedBox(x, y, width, height)) {
        const size_t stride = size_t(animation.Width) * 4;
        for (int32_t row = y; row < y + height; ++row) {
          const size_t at = size_t(row) * stride + size_t(x) * 4;
          std::memcpy(Pixels.data() + at, canvas + at, size_t(width) * 4);
          PremultiplyBgra(Pixels.data() + at, size_t(width));
        }
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (Frames->HandsOver) {
      Frames->HeldBy = this;
      composer.MarkUnchanged();
    }
    return true;
  }

  std::shared_ptr<TComposedFrames> Frames;
  int32_t Index;
};

// Past this, the images of an animation's frames after the first are made
// when shown, a few kept at a time (TMarroAnimatedImage::FrameImage).
constexpr size_t kAllAnimFramesAtOnceBytes = size_t(32) << 20;

// Makes the images of frames shown later, as images made when drawn.
class TComposedFrameSource : public TMarroAnimFrameSource {
 public:
  TComposedFrameSource(TMarroCanvas& Canvas, std::shared_ptr<TComposedFrames> Frames)
      : Canvas(Canvas), Frames(std::move(Frames)) {}

  uint64_t MakeFrameImage(int32_t Index) override {
    return Canvas.CreateImageMadeWhenDrawn(Frames->Animation.Width, Frames->Animation.Height,
                                           std::make_shared<TComposedFrameMaker>(Frames, Index));
  }
  void FreeFrameImage(uint64_t Image) override { Canvas.FreeImage(Image); }

 private:
  TMarroCanvas& Canvas;
  std::shared_ptr<TComposedFrames> Frames;
};

}  // namespace

std::unique_ptr<TMarroAnimatedImage> TMarroCanvas::LoadAnimatedImage(std::istream* Stream) {
  if (!Stream) return nullptr;
  TMarroRawAnimation raw;
  bool decoded = false;
  if (IsGif(Stream)) {
    decoded = DecodeGif(Stream, raw);
  } else if (IsApng(Stream)) {
    decoded = DecodeApng(Stream, raw);
  } else if (IsAnimatedWebP(Stream)) {
    decoded = DecodeAnimatedWebP(Stream, raw);
  }
  if (!decoded || raw.Frames.empty() || raw.Width <= 0 || raw.Height <= 0) return nullptr;

  auto image = std::make_unique<TMarroAnimatedImage>();
  image->Width = raw.Width;
  image->Height = raw.Height;
  image->LoopCount = raw.LoopCount;
  // Frees the frame images made so far unless every frame succeeds.
  struct FramesGuard {
    TMarroCanvas& canvas;
    TMarroAnimatedImage* image;
    ~FramesGuard() {
      if (!image) return;
      for (const TMarroAnimFrame& frame : image->Frames) canvas.FreeImage(frame.Image);
      image->ClearFrames();
    }
  } guard{*this, image.get()};

  const size_t pixelCount = size_t(raw.Width) * size_t(raw.Height);
  bool partial = false;
  for (const TMarroRawAnimFrame& frame : raw.Frames) partial = partial || frame.Partial;
  if (!partial) {
    for (TMarroRawAnimFrame& frame : raw.Frames) {
      uint64_t handle = 0;
      if (frame.Pixels.size() >= pixelCount * 4) {
        PremultiplyBgra(frame.Pixels.data(), pixelCount);
        handle = CreateImageFromPixels(raw.Width, raw.Height, frame.Pixels.data(), 4 * raw.Width);
      }
      std::vector<uint8_t>().swap(frame.Pixels);
      if (handle == 0) return nullptr;
      image->AddFrame(handle, frame.DelayMs);
    }
    guard.image = nullptr;
    return image;
  }

  // Frames drawn over one another: an animation whose canvases together
  // stay small has an image for each now, a longer or larger one for the
  // first and the others made when shown. Each image's pixels are made
  // from the frames as the file gives them when it is drawn, so that they
  // count in the canvas's picture budget, the first frame's too; so do the
  // frames themselves.
  const auto frames = std::make_shared<TComposedFrames>(std::move(raw), AnimationFrameBytes);
  auto source = std::make_unique<TComposedFrameSource>(*this, frames);
  const size_t frameCount = frames->Animation.Frames.size();
  const bool allNow = frameCount * pixelCount * 4 <= kAllAnimFramesAtOnceBytes;
  for (size_t i = 0; i < frameCount; ++i) {
    uint64_t handle = 0;
    if (i == 0 || allNow) {
      handle = source->MakeFrameImage(int32_t(i));
      if (handle == 0) return nullptr;
    }
    image->AddFrame(handle, frames->Animation.Frames[i].DelayMs);
  }
  // A composer's canvas made by images made now is not kept.
  frames->Release();
  frames->HandsOver = !allNow;
  if (!allNow) image->Source = std::move(source);
  guard.image = nullptr;
  return image;
}

// --- Capture files -------------------------------------------------------------

namespace {

// Writes Data to a new file beside FileName and renames it over FileName, so a
// failure never leaves a half-written or emptied file behind.
bool ReplaceFileContents(const std::string& FileName, const std::string& Data) {
  static std::atomic<uint32_t> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = FileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < Data.size()) {
    const ssize_t n = write(fd, Data.data() + done, Data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += size_t(n);
    }
  }
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), FileName.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool TMarroCanvas::SaveCapturePngFile(const std::string& FileName) {
  std::ostringstream out;
  if (!SaveCapturePng(out)) return false;
  return ReplaceFileContents(FileName, out.str());
}

bool TMarroCanvas::SaveCaptureBmpFile(const std::string& FileName) {
  std::ostringstream out;
  if (!SaveCaptureBmp(out)) return false;
  return ReplaceFileContents(FileName, out.str());
}

namespace {

void WritePngChunk(std::ostream& Stream, const char* Type, const uint8_t* Data, uint32_t Size) {
  uint8_t head[8];
  base::PutBe32(head, Size);
  std::memcpy(head + 4, Type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (Size > 0) crc = crc32(crc, Data, Size);
  uint8_t tail[4];
  base::PutBe32(tail, uint32_t(crc));
  Stream.write(reinterpret_cast<const char*>(head), 8);
  if (Size > 0) Stream.write(reinterpret_cast<const char*>(Data), Size);
  Stream.write(reinterpret_cast<const char*>(tail), 4);
}

bool CapturePixelsUsable(const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride) {
  return Pixels && Width > 0 && Height > 0 && int64_t(Stride) >= 4 * int64_t(Width);
}

}  // namespace

void UnpremultiplyCaptureRow(const uint8_t* Bgra, int32_t Width, uint8_t* Out) {
  for (int32_t x = 0; x < Width; ++x, Bgra += 4, Out += 4) {
    const uint32_t a = Bgra[3];
    for (int c = 0; c < 3; ++c)
      Out[c] = a == 0 || a == 255 ? Bgra[c]
                                  : uint8_t(std::min<uint32_t>(255, (Bgra[c] * 255 + a / 2) / a));
    Out[3] = uint8_t(a);
  }
}

bool WriteCapturePng(std::ostream& Stream, const uint8_t* Pixels, int32_t Width, int32_t Height,
                     int32_t Stride) {
  if (!CapturePixelsUsable(Pixels, Width, Height, Stride)) return false;

  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  struct DeflateGuard {
    z_stream& z;
    ~DeflateGuard() { deflateEnd(&z); }
  } guard{z};

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Stream.write(reinterpret_cast<const char*>(kSignature), 8);
  uint8_t header[13];
  base::PutBe32(header, uint32_t(Width));
  base::PutBe32(header + 4, uint32_t(Height));
  header[8] = 16;  // bits per sample
  header[9] = 6;   // red, green, blue, alpha
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (each row says "none")
  header[12] = 0;  // not interlaced
  WritePngChunk(Stream, "IHDR", header, sizeof header);

  std::vector<uint8_t> compressed(65536);
  z.next_out = compressed.data();
  z.avail_out = uInt(compressed.size());
  // Deflates the input set in z, writing a data chunk whenever the output
  // buffer fills; Flush Z_FINISH drains everything.
  auto pump = [&](int Flush) -> bool {
    for (;;) {
      const int rc = deflate(&z, Flush);
      if (rc == Z_STREAM_ERROR) return false;
      if (z.avail_out == 0 || (rc == Z_STREAM_END && z.avail_out < compressed.size())) {
        WritePngChunk(Stream, "IDAT", compressed.data(), uint32_t(compressed.size() - z.avail_out));
        z.next_out = compressed.data();
        z.avail_out = uInt(compressed.size());
        if (rc != Z_STREAM_END) continue;
      }
      if (Flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return true;
      } else if (z.avail_in == 0) {
        return true;
      }
    }
  };

  std::vector<uint8_t> row(1 + 8 * size_t(Width)), straight(4 * size_t(Width));
  row[0] = 0;  // filter type none
  for (int32_t y = 0; y < Height; ++y) {
    UnpremultiplyCaptureRow(Pixels + int64_t(y) * Stride, Width, straight.data());
    const uint8_t* src = straight.data();
    uint8_t* dst = row.data() + 1;
    for (int32_t x = 0; x < Width; ++x, src += 4, dst += 8) {
      // An 8-bit sample v widened to 16 bits is v x 257: both bytes equal v.
      const uint8_t samples[4] = {src[2], src[1], src[0], src[3]};
      for (int c = 0; c < 4; ++c) dst[2 * c] = dst[2 * c + 1] = samples[c];
    }
    // Rows of very wide images are fed in pieces: avail_in counts 32 bits.
    for (size_t done = 0; done < row.size();) {
      const size_t piece = std::min<size_t>(row.size() - done, size_t(1) << 20);
      z.next_in = row.data() + done;
      z.avail_in = uInt(piece);
      if (!pump(Z_NO_FLUSH)) return false;
      done += piece;
    }
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  if (!pump(Z_FINISH)) return false;
  WritePngChunk(Stream, "IEND", nullptr, 0);
  return bool(Stream);
}

bool WriteCaptureBmp(std::ostream& Stream, const uint8_t* Pixels, int32_t Width, int32_t Height,
                     int32_t Stride) {
  if (!CapturePixelsUsable(Pixels, Width, Height, Stride)) return false;
  const uint64_t imageSize = 4 * uint64_t(Width) * uint64_t(Height);
  // The header's 32-bit sizes must hold the file.
  if (imageSize > UINT32_MAX - 54) return false;
  uint8_t header[54] = {};
  header[0] = 'B';
  header[1] = 'M';
  base::PutLe32(header + 2, uint32_t(54 + imageSize));
  base::PutLe32(header + 10, 54);
  base::PutLe32(header + 14, 40);
  base::PutLe32(header + 18, uint32_t(Width));
  base::PutLe32(header + 22, uint32_t(Height));
  base::PutLe16(header + 26, 1);
  base::PutLe16(header + 28, 32);
  base::PutLe32(header + 34, uint32_t(imageSize));
  Stream.write(reinterpret_cast<const char*>(header), sizeof header);
  for (int32_t y = Height - 1; y >= 0; --y) {
    Stream.write(reinterpret_cast<const char*>(Pixels + int64_t(y) * Stride),
                 std::streamsize(4) * Width);
  }
  return bool(Stream);
}

// --- Shared services -----------------------------------------------------------

void TMarroCanvas::ClearSharedFonts() {
  std::unordered_map<std::string, TMarroSharedFont> fonts;
  fonts.swap(SharedFonts);
  for (const auto& entry : fonts) DeleteFont(entry.second.Font);
}

uint64_t TMarroCanvas::GetSharedFont(const TMarroFontDescription& Description,
                                     TMarroFontMetrics& Metrics) {
  std::string key = FontDescriptionKey(Description);
  if (auto it = SharedFonts.find(key); it != SharedFonts.end()) {
    Metrics = it->second.Metrics;
    return it->second.Font;
  }
  TMarroFontMetrics metrics;
  const uint64_t font = CreateFont(Description, metrics);
  if (font == 0) {
    Metrics = TMarroFontMetrics();
    return 0;
  }
  SharedFonts.emplace(std::move(key), TMarroSharedFont{font, metrics});
  Metrics = metrics;
  return font;
}

void TMarroCanvas::DeleteFont(uint64_t Font) {
  TextWidthCache.erase(Font);
  TextInkCache.erase(Font);
  DestroyFont(Font);
}

float TMarroCanvas::TextWidth(std::string_view Text, uint64_t Font) {
  TTextWidths& widths = TextWidthCache[Font];
  if (auto it = widths.find(Text); it != widths.end()) return it->second;
  const float width = MeasureTextWidth(Text, Font);
  if (widths.size() >= kMarroTextWidthCacheLimit) widths.clear();
  widths.emplace(std::string(Text), width);
  return width;
}

bool TMarroCanvas::TextInk(std::string_view Text, uint64_t Font, TMarroTextInk& Ink) {
  auto& inks = TextInkCache[Font];
  if (auto it = inks.find(Text); it != inks.end()) {
    Ink = it->second.Ink;
    return it->second.Known;
  }
  TKnownInk known;
  known.Known = MeasureTextInk(Text, Font, known.Ink);
  if (inks.size() >= kMarroTextWidthCacheLimit) inks.clear();
  inks.emplace(std::string(Text), known);
  Ink = known.Ink;
  return known.Known;
}

std::unique_ptr<TMarroSurface> TMarroCanvas::CreateSurfaceChecked(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0 || int64_t(Width) * Height > kMarroMaxSurfacePixels) {
    return nullptr;
  }
  std::unique_ptr<TMarroSurface> surface = CreateSurface(Width, Height);
  if (surface && !surface->Bits()) surface.reset();
  return surface;
}

void TMarroCanvas::FillRoundRectUniform(float X, float Y, float W, float H, float Radius,
                                        const TMarroWebColor& Color) {
  TMarroBorderRadii radii;
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = Radius;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = Radius;
  FillRoundRect(X, Y, W, H, radii, Color);
}

}  // namespace marro
