// Canvas images made by the shared loaders: animations from the decoders and
// still WebP files, checked against what the decoders themselves give.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "marro/base/data_uri.h"
#include "marro/canvas/canvas.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/decoders/webp_decoder.h"
#include "marro/testing/recording_canvas.h"
#include "tests/support/testdata.h"

namespace {

using namespace marro;

using Bytes = std::vector<uint8_t>;

// The canvas form of straight-alpha BGRA pixels.
Bytes Premultiplied(Bytes Pixels) {
  // Adding 127 before dividing by 255 rounds to the nearest value: 200 at alpha 128 gives (25600 +
  // 127) / 255 = 100. The alpha byte itself stays as it is.
  for (size_t i = 0; i + 3 < Pixels.size(); i += 4) {
    const uint32_t a = Pixels[i + 3];
    for (int c = 0; c < 3; ++c)
      Pixels[i + c] = uint8_t(a == 0 ? 0 : (Pixels[i + c] * a + 127) / 255);
  }
  return Pixels;
}

// PNG stores its numbers with the high byte first, so 258 is written as 0, 0, 1, 2.
void PutBE32(Bytes& Out, uint32_t V) {
  for (int shift = 24; shift >= 0; shift -= 8) Out.push_back(uint8_t(V >> shift));
}

// RIFF stores the low byte first. Count allows the 16-bit and 24-bit fields of WebP: 15 in three
// bytes is 15, 0, 0, and bits above the last byte are dropped.
void PutLE(Bytes& Out, uint32_t V, int Count) {
  for (int i = 0; i < Count; ++i) Out.push_back(uint8_t(V >> (8 * i)));
}

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length.
void PngChunk(Bytes& Out, const char* Type, const Bytes& Data) {
  PutBE32(Out, uint32_t(Data.size()));
  // Kept as an index and not as a pointer, since the insertions below may move the vector's
  // storage.
  const size_t typeAt = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  PutBE32(Out, uint32_t(crc32(0, Out.data() + typeAt, uInt(4 + Data.size()))));
}

// zlib data of RGBA rows, each with filter type none.
Bytes CompressRgba(const Bytes& Rgba, int32_t Width, int32_t Height) {
  Bytes raw;
  for (int32_t y = 0; y < Height; ++y) {
    // PNG expects a filter byte before each row. A 2 x 2 image thus becomes 2 x (1 + 8) = 18 bytes
    // before compression.
    raw.push_back(0);
    raw.insert(raw.end(), Rgba.begin() + y * Width * 4, Rgba.begin() + (y + 1) * Width * 4);
  }
  // The variable size goes in as the room available, the worst case for this input, and comes back
  // as the bytes really written. The buffer is then cut to that length, as unused bytes at its end
  // would become part of the chunk.
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// Builds the 26 bytes of an fcTL chunk in their fixed order: sequence number, size, offset, delay
// as a fraction, then disposal and blending. The two zeros after the size place the frame at the
// origin.
Bytes FrameControl(uint32_t Sequence, int32_t Width, int32_t Height, uint16_t DelayMs) {
  Bytes fc;
  PutBE32(fc, Sequence);
  PutBE32(fc, uint32_t(Width));
  PutBE32(fc, uint32_t(Height));
  PutBE32(fc, 0);
  PutBE32(fc, 0);
  // The delay is a numerator over the denominator that follows, and with 1000 there it counts
  // milliseconds.
  fc.push_back(uint8_t(DelayMs >> 8));
  fc.push_back(uint8_t(DelayMs));
  fc.push_back(0x03);  // denominator 1000
  fc.push_back(0xE8);
  fc.push_back(0);  // dispose: none
  fc.push_back(0);  // blend: source
  return fc;
}

// A two-frame animated PNG of 2 x 2 RGBA pixels, played twice.
Bytes TwoFrameApng(const Bytes& Frame1Rgba, const Bytes& Frame2Rgba) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBE32(header, 2);
  PutBE32(header, 2);
  // Eight bits per channel and colour type 6, which is RGBA, followed by the standard compression
  // and filter methods and no interlacing. CompressRgba must produce rows that match this.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PngChunk(png, "IHDR", header);
  Bytes control;
  PutBE32(control, 2);  // frames
  PutBE32(control, 2);  // plays
  PngChunk(png, "acTL", control);
  PngChunk(png, "fcTL", FrameControl(0, 2, 2, 100));
  // The first frame travels in IDAT because its fcTL comes before it, which makes the still image
  // of the file also the first frame of the animation.
  PngChunk(png, "IDAT", CompressRgba(Frame1Rgba, 2, 2));
  // The 5 ms are below the smallest delay the canvas accepts, so this frame tests that the delay
  // is raised.
  PngChunk(png, "fcTL", FrameControl(1, 2, 2, 5));
  Bytes frameData;
  // An fdAT chunk starts with a sequence number from the same series as the fcTL chunks, here 2
  // after 0 and 1. The compressed pixels follow it.
  PutBE32(frameData, 2);
  const Bytes compressed = CompressRgba(Frame2Rgba, 2, 2);
  frameData.insert(frameData.end(), compressed.begin(), compressed.end());
  PngChunk(png, "fdAT", frameData);
  PngChunk(png, "IEND", {});
  return png;
}

// The payload of the first chunk of type Type in a RIFF WebP file.
Bytes WebPChunk(const Bytes& File, const char* Type) {
  // The chunks start after the 12 bytes of RIFF, file size and WEBP. Each has a type and a size of
  // four bytes, and an odd payload is followed by a pad byte, so a size of 5 moves on by 8 + 5 + 1
  // = 14.
  for (size_t p = 12; p + 8 <= File.size();) {
    const uint32_t size =
        File[p + 4] | File[p + 5] << 8 | File[p + 6] << 16 | uint32_t(File[p + 7]) << 24;
    if (std::memcmp(&File[p], Type, 4) == 0 && p + 8 + size <= File.size()) {
      // The copy begins at the chunk's type and includes its size and padding, so the caller can
      // put it into a frame as a complete chunk.
      return Bytes(File.begin() + p, File.begin() + p + 8 + size + (size & 1));
    }
    p += 8 + size + (size & 1);
  }
  return {};
}

// An animated WebP whose frames are the lossless images of still files, all
// of the given size, placed at the origin.
Bytes AnimatedWebP(const std::vector<Bytes>& Stills, int32_t Width, int32_t Height,
                   uint16_t Loops) {
  Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  // The VP8X payload has 10 bytes: one of flags, three reserved and three each for width and
  // height. Sizes are stored less one, so a canvas 16 wide is written as 15.
  PutLE(body, 10, 4);
  body.push_back(0x02 | 0x10);  // animation, alpha
  PutLE(body, 0, 3);
  PutLE(body, uint32_t(Width - 1), 3);
  PutLE(body, uint32_t(Height - 1), 3);
  body.insert(body.end(), {'A', 'N', 'I', 'M'});
  // Six bytes follow: four for the background colour and two for the number of loops.
  PutLE(body, 6, 4);
  PutLE(body, 0, 4);  // background
  PutLE(body, Loops, 2);
  for (const Bytes& still : Stills) {
    // Takes the lossless image chunk, so a still file must hold a VP8L chunk. One without it gives
    // an empty result and fails the check below.
    const Bytes image = WebPChunk(still, "VP8L");
    EXPECT_FALSE(image.empty());
    Bytes frame;
    // The frame begins with 16 bytes of its own, the offsets, the size less one, the duration and
    // the flags, before the image chunk.
    PutLE(frame, 0, 3);
    PutLE(frame, 0, 3);
    PutLE(frame, uint32_t(Width - 1), 3);
    PutLE(frame, uint32_t(Height - 1), 3);
    PutLE(frame, 70, 3);    // duration
    frame.push_back(0x02);  // do not blend, keep
    frame.insert(frame.end(), image.begin(), image.end());
    body.insert(body.end(), {'A', 'N', 'M', 'F'});
    PutLE(body, uint32_t(frame.size()), 4);
    body.insert(body.end(), frame.begin(), frame.end());
    if (frame.size() & 1) body.push_back(0);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows this field, including the WEBP tag, and the body already
  // starts with that tag.
  PutLE(file, uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

template <typename Decode>
TMarroRawAnimation DecodeWith(const Bytes& File, Decode Decoder) {
  TReadOnlyStream stream(File.data(), File.size());
  TMarroRawAnimation raw;
  EXPECT_TRUE(Decoder(&stream, raw));
  // Composing happens after decoding and changes the frames in place; the returned frames are the
  // ones that ExpectFramesOf compares with the canvas images.
  EXPECT_TRUE(imgtest::ComposeFrames(raw));
  return raw;
}

// The canvas images of the animation hold the decoder's frames, premultiplied,
// with the decoder's size, loop count and delays (at least 20 ms).
void ExpectFramesOf(TMarroRecordingCanvas& Canvas, const TMarroAnimatedImage& Image,
                    const TMarroRawAnimation& Raw) {
  EXPECT_EQ(Image.Width, Raw.Width);
  EXPECT_EQ(Image.Height, Raw.Height);
  EXPECT_EQ(Image.LoopCount, Raw.LoopCount);
  // A mismatch must stop this function, as the loop below uses the same index for both lists of
  // frames.
  ASSERT_EQ(Image.FrameCount(), int32_t(Raw.Frames.size()));
  // Holds only for a fresh canvas and an animation whose images are made at once. Long animations,
  // which make theirs when shown, need the separate test below.
  EXPECT_EQ(Canvas.LiveImageCount(), Image.FrameCount());
  for (int32_t i = 0; i < Image.FrameCount(); ++i) {
    const TMarroAnimFrame& frame = Image.GetFrame(i);
    // A delay of 5 ms is expected as 20, while one of 100 stays.
    EXPECT_EQ(frame.DelayMs, std::max(Raw.Frames[i].DelayMs, kMinAnimFrameDelayMs))
        << "frame " << i;
    EXPECT_EQ(Canvas.ImagePixels(frame.Image), Premultiplied(Raw.Frames[i].Pixels))
        << "frame " << i;
  }
}

// The tests release the frames' images through the canvas themselves and then expect none to be
// live. This also covers an animation that made only some of its images.
void FreeFrames(TMarroCanvas& Canvas, TMarroAnimatedImage& Image) {
  for (const TMarroAnimFrame& frame : Image.Frames) Canvas.FreeImage(frame.Image);
}

// Every colour byte at every alpha, with pixels of one alpha side by side
// and of every alpha mixed, runs of opaque pixels among them, and a count
// that leaves a few over.
TEST(CanvasPremultiply, EveryColourAtEveryAlphaIsRoundedAndClearPixelsAreZero) {
  // The two orders matter because code that handles several pixels at once may treat a group of
  // equal alpha differently from a mixed one. Both must agree with the plain formula.
  for (const bool alphaFirst : {true, false}) {
    SCOPED_TRACE(alphaFirst ? "alpha changing every 256 pixels" : "alpha changing every pixel");
    Bytes pixels;
    for (int outer = 0; outer < 256; ++outer) {
      for (int inner = 0; inner < 256; ++inner) {
        const int c = alphaFirst ? inner : outer, a = alphaFirst ? outer : inner;
        // As c runs from 0 to 255, so do 255 - c and c ^ 0x5A in another order, so all three
        // channels meet every value at every alpha, with different values side by side in a pixel.
        pixels.insert(pixels.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ 0x5A), uint8_t(a)});
      }
    }
    // Leaves 65536 - 3 = 65533 pixels, which is not a multiple of 2, 4 or 8, so a loop working in
    // groups has to finish the remainder by itself.
    pixels.resize(pixels.size() - 4 * 3);
    Bytes expected = pixels;
    for (size_t i = 0; i < expected.size(); i += 4) {
      const uint32_t a = expected[i + 3];
      // No special case for alpha 0 is needed here: (255 x 0 + 127) / 255 is 0 in whole numbers.
      for (size_t c = 0; c < 3; ++c) expected[i + c] = uint8_t((expected[i + c] * a + 127) / 255);
    }
    PremultiplyBgra(pixels.data(), pixels.size() / 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      ASSERT_TRUE(std::equal(pixels.begin() + long(i), pixels.begin() + long(i + 4),
                             expected.begin() + long(i)))
          << "pixel " << i / 4 << ": colour " << int(expected[i]) << "... alpha "
          << int(expected[i + 3]);
    }
  }
}

TEST(CanvasAnimatedImage, GifFramesAreTheDecodersFramesPremultiplied) {
  REQUIRE_TESTDATA("gif/gifs/animated_transparent_frame_restoreprev_loop.gif");
  for (const char* name : {"animated_transparent_frame_restoreprev_loop.gif",
                           "animated_loop_variable_delay.gif", "static_transparent.gif"}) {
    SCOPED_TRACE(name);
    const Bytes file =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("gif/gifs/") + name));
    // DecodeGif has more than one overload, and a template argument cannot be deduced from a set
    // of them, so the cast chooses the one that takes a stream.
    const TMarroRawAnimation raw =
        DecodeWith(file, static_cast<bool (*)(std::istream*, TMarroRawAnimation&)>(DecodeGif));
    TMarroRecordingCanvas canvas;
    // The reference decoding read its own stream over the same bytes, so the canvas gets a new one
    // that starts at the beginning.
    TReadOnlyStream stream(file.data(), file.size());
    std::unique_ptr<TMarroAnimatedImage> image = canvas.LoadAnimatedImage(&stream);
    ASSERT_NE(image, nullptr);
    ExpectFramesOf(canvas, *image, raw);
    FreeFrames(canvas, *image);
    EXPECT_EQ(canvas.LiveImageCount(), 0);
  }
}

