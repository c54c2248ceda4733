// imgdecode: decodes an image file the way the canvas loads it and writes
// every frame to a folder, so a person can look at the frames.
//
//   imgdecode [--format EXT] FILE OUTDIR
//   imgdecode --time N FILE
//
// Frames go to OUTDIR/<name>-<index>.<EXT>: exact PNG by default (8 or 16
// bits per sample, alpha straight), "pam" for PAM (P7, RGB_ALPHA) and "ppm"
// for binary PPM (P6, alpha dropped). Standard output gets one line per
// frame with its size and delay. --time decodes the file N times in memory
// and prints the median time, writing nothing. Writers are a table below: a
// new format is one entry.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "marro/decoders/stream_io.h"
#include "tools/imgdecode/image_files.h"

namespace {

struct FrameWriter {
  const char* Extension;
  bool (*Write)(const std::string&, const imgdecode::Frame&, std::string&);
};

const FrameWriter kWriters[] = {
    {"png", imgdecode::WritePng},
    {"pam", imgdecode::WritePam},
    {"ppm", imgdecode::WritePpm},
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: imgdecode [--format EXT] FILE OUTDIR\n       imgdecode --time N FILE\n  EXT:");
  for (const FrameWriter& w : kWriters) std::fprintf(stderr, " %s", w.Extension);
  std::fprintf(
      stderr,
      "\n  reads: GIF, animated PNG, animated WebP; still PNG, GIF, WebP, JPEG, BMP, ICO\n");
  return 2;
}

bool ReadInput(const std::filesystem::path& input, std::vector<uint8_t>& data) {
  if (marro::ReadWholeFile(input.string(), data)) return true;
  std::fprintf(stderr, "imgdecode: cannot read %s (missing, empty or over 2 GiB)\n", input.c_str());
  return false;
}

int TimeDecoding(const std::string& count, const std::filesystem::path& input) {
  char* end = nullptr;
  const long runs = std::strtol(count.c_str(), &end, 10);
  if (!end || *end != '\0' || runs < 1 || runs > 100000) return Usage();
  std::vector<uint8_t> data;
  if (!ReadInput(input, data)) return 1;
  std::vector<double> ms;
  imgdecode::DecodedImage image;
  for (long i = 0; i < runs; ++i) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = imgdecode::DecodeImageBytes(data, image, error);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!ok) {
      std::fprintf(stderr, "imgdecode: %s: %s\n", input.c_str(), error.c_str());
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %s, %dx%d, %zu frame(s): median %.3f ms over %ld decodes\n",
              input.filename().c_str(), image.Kind.c_str(), image.Width, image.Height,
              image.FrameCount(), ms[ms.size() / 2], runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--time") return TimeDecoding(args[1], args[2]);
  const FrameWriter* writer = &kWriters[0];
  if (args.size() == 4 && args[0] == "--format") {
    writer = nullptr;
    for (const FrameWriter& w : kWriters)
      if (args[1] == w.Extension) writer = &w;
    if (!writer) return Usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) return Usage();
  const std::filesystem::path input = args[0], outDir = args[1];

  std::vector<uint8_t> data;
  if (!ReadInput(input, data)) return 1;
  imgdecode::DecodedImage image;
  std::string error;
  if (!imgdecode::DecodeImageBytes(data, image, error)) {
    std::fprintf(stderr, "imgdecode: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }

  std::error_code fsError;
  std::filesystem::create_directories(outDir, fsError);
  if (fsError) {
    std::fprintf(stderr, "imgdecode: cannot create %s: %s\n", outDir.c_str(),
                 fsError.message().c_str());
    return 1;
  }
  const size_t frames = image.FrameCount();
  std::printf("%s: %s, %dx%d, %d-bit, %zu frame(s), loop count %d\n", input.filename().c_str(),
              image.Kind.c_str(), image.Width, image.Height, image.BitDepth, frames,
              image.LoopCount);
  const std::string stem = input.stem().string();
  for (size_t i = 0; i < frames; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "-%03zu.", i);
    const std::filesystem::path path = outDir / (stem + name + writer->Extension);
    if (!writer->Write(path.string(), imgdecode::FrameOf(image, i), error)) {
      std::fprintf(stderr, "imgdecode: %s\n", error.c_str());
      return 1;
    }
    const int delay = image.DelayMs(i);
    std::printf("frame %zu: %dx%d, delay %d ms -> %s\n", i, image.Width, image.Height, delay,
                path.filename().c_str());
  }
  return 0;
}
