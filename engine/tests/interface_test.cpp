// The exported interface in one process: volumes, letters, errors, injected
// faults, the boot-time list, settings and setup.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"

namespace {

using zeplotest::Packed;
using zeplotest::U16;
using zeplotest::Zeploctl;

// Being 64 bits wide, it makes products such as 64 * kMiB 64-bit as well, whatever the type of the
// other factor.
constexpr uint64_t kMiB = 1 << 20;

class Interface : public zeplotest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Comes after the base class has set up the test's surroundings and before any volume is made,
    // so that every volume of the test is made with this limit in place.
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
    // The service's first start in a boot mounts the boot-time list while
    // it serves: over before a test adds entries, so that none is mounted
    // but where the test asks.
    ASSERT_EQ(Zeploctl({"settle"}), 0);
  }

  // A memory volume linked to `letter`; 0 on failure.
  uint64_t Make(char16_t letter, uint64_t size = 64 * kMiB, uint32_t format = 0,
                uint32_t flags = 0x808, const char* label = "") {
    MountResult r{};
    // Zero can stand for failure because real handles start far above it. The error code of the
    // failed call can then still be asked for by the test.
    if (!ZeploCreateMemoryVolumeEx(size, nullptr, flags, 0, format, 0, label, &r)) return 0;
    EXPECT_EQ(Packed(r.NtStatus), 0);
    EXPECT_EQ(Packed(r.ImageStatus), 0u);
    if (!ZeploCreateLink(r.Handle, 0, letter, 0)) return 0;
    return r.Handle;
  }

  // Asked for right after the call that failed, before another engine call is made.
  uint32_t Err() { return ZeploGetErrorCode(); }
};

TEST_F(Interface, VolumeLifecycleThroughLetters) {
  EXPECT_TRUE(ZeploIsLetterUsed(u'C')) << "system letter";
  EXPECT_FALSE(ZeploIsLetterUsed(u'R'));
  const uint64_t h = Make(u'R', 64 * kMiB, 2, 0x808, "Data");
  ASSERT_NE(h, 0u);
  EXPECT_GE(h, 0x100000000ull) << "handles start above 32 bits";
  // The letter was linked as R and is asked for as r: lookups take either case, while the volume's
  // own information gives the capital.
  EXPECT_TRUE(ZeploIsLetterUsed(u'r'));
  EXPECT_TRUE(ZeploIsMemoryVolume(u'R'));
  EXPECT_EQ(ZeploLetterToUpper(u'r'), u'R');
  EXPECT_EQ(ZeploLetterToUpper(u'7'), u'7');

  uint64_t found = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'r', &found));
  EXPECT_EQ(found, h);

  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], h);
  // The array belongs to the caller until ZeploFree, which takes the address of the pointer so
  // that it can set it to null as well.
  EXPECT_TRUE(ZeploFree(&handles));
  EXPECT_EQ(handles, nullptr);

  VolumeInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_TRUE(ZeploQueryVolumeInformation(h, &info));
  EXPECT_EQ(Packed(info.Size), 64 * kMiB);
  EXPECT_EQ(Packed(info.Letter), u'R');
  EXPECT_EQ(Packed(info.FormatWord), 2u);
  EXPECT_NE(Packed(info.Flags) & ZEPLO_VOLINFO_MEMORY, 0u);

  ZeploDriveInfo drive;
  ASSERT_TRUE(ZeploDrivesQuery(u'R', &drive));
  EXPECT_EQ(drive.Kind, static_cast<uint32_t>(ZEPLO_DRIVE_VOLUME));
  EXPECT_STREQ(drive.FileSystem, "FAT32");
  EXPECT_STREQ(drive.Label, "Data");
  EXPECT_EQ(std::string(drive.Folder), std::string(std::getenv("ZEPLO_DRIVES")) + "/R");
  // Each letter is one bit counted from A: C is bit 2 and R is bit 17, together 4 + 131072 =
  // 131076. The system letter is in the mask although no volume of the engine is on it.
  EXPECT_EQ(ZeploDrivesGetMask(), (1u << 2) | (1u << 17));

  // Starts as a pointer that is not null, so that the null below is known to be written by the
  // call. Having no image is a success with a null path, not an error.
  char16_t* path = reinterpret_cast<char16_t*>(1);
  ASSERT_TRUE(ZeploGetImageFilePath(h, &path));
  EXPECT_EQ(path, nullptr) << "no image bound";

  ASSERT_TRUE(ZeploUnmountEx(h, 0));
  EXPECT_FALSE(ZeploIsLetterUsed(u'R'));
  // The handle is dead once the volume is gone, and using it gives 6, the same answer as for a
  // handle that was never given out.
  EXPECT_FALSE(ZeploQueryVolumeInformation(h, &info));
  EXPECT_EQ(Err(), 6u);
}

