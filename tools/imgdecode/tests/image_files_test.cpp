/*
 * Checks decoding and writing together on real files in a temporary folder made for each test and
 * removed after it. One test sends the PNG suite through decode, write and decode again and
 * compares pixels; one compares PAM output byte for byte; the last makes decoding and writing fail
 * and looks for leftovers.
 */
#include "tools/imgdecode/image_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/testdata.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so the failure shows in the caller's check.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("imgdecode-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ImageFilesTest, EveryValidPngSuiteFileRoundTripsExactly) {
  REQUIRE_TESTDATA("pngsuite/png");
  int files = 0, wide = 0, translucent = 0;
  for (const auto& entry : fs::directory_iterator(testsupport::TestDataPath("pngsuite/png"))) {
    const std::string name = entry.path().filename().string();
    if (name[0] == 'x' || entry.path().extension() != ".png") continue;  // the corrupt ones
    SCOPED_TRACE(name);
    imgdecode::DecodedImage original;
    std::string error;
    ASSERT_TRUE(imgdecode::DecodeImageBytes(ReadAll(entry.path()), original, error)) << error;
    const fs::path written = dir_ / name;
    ASSERT_TRUE(imgdecode::WritePng(written.string(), imgdecode::FrameOf(original, 0), error))
        << error;
    imgdecode::DecodedImage again;
    ASSERT_TRUE(imgdecode::DecodeImageBytes(ReadAll(written), again, error)) << error;
    ASSERT_EQ(again.BitDepth, original.BitDepth);
    ASSERT_EQ(again.Width, original.Width);
    ASSERT_EQ(again.Height, original.Height);
    if (original.BitDepth == 16) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print whole pixel arrays.
      EXPECT_TRUE(again.Still.Pixels16 == original.Still.Pixels16);
      ++wide;
    } else {
      const auto& pixels = original.Still.Pixels;
      EXPECT_TRUE(again.Still.Pixels == pixels);
      // Alpha is every fourth byte, at 3, 7, 11 and so on. The break counts a picture once however
      // many partly transparent pixels it has.
      for (size_t i = 3; i < pixels.size(); i += 4) {
        if (pixels[i] != 0 && pixels[i] != 255) {
          ++translucent;
          break;
        }
      }
    }
    ++files;
  }
  // These minimums stop the test from passing on an empty folder, or on a set without 16-bit or
  // partly transparent pictures.
  EXPECT_GT(files, 100);
  EXPECT_GT(wide, 10);
  EXPECT_GT(translucent, 3);
}

TEST_F(ImageFilesTest, PamKeepsTheSampleDepth) {
  // High and low bytes differ in each sample, so a wrong byte order would show: 0x1234 must come
  // out as 0x12, 0x34.
  const uint16_t rgba16[] = {0x1234, 0xABCD, 0x0001, 0xFFFE};
  const uint8_t bgra[] = {10, 20, 30, 128};
  struct Case {
    const char* Name;
    imgdecode::Frame F;
    const char* Header;
    std::vector<uint8_t> Samples;
  };
  imgdecode::Frame wide{1, 1, 16, nullptr, rgba16};
  imgdecode::Frame narrow{1, 1, 8, bgra, nullptr};
  for (const Case& c :
       {Case{"16-bit",
             wide,
             "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
             {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01, 0xFF, 0xFE}},
        Case{"8-bit",
             narrow,
             "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
             {30, 20, 10, 128}}}) {
    SCOPED_TRACE(c.Name);
    // Both cases use one path, so the second also checks that an existing file is replaced.
    const fs::path path = dir_ / "frame.pam";
    std::string error;
    ASSERT_TRUE(imgdecode::WritePam(path.string(), c.F, error)) << error;
    // strlen leaves out the closing zero, so the samples follow the header directly.
    std::vector<uint8_t> expected(c.Header, c.Header + std::strlen(c.Header));
    expected.insert(expected.end(), c.Samples.begin(), c.Samples.end());
    EXPECT_EQ(ReadAll(path), expected);
  }
}

TEST_F(ImageFilesTest, FailuresLeaveNoFileBehind) {
  std::string error;
  imgdecode::DecodedImage image;
  EXPECT_FALSE(imgdecode::DecodeImageBytes(
      {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '!', '!'}, image, error));
  EXPECT_FALSE(error.empty());
  // A folder where the file should go: nothing can be written.
  const uint8_t bgra[] = {1, 2, 3, 4};
  // The temporary file can still be created here; it is the rename onto a folder that fails, after
  // which the temporary file must be deleted.
  fs::create_directories(dir_ / "taken.png");
  EXPECT_FALSE(imgdecode::WritePng((dir_ / "taken.png").string(), {1, 1, 8, bgra, nullptr}, error));
  // A default frame is 0 by 0 and is refused before any file is opened.
  EXPECT_FALSE(imgdecode::WritePng((dir_ / "empty.png").string(), {}, error));
  // The one entry is the taken.png folder itself; a leftover taken.png.part or empty.png would
  // raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
