// Animated GIF decoding beside giflib's (DGifSlurp) in the same process.
// giflib is a black box here: it is linked into this benchmark only, never
// into the product.
//
// Both read the file from memory and keep every frame as the file gives it:
// giflib each image's colour indexes, ours each frame's indexes as far as
// its data reached, with its colour table. Each iteration decodes the file
// with both, in turn and in a rotating order, and times each with the
// thread's CPU clock, so that both see the same load on a shared machine.
// ours_ms and giflib_ms are the medians, ours_over_giflib their ratio;
// ours_MB and giflib_MB the frame memory each holds once done.
//
// Arg: 0 a 512 x 512 animation of one full frame and 59 of 256 x 256; 1
// sixty full 512 x 512 frames; 2 twenty-four photographic 512 x 512 frames
// (bench_gifs.h).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/decoders/bench_gifs.h"
#include "bench/decoders/giflib_memory.h"
#include "bench/peer_timing.h"
#include "marro/decoders/gif_decode.h"

namespace {

using bench::Median;
using bench::ThreadCpuMs;

// Decodes with giflib; the bytes of the frames it holds, or -1.
int64_t GiflibDecode(const imgtest::Bytes& file) {
  bench::GifMemoryInput input{file.data(), file.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, bench::ReadGifMemory, &error);
  if (!gif) return -1;
  int64_t held = -1;
  if (DGifSlurp(gif) == GIF_OK) {
    held = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const GifImageDesc& desc = gif->SavedImages[i].ImageDesc;
      held += int64_t(desc.Width) * desc.Height;
      if (desc.ColorMap) held += int64_t(desc.ColorMap->ColorCount) * 3;
    }
  }
  DGifCloseFile(gif, &error);
  return held;
}

int64_t OurDecode(const imgtest::Bytes& file) {
  imgtest::ByteStream stream(file);
  marro::TMarroRawAnimation animation;
  if (!marro::DecodeGif(&stream, animation)) return -1;
  int64_t held = 0;
  for (const marro::TMarroRawAnimFrame& frame : animation.Frames)
    held += int64_t(frame.HeldBytes());
  return held;
}

void BM_GifBesideGiflib(benchmark::State& state) {
  const imgtest::Bytes& gif = state.range(0) == 2   ? benchgifs::PhotoFramesGif()
                              : state.range(0) == 1 ? benchgifs::FullFramesGif()
                                                    : benchgifs::SpriteGif();
  std::vector<double> ours, giflib;
  int64_t oursHeld = 0, giflibHeld = 0;
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k + turn) % 2 == 0;
      const double start = ThreadCpuMs();
      const int64_t held = mine ? OurDecode(gif) : GiflibDecode(gif);
      (mine ? ours : giflib).push_back(ThreadCpuMs() - start);
      if (held < 0) state.SkipWithError(mine ? "our decode failed" : "giflib failed");
      (mine ? oursHeld : giflibHeld) = held;
    }
    ++turn;
  }
  const double oursMs = Median(ours), giflibMs = Median(giflib);
  state.counters["ours_ms"] = oursMs;
  state.counters["giflib_ms"] = giflibMs;
  state.counters["ours_over_giflib"] = giflibMs > 0 ? oursMs / giflibMs : 0;
  state.counters["ours_MB"] = double(oursHeld) / 1e6;
  state.counters["giflib_MB"] = double(giflibHeld) / 1e6;
}
BENCHMARK(BM_GifBesideGiflib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
