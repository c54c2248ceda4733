// imgdecode: decodes an image file with Marro's decoders and writes every
// composited frame to a folder, so a person can look at the frames.
//
//   imgdecode [--format EXT] FILE OUTDIR
//
// Frames go to OUTDIR/<name>-<index>.<EXT> (PNG unless --format chooses
// another writer: "ppm" writes binary PPM (P6, alpha dropped) and "pam" PAM
// (P7, RGB_ALPHA) with the headers the libwebp test sums were made with);
// standard output gets one line per frame with its size and delay. Decoders
// and writers are tables below: a new format is one entry.

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marro/decoders/animated_image.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder.h"

namespace {

using marro::TMarroRawAnimation;

struct Decoder {
  const char* Name;
  bool (*Probe)(std::istream*);
  bool (*Decode)(std::istream*, TMarroRawAnimation&);
};

// A still WebP image ("RIFF" ... "WEBP") as a one-frame animation.
bool IsWebP(std::istream* stream) {
  const int64_t start = marro::StreamPosition(*stream);
  char head[12];
  const bool read = marro::StreamReadExact(*stream, head, sizeof head);
  marro::StreamSetPosition(*stream, start);
  return read && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

bool DecodeStillWebP(std::istream* stream, TMarroRawAnimation& animation) {
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(*stream)),
                                  std::istreambuf_iterator<char>());
  int32_t width = 0, height = 0;
  uint8_t* pixels = marro::WebPDecode(data.data(), data.size(), marro::wlBgra, width, height);
  if (!pixels) return false;
  animation.Width = width;
  animation.Height = height;
  animation.Frames.resize(1);
  animation.Frames[0].Pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  marro::FreeWebPPixels(pixels);
  return true;
}

// Tried in this order; the first whose probe accepts the file decodes it.
const Decoder kDecoders[] = {
    {"GIF", marro::IsGif, marro::DecodeGif},
    {"APNG", marro::IsApng, marro::DecodeApng},
    {"animated WebP", marro::IsAnimatedWebP, marro::DecodeAnimatedWebP},
    {"WebP", IsWebP, DecodeStillWebP},
};

// Writes one frame of straight-alpha blue-green-red-alpha pixels.
struct FrameWriter {
  const char* Extension;
  bool (*Write)(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, int width,
                int height);
};

bool WritePng(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, int width,
              int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Cairo keeps premultiplied pixels as native 32-bit ARGB words.
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const uint8_t* src = bgra.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, src += 4) {
      const uint32_t a = src[3];
      auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premultiply(src[2]) << 16) | (premultiply(src[1]) << 8) |
               premultiply(src[0]);
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Netpbm: binary PPM of the colour bytes, or PAM with alpha.
bool WriteNetpbm(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, int width,
                 int height, bool with_alpha) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  if (with_alpha)
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                 width, height);
  else
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * (with_alpha ? 4 : 3));
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    const uint8_t* src = bgra.data() + static_cast<size_t>(y) * width * 4;
    uint8_t* dst = row.data();
    for (int x = 0; x < width; ++x, src += 4) {
      *dst++ = src[2];
      *dst++ = src[1];
      *dst++ = src[0];
      if (with_alpha) *dst++ = src[3];
    }
    ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  return std::fclose(file) == 0 && ok;
}

bool WritePpm(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, int width,
              int height) {
  return WriteNetpbm(path, bgra, width, height, false);
}

bool WritePam(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, int width,
              int height) {
  return WriteNetpbm(path, bgra, width, height, true);
}

const FrameWriter kWriters[] = {
    {"png", WritePng},
    {"ppm", WritePpm},
    {"pam", WritePam},
};

int Usage() {
  std::fprintf(stderr, "usage: imgdecode [--format EXT] FILE OUTDIR\n  EXT:");
  for (const FrameWriter& w : kWriters) std::fprintf(stderr, " %s", w.Extension);
  std::fprintf(stderr, "\n  decodes:");
  for (const Decoder& d : kDecoders) std::fprintf(stderr, " %s", d.Name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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

  std::ifstream stream(input, std::ios::binary);
  if (!stream) {
    std::fprintf(stderr, "imgdecode: cannot open %s\n", input.c_str());
    return 1;
  }
  const Decoder* decoder = nullptr;
  for (const Decoder& d : kDecoders)
    if (!decoder && d.Probe(&stream)) decoder = &d;
  if (!decoder) {
    std::fprintf(stderr, "imgdecode: %s is not a supported image\n", input.c_str());
    return 1;
  }
  TMarroRawAnimation animation;
  if (!decoder->Decode(&stream, animation)) {
    std::fprintf(stderr, "imgdecode: %s: the %s decoder refused the file\n", input.c_str(),
                 decoder->Name);
    return 1;
  }

  std::error_code error;
  std::filesystem::create_directories(outDir, error);
  if (error) {
    std::fprintf(stderr, "imgdecode: cannot create %s: %s\n", outDir.c_str(),
                 error.message().c_str());
    return 1;
  }
  std::printf("%s: %s, %dx%d, %zu frame(s), loop count %d\n", input.filename().c_str(),
              decoder->Name, animation.Width, animation.Height, animation.Frames.size(),
              animation.LoopCount);
  const std::string stem = input.stem().string();
  for (size_t i = 0; i < animation.Frames.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "-%03zu.", i);
    const std::filesystem::path path = outDir / (stem + name + writer->Extension);
    if (!writer->Write(path, animation.Frames[i].Pixels, animation.Width, animation.Height)) {
      std::fprintf(stderr, "imgdecode: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("frame %zu: %dx%d, delay %d ms -> %s\n", i, animation.Width, animation.Height,
                animation.Frames[i].DelayMs, path.filename().c_str());
  }
  return 0;
}
