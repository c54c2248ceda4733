// voladm end to end: every command and failure path, run as separate
// processes against a fresh engine root and compared with golden transcripts.
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/voladm_process.h"

namespace {

using voladmtest::Outcome;
using voladmtest::ReadFile;
using voladmtest::VoladmTest;
using voladmtest::WriteFile;

// A file of `size` zero bytes.
void MakeFile(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutBe64(uint8_t* p, uint64_t v) {
  PutBe32(p, static_cast<uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(v));
}

// A classic partition table sector with the given (status, type, first
// sector, sector count) entries.
std::string PartitionSector(const std::vector<std::array<uint32_t, 4>>& entries) {
  std::string sector(512, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    char* e = sector.data() + 446 + 16 * i;
    e[0] = static_cast<char>(entries[i][0]);
    e[4] = static_cast<char>(entries[i][1]);
    std::memcpy(e + 8, &entries[i][2], 4);
    std::memcpy(e + 12, &entries[i][3], 4);
  }
  sector[510] = '\x55';
  sector[511] = '\xAA';
  return sector;
}

// The 512-byte footer of a VHD of disk type `type` (2 fixed, 4 differencing)
// holding `diskSize` bytes; `goodChecksum` false spoils its checksum.
std::string VhdFooter(uint64_t diskSize, uint32_t type, bool goodChecksum = true) {
  uint8_t f[512] = {};
  std::memcpy(f, "conectix", 8);
  PutBe32(f + 8, 2);
  PutBe32(f + 12, 0x00010000);
  PutBe64(f + 16, type == 2 ? ~uint64_t{0} : 512);
  std::memcpy(f + 28, "test", 4);
  PutBe64(f + 40, diskSize);
  PutBe64(f + 48, diskSize);
  PutBe32(f + 60, type);
  uint32_t sum = 0;
  for (uint8_t b : f) sum += b;
  PutBe32(f + 64, goodChecksum ? ~sum : sum);
  return std::string(reinterpret_cast<const char*>(f), sizeof f);
}

// A fixed VHD of 4 MiB whose first sector is `mbr` (none when empty) and,
// when given, whose sector at byte 4096 is `at4096`.
std::string FixedVhd(const std::string& mbr, const std::string& at4096 = "") {
  std::string disk(4 << 20, '\0');
  disk.replace(0, mbr.size(), mbr);
  disk.replace(4096, at4096.size(), at4096);
  return disk + VhdFooter(disk.size(), 2);
}

// Writes a partition table with one active NTFS entry into the sector at
// byte 4096 of `path`.
void WritePartitionTable(const std::string& path) {
  uint8_t sector[512] = {};
  uint8_t* entry = sector + 446;
  entry[0] = 0x80;
  entry[4] = 0x07;
  const uint32_t first = 2048, count = 100000;
  std::memcpy(entry + 8, &first, 4);
  std::memcpy(entry + 12, &count, 4);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, sector, sizeof sector, 4096), 512);
  ::close(fd);
}

class VoladmGolden : public VoladmTest {};