TEST_F(Interface, FullyAllocatedVolumeHoldsItsWholeSize) {
  // Passes 0x8 where Make would otherwise use 0x808. The volume then counts all of its 67108864
  // bytes as allocated although nothing has been written to it.
  const uint64_t h = Make(u'F', 64 * kMiB, 0, 0x8);
  ASSERT_NE(h, 0u);
  VolumeInfo info{};
  ASSERT_TRUE(ZeploQueryVolumeInformation(h, &info));
  EXPECT_GE(Packed(info.AllocatedBytes), 64 * kMiB);
  EXPECT_EQ(Packed(info.Flags) & ZEPLO_VOLINFO_DYNAMIC, 0u);
}

TEST_F(Interface, ErrorsOfTheCallersTableArise) {
  const uint64_t h = Make(u'R');
  ASSERT_NE(h, 0u);
  uint64_t found = 0;
  MountResult r{};
  uint64_t resulting = 0;

  EXPECT_FALSE(ZeploFindVolumeByLetter(u'Q', &found));
  EXPECT_EQ(Err(), 2u) << "no volume on the letter";
  EXPECT_FALSE(ZeploSaveImage(h, 1));
  EXPECT_EQ(Err(), 2u) << "no bound image";
  // No volume has this handle, and forcing the unmount does not change the answer. The volume on R
  // has to outlive all these refusals, since the later steps use it.
  EXPECT_FALSE(ZeploUnmount(h + 1000, 1));
  EXPECT_EQ(Err(), 6u);
  EXPECT_FALSE(ZeploCreateLink(h, 0, u'1', 0));
  EXPECT_EQ(Err(), 87u);
  EXPECT_FALSE(ZeploCreateLink(h, 0, u'S', 5));
  EXPECT_EQ(Err(), 87u);
  EXPECT_FALSE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x8, 0, 9, 0, "", &r));
  EXPECT_EQ(Err(), 87u) << "unknown file system";
  // The upper half of the format word is a shift: 20 asks for clusters of 1 << 20 bytes.
  EXPECT_FALSE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x8, 0, 1 | (20u << 16), 0, "", &r));
  EXPECT_EQ(Err(), 87u) << "1 MiB clusters on FAT";
  EXPECT_FALSE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x108, 99, 0, 0, "", &r));
  EXPECT_EQ(Err(), 87u) << "no such NUMA node";
  EXPECT_FALSE(ZeploResizeVolume(h, 32 * kMiB, &resulting));
  EXPECT_EQ(Err(), 87u) << "grow only";

  const uint64_t other = Make(u'S');
  ASSERT_NE(other, 0u);
  // A second volume is needed here, because the point is a letter that another volume already has.
  EXPECT_FALSE(ZeploCreateLink(other, 0, u'R', 0));
  EXPECT_EQ(Err(), 183u);
  EXPECT_FALSE(ZeploCreateLink(other, 0, u'C', 0));
  EXPECT_EQ(Err(), 183u) << "system letter";

  ASSERT_EQ(Zeploctl({"busy", "R", "on"}), 0);
  EXPECT_FALSE(ZeploUnmount(h, 0));
  EXPECT_EQ(Err(), 32u);
  // From here on the first volume is gone and R is free; the volume on S stays for the checks of
  // the limits and of the rights.
  EXPECT_TRUE(ZeploUnmount(h, 1)) << "force overrides busy";

  const uint64_t disk = Make(u'D', 64 * kMiB, 0, 0x8 | ZEPLO_VOLUME_HDD);
  ASSERT_NE(disk, 0u);
  EXPECT_FALSE(ZeploSaveImageEx(disk, 5, U16(Path("x.vhdx")).c_str()));
  EXPECT_EQ(Err(), 50u) << "an emulated hard disk as a VHDX";
  EXPECT_FALSE(ZeploCreateImage(U16(Path("x.vhdx")).c_str(), 0, 3, 2 * kMiB, 3, ""));
  EXPECT_EQ(Err(), 87u) << "a VHDX disk too small for a partition";
  // One sector over 64 TiB. The constant is 64 bits wide because the shift by 40 would overflow an
  // int.
  EXPECT_FALSE(ZeploCreateImage(U16(Path("x.vhdx")).c_str(), 0, 3, (64ull << 40) + 512, 4, ""));
  EXPECT_EQ(Err(), 223u) << "beyond the VHDX limit";

  // A volume of 67108864 bytes would fit under this cap alone; together with the volumes still
  // mounted on S and D it goes over.
  ASSERT_EQ(Zeploctl({"limits", "memory-cap=100000000"}), 0);
  EXPECT_FALSE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 0, 0, "", &r));
  EXPECT_EQ(Err(), 8u) << "over the memory cap";
  // The cap goes back to 0 in the same step, so that the refusal comes from the number of volumes
  // (112) and not from memory (8). S and D are already more than the one allowed.
  ASSERT_EQ(Zeploctl({"limits", "memory-cap=0", "max-volumes=1"}), 0);
  EXPECT_FALSE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 0, 0, "", &r));
  EXPECT_EQ(Err(), 112u);

  // The setting can be changed only as an administrator, so the role is switched on for that one
  // call and off again before the unmount is tried. Even a forced unmount is then refused.
  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  EngineSettings settings{0};
  ASSERT_TRUE(ZeploSetSettings(&settings));
  ASSERT_EQ(Zeploctl({"admin", "off"}), 0);
  EXPECT_FALSE(ZeploUnmount(other, 1));
  EXPECT_EQ(Err(), 5u) << "a standard user while only administrators may";
}

