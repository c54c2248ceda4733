/*
 * Checks how the disk model cleans volume labels, reads file-system names, finds an image's
 * content size and picks the values in effect. The label and name tests are plain tables that need
 * no engine. The image and disk tests run on the private engine of EngineTest, with images either
 * written byte by byte or made by the engine itself.
 */
#include "core/common_volumes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/linux/images.h"
#include "core/linux/volumes.h"
#include "core/tests/engine_env.h"

namespace {

using core::TFileSystem;
using enginetest::Packed;

TEST(SanitizeVolumeLabel, ReplacesDelimitersAndCutsToTheFileSystem) {
  struct TCase {
    TFileSystem FileSystem;
    std::string Label, Expected;
  };
  const std::string forty(40, 'x');
  // The 40-character label shows the limits: 11 on the FAT family and exFAT, 32 on NTFS, and
  // nothing at all on RAW. The second row holds 15 delimiters, each replaced by one underscore.
  const TCase cases[] = {
      {core::fsNTFS, "a.b", "a_b"},
      {core::fsNTFS, "\"+,./:;<=>?[\\]|", std::string(15, '_')},
      {core::fsNTFS, "keep-these_ !#$%&'()*@^`{}~", "keep-these_ !#$%&'()*@^`{}~"},
      {core::fsExFAT, forty, std::string(11, 'x')},
      {core::fsFAT, forty, std::string(11, 'x')},
      {core::fsFAT32, "exactly11ch", "exactly11ch"},
      {core::fsNTFS, forty, std::string(32, 'x')},
      {core::fsRAW, "Data", ""},
      {core::fsNTFS, "", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(core::SanitizeVolumeLabel(c.FileSystem, c.Label), c.Expected) << c.Label;
  }
}

TEST(SanitizeVolumeLabel, NeverCutsInsideAUtf8Character) {
  struct TCase {
    TFileSystem FileSystem;
    std::string Label, Expected;
  };
  const std::string twoByte = "\xC3\x84";           // Ä
  const std::string threeByte = "\xE2\x82\xAC";     // €
  const std::string fourByte = "\xF0\x9F\x92\xBE";  // 💾
  std::string sixTwoByte, elevenThreeByte;
  for (int i = 0; i < 6; ++i) sixTwoByte += twoByte;
  for (int i = 0; i < 11; ++i) elevenThreeByte += threeByte;
  // Limits count bytes, not characters: "abcdefgh" and a four-byte character make 12, so the whole
  // character goes and 8 bytes remain.
  const TCase cases[] = {
      // 12 bytes: the sixth character would straddle byte 11.
      {core::fsFAT32, sixTwoByte, sixTwoByte.substr(0, 10)},
      // 33 bytes: the cut at 32 falls inside the eleventh character.
      {core::fsNTFS, elevenThreeByte, elevenThreeByte.substr(0, 30)},
      {core::fsExFAT, "abcdefgh" + fourByte, "abcdefgh"},
      // A character that ends exactly at the limit stays.
      {core::fsExFAT, "abcdefg" + fourByte + "z", "abcdefg" + fourByte},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(core::SanitizeVolumeLabel(c.FileSystem, c.Label), c.Expected) << c.Label;
  }
}

TEST(FileSystemFromName, MatchesNamesIgnoringAsciiCase) {
  struct TCase {
    const char* Name;
    bool Found;
    TFileSystem Expected;
  };
  // An empty name is a match that means fsRAW, so only the return value tells it from an unknown
  // name; Expected is not checked in the rows with Found false.
  const TCase cases[] = {
      {"ntfs", true, core::fsNTFS},   {"NTFS", true, core::fsNTFS}, {"exfat", true, core::fsExFAT},
      {"Fat32", true, core::fsFAT32}, {"FAT", true, core::fsFAT},   {"", true, core::fsRAW},
      {"NTFS ", false, core::fsRAW},  {"FAT3", false, core::fsRAW}, {"ext4", false, core::fsRAW},
  };
  for (const TCase& c : cases) {
    TFileSystem fs = core::fsRAW;
    EXPECT_EQ(core::FileSystemFromName(c.Name, fs), c.Found) << c.Name;
    if (c.Found) {
      EXPECT_EQ(fs, c.Expected) << c.Name;
    }
  }
}

class ImageContentSize : public enginetest::EngineTest {
 protected:
  // Writes `size` zero bytes. A nonzero `headerSize` adds the engine's own header: the magic at
  // byte 0 and the 64-bit content size at byte 88, both little-endian. `size` must then be at
  // least 96, or the writes run past the string.
  void WriteFile(const std::string& path, size_t size, uint64_t headerSize = 0) {
    std::string bytes(size, '\0');
    if (headerSize != 0) {
      const uint32_t magic = core::OwnImageMagic;
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(magic >> (8 * i));
      for (int i = 0; i < 8; ++i) bytes[88 + i] = static_cast<char>(headerSize >> (8 * i));
    }
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
};

TEST_F(ImageContentSize, ComesFromTheProbeTheHeaderOrTheFileSize) {
  // The own header's size holds whatever the file's length.
  WriteFile(Path("small.img"), 4096, core::SizeGB);
  EXPECT_EQ(core::GetImageContentSize(Path("small.img")), core::SizeGB);
  WriteFile(Path("large.img"), 9000, 128);
  // The length would have given 9000 - 4096 = 4904, so 128 can only come from the header.
  EXPECT_EQ(core::GetImageContentSize(Path("large.img")), 128);

  // A raw file: its size less the header area.
  WriteFile(Path("raw4096.img"), 4096);
  EXPECT_EQ(core::GetImageContentSize(Path("raw4096.img")), 0);
  WriteFile(Path("raw4097.img"), 4097);
  EXPECT_EQ(core::GetImageContentSize(Path("raw4097.img")), 1);
  WriteFile(Path("short.img"), 100);
  // 100 - 4096 would be negative; the result stops at 0, the same answer as for a missing file.
  EXPECT_EQ(core::GetImageContentSize(Path("short.img")), 0);
  EXPECT_EQ(core::GetImageContentSize(Path("missing.img")), 0);

  // A real image of the engine's own format.
  const std::string own = MakeImage("own.img", 80 << 20);
  EXPECT_EQ(core::GetImageContentSize(own), 80 << 20);

  // A VHDX: the engine's probe answers.
  const std::string vhdx = Path("disk.vhdx");
  ASSERT_TRUE(ZeploCreateImage(enginetest::U16(vhdx).c_str(), 1, ZEPLO_IMAGE_VHDX, 96 << 20,
                               ZEPLO_FS_FAT32, ""));
  ProbeInfo probe;
  ASSERT_TRUE(core::ProbeImageFile(vhdx, probe));
  // Rules out a probe that reports 0, which would let the next comparison pass without proving
  // anything.
  ASSERT_NE(Packed(probe.ContentSize), 0u);
  EXPECT_EQ(core::GetImageContentSize(vhdx), static_cast<int64_t>(Packed(probe.ContentSize)));
}

TEST_F(ImageContentSize, AVirtualDiskTheEngineCannotOpenHasNone) {
  // Large enough that its file size would give an answer.
  WriteFile(Path("broken.vhdx"), 1 << 20);
  WriteFile(Path("broken.img"), 1 << 20);
  // Armed for two calls, enough for one failed probe for each of the two files below.
  enginetest::Fail("ZeploProbeImage", 2, 2);
  EXPECT_EQ(core::GetImageContentSize(Path("broken.vhdx")), 0);
  // A plain image name falls back to the raw rule when the probe fails: 1048576 - 4096 = 1044480.
  EXPECT_EQ(core::GetImageContentSize(Path("broken.img")), (1 << 20) - 4096)
      << "only a virtual-disk name is given up on";
}

class EffectiveValues : public enginetest::EngineTest {};

TEST_F(EffectiveValues, ComeFromTheImageAndTheMountedVolume) {
  core::TUserVolume disk;
  disk.SetLetter('r');
  // Size and file system differ on purpose from the image made below (72 MiB, FAT32), so each
  // check shows which source won.
  disk.Size = 100 << 20;
  disk.FileSystem = core::fsNTFS;
  EXPECT_EQ(disk.GetEffectiveFileSystem(), core::fsNTFS) << "no image: configured";
  EXPECT_EQ(disk.GetEffectiveSize(), 100 << 20);
  EXPECT_FALSE(disk.CanSave());

  disk.ImageFile = MakeImage("disk.img", 72 << 20);
  disk.SaveToImage = true;
  EXPECT_TRUE(disk.CanSave());
  // The image's size already counts before the mount, while the file system is checked only after
  // it.
  EXPECT_EQ(disk.GetEffectiveSize(), 72 << 20);
  disk.Mount();
  EXPECT_EQ(disk.GetFileSystemName(), "FAT32");
  EXPECT_EQ(disk.GetEffectiveFileSystem(), core::fsFAT32) << "the image's file system wins";

  core::TUserVolume unknown;
  unknown.ImageFile = Path("missing.img");
  unknown.Size = 5 << 20;
  // A missing image yields a content size of 0, which must not replace the configured 5 MiB.
  EXPECT_EQ(unknown.GetEffectiveSize(), 5 << 20) << "an image of unknown size";
}

}  // namespace
