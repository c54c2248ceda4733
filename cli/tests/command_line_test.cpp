// The helpers every voladm command shares: sizes, file-system names, error
// texts and the engine error mapping, text limits, the option grammar, the
// letter rule and the mount-result check against a real engine.
#include "cli/command_line.h"
#include "base/ascii.h"

#include "cli/tests/engine_fixture.h"
#include "platform/engine_texts.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace cli;
using clitest::WithEngine;

constexpr uint64_t kKiB = uint64_t{1} << 10;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kTiB = uint64_t{1} << 40;

TEST(ParseSize, NumbersAndUnits) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"512", 512},
      {"1k", kKiB},
      {"1K", kKiB},
      {"64m", 64 * kMiB},
      {"64M", 64 * kMiB},
      {"4g", 4 * kGiB},
      {"4gb", 4 * kGiB},  // only the character after the digits counts
      {"4GiB", 4 * kGiB},
      {"1t", kTiB},
      {"1T", kTiB},
      {" \t64m", 64 * kMiB},  // leading white space, as the C conversion takes it
      {"007", 7},
      {"16777215t", 16777215 * kTiB},
      {"18446744073709551615", UINT64_MAX},
      // Not sizes: 0, the value of a missing option.
      {"", 0},
      {"0", 0},
      {"g", 0},
      {"4x", 0},
      {"1.5g", 0},
      {"4 g", 0},
      {"-1", 0},
      {"-1g", 0},
      {"+1g", 0},
      {" -5", 0},
      {"18446744073709551616", 0},  // beyond 64 bits
      {"16777216t", 0},             // the unit overflows 64 bits
      {"17179869184g", 0},
      {"18014398509481984k", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.bytes) << '"' << c.text << '"';
  EXPECT_EQ(ParseSize(nullptr), 0u);
}

TEST(FormatSize, UnitsAndRounding) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {1023, "0 KB"},
      {1024, "1 KB"},
      {1048575, "1023 KB"},
      {1048576, "1.0 MB"},
      {64 * kMiB, "64.0 MB"},
      {kGiB - 1, "1024.0 MB"},
      {kGiB, "1.0 GB"},
      {4294967296, "4.0 GB"},
      {3 * kGiB / 2, "1.5 GB"},
      {kTiB, "1.0 TB"},
      {256 * kTiB, "256.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) {
    char text[kSizeTextSize];
    FormatSize(c.bytes, text);
    EXPECT_STREQ(text, c.text) << c.bytes;
  }
}

TEST(FileSystems, NamesCodesAndDisplayNames) {
  const struct {
    const char* name;
    int code;
    bool compressed;
  } cases[] = {
      {"ntfsc", kFsNtfs, true},   {"NTFSC", kFsNtfs, true},    {"btrfsc", kFsBtrfs, true},
      {"ext2", kFsExt2, false},   {"ext4", kFsExt4, false},    {"xfs", kFsXfs, false},
      {"btrfs", kFsBtrfs, false}, {"fat32", kFsFat32, false},  {"VFAT", kFsFat32, false},
      {"msdos", kFsFat32, false}, {"exFAT", kFsExfat, false},  {"Ntfs", kFsNtfs, false},
      {"hfs", kFsHfsPlus, false}, {"HFS+", kFsHfsPlus, false}, {"apfs", kFsApfs, false},
      {"raw", kFsRaw, false},     {"", kFsRaw, false},         {"zfs", kFsRaw, false},
      {"ntfs ", kFsRaw, false},   {"fat", kFsRaw, false},
  };
  for (const auto& c : cases) {
    const FileSystemChoice choice = ParseFileSystem(c.name);
    EXPECT_EQ(choice.code, c.code) << c.name;
    EXPECT_EQ(choice.compressed, c.compressed) << c.name;
  }
  const char* const names[] = {"raw",   "ext2",  "ext4", "xfs",  "btrfs",
                               "fat32", "exfat", "ntfs", "hfs+", "apfs"};
  for (int code = 0; code < 10; ++code) EXPECT_STREQ(FileSystemDisplayName(code), names[code]);
  EXPECT_STREQ(FileSystemDisplayName(10), "unknown");
  EXPECT_STREQ(FileSystemDisplayName(-1), "unknown");
  EXPECT_EQ(EngineFormatCode(kFsFat32), 2u);
  EXPECT_EQ(EngineFormatCode(kFsExfat), 4u);
  EXPECT_EQ(EngineFormatCode(kFsNtfs), 3u);
  EXPECT_EQ(EngineFormatCode(kFsExt4), 0u);
}