TEST_F(Interface, FaultInjectionReachesEveryCode) {
  const uint32_t codes[] = {2, 5, 6, 8, 32, 50, 87, 112, 183, 223};
  EngineSettings settings{};
  for (uint32_t code : codes) {
    // The words are the call, the error it shall give and how often. The failure is used up by the
    // next call, so the one after it succeeds.
    ASSERT_EQ(Zeploctl({"fail", "ZeploGetSettings", std::to_string(code), "1"}), 0);
    EXPECT_FALSE(ZeploGetSettings(&settings));
    EXPECT_EQ(Err(), code);
    EXPECT_TRUE(ZeploGetSettings(&settings)) << "one failure only";
  }
  ASSERT_EQ(Zeploctl({"fail", "ZeploGetSettings", "5", "2"}), 0);
  EXPECT_FALSE(ZeploGetSettings(&settings));
  EXPECT_FALSE(ZeploGetSettings(&settings));
  EXPECT_TRUE(ZeploGetSettings(&settings));
  // A count of 0 sets no end: the call keeps failing until the code 0 takes the fault away again.
  ASSERT_EQ(Zeploctl({"fail", "ZeploInitialize", "1060", "0"}), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ZeploInitialize(nullptr));
  ASSERT_EQ(Zeploctl({"fail", "ZeploInitialize", "0"}), 0);
  EXPECT_TRUE(ZeploInitialize(nullptr));
  // A name that is no call of the interface is an error of the tool, so a misspelt fault does not
  // go by unnoticed.
  EXPECT_NE(Zeploctl({"fail", "ZeploNoSuchCall", "5"}), 0);
}