// An animation whose canvases would be large together keeps only its first
// frame's image from the start; the others are made when shown, the same
// pixels as the decoder's frames, and only the last few shown are kept.
TEST(CanvasAnimatedImage, LongAnimationsMakeTheirFramesWhenShown) {
  // One canvas takes 256 x 256 x 4 = 262144 bytes, so 200 of them come to 52428800 bytes. Smaller
  // numbers might let the loader make all images at once and the test would miss its subject.
  constexpr int kSize = 256, kFrames = 200;
  imgtest::GifBuilder gif(kSize, kSize, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}});
  for (int i = 0; i < kFrames; ++i) {
    imgtest::GifImage pixel;
    // Each frame sets a single pixel at a place of its own, so a frame composed from the wrong
    // predecessors differs from the expected pixels.
    pixel.Left = i % kSize;
    pixel.Top = i / 16;
    pixel.Width = pixel.Height = 1;
    pixel.Indexes = {uint8_t(i % 3)};
    // The first argument is the delay in hundredths of a second and runs from 0 to 4. The delays
    // of 0 and 10 ms are therefore raised to 20, and 20, 30 and 40 ms stay.
    gif.Control(i % 5, i % 4 == 3 ? 2 : 0).Image(pixel);
  }
  const Bytes file = gif.Finish();
  TReadOnlyStream rawStream(file.data(), file.size());
  TMarroRawAnimation raw;
  ASSERT_TRUE(DecodeGif(&rawStream, raw));
  // The composer provides the reference picture for a chosen frame, independently of the images
  // that the canvas makes.
  TMarroAnimComposer composer(raw);

  TMarroRecordingCanvas canvas;
  TReadOnlyStream stream(file.data(), file.size());
  std::unique_ptr<TMarroAnimatedImage> image = canvas.LoadAnimatedImage(&stream);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->FrameCount(), kFrames);
  EXPECT_EQ(canvas.LiveImageCount(), 1);
  for (int32_t i = 0; i < kFrames; ++i)
    EXPECT_EQ(image->GetFrame(i).DelayMs, std::max(i % 5 * 10, kMinAnimFrameDelayMs)) << i;
  // The order jumps forwards and backwards, returns to 150 after other frames and ends with two
  // neighbours. Frames must come out right whatever was shown before them.
  for (const int32_t k : {0, 150, 3, 199, 150, 40, 41}) {
    const uint64_t handle = image->FrameImage(k);
    ASSERT_NE(handle, 0u) << k;
    const uint8_t* pixels = composer.Compose(k);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(canvas.ImagePixels(handle), Premultiplied(Bytes(pixels, pixels + 4 * kSize * kSize)))
        << "frame " << k;
    // The 1 is the first frame's image, which stays from the start and is counted apart from the
    // images kept for frames shown later.
    EXPECT_LE(canvas.LiveImageCount(), int(1 + TMarroAnimatedImage::kMadeFramesKept)) << k;
  }
  // A cursor shows the frames through the same images.
  TMarroAnimationCursor cursor(image.get(), nullptr, 0);
  EXPECT_EQ(cursor.CurrentImage(), image->GetFrame(0).Image);
  // One call moves the cursor on by one frame here, from frame 0 to frame 1.
  ASSERT_TRUE(cursor.Advance(1000));
  const uint64_t shown = cursor.CurrentImage();
  EXPECT_NE(shown, 0u);
  // Frame 1 was not among the frames shown above, so its image was made for the cursor. The
  // frame's entry must hold that same handle, or FreeFrames could not release it.
  EXPECT_EQ(shown, image->GetFrame(1).Image);
  FreeFrames(canvas, *image);
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

