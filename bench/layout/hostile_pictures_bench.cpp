// Hostile pages of pictures (part of hostile_pages_bench): pages of a few
// hundred bytes whose pictures claim far more than their data fills. Each
// page is loaded, laid out at 800 px and painted on an 800 x 600 Cairo
// capture through a native container of its own, as the view would; each
// runs at two sizes, the second twice the first.
//
// Cut full-screen frames: one GIF of N frames that each cover a Side x Side
// screen but whose data ends after one pixel (4096 with 16 and 32 frames,
// 2048 with 64 and 128). The frames hold what their data filled, so the
// time is that of the one canvas drawn, not of N.
// Large lossless frames: an animated WebP of N frames of 4096 x 4096, each
// one lossless colour that costs no bits a pixel (under 100 bytes a frame;
// 16 and 32 frames). Past the decoded bytes an animation keeps, frames keep
// their compressed data and are decoded when drawn.
// Large empty screens: N one-frame GIFs of one pixel on 8192 x 8192
// screens (3 and 6), each drawn 100 px wide. Their canvases count in the
// canvas's picture budget, so the memory stays near one of them.
// An SVG picture of 10,000 small circles (a row of 100 uses, used 100
// times) as the 10 px background tiles of a box, N tiles (2,000 and 4,000),
// and as N pictures of 60 px (6 and 12): it is drawn once for the size it
// is shown at, and the picture of its pixels is drawn at every place.
// The same drawing with its last row of circles hanging out of its box, as
// N background tiles (900 and 1,800): each tile shows inside its own box,
// so it too is drawn once for its size.
// One pattern filling N rects of distinct sizes (14,000 and 28,000) in an
// SVG picture: a tile for each rect, each found by its key.
// Frames off the screen: a GIF of N frames (8 and 16) on a 1 x 1 screen
// that each declare 65535 x 1024 and whose data fills all of it. Frames
// keep only what lies on the screen.
// Full frames filled by their data: a GIF of N frames of 4096 x 4096 (16
// and 64; the 64 take 560 KB) whose data fills every pixel. Past the
// decoded bytes an animation keeps, frames keep their data and are decoded
// when drawn; what the frames hold counts in the picture budget.
// Large interlaced PNGs: N good 4096 x 4096 interlaced pictures (2 and 4),
// each drawn 100 px wide. Those that fit in what the picture budget has
// left are decoded once when loaded; the rest are checked when loaded and
// decoded when drawn. decodes counts the decodes.
// Damaged large interlaced PNGs: N 4096 x 4096 interlaced pictures (5 and
// 10) whose image stream is broken near its end, fetched (the page asks for
// each again as it paints, past the back-off of a failed picture); each
// fails and shows its alt text, found damaged by decoding it once (the
// memory taken for one serves the next), and each costs the same.
// A large screen played: a GIF of 2,000 frames of one pixel each on a
// Side x Side screen (4096 and 8192), shown at its size and played for N
// frames (100 and 200 on 8192): each frame shown changes one pixel of the
// picture, and the animation holds about one screen. rss_MB is what the
// process grew by while playing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "marro/decoders/animated_image.h"

#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace {

// Frames of Side x Side at (0, 0) whose image data is a clear code, one
// index and the end code: a pixel of colour 1, the rest colour 0.
imgtest::Bytes CutFramesGif(int Side, int Frames) {
  imgtest::GifBuilder Builder(Side, Side, {{255, 0, 0}, {0, 0, 255}});
  Builder.Loop(0);
  const imgtest::Bytes Data = {0x4C, 0x01};  // codes 4 (clear), 1, 5 (end) of 3 bits
  for (int F = 0; F < Frames; ++F) {
    imgtest::GifImage Frame;
    Frame.Width = Frame.Height = Side;
    Frame.LzwData = &Data;
    Builder.Control(5, 0).Image(Frame);
  }
  return Builder.Finish();
}

// Bits least significant first, as a lossless WebP stream takes them.
class TBits {
 public:
  void Put(uint32_t Value, int Count) {
    for (int I = 0; I < Count; ++I, ++Used) {
      if (Used % 8 == 0) Bytes.push_back(0);
      Bytes.back() |= uint8_t(((Value >> I) & 1) << (Used % 8));
    }
  }
  imgtest::Bytes Bytes;
  size_t Used = 0;
};

