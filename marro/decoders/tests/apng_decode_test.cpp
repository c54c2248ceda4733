/*
 * Checks the APNG probe and decoder on three kinds of input: fixtures with known frames, files put
 * together chunk by chunk so that one detail can be wrong, and the PngSuite images wrapped as
 * one-frame animations. Most tests go through Decode, which wraps the bytes in a stream, runs
 * DecodeApng and then composes the frames, so that whole canvases are compared. The memory test
 * with many frames calls DecodeApng directly, because composing would need the very memory it
 * shows is not used. The PngSuite tests depend on a test data directory.
 */
#include "marro/decoders/apng_decode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "marro/decoders/tests/image_builders.h"
#include "marro/decoders/tests/one_pixel_frames.h"
#include "marro/decoders/tests/peak_allocation.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

using imgtest::Actl;
using imgtest::Bgra;
using imgtest::Bytes;
using imgtest::ByteStream;
using imgtest::Fctl;
using imgtest::Fdat;
using imgtest::Ihdr;
using imgtest::PixelAt;
using imgtest::PngChunk;
using imgtest::PngChunks;
using imgtest::PngFile;
using imgtest::Zlib;

// Delays and Frames run in parallel, one entry for each frame, and a frame is the canvas after
// composing. Where Decodes is false, the fixture test does not read the size, loop count or lists.
struct ApngFixture {
  const char* Name;
  Bytes File;
  bool Decodes;
  int32_t Width, Height, LoopCount;
  std::vector<int32_t> Delays;
  std::vector<Bytes> Frames;  // blue, green, red, alpha
};

#include "apng_fixtures.inc"

// Throws for an unknown name, so a misspelt one fails the test with a message instead of handing
// out an invalid reference.
const ApngFixture& Fixture(const std::string& name) {
  for (const ApngFixture& f : kApngFixtures)
    if (name == f.Name) return f;
  throw std::runtime_error("no fixture " + name);
}

// Frames are composed only after a successful decode; after a failure, animation stays as
// DecodeApng left it, which lets the tests check that it is empty.
bool Decode(const Bytes& file, TMarroRawAnimation& animation) {
  ByteStream stream(file);
  return DecodeApng(&stream, animation) && imgtest::ComposeFrames(animation);
}

bool Probe(const Bytes& file) {
  ByteStream stream(file);
  return IsApng(&stream);
}

std::vector<PngChunk> EveryOpChunks() {
  return PngChunks(Fixture("EveryOp").File);
}

// Gives chunks.size() when the type does not occur. The callers here use the result as an index or
// position at once, so the type has to be present.
size_t IndexOf(const std::vector<PngChunk>& chunks, const std::string& type) {
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].Type == type) return i;
  return chunks.size();
}

// A one-frame animation of a single RGBA image with the given rows (filter
// byte included) as its image data.
Bytes OneFrame(int width, int height, uint8_t depth, uint8_t colourType, const Bytes& raw,
               const std::vector<PngChunk>& extra = {}) {
  // The order matters: extra comes before IDAT, where PLTE and tRNS belong, and the fcTL in front
  // of IDAT makes the default image the first frame. raw is not checked against the size, so tests
  // can pass too little of it.
  std::vector<PngChunk> chunks = {Ihdr(width, height, depth, colourType)};
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  chunks.push_back(Actl(1, 0));
  chunks.push_back(Fctl(0, width, height, 0, 0));
  chunks.push_back({"IDAT", Zlib(raw)});
  chunks.push_back({"IEND", {}});
  return PngFile(chunks);
}