TEST(CanvasAnimatedImage, ApngFramesArePremultipliedWithDelaysAndLoops) {
  // Frame 1: an opaque, a half-transparent, a transparent coloured and a
  // transparent black pixel; frame 2 replaces them.
  const Bytes frame1 = {200, 100, 50, 255, 200, 100, 50, 128, 9, 9, 9, 0, 0, 0, 0, 0};
  // The alphas 1, 4 and 254 lie near the ends of the range, where rounding shows most: 255 at
  // alpha 1 gives (255 + 127) / 255 = 1, and 1 at alpha 4 gives 0.
  const Bytes frame2 = {0, 0, 255, 255, 255, 255, 255, 1, 10, 20, 30, 254, 1, 2, 3, 4};
  const Bytes file = TwoFrameApng(frame1, frame2);
  const TMarroRawAnimation raw = DecodeWith(file, DecodeApng);

  TMarroRecordingCanvas canvas;
  TReadOnlyStream stream(file.data(), file.size());
  std::unique_ptr<TMarroAnimatedImage> image = canvas.LoadAnimatedImage(&stream);
  ASSERT_NE(image, nullptr);
  ExpectFramesOf(canvas, *image, raw);
  EXPECT_EQ(image->LoopCount, 2);
  EXPECT_EQ(image->GetFrame(0).DelayMs, 100);
  EXPECT_EQ(image->GetFrame(1).DelayMs, 20);
  // (c x a + 127) div 255 per colour byte, in blue-green-red order; alpha 0
  // clears the colour.
  const Bytes expected = {50, 100, 200, 255, 25, 50, 100, 128, 0, 0, 0, 0, 0, 0, 0, 0};
  // For the second pixel, red 200, green 100 and blue 50 at alpha 128 become 100, 50 and 25. The
  // third has colour 9 but alpha 0 and must turn into zeros.
  EXPECT_EQ(canvas.ImagePixels(image->GetFrame(0).Image), expected);
  FreeFrames(canvas, *image);
}

