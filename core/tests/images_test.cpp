#include "core/linux/images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/linux/virtual_volume.h"
#include "core/tests/engine_env.h"

namespace {

using enginetest::Packed;

// One partition entry of a classic MBR.
struct TEntry {
  uint8_t Status = 0;
  uint8_t Type = 0;
  uint32_t FirstSector = 0;
  uint32_t SectorCount = 0;
};

class RawImages : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/core-raw-image-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A file of `size` bytes; with `entries`, its sector at 4096 holds a
  // partition table of them (and the 0x55 0xAA mark unless told otherwise).
  std::string Write(const std::string& name, size_t size,
                    std::optional<std::vector<TEntry>> entries = std::nullopt, bool mark = true) {
    std::string bytes(size, '\0');
    if (entries) {
      char* sector = bytes.data() + 4096;
      for (size_t i = 0; i < entries->size(); ++i) {
        char* e = sector + 446 + i * 16;
        const TEntry& entry = (*entries)[i];
        e[0] = static_cast<char>(entry.Status);
        e[4] = static_cast<char>(entry.Type);
        std::memcpy(e + 8, &entry.FirstSector, 4);
        std::memcpy(e + 12, &entry.SectorCount, 4);
      }
      if (mark) {
        sector[510] = static_cast<char>(0x55);
        sector[511] = static_cast<char>(0xAA);
      }
    }
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }

  std::string dir_;
};