TEST(Errors, TextsOfEveryNumber) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {-139, "the image file is in use by another process"},
      {-129, "unsupported file system"},
      {-122, "the engine's state folder is full; make room there and try again"},
      {-117, "the engine's state is damaged; run zeploctl repair"},
      {-118, "the image file is damaged, or was replaced while in use; it is left as it is"},
      {-110,
       "the engine lock was not free in time; the engine service's log names the call or driver "
       "that held it"},
      {-104, "the engine service did not answer the call in time; it may still carry the call out"},
      {-108, "the engine service ended during the call; list the disks to see what it left done"},
      {-115, "the engine service is stopping: its saves at shutdown are under way"},
      {-62,
       "a folder's file system did not answer in time; the engine service's log names the folder"},
      {-40, "command not supported"},
      {-34, "new size must be larger than current (resize is grow-only)"},
      {-28, "maximum number of disks reached"},
      {-22, "invalid parameters"},
      {-19, "no disk with this label"},
      {-17, "already exists"},
      {-16, "device is busy (try --force)"},
      {-12, "out of memory"},
      {-5, "I/O error"},
      {-2, "not found"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorText(c.error), c.text) << c.error;
  for (int error : {-13, -9, -27}) EXPECT_STREQ(ErrorText(error), std::strerror(-error));
}

TEST(Errors, EngineCodesMapToErrorNumbers) {
  const struct {
    uint32_t code;
    int error;
  } cases[] = {
      {2, -2},
      {3, -2},
      {5, -13},
      {6, -9},
      {8, -12},
      {21, -19},
      {4319, -19},
      {32, -16},
      {33, -16},
      {170, -16},
      {50, -40},
      {87, -22},
      {112, -28},
      {183, -17},
      {223, -27},
      {0, -5},
      {1, -5},
      {1117, -5},
      {0xFFFFFFFF, -5},
      // The engine's own failures: its state folder full (112 stays the
      // limit of disks), its state damaged, its lock not free, no answer.
      {39, kErrStateFolderFull},
      {1392, kErrStateDamaged},
      {1460, kErrLockNotFree},
      {1726, kErrNoAnswer},
      // A user's file system that did not answer is not a disk's I/O error.
      {121, kErrFolderSilent},
      {1067, kErrServiceCut},
      {1115, kErrServiceStopping},
  };
  for (const auto& c : cases) EXPECT_EQ(MapEngineError(c.code), c.error) << c.code;
}

// A refused connection says whose connections fill the engine: other
// users' (it is busy with their calls), or the caller's own (it may end
// some of its programs).
TEST(Errors, ARefusedConnectionSaysWhoseConnectionsFillTheEngine) {
  const struct {
    uint32_t code;
    const char* says;
    const char* never;
  } cases[] = {
      {ZEPLO_ERROR_REQ_NOT_ACCEP, "busy with other users' connections", "end some"},
      {1238, "takes no more connections of this user now; end some of its programs", "other users"},
  };
  for (const auto& c : cases) {
    const std::string text = ErrorText(MapEngineError(c.code));
    EXPECT_NE(text.find(c.says), std::string::npos) << c.code << ": " << text;
    EXPECT_EQ(text.find(c.never), std::string::npos) << c.code << ": " << text;
  }
}

// voladm words every engine error of the shared table as voldesk does: the
// texts are the table's own. Lost writes are told beside the save's failure.
TEST(Errors, EngineFailuresAreWordedFromTheSharedTable) {
  for (const platform::TEngineErrorWords& entry : platform::kEngineErrorWords) {
    if (entry.Code == platform::kEngineLostWrites) continue;
    EXPECT_STREQ(ErrorText(MapEngineError(entry.Code)), entry.Words) << entry.Code;
  }
  EXPECT_STREQ(ErrorText(kErrImageChanged), platform::kEngineImageChanged);
}

TEST(Texts, OverLongValuesAreRefusedNotCut) {
  char field[kMaxText + 1];
  EXPECT_EQ(CopyText(field, sizeof field, std::string(63, 'a').c_str()), 0);
  EXPECT_EQ(std::string(field), std::string(63, 'a'));
  EXPECT_EQ(CopyText(field, sizeof field, std::string(64, 'b').c_str()), kErrInvalid);
  EXPECT_EQ(CopyText(field, sizeof field, ""), 0);
  EXPECT_STREQ(field, "");

  char16_t path[kPathUnits];
  EXPECT_EQ(PathToUtf16(std::string(255, 'p').c_str(), path), 0);
  EXPECT_EQ(std::u16string(path).size(), 255u);
  EXPECT_EQ(PathToUtf16(std::string(256, 'p').c_str(), path), kErrInvalid);
  EXPECT_EQ(PathToUtf16("/tmp/\xC3\x9Altima.img", path), 0);
  EXPECT_EQ(std::u16string(path), u"/tmp/\u00DAltima.img");
  EXPECT_EQ(PathToUtf16("/tmp/\xF0\x9F\x92\xBE.img", path), 0);
  EXPECT_EQ(std::u16string(path), u"/tmp/\U0001F4BE.img");
  EXPECT_EQ(PathToUtf16("/tmp/\xC3.img", path), kErrInvalid) << "ill-formed UTF-8";
  EXPECT_EQ(PathToUtf16("/tmp/\xED\xA0\x80.img", path), kErrInvalid) << "a surrogate";
}