TEST(ApngFixtures, DecodeToTheExpectedFrames) {
  for (const ApngFixture& f : kApngFixtures) {
    SCOPED_TRACE(f.Name);
    EXPECT_TRUE(Probe(f.File));
    TMarroRawAnimation animation;
    ASSERT_EQ(Decode(f.File, animation), f.Decodes);
    if (!f.Decodes) {
      // A refused file has to leave nothing behind, neither frames nor a size.
      EXPECT_TRUE(animation.Frames.empty());
      EXPECT_EQ(animation.Width, 0);
      continue;
    }
    EXPECT_EQ(animation.Width, f.Width);
    EXPECT_EQ(animation.Height, f.Height);
    EXPECT_EQ(animation.LoopCount, f.LoopCount);
    // Has to stop the test on a mismatch, since the loop below indexes the decoded frames by the
    // expected count.
    ASSERT_EQ(animation.Frames.size(), f.Frames.size());
    for (size_t i = 0; i < f.Frames.size(); ++i) {
      EXPECT_EQ(animation.Frames[i].DelayMs, f.Delays[i]) << "frame " << i;
      EXPECT_EQ(animation.Frames[i].Pixels, f.Frames[i]) << "frame " << i;
    }
  }
}

TEST(ApngFixtures, DelayFractions) {
  // 1/0 is 1/100 s, 1/3 is 333 ms, 0/0 is 0, 50/1000 and 7/100.
  EXPECT_EQ(Fixture("EveryOp").Delays, (std::vector<int32_t>{10, 333, 0, 50, 70}));
}