TEST_F(Interface, BootListRoundTripsEveryField) {
  const std::u16string image = U16(Path("disk.img"));
  const std::u16string f1 = u"\\Temp", f2 = u"\\Projects\\2024 \u00e9t\u00e9";
  const char16_t* folders[] = {f1.c_str(), f2.c_str()};
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'R', 0, 0, 0xC | 0x800 | 0x1000 | 0x100, 1, 3, 4ull << 30,
                                   3 | (12u << 16), "Work", nullptr, folders, 2, 0, 0));
  // Added with a small s and expected back below as a capital S. The two entries fill different
  // fields: R has a size, a label and folders, S an image, an image mode and a save interval.
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u's', 0, 0, 0xC | 0x30280 | 0x400, 0, 1, 0, 0, "", image.c_str(),
                                   nullptr, 0, 3, 5400));

  AutoVolumeInfo* first = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(ZeploGetAutoVolumes(&first, &count));
  ASSERT_EQ(count, 2u);
  const AutoVolumeInfo* r = first;
  EXPECT_EQ(Packed(r->Letter), u'R');
  EXPECT_EQ(Packed(r->Flags), 0xC | 0x800 | 0x1000 | 0x100u);
  EXPECT_EQ(Packed(r->NumaNode), 1);
  EXPECT_EQ(Packed(r->Options), 3u);
  EXPECT_EQ(Packed(r->Size), 4ull << 30);
  // 3 | 12 << 16 is 786435, the number looked for in the dump further down.
  EXPECT_EQ(Packed(r->FormatWord), 3 | (12u << 16));
  EXPECT_EQ(Packed(r->SaveInterval), 0u);
  EXPECT_STREQ(ZeploGetAutoVolumeLabel(r), "Work");
  // An entry without an image gives an empty string and not a null pointer, so the result can be
  // used as text directly. The dump shows the same entry with null.
  EXPECT_EQ(std::u16string(ZeploGetAutoVolumeImagePath(r)), u"");
  char16_t** got = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(ZeploGetInitialFolders(r, &got, &n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::u16string(got[0]), f1);
  EXPECT_EQ(std::u16string(got[1]), f2);
  EXPECT_TRUE(ZeploFree(&got));

  // The entries form a chain that is walked from the first one; the call gives null after the
  // last. All of them are released together through the pointer to the first.
  const AutoVolumeInfo* s = ZeploGetNextAutoVolume(r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Packed(s->Letter), u'S');
  EXPECT_EQ(Packed(s->Flags), 0xC | 0x30280 | 0x400u);
  EXPECT_EQ(Packed(s->ImageMode), 3u);
  EXPECT_EQ(Packed(s->SaveInterval), 5400u);
  EXPECT_EQ(std::u16string(ZeploGetAutoVolumeImagePath(s)), image);
  ASSERT_TRUE(ZeploGetInitialFolders(s, &got, &n));
  // No folders is a success with a count of 0 and a null array, which also overwrites the pointer
  // left from the entry before.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(ZeploGetNextAutoVolume(s), nullptr);

  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  // A backslash is doubled in JSON and once more in C++, so \Temp is written with four here. Of
  // the image path only the end is compared, since its start depends on the test's folder.
  for (const char* text :
       {"\"bootList\"", "\"letter\":\"R\"", "\"formatWord\":786435", "\"label\":\"Work\"",
        "\"\\\\Temp\"", "\"saveInterval\":5400", "\"imageMode\":3", "disk.img\"",
        "\"imagePath\":null", "\"numaNode\":1"}) {
    EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
  }
  EXPECT_TRUE(ZeploFree(&first));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ZeploGetNextAutoVolume(r), nullptr) << "a released chain is not followed";

  // Adding again replaces the letter's entry.
  ASSERT_TRUE(
      ZeploAddAutoVolumeEx(u'R', 0, 0, 0xC, 0, 0, 1ull << 30, 2, "", nullptr, nullptr, 0, 0, 0));
  ASSERT_TRUE(ZeploGetAutoVolumes(&first, &count));
  // Still two entries and R still first: the new one took the old one's place, with the size now 1
  // GiB instead of 4.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Packed(first->Size), 1ull << 30);
  ASSERT_TRUE(ZeploFree(&first));

  ASSERT_TRUE(ZeploDeleteAutoVolume(u'S'));
  // Deleting an entry that is not there is an error (2), while deleting all of them leaves a list
  // that is read as a success with a count of 0.
  EXPECT_FALSE(ZeploDeleteAutoVolume(u'S'));
  EXPECT_EQ(Err(), 2u);
  ASSERT_TRUE(ZeploDeleteAllAutoVolumes());
  ASSERT_TRUE(ZeploGetAutoVolumes(&first, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(ZeploFree(&first));
}

TEST_F(Interface, ABootTimeImageTheNextStartCouldNotReachIsRefusedWhenAdded) {
  const std::u16string image = U16(Path("disk.img"));
  ASSERT_TRUE(
      ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC, 0, 0, 0, 0, "", image.c_str(), nullptr, 0, 3, 60));
  // Each names no file from "/", which is where the image is looked for
  // at start-up.
  for (const std::string& text :
       {std::string("disk.img"), std::string("images/disk.img"), std::string("./disk.img"),
        std::string(), Path("images/"), Path("images/.."), Path(".")}) {
    SCOPED_TRACE(text);
    const std::u16string path = U16(text);
    // Each path is tried on S, which has an entry, and then on T, which has none: a bad path must
    // neither replace an entry nor add one.
    EXPECT_FALSE(
        ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC, 0, 0, 0, 0, "", path.c_str(), nullptr, 0, 3, 60));
    EXPECT_EQ(Err(), 87u);
    EXPECT_FALSE(
        ZeploAddAutoVolumeEx(u'T', 0, 0, 0xC, 0, 0, 0, 0, "", path.c_str(), nullptr, 0, 3, 60));
    EXPECT_EQ(Err(), 87u);
  }
  // The letter's entry stays as it was, and no other was added.
  AutoVolumeInfo* first = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(ZeploGetAutoVolumes(&first, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(ZeploGetAutoVolumeImagePath(first)), image);
  EXPECT_TRUE(ZeploFree(&first));
}