TEST_F(VoladmGolden, Usage) {
  Step({});
  Step({"-h"});
  Step({"--help"});
  Step({"Create"});
  Step({"frobnicate", "--size", "1G"});
  ExpectTranscript("usage_and_commands");

  const Outcome help = Voladm({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err, usage()) << "--help prints exactly the usage text";
  const Outcome none = Voladm({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, usage());
}

TEST_F(VoladmGolden, OptionGrammarAndMissingArguments) {
  Step({"create", "--bogus"});
  Note("a value option as the last argument matches nothing");
  Step({"create", "--letter", "R", "--fs", "ntfs", "--size"});
  Step({"create", "--size=64M", "--fs=ntfs", "--letter=R", "--volume-label="});
  Step({"destroy", "R", "--forced"});
  Step({"destroy", "R", "-f"});
  Step({"save", "R", "--to"});
  Step({"resize", "R", "--size", "8G", "--force"});
  Step({"set-settings", "--admin-only"});
  Step({"set-settings", "admin-only=yes"});
  Step({"mount-image", "y.img", "--letter", "M", "--size", "1G"});
  Step({"load", "x.img", "--letter", "L", "--hdd"});
  Step({"create-image", "y.img", "--size", "1G", "--fs", "ntfs", "--letter", "M"});
  Note("missing positional arguments");
  Step({"destroy"});
  Step({"status"});
  Step({"resize"});
  Step({"resize-image"});
  Step({"save"});
  Step({"load"});
  Step({"create-image"});
  Step({"mount-image"});
  Step({"unmount-image"});
  Step({"set-settings"});
  Note("missing option values");
  Step({"resize", "R"});
  Step({"resize-image", "R", "--size="});
  Step({"load", "x.img"});
  Step({"load", "x.img", "--letter="});
  Step({"mount-image", "y.img", "--fs", "ntfs"});
  Step({"create-image", "y.img", "--size", "1G"});
  Step({"create-image", "y.img", "--fs", "exfat"});
  Note("commands without arguments ignore further ones");
  Step({"list", "everything", "--now"});
  Step({"get-settings", "--verbose"});
  ExpectTranscript("option_grammar");
}

TEST_F(VoladmGolden, DiskLifecycle) {
  Step({"create", "--size", "4G", "--fs", "ntfs", "--letter", "R", "--volume-label", "Work"});
  Step({"list"});
  Step({"status", "R"});
  Step({"resize", "R", "--size", "8G"});
  Step({"status", "r"});
  Step({"save", "R", "--to", "x.img"});
  Step({"destroy", "R"});
  Step({"list"});
  Step({"load", "x.img", "--letter", "R"});
  Step({"list"});
  Step({"save-all"});
  Step({"save", "R"});
  Step({"destroy", "R"});
  Step({"list"});
  ExpectTranscript("disk_lifecycle");
  struct stat st;
  ASSERT_EQ(::stat(Path("x.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096 + (off_t{8} << 30)) << "own image format: header area and 8 GiB";
}

TEST_F(VoladmGolden, ImageLifecycle) {
  Step({"create-image", "y.img", "--size", "1G", "--fs", "exfat"});
  Step({"mount-image", "y.img", "--letter", "M"});
  Step({"list"});
  Step({"status", "M"});
  Note("served already: the engine reports the file as held");
  Step({"mount-image", "y.img", "--letter", "N"});
  Step({"save-all"});
  Step({"unmount-image", "M"});
  Step({"list"});
  Step({"load", "y.img", "--letter", "L", "--dynamic", "--trim", "--fs", "ntfs", "--volume-label",
        "Ignored", "--cluster-size", "4k"});
  Step({"status", "L"});
  Step({"destroy", "L"});
  Note("create-image failures");
  Step({"create-image", "y.img", "--size", "1G", "--fs", "exfat"});
  Step({"create-image", "z.vhd", "--size", "1G", "--fs", "ntfs"});
  Ctl({"fail", "ZeploCreateImage", "50"});
  Step({"create-image", "z.VHDX", "--size", "1G", "--fs", "ntfs"});
  Step({"create-image", "w.img", "--size", "1G", "--fs", "ntfsc"});
  Step({"create-image", "w.img", "--size", "1G", "--fs", "ext4"});
  Step({"create-image", "w.img", "--size", "32M", "--fs", "fat32"});
  Step({"create-image", "w.img", "--size", "200M", "--fs", "xfs"});
  Step({"create-image", "nofolder/w.img", "--size", "64M", "--fs", "fat32"});
  Step({"create-image", "w.img", "--size", "64M", "--fs", "FAT32", "--volume-label", "Small"});
  Note("mount-image and load failures");
  Step({"mount-image", "y.img", "--letter", "M", "--fs", "ntfsc"});
  Step({"mount-image", "missing.img", "--letter", "M"});
  Step({"load", "missing.img", "--letter", "L"});
  Step({"load", "y.img", "--letter", "L", "--trim"});
  Step({"load", "y.img", "--letter", "9"});
  Step({"load", "y.img", "--letter", "C"});
  Step({"mount-image", "y.img", "--letter", "?"});
  Step({"load", "y.img", "--letter", "L", "--numa", "x"});
  Step({"load", "y.img", "--letter", "L", "--cluster-size", "100"});
  Step({"list"});
  ExpectTranscript("image_lifecycle");
  EXPECT_NE(::access(Path("z.VHDX").c_str(), F_OK), 0) << "nothing is left of a failed create";
  EXPECT_NE(::access(Path("z.vhd").c_str(), F_OK), 0);
}

TEST_F(VoladmGolden, Settings) {
  for (const char* value : {"yes", "true", "1", "no", "false", "0", "TRUE", "No", "YeS"}) {
    Step({"set-settings", std::string("--admin-only=") + value});
    Step({"get-settings"});
  }
  Step({"set-settings", "--admin-only", "yes"});
  Step({"get-settings"});
  Note("refused values leave the setting alone");
  Step({"set-settings", "--admin-only=maybe"});
  Step({"set-settings", "--admin-only="});
  Step({"set-settings", "--admin-only=2"});
  Step({"set-settings", "--admin-only= yes"});
  Step({"get-settings"});
  Note("the last occurrence wins");
  Step({"set-settings", "--admin-only=yes", "--admin-only=no"});
  Step({"get-settings"});
  ExpectTranscript("settings");
}

TEST_F(VoladmGolden, CreateChecks) {
  Step({"create"});
  Step({"create", "--size", "1G", "--fs", "ntfs"});
  Step({"create", "--size", "1G", "--letter", "R"});
  Step({"create", "--fs", "ntfs", "--letter", "R"});
  Note("sizes that are not sizes count as missing");
  for (const char* size :
       {"0", "-1G", "+1G", "4x", "1.5g", "99999999999999999999", "20000000t", "16777216t", "g"}) {
    Step({"create", "--size", size, "--fs", "ntfs", "--letter", "R"});
  }
  Note("minimum sizes");
  Step({"create", "--size", "32M", "--fs", "ntfs", "--letter", "R"});
  Step({"create", "--size", "67108863", "--fs", "ntfs", "--letter", "R"});
  Step({"create", "--size", "200M", "--fs", "xfs", "--letter", "R"});
  Step({"create", "--size", "100M", "--fs", "btrfs", "--letter", "R"});
  Step({"create", "--size", "200M", "--fs", "btrfs", "--letter", "R"});
  Step({"create", "--size", "1G", "--fs", "bogus", "--letter", "R"});
  Step({"create", "--size", "1G", "--fs", "raw", "--letter", "R"});
  Note("option checks");
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--trim"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--cluster-size", "1000"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--cluster-size", "64M"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--cluster-size", "256"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--numa", "-1"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--numa", "1x"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--numa", "99999999999"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--numa", "7", "--dynamic"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "1"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "Ä"});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "C"});
  Note("over-long texts are refused, not cut");
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R", "--volume-label",
        std::string(64, 'L')});
  Step({"create", "--size", "1G", "--fs", "ntfs", "--letter", "R" + std::string(63, 'x')});
  Step({"list"});
  Note("disks that are made");
  Step({"create", "--size", "64m", "--fs", "fat32", "--letter", "F", "--volume-label",
        std::string(63, 'l')});
  Step({"create", "--size", "96m", "--fs", "ntfs", "--letter", "u", "--volume-label", "Última"});
  Step({"create", "--size", "96m", "--fs", "vfat", "--label", "V", "--letter", "W"});
  Step({"create", "--size", "64m", "--fs", "ntfs", "--letter", "W"});
  Step({"list"});
  Note("dynamic allocation: what the disks hold is up to the formatting tools");
  Step({"create", "--size", "4gb", "--fs", "NTFS", "--letter", "r", "--dynamic", "--trim", "--numa",
        "0", "--cluster-size", "4k"});
  Step({"create", "--size", "128M", "--fs", "ntfsc", "--letter", "N", "--volume-label", "Packed",
        "--dynamic"});
  Step({"create", "--size", "256M", "--fs", "exfat", "--letter", "H", "--hdd", "--dynamic",
        "--volume-label", "Whole"});
  Step({"status", "R"});
  Step({"status", "N"});
  Step({"status", "H"});
  ExpectTranscript("create_checks");
}