TEST(IsApng, ProbesTheFirstChunksUntilImageData) {
  std::vector<PngChunk> chunks = EveryOpChunks();
  EXPECT_TRUE(Probe(PngFile(chunks)));

  // acTL after the first IDAT: the probe stops at IDAT, the decoder alone
  // still accepts the file.
  std::vector<PngChunk> late = chunks;
  // Copied before the erase, which would otherwise destroy it. The place of IDAT is looked up
  // after the erase, when the indexes have moved down by one.
  const PngChunk actl = late[IndexOf(late, "acTL")];
  late.erase(late.begin() + static_cast<long>(IndexOf(late, "acTL")));
  late.insert(late.begin() + static_cast<long>(IndexOf(late, "IDAT")) + 1, actl);
  EXPECT_FALSE(Probe(PngFile(late)));
  TMarroRawAnimation animation;
  EXPECT_TRUE(Decode(PngFile(late), animation));
  EXPECT_EQ(animation.Frames.size(), 5u);

  // acTL as the 32nd chunk is found, as the 33rd it is not.
  for (int fillers : {30, 31}) {
    std::vector<PngChunk> padded = chunks;
    // IHDR stays first, as the format demands. 30 fillers take places 2 to 31 and make acTL the
    // 32nd chunk; 31 make it the 33rd.
    padded.insert(padded.begin() + 1, static_cast<size_t>(fillers), PngChunk{"tEXt", {'a', 0}});
    EXPECT_EQ(Probe(PngFile(padded)), fillers == 30) << fillers;
  }

  // A still PNG, a truncated one, and something else.
  const Bytes still = PngFile({Ihdr(1, 1, 8, 0), {"IDAT", Zlib({0, 0})}, {"IEND", {}}});
  EXPECT_FALSE(Probe(still));
  EXPECT_FALSE(Decode(still, animation));
  // 20 bytes are the signature (8), the length and type of IHDR (8) and its width (4), so the cut
  // falls inside the first chunk.
  EXPECT_FALSE(Probe(Bytes(still.begin(), still.begin() + 20)));
  EXPECT_FALSE(Probe(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
  EXPECT_FALSE(IsApng(nullptr));
}

TEST(IsApng, PositionIsRestored) {
  const Bytes file = Fixture("EveryOp").File;
  // Three bytes in front of the signature set the stream's start apart from the file's start: code
  // that went back to 0 instead of the old position would fail here.
  Bytes shifted = {'x', 'y', 'z'};
  shifted.insert(shifted.end(), file.begin(), file.end());
  ByteStream stream(shifted);
  stream.seekg(3);
  EXPECT_TRUE(IsApng(&stream));
  EXPECT_EQ(stream.tellg(), 3);
  TMarroRawAnimation animation;
  EXPECT_TRUE(DecodeApng(&stream, animation));  // decodes from the current position

  ByteStream other(shifted);
  EXPECT_FALSE(DecodeApng(&other, animation));  // "xyz" is no signature
  // A failed decode, too, puts the stream back where it was.
  EXPECT_EQ(other.tellg(), 0);
}

TEST(DecodeApng, FrameCountOfActlCutsTheFrames) {
  for (uint32_t count : {0u, 2u, 5u, 9u}) {
    std::vector<PngChunk> chunks = EveryOpChunks();
    chunks[IndexOf(chunks, "acTL")] = Actl(count, 3);
    TMarroRawAnimation animation;
    ASSERT_TRUE(Decode(PngFile(chunks), animation));
    // The file holds five frames. A count of 2 cuts them, while 0 does not mean an empty animation
    // and 9 is no error though four frames are lacking.
    EXPECT_EQ(animation.Frames.size(), count == 2 ? 2u : 5u) << count;
  }
}

TEST(DecodeApng, TruncatedFilesKeepCompletedFrames) {
  const std::vector<PngChunk> chunks = EveryOpChunks();
  // Without IEND the last frame is still pending when the stream ends.
  std::vector<PngChunk> noEnd(chunks.begin(), chunks.end() - 1);
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(PngFile(noEnd), animation));
  EXPECT_EQ(animation.Frames.size(), 4u);

  // A chunk length of 2^32 - 1 near the end ends the chunk loop the same way.
  Bytes file = PngFile(noEnd);
  // The bytes appended are a length, the type IEND and four more. As the length reaches far past
  // the end of the file, this is not accepted as a closing IEND, and the pending fifth frame is
  // dropped again.
  imgtest::PutBe32(file, 0xFFFFFFFF);
  file.insert(file.end(), {'I', 'E', 'N', 'D', 0, 0, 0, 0});
  ASSERT_TRUE(Decode(file, animation));
  EXPECT_EQ(animation.Frames.size(), 4u);

  // Every cut of every fixture: no crash, frames are a prefix of the full set.
  for (const ApngFixture& f : kApngFixtures) {
    for (size_t cut = 0; cut < f.File.size(); ++cut) {
      const Bytes part(f.File.begin(), f.File.begin() + static_cast<long>(cut));
      if (Decode(part, animation) && f.Decodes) {
        // A cut may lose frames at the end, but those that remain must equal the full file's
        // frames at the same index.
        ASSERT_LE(animation.Frames.size(), f.Frames.size());
        for (size_t i = 0; i < animation.Frames.size(); ++i)
          ASSERT_EQ(animation.Frames[i].Pixels, f.Frames[i]) << f.Name << " cut " << cut;
      } else if (animation.Frames.empty()) {
        // animation is reused from cut to cut, so a width left over from an earlier one would show
        // up here.
        ASSERT_EQ(animation.Width, 0);
      }
    }
  }
}

TEST(DecodeApng, BrokenChunksMakeTheFileBroken) {
  const std::vector<PngChunk> good = EveryOpChunks();
  // Works on a copy of the good chunks and exchanges the first one of the given type; for fcTL
  // that is the first frame's.
  auto replaced = [&](const std::string& type, const PngChunk& chunk) {
    std::vector<PngChunk> chunks = good;
    chunks[IndexOf(chunks, type)] = chunk;
    return chunks;
  };
  auto inserted = [&](size_t at, const PngChunk& chunk) {
    std::vector<PngChunk> chunks = good;
    chunks.insert(chunks.begin() + static_cast<long>(at), chunk);
    return chunks;
  };
  // The n-th fcTL with one of its 32-bit fields changed.
  auto withField = [&](size_t n, size_t offset, uint32_t value) {
    std::vector<PngChunk> chunks = good;
    for (PngChunk& chunk : chunks) {
      // n counts down at fcTL chunks alone, because the type is tested first: n = 0 picks the
      // first fcTL, n = 1 the second. In the data the sequence number and width come before the
      // height at offset 8 and the x offset at 12.
      if (chunk.Type != "fcTL" || n-- != 0) continue;
      Bytes field;
      imgtest::PutBe32(field, value);
      std::copy(field.begin(), field.end(), chunk.Data.begin() + static_cast<long>(offset));
      break;
    }
    return chunks;
  };
  // A complete fcTL has 26 bytes of data: five 32-bit fields, two 16-bit delay fields and two
  // single bytes. This one lacks the last.
  PngChunk shortFctl = Fctl(0, 8, 6, 0, 0);
  shortFctl.Data.resize(25);
  // A chunk inserted at this index stands directly before the last frame's fcTL. An extra fcTL
  // there is followed by another fcTL, which leaves its frame without image data.
  const size_t lastFctl = good.size() - 4;  // fcTL, two fdAT, IEND
  ASSERT_EQ(good[lastFctl].Type, "fcTL");

  // Each entry changes one thing in a file that decodes, so the refusal can be put down to that
  // change.
  const struct {
    const char* What;
    std::vector<PngChunk> Chunks;
  } cases[] = {
      {"interlaced", replaced("IHDR", Ihdr(8, 6, 8, 6, 1))},
      {"colour type 5", replaced("IHDR", Ihdr(8, 6, 8, 5))},
      {"RGB at depth 4", replaced("IHDR", Ihdr(8, 6, 4, 2))},
      {"zero width", replaced("IHDR", Ihdr(0, 6, 8, 6))},
      {"negative height", replaced("IHDR", Ihdr(8, 0x80000000u, 8, 6))},
      {"short IHDR", replaced("IHDR", {"IHDR", Bytes(12, 1)})},
      {"canvas too large", replaced("IHDR", Ihdr(65536, 1025, 8, 6))},
      {"short acTL", replaced("acTL", {"acTL", Bytes(7, 0)})},
      {"short fcTL", replaced("fcTL", shortFctl)},
      {"zero-width frame", replaced("fcTL", Fctl(0, 0, 6, 0, 0))},
      {"negative offset", withField(1, 12, 0xFFFFFFFFu)},
      {"frame past the bottom edge", withField(1, 8, 6)},
      {"frame without data", inserted(lastFctl, Fctl(9, 2, 2, 0, 0))},
      {"second IHDR", inserted(1, Ihdr(8, 6, 8, 6))},
      {"second IHDR after frames", inserted(lastFctl, Ihdr(64, 64, 8, 6))},
  };
  for (const auto& c : cases) {
    TMarroRawAnimation animation;
    EXPECT_FALSE(Decode(PngFile(c.Chunks), animation)) << c.What;
    EXPECT_TRUE(animation.Frames.empty()) << c.What;
  }
}

TEST(DecodeApng, FrameImageFailures) {
  // Two rows of one pixel; the second uses Sub, which has no left neighbour.
  const Bytes rows = {0, 10, 20, 30, 255, 1, 40, 50, 60, 255};
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(OneFrame(1, 2, 8, 6, rows), animation));
  // With no left neighbour Sub adds zero, so 40, 50, 60 come out unchanged, in blue, green, red
  // order.
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 1, 0, 1), (Bgra{60, 50, 40, 255}));

  Bytes badFilter = rows;
  // Byte 5 is the filter byte of the second row, after one filter byte and four samples; the
  // filter types end at 4.
  badFilter[5] = 5;
  EXPECT_FALSE(Decode(OneFrame(1, 2, 8, 6, badFilter), animation));
  // Too little image data, and data that is not zlib.
  EXPECT_FALSE(Decode(OneFrame(1, 2, 8, 6, Bytes(rows.begin(), rows.end() - 1)), animation));
  std::vector<PngChunk> raw = PngChunks(OneFrame(1, 2, 8, 6, rows));
  // The same rows stored without the zlib wrapping.
  raw[IndexOf(raw, "IDAT")].Data = rows;
  EXPECT_FALSE(Decode(PngFile(raw), animation));
  // A palette image without PLTE.
  EXPECT_FALSE(Decode(OneFrame(2, 1, 8, 3, {0, 0, 0}), animation));
}

