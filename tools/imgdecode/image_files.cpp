/*
 * Turns the bytes of an image file into pixels and writes single frames out as PNG, PAM or PPM.
 * DecodeImageBytes tries the animation decoders over an in-memory stream, then the still-image
 * decoder. FrameOf lends a view of one frame from the decoded image, which must outlive it. The
 * writers check that view, have PackRow turn each row into red-first samples, and write to a
 * PendingFile that takes its final name only on Commit. Failures come back as false with a
 * message.
 */
#include "tools/imgdecode/image_files.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <system_error>

#include "base/byte_order.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/webp_decoder.h"

namespace imgdecode {
namespace {

// A read-only, seekable stream over bytes the caller keeps.
class MemoryStreamBuf : public std::streambuf {
 public:
  // setg wants non-const pointers, but this is only a get area and the bytes are not written. With
  // empty data the three pointers are equal, so the first read reports end of file.
  explicit MemoryStreamBuf(const std::vector<uint8_t>& data) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    setg(p, p, p + data.size());
  }

 protected:
  // Also answers tellg, as a move of 0 from the current position. Over 100 bytes, -10 from the end
  // gives 90 and a target of 100 is allowed; 101 fails and leaves the position alone.
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    if (dir == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  // The base class version always fails, so seekg to an absolute position depends on this
  // override.
  pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
    return seekoff(off_type(position), std::ios_base::beg, mode);
  }
};

struct AnimationDecoder {
  const char* Kind;
  bool (*Probe)(std::istream*);
  bool (*Decode)(std::istream*, marro::TMarroRawAnimation&);
};

// In the canvas's order (its LoadAnimatedImage).
const AnimationDecoder kAnimationDecoders[] = {
    {"GIF", marro::IsGif, marro::DecodeGif},
    {"APNG", marro::IsApng, marro::DecodeApng},
    {"animated WebP", marro::IsAnimatedWebP, marro::DecodeAnimatedWebP},
};

// Reads errno, so call it right after the failing call, before anything else can change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A file written beside its final name and moved there once complete.
class PendingFile {
 public:
  // "a.png" is written as "a.png.part" in the same folder, which keeps the later rename within one
  // file system. If the open fails, Get() returns null and errno still tells why.
  explicit PendingFile(const std::string& path) : path_(path), temporary_(path + ".part") {
    file_ = std::fopen(temporary_.c_str(), "wb");
  }
  ~PendingFile() {
    if (file_) std::fclose(file_);
    if (!committed_) std::remove(temporary_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* Get() const { return file_; }
  // Closing flushes the last buffered bytes, so a full disk may show up only here. file_ is
  // cleared even when the close fails, because the stream is gone either way and the destructor
  // must not close it again. Until committed_ is set, the destructor deletes the temporary file.
  bool Commit(std::string& error) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
      error = SystemError("cannot write", path_);
      return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      error = SystemError("cannot rename into", path_);
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string path_, temporary_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

// Catches the null pixel pointers FrameOf returns for an index out of range, as well as depths
// other than 8 and 16.
bool FrameUsable(const Frame& f, std::string& error) {
  if (f.Width < 1 || f.Height < 1 || (f.BitDepth == 8 ? !f.Bgra : !f.Rgba16) ||
      (f.BitDepth != 8 && f.BitDepth != 16)) {
    error = "no frame to write";
    return false;
  }
  return true;
}

// One row of the frame as big-endian (16-bit) or plain (8-bit) samples, red
// first, Channels of them per pixel.
void PackRow(const Frame& f, int32_t y, int channels, std::vector<uint8_t>& row) {
  const size_t w = size_t(f.Width);
  const size_t bytesPerSample = f.BitDepth == 16 ? 2 : 1;
  row.resize(w * size_t(channels) * bytesPerSample);
  uint8_t* out = row.data();
  if (f.BitDepth == 16) {
    // Rows hold four samples per pixel with no padding. The product is taken in size_t because it
    // can pass the 32-bit range on big images.
    const uint16_t* src = f.Rgba16 + size_t(y) * w * 4;
    // The source moves on by four samples even when three are copied, which is how alpha is
    // dropped.
    for (size_t x = 0; x < w; ++x, src += 4)
      for (int c = 0; c < channels; ++c, out += 2) base::PutBe16(out, src[c]);
    return;
  }
  const uint8_t* src = f.Bgra + size_t(y) * w * 4;
  // Blue-first 10, 20, 30, 128 becomes 30, 20, 10, 128, or 30, 20, 10 with three channels.
  for (size_t x = 0; x < w; ++x, src += 4) {
    *out++ = src[2];
    *out++ = src[1];
    *out++ = src[0];
    if (channels == 4) *out++ = src[3];
  }
}

// libpng does not allow an error handler to return, so this jumps to the setjmp in WritePngRows.
// The text is dropped; WritePng supplies its own message.
[[noreturn]] void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

struct PngWriter {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

// Nothing here needs a destructor: libpng reports errors by a long jump back.
bool WritePngRows(PngWriter& writer, std::FILE* file, const Frame& f, std::vector<uint8_t>& row) {
  png_structp png = writer.Png;
  png_infop info = writer.Info;
  // An error in any libpng call below lands here a second time with a non-zero value. The row
  // buffer belongs to WritePng, so it is still freed normally after the jump.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(f.Width), png_uint_32(f.Height), f.BitDepth,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One cheap filter and fast compression: this is a tool for looking at
  // frames, and big frames should be written in well under a second.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 2);
  png_write_info(png, info);
  for (int32_t y = 0; y < f.Height; ++y) {
    // PNG stores 16-bit samples high byte first, as PackRow already lays them out, so libpng needs
    // no byte swap.
    PackRow(f, y, 4, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

bool WriteNetpbm(const std::string& path, const Frame& f, bool alpha, std::string& error) {
  if (!FrameUsable(f, error)) return false;
  PendingFile file(path);
  if (!file.Get()) {
    error = SystemError("cannot create", path);
    return false;
  }
  // A maximum above 255 tells Netpbm readers to expect two bytes per sample, high byte first,
  // matching PackRow.
  const int maxValue = f.BitDepth == 16 ? 65535 : 255;
  if (alpha)
    std::fprintf(file.Get(),
                 "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                 f.Width, f.Height, maxValue);
  else
    std::fprintf(file.Get(), "P6\n%d %d\n%d\n", f.Width, f.Height, maxValue);
  std::vector<uint8_t> row;
  for (int32_t y = 0; y < f.Height; ++y) {
    PackRow(f, y, alpha ? 4 : 3, row);
    if (std::fwrite(row.data(), 1, row.size(), file.Get()) != row.size()) {
      error = SystemError("cannot write", path);
      return false;
    }
  }
  return file.Commit(error);
}

}  // namespace

bool DecodeImageBytes(const std::vector<uint8_t>& Data, DecodedImage& Image, std::string& Error) {
  Image = {};
  MemoryStreamBuf buffer(Data);
  std::istream stream(&buffer);
  for (const AnimationDecoder& d : kAnimationDecoders) {
    // The first probe that accepts settles the format: if its decoder then fails, the still-image
    // decoder is not tried. A result without frames counts as a failure, since an empty frame list
    // is what marks a still image in FrameOf and FrameCount.
    if (!d.Probe(&stream)) continue;
    marro::TMarroRawAnimation animation;
    if (!d.Decode(&stream, animation) || animation.Frames.empty()) {
      Error = std::string("the ") + d.Kind + " decoder refused the file";
      return false;
    }
    Image.Kind = d.Kind;
    Image.Width = animation.Width;
    Image.Height = animation.Height;
    Image.LoopCount = animation.LoopCount;
    Image.Animation = std::move(animation);
    return true;
  }
  if (!marro::DecodeStillImage(Data.data(), Data.size(), Image.Still, true)) {
    Error = "not an image the canvas can load, or a broken one";
    return false;
  }
  Image.Kind = "still image";
  Image.Width = Image.Still.Width;
  Image.Height = Image.Still.Height;
  Image.BitDepth = Image.Still.BitDepth;
  return true;
}

Frame FrameOf(DecodedImage& Image, size_t Index) {
  Frame f;
  f.Width = Image.Width;
  f.Height = Image.Height;
  f.BitDepth = Image.BitDepth;
  if (Image.Animation.Frames.empty()) {
    if (Index > 0) return f;
    if (Image.BitDepth == 16 && !Image.Still.Pixels16.empty())
      f.Rgba16 = Image.Still.Pixels16.data();
    else if (Image.BitDepth == 8 && !Image.Still.Pixels.empty())
      f.Bgra = Image.Still.Pixels.data();
  } else if (Index < Image.Animation.Frames.size()) {
    // Built on the first request and kept in the image, so later calls go on with the same
    // composer.
    if (!Image.Composer) Image.Composer = std::make_unique<marro::TMarroAnimComposer>(Image.Animation);
    f.Bgra = Image.Composer->Compose(static_cast<int32_t>(Index));
  }
  return f;
}

bool WritePng(const std::string& Path, const Frame& F, std::string& Error) {
  if (!FrameUsable(F, Error)) return false;
  PendingFile file(Path);
  if (!file.Get()) {
    Error = SystemError("cannot create", Path);
    return false;
  }
  // Declared after the file, so on an early return libpng's structures are freed before the stream
  // they point to is closed.
  PngWriter writer;
  writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (writer.Png) writer.Info = png_create_info_struct(writer.Png);
  std::vector<uint8_t> row;
  if (!writer.Info || !WritePngRows(writer, file.Get(), F, row)) {
    Error = "cannot write " + Path + " as PNG";
    return false;
  }
  return file.Commit(Error);
}

bool WritePam(const std::string& Path, const Frame& F, std::string& Error) {
  return WriteNetpbm(Path, F, true, Error);
}

bool WritePpm(const std::string& Path, const Frame& F, std::string& Error) {
  return WriteNetpbm(Path, F, false, Error);
}

}  // namespace imgdecode