TEST(Texts, CutsNeverSplitACharacter) {
  const struct {
    std::string text;
    size_t capacity;
    std::string cut;
  } cases[] = {
      {"Work", 64, "Work"},
      {"\xC3\x9Altima", 2, ""},  // no room for the first one
      {"\xC3\x9Altima", 3, "\xC3\x9A"},
      {"a\xC3\x9A", 3, "a"},            // 2-byte character at the cut
      {"ab\xE2\x82\xAC", 5, "ab"},      // 3-byte character at the cut
      {"ab\xF0\x9F\x92\xBE", 6, "ab"},  // 4-byte character at the cut
      {"ab\xF0\x9F\x92\xBE", 7, "ab\xF0\x9F\x92\xBE"},
      {std::string(61, 'x') + "\xC3\x9A", 64, std::string(61, 'x') + "\xC3\x9A"},
      {std::string(62, 'x') + "\xC3\x9A", 64, std::string(62, 'x')},
      {std::string(61, 'x') + "\xC3\x9A"
                              "y",
       64, std::string(61, 'x') + "\xC3\x9A"},
      {std::string(63, 'x') + "\xC3\x9A", 64, std::string(63, 'x')},
      {std::string(62, 'x') + "\xE2\x82\xAC", 64, std::string(62, 'x')},
  };
  for (const auto& c : cases) {
    char out[80];
    CopyTextCut(out, c.capacity, c.text.data(), c.text.size());
    EXPECT_EQ(std::string(out), c.cut) << c.text << " in " << c.capacity;
  }
  char path[kMaxPath + 1];
  PathFromUtf16(u"/images/\u00DAltima.img", path);
  EXPECT_STREQ(path, "/images/\xC3\x9Altima.img");
  const std::u16string longPath = u"/" + std::u16string(253, u'd') + u"\u00E9.img";
  PathFromUtf16(longPath.c_str(), path);
  EXPECT_EQ(std::string(path), "/" + std::string(253, 'd'))
      << "255 bytes at most, whole characters";
}

TEST(Texts, SuffixesIgnoreCase) {
  EXPECT_TRUE(base::EndsWithNoCase("a.vhd", ".vhd"));
  EXPECT_TRUE(base::EndsWithNoCase("A.VHD", ".vhd"));
  EXPECT_TRUE(base::EndsWithNoCase("a.VhDx", ".vhdx"));
  EXPECT_FALSE(base::EndsWithNoCase("a.vhdx", ".vhd"));
  EXPECT_FALSE(base::EndsWithNoCase("vhd", ".vhd"));
  EXPECT_TRUE(base::EndsWithNoCase(".vhd", ".vhd"));
}

TEST(OptionGrammar, ValueOptions) {
  struct Case {
    std::vector<std::string> args;
    bool matches;
    std::string value;
    int next;  // index after the option
  };
  const Case cases[] = {
      {{"--size=4G"}, true, "4G", 0},
      {{"--size", "4G"}, true, "4G", 1},
      {{"--size="}, true, "", 0},
      {{"--size=a=b"}, true, "a=b", 0},
      {{"--size", "--fs"}, true, "--fs", 1},
      {{"--size"}, false, "", 0},  // last argument without a value
      {{"--sizes=4G"}, false, "", 0},
      {{"--Size=4G"}, false, "", 0},
      {{"-size=4G"}, false, "", 0},
      {{"--siz", "4G"}, false, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    int i = 0;
    const char* value = nullptr;
    const bool matched =
        MatchValueOption(static_cast<int>(argv.size()), argv.data(), i, "--size", value);
    EXPECT_EQ(matched, c.matches) << c.args[0];
    if (matched) {
      EXPECT_STREQ(value, c.value.c_str()) << c.args[0];
      EXPECT_EQ(i, c.next) << c.args[0];
    } else {
      EXPECT_EQ(i, 0) << "nothing is used by an argument that does not match";
    }
  }
}

TEST(MinimumSizes, OverallAndPerFileSystem) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckMinimumSize(64 * kMiB - 1, kFsNtfs));
  EXPECT_TRUE(CheckMinimumSize(64 * kMiB, kFsNtfs));
  EXPECT_FALSE(CheckMinimumSize(300 * kMiB - 1, kFsXfs));
  EXPECT_TRUE(CheckMinimumSize(300 * kMiB, kFsXfs));
  EXPECT_FALSE(CheckMinimumSize(110 * kMiB - 1, kFsBtrfs));
  EXPECT_TRUE(CheckMinimumSize(110 * kMiB, kFsBtrfs));
  EXPECT_FALSE(CheckMinimumSize(32 * kMiB, kFsXfs));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "voladm: --size too small (minimum 64 MB)\n"
            "voladm: --size too small for xfs (minimum 300 MB)\n"
            "voladm: --size too small for btrfs (minimum 110 MB)\n"
            "voladm: --size too small (minimum 64 MB)\n");
}