TEST(CanvasAnimatedImage, AnimatedWebPFramesAreTheDecodersFrames) {
  REQUIRE_TESTDATA("webp/lossless_vec_1_1.webp");
  std::vector<Bytes> stills;
  for (const char* name : {"lossless_vec_1_1.webp", "lossless_vec_1_3.webp"}) {
    stills.push_back(
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name)));
  }
  // The size is used for the canvas and for both frames, so the still files have to be 16 x 16 as
  // well.
  const Bytes file = AnimatedWebP(stills, 16, 16, 3);
  const TMarroRawAnimation raw = DecodeWith(file, DecodeAnimatedWebP);
  ASSERT_EQ(raw.Frames.size(), 2u);

  TMarroRecordingCanvas canvas;
  TReadOnlyStream stream(file.data(), file.size());
  std::unique_ptr<TMarroAnimatedImage> image = canvas.LoadAnimatedImage(&stream);
  ASSERT_NE(image, nullptr);
  ExpectFramesOf(canvas, *image, raw);
  EXPECT_EQ(image->LoopCount, 3);
  // Frames that replace the whole canvas are the still images themselves.
  for (size_t i = 0; i < stills.size(); ++i) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    // The still file is decoded by itself, which checks the frames without relying on the
    // animation decoder. The pixels are released through FreeWebPPixels once they have been
    // compared.
    ASSERT_TRUE(DecodeWebPPremultiplied(stills[i].data(), int32_t(stills[i].size()), w, h, pixels));
    EXPECT_EQ(canvas.ImagePixels(image->GetFrame(int32_t(i)).Image),
              Bytes(pixels, pixels + 4 * w * h));
    FreeWebPPixels(pixels);
  }
  FreeFrames(canvas, *image);
}