void PutLe(imgtest::Bytes& Out, uint32_t Value, int Count) {
  for (int I = 0; I < Count; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

imgtest::Bytes RiffChunk(const char* Tag, const imgtest::Bytes& Payload) {
  imgtest::Bytes Out(Tag, Tag + 4);
  PutLe(Out, uint32_t(Payload.size()), 4);
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  if (Payload.size() % 2) Out.push_back(0);
  return Out;
}

// A lossless image of one colour: each channel's prefix code has a single
// symbol, so the pixels take no bits.
imgtest::Bytes SolidLossless(int Side, uint32_t Argb) {
  TBits W;
  W.Put(0x2F, 8);
  W.Put(uint32_t(Side - 1), 14);
  W.Put(uint32_t(Side - 1), 14);
  W.Put(1, 1);  // alpha used
  W.Put(0, 3);  // version
  W.Put(0, 1);  // no transform
  W.Put(0, 1);  // no colour cache
  W.Put(0, 1);  // one group of codes
  // Green, red, blue, alpha, distance: simple codes of one 8-bit symbol.
  for (const uint32_t Symbol :
       {(Argb >> 8) & 0xFF, (Argb >> 16) & 0xFF, Argb & 0xFF, Argb >> 24, 0u}) {
    W.Put(1, 1);
    W.Put(0, 1);
    W.Put(1, 1);
    W.Put(Symbol, 8);
  }
  return W.Bytes;
}

imgtest::Bytes LargeLosslessFrames(int Side, int Frames) {
  imgtest::Bytes Body = {'W', 'E', 'B', 'P'};
  imgtest::Bytes Vp8x = {0x12, 0, 0, 0};
  PutLe(Vp8x, uint32_t(Side - 1), 3);
  PutLe(Vp8x, uint32_t(Side - 1), 3);
  for (const imgtest::Bytes& Chunk :
       {RiffChunk("VP8X", Vp8x), RiffChunk("ANIM", {0, 0, 0, 0, 0, 0})})
    Body.insert(Body.end(), Chunk.begin(), Chunk.end());
  for (int F = 0; F < Frames; ++F) {
    imgtest::Bytes Frame;
    PutLe(Frame, 0, 3);
    PutLe(Frame, 0, 3);
    PutLe(Frame, uint32_t(Side - 1), 3);
    PutLe(Frame, uint32_t(Side - 1), 3);
    PutLe(Frame, 50, 3);
    Frame.push_back(0);
    const imgtest::Bytes Image =
        RiffChunk("VP8L", SolidLossless(Side, 0xFF000000u | uint32_t(F * 15)));
    Frame.insert(Frame.end(), Image.begin(), Image.end());
    const imgtest::Bytes Chunk = RiffChunk("ANMF", Frame);
    Body.insert(Body.end(), Chunk.begin(), Chunk.end());
  }
  imgtest::Bytes File = {'R', 'I', 'F', 'F'};
  PutLe(File, uint32_t(Body.size()), 4);
  File.insert(File.end(), Body.begin(), Body.end());
  return File;
}

// One pixel at (0, 0) on a Side x Side screen.
imgtest::Bytes OnePixelOnAScreen(int Side) {
  imgtest::GifBuilder Builder(Side, Side, {{255, 0, 0}, {0, 0, 255}});
  imgtest::GifImage Pixel;
  Pixel.Width = Pixel.Height = 1;
  Pixel.Indexes = {1};
  Builder.Image(Pixel);
  return Builder.Finish();
}

// Shift moves the rows down: by 0.5, the last row hangs out of the box.
imgtest::Bytes ManyCirclesSvg(const std::string& Shift = "0") {
  std::string Svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><defs><circle id='c' "
      "cx='0.5' cy='0.5' r='0.4' fill='teal'/><g id='row'>";
  for (int I = 0; I < 100; ++I) Svg += "<use href='#c' x='" + std::to_string(I) + "'/>";
  Svg += "</g></defs><g transform='translate(0 " + Shift + ")'>";
  for (int I = 0; I < 100; ++I) Svg += "<use href='#row' y='" + std::to_string(I) + "'/>";
  Svg += "</g></svg>";
  return imgtest::Bytes(Svg.begin(), Svg.end());
}

// Count rects of distinct sizes in rows across an 800 x 600 drawing, each
// filled with one pattern of 4 x 4 tiles over its box: a tile for each.
imgtest::Bytes RectsOfDistinctSizesSvg(int Count) {
  std::string Svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs><pattern id='p' "
      "width='0.25' height='0.25'><rect width='0.1' height='0.1' fill='navy'/></pattern></defs>";
  const int Columns = 200;
  const double Cell = 800.0 / Columns;
  char Rect[160];
  for (int I = 0; I < Count; ++I) {
    std::snprintf(Rect, sizeof Rect,
                  "<rect x='%.1f' y='%.2f' width='%.5f' height='3' fill='url(#p)'/>",
                  (I % Columns) * Cell, (I / Columns) * 600.0 / ((Count + Columns - 1) / Columns),
                  2.5 + I * 5e-5);
    Svg += Rect;
  }
  Svg += "</svg>";
  return imgtest::Bytes(Svg.begin(), Svg.end());
}

// Frames of Width x Height at (0, 0) on a Screen x Screen screen, each
// filled with one index by data that costs a few KB.
imgtest::Bytes RunFilledFramesGif(int Screen, int Width, int Height, int Frames) {
  imgtest::GifBuilder Builder(Screen, Screen, {{255, 0, 0}, {0, 0, 255}});
  Builder.Loop(0);
  const imgtest::Bytes Data[2] = {imgtest::LzwRun(uint64_t(Width) * Height, 0),
                                  imgtest::LzwRun(uint64_t(Width) * Height, 1)};
  for (int F = 0; F < Frames; ++F) {
    imgtest::GifImage Frame;
    Frame.Width = Width;
    Frame.Height = Height;
    Frame.LzwData = &Data[F % 2];
    Builder.Control(5, 0).Image(Frame);
  }
  return Builder.Finish();
}

// An interlaced RGBA PNG of Side x Side: a gradient, each pass's rows
// unfiltered.
imgtest::Bytes InterlacedPng(int Side, uint8_t Seed) {
  static constexpr int Start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr int Step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  imgtest::Bytes Raw;
  for (int Pass = 0; Pass < 7; ++Pass) {
    for (int Y = Start[Pass][1]; Y < Side; Y += Step[Pass][1]) {
      if (Start[Pass][0] >= Side) break;
      Raw.push_back(0);
      for (int X = Start[Pass][0]; X < Side; X += Step[Pass][0])
        Raw.insert(Raw.end(), {uint8_t(X + Seed), uint8_t(Y), uint8_t(X ^ Y), 255});
    }
  }
  return imgtest::PngFile({imgtest::Ihdr(uint32_t(Side), uint32_t(Side), 8, 6, 1),
                           {"IDAT", imgtest::Zlib(Raw, 1)},
                           {"IEND", {}}});
}

// The same picture with its image stream broken near its end: a stretch of
// the deflate data turned to noise (the chunk's CRC made to match, so that
// only decoding the stream finds the damage).
imgtest::Bytes DamagedInterlacedPng(int Side, uint8_t Seed) {
  imgtest::Bytes File = InterlacedPng(Side, Seed);
  // Signature, IHDR (25 bytes), then the IDAT chunk's length and type.
  const size_t Data = 8 + 25 + 8;
  const size_t Length = imgtest::GetBe32(File.data() + 8 + 25);
  for (size_t I = Data + Length * 9 / 10; I < Data + Length * 9 / 10 + 64; ++I) File[I] ^= 0x5A;
  const uLong Crc = crc32(0, File.data() + Data - 4, uInt(Length + 4));
  for (int K = 0; K < 4; ++K) File[Data + Length + size_t(K)] = uint8_t(Crc >> (24 - 8 * K));
  return File;
}

// Frames of one pixel each, at places spread over a Side x Side screen.
imgtest::Bytes OnePixelFramesGif(int Side, int Frames) {
  imgtest::GifBuilder Builder(Side, Side, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}});
  Builder.Loop(0);
  imgtest::GifImage Pixel;
  Pixel.Width = Pixel.Height = 1;
  for (int F = 0; F < Frames; ++F) {
    Pixel.Left = int((int64_t(F) * 7919) % Side);
    Pixel.Top = int((int64_t(F) * 104729) % Side);
    Pixel.Indexes = {uint8_t(1 + F % 3)};
    Builder.Control(2, F % 5 == 4 ? 3 : 0).Image(Pixel);
  }
  return Builder.Finish();
}