TEST_F(VoladmGolden, DestroyStatusAndBusy) {
  Step({"destroy", "Q"});
  Step({"destroy", ""});
  Step({"destroy", "1"});
  Step({"unmount-image", "Q", "--force"});
  Step({"status", "Q"});
  Step({"status", ""});
  Step({"create", "--size", "64M", "--fs", "fat32", "--letter", "R", "--dynamic"});
  Ctl({"busy", "R", "on"});
  Step({"destroy", "R"});
  Step({"unmount-image", "R"});
  Step({"status", "R"});
  Step({"destroy", "r", "--force"});
  Step({"list"});
  Step({"create", "--size", "64M", "--fs", "fat32", "--letter", "R", "--dynamic"});
  Step({"unmount-image", "R", "--force", "--force"});
  Step({"create", "--size", "64M", "--fs", "fat32", "--letter", "R", "--dynamic"});
  Note("a longer letter argument uses its first character");
  Step({"destroy", "Rxyz"});
  Step({"list"});
  ExpectTranscript("destroy_status_busy");
}

TEST_F(VoladmGolden, Resize) {
  Step({"resize", "Q", "--size", "1G"});
  Step({"create", "--size", "64M", "--fs", "fat32", "--letter", "F", "--dynamic"});
  Step({"resize", "F", "--size", "128M"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "N", "--dynamic"});
  Step({"resize", "N", "--size", "64M"});
  Step({"resize", "N", "--size", "32M"});
  Step({"resize", "n", "--size", "96M"});
  Step({"resize-image", "N", "--size=128m"});
  Step({"status", "N"});
  Ctl({"fail", "ZeploResizeVolume", "50"});
  Step({"resize", "N", "--size", "256M"});
  Ctl({"fail", "ZeploResizeVolume", "223"});
  Step({"resize-image", "N", "--size", "256M"});
  Step({"status", "N"});
  ExpectTranscript("resize");
}