TEST_F(RawImages, SmallOrMissingFilesAreNotRead) {
  bool isDisk = true;
  std::string error = "stale";
  EXPECT_FALSE(core::InspectRawImage(dir_ + "/missing.img", isDisk, error));
  EXPECT_EQ(error, "File not found");
  EXPECT_FALSE(isDisk);
  EXPECT_FALSE(core::InspectRawImage(dir_, isDisk, error));
  EXPECT_EQ(error, "File not found");
  const std::string fifo = dir_ + "/image.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(core::InspectRawImage(fifo, isDisk, error)) << "neither blocks nor reads";
  EXPECT_EQ(error, "Not a regular file");
  EXPECT_FALSE(core::InspectRawImage(Write("4607.img", 4607), isDisk, error));
  EXPECT_EQ(error, "File too small");

  isDisk = true;
  EXPECT_TRUE(core::InspectRawImage(Write("4608.img", 4608), isDisk, error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(isDisk);
}

TEST_F(RawImages, PartitionTableRulesDecideAboutADisk) {
  struct TCase {
    const char* Name;
    std::vector<TEntry> Entries;
    bool Mark;
    bool IsDisk;
  };
  const TCase cases[] = {
      {"one partition", {{0x80, 0x07, 2048, 100000}}, true, true},
      {"inactive partition", {{0x00, 0x0C, 2048, 100000}}, true, true},
      {"no boot mark", {{0x80, 0x07, 2048, 100000}}, false, false},
      {"bad status", {{0x01, 0x07, 2048, 100000}}, true, false},
      {"protective GPT entry", {{0x00, 0xEE, 0, 0xFFFFFFFF}}, true, true},
      {"first sector 0", {{0x00, 0x07, 0, 100000}}, true, false},
      {"no sectors", {{0x00, 0x07, 2048, 0}}, true, false},
      {"empty type with a start", {{0x00, 0x07, 2048, 10}, {0x00, 0x00, 5, 0}}, true, false},
      {"two active", {{0x80, 0x07, 2048, 10}, {0x80, 0x07, 4096, 10}}, true, false},
      {"all empty", {{}, {}, {}, {}}, true, false},
      {"fourth entry used", {{}, {}, {}, {0x00, 0x83, 63, 1000}}, true, true},
  };
  for (const TCase& c : cases) {
    const std::string path = Write("case.img", 8192, c.Entries, c.Mark);
    bool isDisk = !c.IsDisk;
    std::string error;
    EXPECT_TRUE(core::InspectRawImage(path, isDisk, error)) << c.Name;
    EXPECT_EQ(isDisk, c.IsDisk) << c.Name;
    EXPECT_EQ(error, "") << c.Name;
  }
}

class ImageFiles : public enginetest::EngineTest {
 protected:
  std::optional<core::EVolumeError> Execute(core::TImageCreator& creator) {
    try {
      creator.Execute();
    } catch (const core::EVolumeError& e) {
      return e;
    }
    return std::nullopt;
  }
};

TEST_F(ImageFiles, ProbeRecognisesVirtualDisksOnly) {
  ProbeInfo info;
  const std::string vhdx = Path("disk.vhdx");
  ASSERT_TRUE(ZeploCreateImage(enginetest::U16(vhdx).c_str(), 1, ZEPLO_IMAGE_VHDX, 64 << 20,
                               ZEPLO_FS_NTFS, ""));
  EXPECT_TRUE(core::ProbeImageFile(vhdx, info));
  // The data volume inside the virtual disk.
  EXPECT_GT(Packed(info.ContentSize), 60u << 20);
  EXPECT_LE(Packed(info.ContentSize), 64u << 20);
  EXPECT_EQ(Packed(info.ImageStatus), 0u);

  EXPECT_FALSE(core::ProbeImageFile(MakeImage("own.img"), info)) << "not a virtual hard disk";

  // A file the engine cannot read at all: status 7, nothing else kept.
  enginetest::Fail("ZeploProbeImage", 5);
  EXPECT_FALSE(core::ProbeImageFile(vhdx, info));
  EXPECT_EQ(Packed(info.ImageStatus), 7u);
  EXPECT_EQ(Packed(info.Recognised), 0u);
  EXPECT_EQ(Packed(info.ContentSize), 0u);
}

TEST_F(ImageFiles, CreatorPicksTheKindFromTheNameAndTheDiskFlag) {
  core::TImageCreator creator;
  EXPECT_EQ(creator.FormatWord, 0u);
  creator.Option = 1;
  creator.Size = 64 << 20;
  creator.FormatWord = ZEPLO_FS_FAT32;
  creator.VolumeLabel = "Images";

  // A hard disk named .vhdx is a VHDX all the same.
  creator.FileName = Path("disk.VHDX");
  creator.HardDisk = true;
  ASSERT_FALSE(Execute(creator));
  ProbeInfo info;
  EXPECT_TRUE(core::ProbeImageFile(creator.FileName, info));
  EXPECT_EQ(Packed(info.Recognised), 2u);

  // Own format: a hard disk holds a partition table, a volume does not.
  creator.FileName = Path("disk.img");
  ASSERT_FALSE(Execute(creator));
  bool isDisk = false;
  std::string error;
  ASSERT_TRUE(core::InspectRawImage(creator.FileName, isDisk, error)) << error;
  EXPECT_TRUE(isDisk);

  creator.FileName = Path("volume.img");
  creator.HardDisk = false;
  ASSERT_FALSE(Execute(creator));
  ASSERT_TRUE(core::InspectRawImage(creator.FileName, isDisk, error)) << error;
  EXPECT_FALSE(isDisk);
}

TEST_F(ImageFiles, CreatorRefusals) {
  core::TImageCreator creator;
  creator.Size = 64 << 20;
  creator.FileName = Path("old.Vhd");
  auto error = Execute(creator);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "New virtual hard disks are created as VHDX. Use the .vhdx extension.");
  EXPECT_EQ(error->ErrorCode, 0u);
  EXPECT_FALSE(std::filesystem::exists(creator.FileName));

  creator.FileName = Path("new.img");
  enginetest::Fail("ZeploCreateImage", 5);
  error = Execute(creator);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Creation of image file failed\r\n\r\nWin32 error code = 5: Access is denied.");
  EXPECT_EQ(error->ErrorCode, 5u);
}

}  // namespace