TEST_F(Interface, BootMountsEntriesMarkedForStartUp) {
  // The second name climbs two levels above the drive's folder by its ".." parts. The third only
  // has two dots inside a name and must be made like any other, so a search for ".." in the text
  // would refuse too much.
  const std::u16string folder = u"\\Temp", outside = u"\\..\\..\\escaped", dots = u"\\a..b";
  const char16_t* folders[] = {folder.c_str(), outside.c_str(), dots.c_str()};
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'R', 0, 0, 0xC | 0x800, 0, 0, 64 * kMiB, 2, "Boot", nullptr,
                                   folders, 3, 0, 0));
  // Like the entry for R it is a volume of 64 MiB, but with 0x400 in its flags, and the start-up
  // is expected to pass it over.
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC | 0x400, 0, 0, 64 * kMiB, 2, "", nullptr,
                                   nullptr, 0, 0, 0));
  std::string out;
  ASSERT_EQ(Zeploctl({"boot"}, &out), 0) << out;
  EXPECT_TRUE(ZeploIsMemoryVolume(u'R'));
  EXPECT_FALSE(ZeploIsLetterUsed(u'S'));
  ZeploDriveInfo drive;
  ASSERT_TRUE(ZeploDrivesQuery(u'R', &drive));
  EXPECT_STREQ(drive.Label, "Boot");
  // The backslash path is taken from the root of the drive, so \Temp has to appear as Temp in the
  // drive's folder.
  EXPECT_EQ(::access((std::string(drive.Folder) + "/Temp").c_str(), F_OK), 0);
  EXPECT_EQ(::access((std::string(drive.Folder) + "/a..b").c_str(), F_OK), 0);
  EXPECT_NE(::access(Path("escaped").c_str(), F_OK), 0) << "no folder outside the drive";
}