// The process's resident bytes now.
int64_t ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return int64_t(Resident) * 4096;
}

// Loads, lays out and paints Body with the pictures "#p0", "#p1", ...;
// then, when Played is set, shows the next frame of the page's animation
// that many times, painting the page again for each. With Fetched, the
// pictures are "https://pictures.test/pN" instead, fetched from the page's
// host each time the page asks for one, on a clock that moves on six
// seconds at each look (past the back-off of a failed picture, as a page
// of pictures that each take long to fail sees it).
void LoadLayOutAndPaint(benchmark::State& State, const std::vector<imgtest::Bytes>& Pictures,
                        const std::string& Body, int64_t Played = 0, bool Fetched = false) {
  const std::string Html = "<!DOCTYPE html><html><body>" + Body + "</body></html>";
  int64_t Held = 0, Grown = 0;
  uint64_t Decodes = 0;
  size_t FileBytes = 0;
  for (const imgtest::Bytes& Picture : Pictures) FileBytes += Picture.size();
  for (auto _ : State) {
    const auto Canvas = marro::CreateCairoCanvas();
    {
      marro::TMarroNativeContainer Container(Canvas.get());
      Container.ViewportWidth = 800;
      Container.ViewportHeight = 600;
      // The view's part: a cursor per animation started.
      std::vector<std::unique_ptr<marro::TMarroAnimationCursor>> Cursors;
      Container.OnStartAnimation = [&Cursors](marro::TMarroNativeContainer&, marro::TMarroElement*,
                                              marro::TMarroAnimatedImage* Image) {
        Cursors.push_back(std::make_unique<marro::TMarroAnimationCursor>(Image, nullptr, 0));
        return Cursors.back().get();
      };
      int64_t NowMs = 0;
      if (Fetched) {
        Container.Clock = [&NowMs] { return NowMs += 6000; };
        Container.OnFetchUrl = [&Pictures](marro::TMarroNativeContainer&, const std::string& Url,
                                           std::vector<uint8_t>& Bytes, bool& Success) {
          const size_t I = size_t(std::stoul(Url.substr(Url.rfind('p') + 1)));
          Success = I < Pictures.size();
          if (Success) Bytes = Pictures[I];
        };
      } else {
        for (size_t I = 0; I < Pictures.size(); ++I)
          Container.AddImage("p" + std::to_string(I), Pictures[I]);
      }
      Canvas->BeginCapture(800, 600, marro::TMarroWebColor::White());
      marro::TMarroPosition Clip;
      Clip.Init(0, 0, 800, 600);
      const auto Document = marro::TMarroDocument::CreateFromString(Html, &Container);
      Document->Render(800);
      Document->Draw(nullptr, 0, 0, Clip);
      const auto& Cairo = static_cast<marro::TMarroCairoCanvas&>(*Canvas);
      Held = std::max<int64_t>(Held, Cairo.HeldPictureBytes());
      const int64_t Before = ResidentBytes();
      for (int64_t F = 0; F < Played && !Cursors.empty(); ++F) {
        for (const auto& Cursor : Cursors)
          Cursor->FrameIndex = (Cursor->FrameIndex + 1) % Cursor->Image->FrameCount();
        Document->Draw(nullptr, 0, 0, Clip);
        Held = std::max<int64_t>(Held, Cairo.HeldPictureBytes());
        Grown = std::max<int64_t>(Grown, ResidentBytes() - Before);
      }
      Decodes = Cairo.PicturesDecoded;
      // The document goes first: it stops its animations.
    }
    Canvas->EndCapture();
  }
  State.counters["file_bytes"] = double(FileBytes);
  State.counters["held_MB"] = double(Held) / 1e6;
  State.counters["decodes"] = double(Decodes);
  if (Played > 0) State.counters["rss_MB"] = double(Grown) / 1e6;
  State.SetComplexityN(State.range(0));
}