TEST(CanvasAnimatedImage, NothingForStreamsThatAreNoAnimation) {
  TMarroRecordingCanvas canvas;
  EXPECT_EQ(canvas.LoadAnimatedImage(nullptr), nullptr);
  // The last text needs its length of 8 given: it is the PNG signature alone, with no chunk after
  // it. The second is a GIF signature cut short.
  const std::string texts[] = {"", "GIF8", "plain text, no image",
                               std::string("\x89PNG\r\n\x1A\n", 8)};
  for (const std::string& text : texts) {
    TReadOnlyStream stream(text.data(), text.size());
    EXPECT_EQ(canvas.LoadAnimatedImage(&stream), nullptr) << text;
  }
  // A GIF header with nothing behind it decodes to no frame.
  const std::string header = "GIF89a";
  TReadOnlyStream stream(header.data(), header.size());
  EXPECT_EQ(canvas.LoadAnimatedImage(&stream), nullptr);
  // The canvas is shared by all attempts above, so this shows that none of them got as far as
  // handing over pixels.
  EXPECT_EQ(canvas.CountOf("CreateImageFromPixels"), 0);
}

TEST(CanvasAnimatedImage, AFrameThatCannotBecomeAnImageFreesTheOthers) {
  const Bytes frame = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  const Bytes file = TwoFrameApng(frame, frame);
  TMarroRecordingCanvas canvas;
  // Lets the first frame's image succeed and the second fail. The counts below follow from that:
  // two attempts, one image freed by the loader, and none left alive, since the caller gets no
  // animation through which to free it.
  canvas.ImagesBeforeFailure = 1;
  TReadOnlyStream stream(file.data(), file.size());
  EXPECT_EQ(canvas.LoadAnimatedImage(&stream), nullptr);
  EXPECT_EQ(canvas.CountOf("CreateImageFromPixels"), 2);
  EXPECT_EQ(canvas.CountOf("FreeImage"), 1);
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

// Gives each test a folder of its own for the files it writes and removes it with its contents
// afterwards. The name includes the fixture's address, so two fixtures alive in one process cannot
// share a folder.
class CanvasWebPFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("marro-canvas-webp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(CanvasWebPFile, StillImagesAreDecodedPremultiplied) {
  REQUIRE_TESTDATA("webp/lossy_alpha1.webp");
  for (const char* name : {"lossy_alpha1.webp", "lossless_vec_1_1.webp", "small_13x1.webp"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = testsupport::TestDataPath(std::string("webp/") + name);
    const Bytes file = testsupport::ReadFileBytes(path);
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    ASSERT_TRUE(DecodeWebPPremultiplied(file.data(), int32_t(file.size()), w, h, pixels));
    // The factors are widened before multiplying so that the byte count is not computed in 32
    // bits. The copy lets the decoder's buffer be released before the canvas loads the file.
    const Bytes expected(pixels, pixels + 4 * size_t(w) * size_t(h));
    FreeWebPPixels(pixels);

    TMarroRecordingCanvas canvas;
    const uint64_t image = canvas.LoadWebPFile(path.string());
    ASSERT_NE(image, 0u);
    float iw = 0, ih = 0;
    canvas.GetImageSize(image, iw, ih);
    EXPECT_EQ(iw, float(w));
    EXPECT_EQ(ih, float(h));
    EXPECT_EQ(canvas.ImagePixels(image), expected);
    canvas.FreeImage(image);
  }
}

TEST_F(CanvasWebPFile, MissingEmptyAndBrokenFilesGiveNoImage) {
  TMarroRecordingCanvas canvas;
  EXPECT_EQ(canvas.LoadWebPFile((dir_ / "missing.webp").string()), 0u);
  // Opening the stream creates the file, and closing it at once leaves it with no bytes.
  std::ofstream(dir_ / "empty.webp").close();
  EXPECT_EQ(canvas.LoadWebPFile((dir_ / "empty.webp").string()), 0u);
  // The length of 20 must be given because the literal contains zero bytes and would otherwise end
  // after the fifth character. The header looks like WebP, so the failure has to come from the
  // content. The temporary stream closes the file at the end of the statement, before it is
  // loaded.
  std::ofstream(dir_ / "text.webp") << std::string("RIFF\x04\0\0\0WEBPnonsense", 20);
  EXPECT_EQ(canvas.LoadWebPFile((dir_ / "text.webp").string()), 0u);
  EXPECT_EQ(canvas.LoadWebPFile(dir_.string()), 0u);  // a folder
  EXPECT_EQ(canvas.CountOf("CreateImageFromPixels"), 0);
}

}  // namespace