TEST_F(VoladmGolden, Save) {
  Step({"save", "Q", "--to", "q.img"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Step({"save", "R"});
  Step({"save", "R", "--to", "out.vhd"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "H", "--hdd"});
  Step({"save", "H", "--to", "out.VHDX"});
  Step({"destroy", "H"});
  Step({"save", "R", "--to", "nofolder/out.img"});
  Step({"save", "R", "--to", std::string(252, 'p') + ".img"});
  Step({"save", "R", "--to", "out.img"});
  Step({"save", "R", "--to=out.img"});
  Step({"save-all"});
  Step({"load", "out.img", "--letter", "S"});
  Step({"save", "S"});
  Step({"save-all"});
  Step({"list"});
  ExpectTranscript("save");
}

TEST_F(VoladmGolden, EngineFaults) {
  Ctl({"fail", "ZeploInitialize", "1060"});
  Step({"list"});
  Ctl({"fail", "ZeploInitialize", "5", "0"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Step({"destroy", "R"});
  Step({"status", "R"});
  Step({"save-all"});
  Step({"get-settings"});
  Step({"set-settings", "--admin-only=no"});
  Step({"create-image", "y.img", "--size", "64M", "--fs", "fat32"});
  Step({"load", "y.img", "--letter", "L"});
  Note("the engine's own failure at the initialisation is told once, in its words");
  Ctl({"fail", "ZeploInitialize", "1726", "0"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Step({"list"});
  Ctl({"fail", "ZeploInitialize", "1392", "0"});
  Step({"status", "R"});
  Ctl({"fail", "ZeploInitialize", "0"});
  Note("a volume that cannot get its letter is removed again");
  Ctl({"fail", "ZeploCreateLink", "5"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Step({"list"});
  Step({"create-image", "y.img", "--size", "64M", "--fs", "fat32"});
  Ctl({"fail", "ZeploCreateLink", "112"});
  Step({"load", "y.img", "--letter", "L"});
  Ctl({"fail", "ZeploCreateLink", "183"});
  Step({"mount-image", "y.img", "--letter", "M"});
  Step({"list"});
  Note("engine failures and their texts");
  Ctl({"fail", "ZeploCreateMemoryVolumeEx", "8"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Ctl({"fail", "ZeploMountImage", "32"});
  Step({"mount-image", "y.img", "--letter", "M"});
  Ctl({"fail", "ZeploCreateImage", "223"});
  Step({"create-image", "z.img", "--size", "64M", "--fs", "fat32"});
  Ctl({"fail", "ZeploGetSettings", "5"});
  Step({"get-settings"});
  Ctl({"fail", "ZeploSetSettings", "6"});
  Step({"set-settings", "--admin-only=yes"});
  Ctl({"fail", "ZeploGetVolumes", "1117"});
  Step({"save-all"});
  Note("a listing the engine refused is no empty list");
  Ctl({"fail", "ZeploGetVolumes", "87"});
  Step({"list"});
  Step({"load", "y.img", "--letter", "L", "--dynamic"});
  Step({"mount-image", "y.img", "--letter", "M"});
  Ctl({"fail", "ZeploQueryVolumeInformation", "5"});
  Step({"list"});
  Ctl({"fail", "ZeploSaveImage", "112", "2"});
  Step({"save-all"});
  Ctl({"fail", "ZeploSaveImage", "21"});
  Step({"save", "L"});
  Ctl({"fail", "ZeploQueryVolumeInformation", "4319"});
  Step({"status", "L"});
  Ctl({"fail", "ZeploUnmount", "32"});
  Step({"destroy", "L"});
  Note("a refusal other than a busy disk is told as what it is");
  Ctl({"fail", "ZeploUnmount", "5"});
  Step({"destroy", "L"});
  Note("with --force the engine's own error: \"try --force\" would be no help");
  Ctl({"fail", "ZeploUnmount", "5"});
  Step({"destroy", "L", "--force"});
  Ctl({"fail", "ZeploUnmount", "1460"});
  Step({"unmount-image", "M", "--force"});
  Note("a disk that another program removed after the lookup");
  Ctl({"fail", "ZeploUnmount", "6"});
  Step({"destroy", "L"});
  Ctl({"fail", "ZeploQueryVolumeInformation", "6"});
  Step({"status", "L"});
  Ctl({"fail", "ZeploSaveImage", "6"});
  Step({"save", "L"});
  Ctl({"fail", "ZeploFindVolumeByLetter", "170"});
  Step({"destroy", "L"});
  Note("calls the engine service did not live to answer: the disk is neither gone nor busy");
  Ctl({"fail", "ZeploFindVolumeByLetter", "1067"});
  Step({"status", "L"});
  Ctl({"fail", "ZeploQueryVolumeInformation", "1067"});
  Step({"status", "L"});
  Ctl({"fail", "ZeploGetVolumes", "1067"});
  Step({"list"});
  Ctl({"fail", "ZeploUnmount", "1067"});
  Step({"destroy", "L"});
  Ctl({"fail", "ZeploCreateMemoryVolumeEx", "50"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Ctl({"fail", "ZeploCreateMemoryVolumeEx", "1392"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"});
  Step({"destroy", "L"});
  Step({"unmount-image", "M"});
  Step({"list"});
  ExpectTranscript("engine_faults");
}

// Failures of the engine itself, on each path that can meet them: they say
// what they are (a full state folder, a damaged state, no thread or process
// for the call, a lock not free, a call not answered), never "maximum
// number of disks reached", "device is busy (try --force)", "no disk with
// this label", "No disks." or a bare "I/O error".
TEST_F(VoladmGolden, EngineFailuresSayWhatTheyAre) {
  Step({"create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
  Step({"create-image", "y.img", "--size", "64M", "--fs", "fat32"});
  for (const char* code : {"39", "1392", "1450", "1460", "1726"}) {
    Note(std::string("engine error ") + code);
    Ctl({"fail", "ZeploCreateMemoryVolumeEx", code});
    Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "S"});
    Ctl({"fail", "ZeploUnmount", code});
    Step({"destroy", "R"});
    Ctl({"fail", "ZeploUnmount", code});
    Step({"destroy", "R", "--force"});
    Ctl({"fail", "ZeploFindVolumeByLetter", code});
    Step({"status", "R"});
    Ctl({"fail", "ZeploGetVolumes", code});
    Step({"list"});
    Ctl({"fail", "ZeploSaveImageEx", code});
    Step({"save", "R", "--to", "r.img"});
    Ctl({"fail", "ZeploSetSettings", code});
    Step({"set-settings", "--admin-only=yes"});
  }
  Note("a damaged file where a call works on an image is the image's while the state reads");
  Ctl({"fail", "ZeploCreateMemoryVolumeEx", "1392"});
  Step({"load", "y.img", "--letter", "L"});
  Note("the limit of disks keeps its words; a disk's own I/O error too");
  Ctl({"fail", "ZeploCreateMemoryVolumeEx", "112"});
  Step({"create", "--size", "64M", "--fs", "ntfs", "--letter", "S"});
  Ctl({"fail", "ZeploSaveImageEx", "1117"});
  Step({"save", "R", "--to", "r.img"});
  Step({"destroy", "R"});
  ExpectTranscript("engine_failures");
}

TEST_F(VoladmGolden, ImageStatusMessages) {
  MakeFile(Path("empty.img"), 0);
  MakeFile(Path("odd.img"), 1000);
  Step({"load", "empty.img", "--letter", "L"});
  Step({"mount-image", "empty.img", "--letter", "M"});
  Note("a status without a message of its own");
  Step({"load", "odd.img", "--letter", "L"});
  Step({"mount-image", "odd.img", "--letter", "M"});
  Note("content without a file system: a letter, but no mount point");
  MakeFile(Path("plain.bin"), 64 << 20);
  Step({"load", "plain.bin", "--letter", "P"});
  Step({"mount-image", "plain.bin", "--letter", "Q"});
  Step({"destroy", "P"});
  Step({"unmount-image", "Q"});
  Step({"list"});
  ExpectTranscript("image_status");
}

// Virtual hard disks: new VHDX files for create-image and save, loading and
// serving them, the growing hints, and the image statuses of damaged or
// unsupported VHD files.
TEST_F(VoladmGolden, VirtualHardDisks) {
  Step({"create-image", "d.vhdx", "--size", "64M", "--fs", "ntfs"});
  Step({"create-image", "E.VHDX", "--size", "64M", "--fs", "exfat", "--volume-label", "Ex"});
  Step({"mount-image", "d.vhdx", "--letter", "V"});
  Step({"resize", "V", "--size", "128M"});
  Step({"unmount-image", "V"});
  Step({"load", "d.vhdx", "--letter", "L"});
  Step({"resize", "L", "--size", "100T"});
  Step({"resize", "L", "--size", "128M"});
  Step({"save", "L"});
  Step({"create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
  Step({"save", "R", "--to", "r.vhdx"});
  Step({"load", "r.vhdx", "--letter", "S"});
  Step({"load", "E.VHDX", "--letter", "T"});
  Step({"list"});
  for (const char* letter : {"L", "R", "S", "T"}) Step({"destroy", letter});

  Note("image statuses of virtual hard disks");
  WriteFile(Path("diff.vhd"), VhdFooter(4 << 20, 4));
  WriteFile(Path("odd.vhd"), VhdFooter(4 << 20, 7));
  WriteFile(Path("spoilt.vhd"), VhdFooter(4 << 20, 2, false));
  WriteFile(Path("blank.vhd"), FixedVhd(""));
  WriteFile(Path("two.vhd"),
            FixedVhd(PartitionSector({{0x80, 0x07, 2048, 2048}, {0x00, 0x07, 4096, 2048}})));
  const std::string onePartition = PartitionSector({{0x80, 0x07, 2048, 4096}});
  WriteFile(Path("one.vhd"), FixedVhd(onePartition));
  WriteFile(Path("disklike.vhd"), FixedVhd(onePartition, onePartition));
  Step({"load", "diff.vhd", "--letter", "L"});
  Step({"mount-image", "diff.vhd", "--letter", "M"});
  Step({"load", "odd.vhd", "--letter", "L"});
  Step({"load", "spoilt.vhd", "--letter", "L"});
  Step({"load", "blank.vhd", "--letter", "L"});
  Step({"mount-image", "two.vhd", "--letter", "M"});
  Note("the sector at 4096 looks like a partition table: hard-disk emulation is asked for");
  Step({"mount-image", "disklike.vhd", "--letter", "M"});
  Step({"load", "disklike.vhd", "--letter", "L"});
  Step({"destroy", "L"});
  Ctl({"limits", "memory-cap=1048576"});
  Step({"load", "one.vhd", "--letter", "L"});
  Step({"list"});
  ExpectTranscript("virtual_hard_disks");

  for (const char* name : {"d.vhdx", "E.VHDX", "r.vhdx"}) {
    EXPECT_EQ(ReadFile(Path(name)).substr(0, 8), "vhdxfile") << name << " is a VHDX";
  }
}

// The exclusive-open wait runs on the virtual clock of voladm_fake_clock,
// which records each pause instead of sleeping. Another process's lock makes
// voladm wait, but the engine counts only its own volumes: any user who may
// read a file could lock it.
TEST_F(VoladmGolden, ImageHeldByAnotherProcess) {
  Step({"create-image", "held.img", "--size", "64M", "--fs", "fat32"});
  const std::string log = Path(".capture/clock");
  ::setenv("VOLADM_FAKE_CLOCK_LOG", log.c_str(), 1);

  const int fd = ::open(Path("held.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Note("another process locks held.img");
  Step({"load", "held.img", "--letter", "L"}, VOLADM_FAKE_CLOCK_PATH);
  std::string pauses;
  for (int i = 0; i < 20; ++i) pauses += "sleep 250\n";
  EXPECT_EQ(ReadFile(log), pauses) << "20 attempts, 250 ms apart";
  ::unlink(log.c_str());
  ::close(fd);

  Note("served from its file: the engine holds it");
  Step({"mount-image", "held.img", "--letter", "M"}, VOLADM_FAKE_CLOCK_PATH);
  EXPECT_EQ(ReadFile(log), "") << "released: no pause";
  Step({"load", "held.img", "--letter", "N"}, VOLADM_FAKE_CLOCK_PATH);
  Step({"mount-image", "held.img", "--letter", "O"}, VOLADM_FAKE_CLOCK_PATH);
  Step({"unmount-image", "M"});
  Step({"list"});
  ExpectTranscript("image_held");
}

// Decisions voladm passes to the engine that no message shows: the flag
// word for a disk image and the choice between saving to the bound image and
// writing a new one.
TEST_F(VoladmGolden, LostStandardOutputFailsTheCommand) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  for (const char* command : {"list", "get-settings"}) {
    SCOPED_TRACE(command);
    // The shell points voladm's standard output at a device that is always full.
    const Outcome o =
        Voladm({"-c", "exec \"$0\" \"$1\" >/dev/full", VOLADM_PATH, command}, "/bin/sh");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "voladm: cannot write to standard output: " +
                         std::string(std::strerror(ENOSPC)) + "\n");
  }
}

class VoladmEngineState : public VoladmTest {
 protected:
  std::string Dump() {
    std::string out;
    EXPECT_EQ(Zeploctl({"dump"}, &out), 0);
    return out;
  }
};

TEST_F(VoladmEngineState, ImageWithPartitionTableIsLoadedAndMountedAsWholeDisk) {
  MakeFile(Path("disk.img"), 64 << 20);
  WritePartitionTable(Path("disk.img"));
  MakeFile(Path("plain.img"), 64 << 20);

  ASSERT_EQ(Voladm({"load", "disk.img", "--letter", "L"}).status, 0);
  ASSERT_EQ(Voladm({"mount-image", "plain.img", "--letter", "P"}).status, 0);
  std::string dump = Dump();
  EXPECT_NE(dump.find("\"letter\":\"L\",\"size\":67108864,\"flags\":197256"), std::string::npos)
      << "load: memory volume with hard-disk emulation (0x30288)\n"
      << dump;
  EXPECT_NE(dump.find("\"letter\":\"P\",\"size\":67108864,\"flags\":0,"), std::string::npos)
      << "mount-image of a plain volume image: flag word 0\n"
      << dump;
  ASSERT_EQ(Voladm({"unmount-image", "P"}).status, 0);

  ASSERT_EQ(Voladm({"mount-image", "disk.img", "--letter", "M"}).status, 0);
  dump = Dump();
  EXPECT_NE(dump.find("\"letter\":\"M\",\"size\":67108864,\"flags\":197248"), std::string::npos)
      << "mount-image: hard-disk emulation (0x30280)\n"
      << dump;
  ASSERT_EQ(Voladm({"load", "plain.img", "--letter", "Q", "--dynamic"}).status, 0);
  dump = Dump();
  EXPECT_NE(dump.find("\"letter\":\"Q\",\"size\":67108864,\"flags\":2056"), std::string::npos)
      << "load of a plain image: memory and dynamic only (0x808)\n"
      << dump;
}

TEST_F(VoladmEngineState, SaveToTheBoundImageKeepsItsFormat) {
  // A raw image: the engine writes it back raw when it saves to the bound
  // image, and as its own format (4096 bytes longer) when asked for a new file.
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  ASSERT_EQ(Voladm({"save", "R", "--to", "own.img"}).status, 0);
  ASSERT_EQ(Voladm({"destroy", "R"}).status, 0);
  MakeFile(Path("raw.img"), 64 << 20);
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(Voladm({"load", "raw.img", "--letter", "R"}).status, 0);

  struct stat st;
  for (const std::string& to :
       std::vector<std::string>{"raw.img", "./raw.img", "sub/../raw.img", Path("raw.img")}) {
    const Outcome o = Voladm({"save", "R", "--to", to});
    EXPECT_EQ(o.status, 0) << to << ": " << o.err;
    EXPECT_EQ(o.out, "Saved [R] to " + to + "\n");
    ASSERT_EQ(::stat(Path("raw.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20) << to << " names the bound image: it stays raw";
  }
  ASSERT_EQ(::symlink("raw.img", Path("link.img").c_str()), 0);
  EXPECT_EQ(Voladm({"save", "R", "--to", "link.img"}).status, 0);
  ASSERT_EQ(::lstat(Path("link.img").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link to the bound image is the bound image";

  // File names are case-sensitive: RAW.IMG is another file.
  const Outcome other = Voladm({"save", "R", "--to", "RAW.IMG"});
  EXPECT_EQ(other.status, 0) << other.err;
  ASSERT_EQ(::stat(Path("RAW.IMG").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (64 << 20) + 4096) << "a new image in the own format";
  ASSERT_EQ(::stat(Path("raw.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
}

// The engine's state folder on a small file system that something else
// filled: a create and a destroy say that the state folder is full (not
// "maximum number of disks reached", not "device is busy (try --force)"),
// the disk stays as it was, and once there is room again it goes.
TEST_F(VoladmEngineState, AFullStateFolderIsToldAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file system is mounted for the state folder";
  const int original = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(original, 0);
  if (::unshare(CLONE_NEWNS) != 0) {
    ::close(original);
    GTEST_SKIP() << "no mount namespace here";
  }
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  const std::string small = Path("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700"),
            0);
  const std::string root = small + "/root";
  const char* const previous = std::getenv("ZEPLO_ROOT");
  const std::string previousRoot = previous ? previous : "";
  ::setenv("ZEPLO_ROOT", root.c_str(), 1);
  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);

  // Something else takes every byte left.
  const std::string filler = small + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);

  const std::string full = "the engine's state folder is full; make room there and try again\n";
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "voladm: create failed: " + full);
  o = Voladm({"destroy", "R"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "voladm: destroy failed: " + full);
  o = Voladm({"destroy", "R", "--force"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "voladm: destroy failed: " + full);
  o = Voladm({"list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("R:\\"), std::string::npos) << "the disk is still there\n" << o.out;
  EXPECT_EQ(o.out.find("S:\\"), std::string::npos) << o.out;

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  o = Voladm({"destroy", "R"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Voladm({"list"}).out, "No disks.\n");

  EXPECT_EQ(Zeploctl({"stop"}), 0);
  ::setenv("ZEPLO_ROOT", previousRoot.c_str(), 1);
  EXPECT_EQ(::setns(original, CLONE_NEWNS), 0);
  ::close(original);
}

}  // namespace