TEST_F(Interface, ReleaseRefusesWhatTheEngineDidNotHandOut) {
  int local = 0;
  void* p = &local;
  // A valid address, but not one the engine gave out: it is refused with 87 and the pointer keeps
  // its value. A null pointer is accepted as nothing to release, while a null address of the
  // pointer is an error.
  EXPECT_FALSE(ZeploFree(&p));
  EXPECT_EQ(Err(), 87u);
  EXPECT_EQ(p, &local);
  void* none = nullptr;
  EXPECT_TRUE(ZeploFree(&none));
  EXPECT_FALSE(ZeploFree(nullptr));
}

TEST_F(Interface, SettingsNeedAnAdministratorToChange) {
  // Filled with a value the engine does not give, so that the 0 or 1 below must have come from the
  // call.
  EngineSettings s{0xFFFF};
  ASSERT_TRUE(ZeploGetSettings(&s));
  const uint32_t initial = s.AllowStandardUsers;
  // The first value depends on who runs the tests: 0, only administrators, for root and 1 for
  // anyone else.
  EXPECT_EQ(initial, ::geteuid() == 0 ? 0u : 1u);

  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  // 32 bytes with the value in the first four, passed as the settings structure that begins it.
  // The 7 has to come back as 1.
  struct {
    uint32_t value;
    uint8_t rest[28];
  } wide = {7, {}};
  ASSERT_TRUE(ZeploSetSettings(reinterpret_cast<const EngineSettings*>(&wide)));
  ASSERT_TRUE(ZeploGetSettings(&s));
  EXPECT_EQ(Packed(s.AllowStandardUsers), 1u) << "any nonzero value reads as 1";

  ASSERT_EQ(Zeploctl({"admin", "off"}), 0);
  s.AllowStandardUsers = 0;
  EXPECT_FALSE(ZeploSetSettings(&s));
  EXPECT_EQ(Err(), 5u);
  // The refused change must have left the setting at 1, or this volume could not be made with the
  // administrator's role off.
  EXPECT_NE(Make(u'R'), 0u) << "standard users may manage disks while allowed";
}

TEST_F(Interface, InstallRecordsTheSetupAndUninstallStopsTheEngine) {
  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  const std::string inf = Path("lindqar.inf");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the engine is asked to read it.
  std::ofstream(inf) << "[Version]\n";
  uint32_t reboot = 9;
  EXPECT_FALSE(ZeploInstallEngine(U16(Path("missing.inf")).c_str(), 1, &reboot));
  EXPECT_EQ(Err(), 2u);
  // This file does not exist either, yet the answer is 87 and not 2: the ending of the name is
  // judged before the file is looked for.
  EXPECT_FALSE(ZeploInstallEngine(U16(Path("lindqar.txt")).c_str(), 1, &reboot));
  EXPECT_EQ(Err(), 87u);
  // reboot was set to 9, so the 0 afterwards shows that the call filled it in. The last
  // installation passes null there, which is accepted as well.
  ASSERT_TRUE(ZeploInstallEngine(U16(inf).c_str(), 1, &reboot));
  EXPECT_EQ(reboot, 0u);

  const uint64_t h = Make(u'R');
  ASSERT_NE(h, 0u);
  EXPECT_FALSE(ZeploUninstallEngine(U16(inf).c_str()));
  EXPECT_EQ(Err(), 32u) << "volumes still mounted";
  ASSERT_TRUE(ZeploUnmount(h, 0));
  ASSERT_TRUE(ZeploUninstallEngine(U16(inf).c_str()));
  // After removal the engine stays off for every start with 1060, until it is installed again; the
  // end of the test does so and starts it once more.
  EXPECT_FALSE(ZeploInitialize(nullptr));
  EXPECT_EQ(Err(), 1060u);
  ASSERT_TRUE(ZeploInstallEngine(U16(inf).c_str(), 1, nullptr));
  EXPECT_TRUE(ZeploInitialize(nullptr));
}