// Args: frames, side.
void BM_CutFullScreenFrames(benchmark::State& State) {
  LoadLayOutAndPaint(State, {CutFramesGif(int(State.range(1)), int(State.range(0)))},
                     "<img src=#p0>");
}

void BM_LargeLosslessFrames(benchmark::State& State) {
  LoadLayOutAndPaint(State, {LargeLosslessFrames(4096, int(State.range(0)))}, "<img src=#p0>");
}

void BM_OnePixelOnLargeScreens(benchmark::State& State) {
  std::vector<imgtest::Bytes> Pictures;
  std::string Body;
  for (int64_t I = 0; I < State.range(0); ++I) {
    Pictures.push_back(OnePixelOnAScreen(8192));
    Body += "<img width=100 src=#p" + std::to_string(I) + ">";
  }
  LoadLayOutAndPaint(State, Pictures, Body);
}

void BM_SvgBackgroundTiles(benchmark::State& State) {
  LoadLayOutAndPaint(State, {ManyCirclesSvg()},
                     "<div style=\"width:800px;height:" + std::to_string(State.range(0) / 8) +
                         "px;background:url(#p0);background-size:10px 10px\"></div>");
}

void BM_SvgTilesReachingPastTheirBox(benchmark::State& State) {
  LoadLayOutAndPaint(State, {ManyCirclesSvg("0.5")},
                     "<div style=\"width:800px;height:" + std::to_string(State.range(0) / 8) +
                         "px;background:url(#p0);background-size:10px 10px\"></div>");
}