TEST(DecodeApng, PaletteTransparencyAtDepthOne) {
  // Eight pixels 1,0,1,1,0,0,0,1 in one byte; entry 0 transparent by tRNS.
  const std::vector<PngChunk> extra = {{"PLTE", {9, 8, 7, 200, 100, 50}}, {"tRNS", {0}}};
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(OneFrame(8, 1, 1, 3, {0, 0xB1}, extra), animation));
  // Entry 1 is red 200, green 100, blue 50 and stays opaque because tRNS has a value for entry 0
  // alone. The leftmost pixel is the highest bit: 0xB1 is 1011 0001.
  const Bgra on{50, 100, 200, 255}, off{7, 8, 9, 0};
  const Bgra expected[] = {on, off, on, on, off, off, off, on};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 8, x, 0), expected[x]);

  // tRNS before PLTE changes nothing; indexes past the palette are clear.
  const std::vector<PngChunk> early = {{"tRNS", {0}}, {"PLTE", {9, 8, 7}}};
  // 0x40 is 0100 0000, so the two pixels have indexes 0 and 1, and the palette has just entry 0.
  ASSERT_TRUE(Decode(OneFrame(2, 1, 1, 3, {0, 0x40}, early), animation));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 0, 0), (Bgra{7, 8, 9, 255}));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 1, 0), (Bgra{0, 0, 0, 0}));
}