TEST_F(Interface, ResetUnmountsEverythingAndNeverReusesHandles) {
  const uint64_t h = Make(u'R');
  ASSERT_NE(h, 0u);
  ASSERT_EQ(Zeploctl({"reset"}), 0);
  EXPECT_FALSE(ZeploIsLetterUsed(u'R'));
  const uint64_t next = Make(u'R');
  // The counter for handles goes on across a reset, so an old handle kept by a client cannot come
  // to mean a new volume.
  EXPECT_GT(next, h);
}

}  // namespace

namespace {

// A service started from the C locale (as the machine's, which clears its
// environment): the tools it runs still take labels as UTF-8.
class StartedInTheCLocale : public zeplotest::EngineTest {
 protected:
  // The locale has to be set before the first command, because that command starts the service,
  // which takes over this environment. LC_ALL outranks the other two, and they are removed so that
  // none of them names UTF-8.
  void SetUp() override {
    EngineTest::SetUp();
    SetEnv("LC_ALL", "C");
    SetEnv("LC_CTYPE", std::nullopt);
    SetEnv("LANG", std::nullopt);
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  }
};

TEST_F(StartedInTheCLocale, AnExfatLabelBeyondAsciiIsFormatted) {
  if (zeplotest::FindProgram("mkfs.exfat").empty()) GTEST_SKIP() << "mkfs.exfat is not installed";
  MountResult r{};
  // The label has 5 characters but 7 bytes in UTF-8, as two of them take two bytes each.
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 4, 0, "Gr\u00FC\u00DFe", &r))
      << ZeploGetErrorCode();
  EXPECT_EQ(Packed(r.NtStatus), 0);
  ASSERT_TRUE(ZeploUnmount(Packed(r.Handle), 1));
}

// No call has started this test's engine yet.
class ControlTool : public zeplotest::EngineTest {};

TEST_F(ControlTool, AsksForHelpAndUnknownWordsAreAnsweredWithoutStartingTheService) {
  for (const char* help : {"--help", "-h", "help"}) {
    SCOPED_TRACE(help);
    std::string out;
    EXPECT_EQ(Zeploctl({help}, &out), 0);
    // rfind with position 0 can match only at the start, so this checks what the output begins
    // with and does not search through it.
    EXPECT_EQ(out.rfind("Usage: zeploctl <command>", 0), 0u) << out;
  }
  // Among these are a known word in the wrong case and an empty word in front of a known one:
  // neither may be corrected or skipped. They end with 2, while 3 further down means that no
  // service is running.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--version"}, {"lsit"}, {"Status"}, {"", "dump"}}) {
    SCOPED_TRACE(words[0]);
    EXPECT_EQ(Zeploctl(words), 2);
  }
  // Checked before status is asked for, so that the missing socket speaks for the commands above
  // alone.
  EXPECT_NE(::access(Path("root/socket").c_str(), F_OK), 0) << "a service was started";
  EXPECT_EQ(Zeploctl({"status"}), 3) << "and none runs";
}

// A stop returns once the service has ended: the next call starts the next
// one rather than reaching the one that ends.
TEST_F(ControlTool, StopReturnsOnceTheServiceHasEnded) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);  // starts the service
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  const size_t line = status.find("\npid: ");
  ASSERT_NE(line, std::string::npos) << status;
  // The descriptor stands for this very process, even if its number is given to another later, so
  // it is opened while the service surely runs. The number starts 6 characters on, after the line
  // break and "pid: ".
  const int process = static_cast<int>(
      ::syscall(SYS_pidfd_open, static_cast<pid_t>(std::atoi(&status[line + 6])), 0));
  ASSERT_GE(process, 0);
  ASSERT_EQ(Zeploctl({"stop"}), 0);
  pollfd ended{process, POLLIN, 0};
  // The descriptor becomes readable when the process ends. The timeout of 0 means no waiting here,
  // so a stop that returned too early would be caught.
  EXPECT_EQ(::poll(&ended, 1, 0), 1) << "the service still runs";
  ::close(process);
  EXPECT_EQ(Zeploctl({"status"}), 3);
}

}  // namespace