void BM_SvgPatternOverRectsOfDistinctSizes(benchmark::State& State) {
  LoadLayOutAndPaint(State, {RectsOfDistinctSizesSvg(int(State.range(0)))},
                     "<img width=800 height=600 src=#p0>");
}

void BM_SvgPictures(benchmark::State& State) {
  std::string Body;
  for (int64_t I = 0; I < State.range(0); ++I) Body += "<img width=60 height=60 src=#p0>";
  LoadLayOutAndPaint(State, {ManyCirclesSvg()}, Body);
}

// Args: frames.
void BM_FramesOffTheScreen(benchmark::State& State) {
  LoadLayOutAndPaint(State, {RunFilledFramesGif(1, 65535, 1024, int(State.range(0)))},
                     "<img src=#p0>");
}

void BM_FullFramesFilledByTheirData(benchmark::State& State) {
  LoadLayOutAndPaint(State, {RunFilledFramesGif(4096, 4096, 4096, int(State.range(0)))},
                     "<img src=#p0>");
}

void BM_LargeInterlacedPngs(benchmark::State& State) {
  std::vector<imgtest::Bytes> Pictures;
  std::string Body;
  for (int64_t I = 0; I < State.range(0); ++I) {
    Pictures.push_back(InterlacedPng(4096, uint8_t(I * 40)));
    Body += "<img width=100 src=#p" + std::to_string(I) + ">";
  }
  LoadLayOutAndPaint(State, Pictures, Body);
}

void BM_DamagedInterlacedPngs(benchmark::State& State) {
  std::vector<imgtest::Bytes> Pictures;
  std::string Body;
  const imgtest::Bytes Damaged = DamagedInterlacedPng(4096, 0);
  for (int64_t I = 0; I < State.range(0); ++I) {
    Pictures.push_back(Damaged);
    Body += "<img width=100 alt=damaged src=https://pictures.test/p" + std::to_string(I) + ">";
  }
  LoadLayOutAndPaint(State, Pictures, Body, 0, true);
}

// Args: side, frames played.
void BM_LargeScreenPlayed(benchmark::State& State) {
  LoadLayOutAndPaint(State, {OnePixelFramesGif(int(State.range(0)), 2000)}, "<img src=#p0>",
                     State.range(1));
}

BENCHMARK(BM_FramesOffTheScreen)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFramesFilledByTheirData)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeInterlacedPngs)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutFullScreenFrames)
    ->ArgNames({"frames", "side"})
    ->Args({16, 4096})
    ->Args({32, 4096})
    ->Args({64, 2048})
    ->Args({128, 2048})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeLosslessFrames)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePixelOnLargeScreens)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgBackgroundTiles)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgPictures)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgTilesReachingPastTheirBox)->Arg(900)->Arg(1800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgPatternOverRectsOfDistinctSizes)
    ->Arg(14000)
    ->Arg(28000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamagedInterlacedPngs)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeScreenPlayed)
    ->ArgNames({"side", "played"})
    ->Args({4096, 100})
    ->Args({8192, 100})
    ->Args({8192, 200})
    ->Unit(benchmark::kMillisecond);

}  // namespace