TEST(DecodeApng, SixteenBitSamplesAndTransparentColours) {
  // RGB 16: the high bytes, transparency compared on all 16 bits.
  const std::vector<PngChunk> trns = {{"tRNS", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}};
  // The second pixel's blue is 0x9ABD against 0x9ABC in tRNS. Both give 0x9A in 8 bits, so a
  // comparison after the reduction would wrongly make it transparent too.
  const Bytes rgb16 = {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD};
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(OneFrame(2, 1, 16, 2, rgb16, trns), animation));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 0, 0), (Bgra{0x9A, 0x56, 0x12, 0}));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 1, 0), (Bgra{0x9A, 0x56, 0x12, 255}));

  // Grey at depth 2 with a transparent sample value; scaled by 85.
  const std::vector<PngChunk> grey = {{"tRNS", {0, 2}}};
  // 0x1B is 00 01 10 11. The transparent value 2 is compared with the sample as stored, not with
  // its scaled level 170.
  ASSERT_TRUE(Decode(OneFrame(4, 1, 2, 0, {0, 0x1B}, grey), animation));  // 0,1,2,3
  const uint8_t levels[] = {0, 85, 170, 255};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 4, x, 0),
              (Bgra{levels[x], levels[x], levels[x], uint8_t(x == 2 ? 0 : 255)}));
}

// --- PngSuite -------------------------------------------------------------------

// The reference pixels of a PngSuite file: R, G, B, A per pixel, 16-bit
// samples for 16-bit files.
std::vector<int> ReadJsonNumbers(const std::filesystem::path& path) {
  // Collects each run of digits and treats everything else as a separator, which is enough for
  // nested lists of non-negative whole numbers; a sign would be lost and a fraction split in two.
  // value is -1 while no number is open. A file that cannot be opened gives an empty list, which
  // the caller's size check catches.
  std::vector<int> numbers;
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int value = -1;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value * 10) + (ch - '0');
    } else if (value >= 0) {
      numbers.push_back(value);
      value = -1;
    }
  }
  if (value >= 0) numbers.push_back(value);
  return numbers;
}

// Files the decoder refuses by design, apart from the corrupt x*.png files:
// Adam7-interlaced images (the interlace byte of IHDR).
bool RefusedByDesign(const Bytes& file) {
  // The signature and the chunk's length and type take 16 bytes, width and height 8, then depth,
  // colour type, compression and filter method one each: interlace is byte 28.
  return file.size() > 28 && file[28] != 0;
}