TEST_F(WithEngine, LetterRule) {
  const struct {
    const char* text;
    char16_t letter;
  } accepted[] = {{"R", u'R'}, {"r", u'R'}, {"z:", u'Z'}, {"Rxyz", u'R'}, {"a\\", u'A'}};
  for (const auto& c : accepted) {
    char16_t letter = 0;
    EXPECT_EQ(ResolveLetter(c.text, true, letter), 0) << c.text;
    EXPECT_EQ(letter, c.letter) << c.text;
  }
  ::testing::internal::CaptureStderr();
  for (const char* text : {"", "1", "?", " R", "\xC3\x84", "-"}) {
    char16_t letter = u'X';
    EXPECT_EQ(ResolveLetter(text, false, letter), kErrInvalid) << text;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "silent without report";
  ::testing::internal::CaptureStderr();
  char16_t letter = 0;
  EXPECT_EQ(ResolveLetter("9", true, letter), kErrInvalid);
  EXPECT_EQ(ResolveLetter(nullptr, true, letter), kErrInvalid);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "voladm: --label or --letter must be A-Z\n"
            "voladm: --label or --letter must be A-Z\n");
  char device[4];
  char mountPoint[4];
  DeviceText(u'R', device);
  MountPointText(u'R', mountPoint);
  EXPECT_STREQ(device, "R:");
  EXPECT_STREQ(mountPoint, "R:\\");
}

// The engine cannot be made to answer every image status, so the check is
// fed forged results; the volume in them is real, so that its removal shows.
TEST_F(WithEngine, MountResultCheckReportsAndRemovesTheVolume) {
  struct Case {
    int32_t ntStatus;
    uint32_t imageStatus;
    int error;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, kErrIo, "voladm: the file is not a Quorlyn volume image\n"},
      {0, 2, kErrIo, ""},
      {0, 3, kErrIo, ""},
      {0, 7, kErrIo, ""},
      {0, 10, kErrIo, ""},
      {0, 11, kErrIo, ""},
      {0, 12, kErrIo, "voladm: differencing virtual hard disks are not supported\n"},
      {0, 13, kErrIo,
       "voladm: the VHDX was not closed cleanly; attach and detach it in Windows first\n"},
      {0, 14, kErrIo, "voladm: the image must hold exactly one data partition\n"},
      {0, 15, kErrIo, "voladm: images with 4096-byte sectors are not supported\n"},
      {0, 16, kErrIo, "voladm: the virtual hard disk is damaged or uses an unsupported feature\n"},
      {0, 17, kErrIo, "voladm: the virtual hard disk is damaged or uses an unsupported feature\n"},
      {0, 18, kErrIo, "voladm: the virtual hard disk is too large to be loaded\n"},
      {0, 19, kErrIo, "voladm: hard disk emulation is not available for virtual hard disks\n"},
      {0, 20, kErrIo, ""},
      {static_cast<int32_t>(0xC0000001u), 0, kErrIo, ""},
      {static_cast<int32_t>(0xC0000001u), 14, kErrIo,
       "voladm: the image must hold exactly one data partition\n"},
      {ZEPLO_NT_SHARING_VIOLATION, 0, kErrImageInUse, ""},
      {ZEPLO_NT_SHARING_VIOLATION, 1, kErrImageInUse, ""},
  };
  for (const Case& c : cases) {
    const uint64_t handle = MakeVolume();
    MountResult result;
    std::memset(&result, 0, sizeof result);
    result.NtStatus = c.ntStatus;
    result.Handle = handle;
    result.ImageStatus = c.imageStatus;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckMountResult(result), c.error) << c.ntStatus << "/" << c.imageStatus;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message)
        << c.ntStatus << "/" << c.imageStatus;
    EXPECT_FALSE(Exists(handle)) << "the volume of a failed mount is removed";
  }

  // Without a volume nothing is removed; success keeps the volume.
  MountResult none;
  std::memset(&none, 0, sizeof none);
  none.ImageStatus = 13;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(CheckMountResult(none), kErrIo);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  const uint64_t kept = MakeVolume();
  MountResult ok;
  std::memset(&ok, 0, sizeof ok);
  ok.Handle = kept;
  EXPECT_EQ(CheckMountResult(ok), 0);
  EXPECT_TRUE(Exists(kept));
}

}  // namespace