// Corrupt files whose only fault is a CRC, which the decoder does not check.
const std::set<std::string> kCrcOnlyFaults = {"xcsn0g01", "xhdn0g08"};

TEST(PngSuite, ImagesDecodeToTheReferencePixels) {
  REQUIRE_TESTDATA("pngsuite/png");
  REQUIRE_TESTDATA("pngsuite/json");
  const std::filesystem::path dir = testsupport::TestDataPath("pngsuite");
  int decoded = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "png")) {
    const std::string name = entry.path().stem().string();
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    const Bytes still = testsupport::ReadFileBytes(entry.path());
    TMarroRawAnimation animation;
    EXPECT_FALSE(Decode(still, animation)) << "a still PNG is not an animation";

    const bool ok = Decode(imgtest::StillPngAsApng(still), animation);
    if (RefusedByDesign(still)) {
      EXPECT_FALSE(ok);
      ++refused;
      continue;
    }
    ASSERT_TRUE(ok);
    ASSERT_EQ(animation.Frames.size(), 1u);
    const std::vector<int> expected = ReadJsonNumbers(dir / "json" / (name + ".json"));
    const Bytes& pixels = animation.Frames[0].Pixels;
    // The reference has four numbers for each pixel and the frame four bytes, so the counts agree
    // without scaling.
    ASSERT_EQ(expected.size(), pixels.size());
    // PngSuite names end in the bit depth. For 16-bit files the reference has 16-bit samples, and
    // the decoder keeps the high byte: 0x1234 becomes 0x12.
    const bool sixteen = name.substr(name.size() - 2) == "16";
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const int r = expected[i], g = expected[i + 1], b = expected[i + 2], a = expected[i + 3];
      const Bgra want =
          sixteen ? Bgra{uint8_t(b >> 8), uint8_t(g >> 8), uint8_t(r >> 8), uint8_t(a >> 8)}
                  : Bgra{uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)};
      const Bgra got{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
      ASSERT_EQ(got, want) << "pixel " << i / 4 << " of " << animation.Width << "x"
                           << animation.Height;
    }
    ++decoded;
  }
  // Without these counts an empty or incomplete directory would pass with nothing compared.
  EXPECT_GE(decoded, 120);
  EXPECT_EQ(refused, 35);  // basi*, bgai*, s*i*
}

TEST(PngSuite, CorruptFilesAreRefused) {
  REQUIRE_TESTDATA("pngsuite/png");
  const std::filesystem::path dir = testsupport::TestDataPath("pngsuite");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "png")) {
    const std::string name = entry.path().stem().string();
    if (name[0] != 'x') continue;
    SCOPED_TRACE(name);
    ++seen;
    const Bytes file = testsupport::ReadFileBytes(entry.path());
    TMarroRawAnimation animation;
    EXPECT_FALSE(Probe(file));
    EXPECT_FALSE(Decode(file, animation));
    const bool ok = Decode(imgtest::StillPngAsApng(file), animation);
    // Decoding has to succeed for exactly the names in kCrcOnlyFaults; a new success is as much a
    // failure of the test as a new refusal.
    EXPECT_EQ(ok, kCrcOnlyFaults.count(name) == 1);
    if (!ok) {
      EXPECT_TRUE(animation.Frames.empty());
    }
  }
  EXPECT_EQ(seen, 14);
}

TEST(PngSuite, TruncatedFilesNeverCrash) {
  REQUIRE_TESTDATA("pngsuite/png");
  for (const auto& entry :
       std::filesystem::directory_iterator(testsupport::TestDataPath("pngsuite/png"))) {
    const Bytes file = imgtest::StillPngAsApng(testsupport::ReadFileBytes(entry.path()));
    // The step grows with the position: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on. The
    // signature and first chunk are cut densely, and large files still need few decodes.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 8) {
      TMarroRawAnimation animation;
      Decode(Bytes(file.begin(), file.begin() + static_cast<long>(cut)), animation);
    }
  }
}

// --- Memory ---------------------------------------------------------------------

TEST(DecodeApng, TinyFilesClaimingHugeFramesAreRefusedWithoutReservingThem) {
  struct Case {
    const char* Image;
    uint8_t Depth;
  };
  // The frames would take 256 MiB and 512 MiB of samples. An 8-bit row needs 32,769 bytes with its
  // filter byte, so the 65,536 zeros hold one whole row; a 16-bit row needs 65,537, so they hold
  // none.
  for (const Case c : {Case{"8192 x 8192, 8-bit RGBA", 8}, Case{"8192 x 8192, 16-bit RGBA", 16}}) {
    SCOPED_TRACE(c.Image);
    // A few kilobytes of zero rows: far too little data for the frame.
    const Bytes file = PngFile({Ihdr(8192, 8192, c.Depth, 6),
                                Actl(1, 0),
                                Fctl(0, 8192, 8192, 0, 0),
                                {"IDAT", Zlib(Bytes(65536, 0))},
                                {"IEND", {}}});
    ASSERT_LT(file.size(), 400u);
    TMarroRawAnimation animation;
    peaktest::PeakAllocation watch;
    EXPECT_FALSE(Decode(file, animation));
    EXPECT_LT(watch.Peak(), size_t{4} << 20);
  }
}

// One-pixel frames on a 4096 x 4096 canvas keep only their own pixels: all
// of them are held, in little memory, and any canvas can be made from them.
TEST(DecodeApng, ManySmallFramesOnALargeCanvasAreAllKept) {
  constexpr int kCanvas = 4096, kFrames = 600;
  const auto disposalOf = [](int i) { return i % 10 == 9 ? 1 : i % 10 == 4 ? 2 : 0; };
  const Bgra colours[] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
  // The default image is not a frame here.
  std::vector<PngChunk> chunks = {Ihdr(kCanvas, kCanvas, 8, 6), Actl(kFrames, 0),
                                  {"IDAT", Zlib(Bytes(64, 0))}};
  // fcTL and fdAT chunks share one sequence: frame i uses 2i and 2i + 1.
  uint32_t sequence = 0;
  for (int i = 0; i < kFrames; ++i) {
    const Bgra c = colours[i % 3];
    // Column i % 64 and row i / 64 give each frame a pixel of its own. The delay is i % 7
    // hundredths of a second, so frame 8 lasts 10 ms.
    chunks.push_back(Fctl(sequence++, 1, 1, uint32_t(i % 64), uint32_t(i / 64), uint16_t(i % 7),
                          100, uint8_t(disposalOf(i)), uint8_t(i % 2)));
    chunks.push_back(Fdat(sequence++, Zlib({0, c.R, c.G, c.B, c.A})));
  }
  chunks.push_back({"IEND", {}});
  const Bytes file = PngFile(chunks);
  ASSERT_LT(file.size(), 64u << 10);
  TMarroRawAnimation animation;
  {
    ByteStream stream(file);
    peaktest::PeakAllocation watch;
    ASSERT_TRUE(DecodeApng(&stream, animation));
    // A single canvas is 4096 × 4096 × 4 bytes = 64 MiB, so the limit fails as soon as even one is
    // allocated while decoding.
    EXPECT_LT(watch.Peak(), size_t{8} << 20);
  }
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(animation.Frames[i].DelayMs, i % 7 * 10) << i;

  // Canvases 125 and 130 follow frames 124 (disposal 2) and 129 (disposal 1). As no two frames
  // share a pixel, clearing and restoring both leave it empty, so just frames with disposal 0
  // remain visible later. The list also jumps back from 599 to 123.
  imgtest::ExpectOnePixelFrameCanvases(animation, kCanvas, kFrames, {0, 599, 123, 124, 125, 130},
                                       [&](int j) { return disposalOf(j) == 0; }, colours);
}

}  // namespace
}  // namespace marro
