/*
 * Checks the disk a user configures and the list that keeps such disks in step with the engine's
 * boot-time list. A disk owns a MemoryVolume that does the mounting, while the list stores, moves
 * and deletes boot entries and reports additions and removals through OnNotify. Changes go to the
 * engine first, and a refusal must leave the list and the old entry as they were. Results are
 * mostly read back from a dump of the engine's state rather than from the objects, so that a value
 * that is merely remembered does not pass for one that was stored.
 */
#include "core/linux/volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/tests/engine_env.h"

namespace {

using core::EVolumeError;
using core::TUserVolume;
using core::TUserVolumeList;
using enginetest::ErrorOf;
using enginetest::Packed;
using enginetest::TDump;
using enginetest::U16;

// Returns a disk that is configured but neither listed nor mounted. Its file system stays raw
// unless a test sets one.
std::unique_ptr<TUserVolume> Disk(char letter, int64_t size = 64 << 20) {
  auto disk = std::make_unique<TUserVolume>();
  disk->SetLetter(letter);
  disk->Size = size;
  disk->Mountable = true;
  return disk;
}

// Records what the list reports.
struct TNotifications {
  struct TNote {
    core::TCommonUserVolume* Item;
    core::TListNotification Action;
    char Letter;  // read during the notification: the item still exists
  };
  std::vector<TNote> Notes;
  void Attach(TUserVolumeList& list) {
    list.OnNotify = [this](core::TCommonUserVolume* item, core::TListNotification action) {
      // The letter is copied at once because a deleted item may be gone by the time a test looks
      // at the notes. The cast holds since the list is one of TUserVolume.
      Notes.push_back({item, action, static_cast<TUserVolume*>(item)->Letter});
    };
  }
};

TEST(UserVolume, FormatWordLettersAndNames) {
  TUserVolume disk;
  EXPECT_EQ(disk.FileSystem, core::fsRAW);
  ASSERT_NE(disk.MemoryVolume, nullptr);
  disk.SetLetter('r');
  EXPECT_EQ(disk.Letter, 'R');
  EXPECT_EQ(disk.GetRootPath(), "R:\\");
  EXPECT_EQ(disk.GetMountPath(), "R:\\");
  EXPECT_EQ(disk.GetDriveName(), "R:");
  // Accepts a whole root path as well as the bare letter, in either case; an empty text matches no
  // disk.
  EXPECT_TRUE(disk.IsLetter("r:\\"));
  EXPECT_TRUE(disk.IsLetter("R"));
  EXPECT_FALSE(disk.IsLetter("S"));
  EXPECT_FALSE(disk.IsLetter(""));
  // SetLetter only changes the case and does not judge the character; whether it can be used is
  // decided when mounting.
  disk.SetLetter('7');
  EXPECT_EQ(disk.Letter, '7');

  struct TCase {
    core::TFileSystem FileSystem;
    int32_t ClusterSize;
    uint32_t Expected;
  };
  // The low half of the word is the file-system code and the high half the base-2 logarithm of the
  // cluster size: 4096 is 2 to the 12th, so NTFS gives 3 | 12 << 16. A cluster size of 0 leaves
  // the high half 0. For 3000 the logarithm is about 11.55 and rounds to 12.
  const TCase cases[] = {
      {core::fsNTFS, 0, 3},
      {core::fsNTFS, 4096, 3 | 12 << 16},
      {core::fsFAT32, 512, 2 | 9 << 16},
      {core::fsExFAT, 32 << 20, 4 | 25 << 16},
      {core::fsNTFS, 3000, 3 | 12 << 16},  // log2 rounded to the nearest
      {core::fsRAW, 0, 0},
  };
  for (const TCase& c : cases) {
    disk.FileSystem = c.FileSystem;
    disk.ClusterSize = c.ClusterSize;
    EXPECT_EQ(disk.GetFormatWord(), c.Expected) << c.ClusterSize;
  }
  EXPECT_EQ(disk.GetCompressFlag(), 0u);
  disk.Compression = true;
  EXPECT_EQ(disk.GetCompressFlag(), 1u);
}

class UserVolumes : public enginetest::EngineTest {};

// ---------------------------------------------------------------------------
// The boot-time list

TEST_F(UserVolumes, AddStoresTheFlagWordsOfTheDisk) {
  TUserVolumeList list;
  // Three disks that differ in what they store: a raw one with hard disk emulation, one with
  // almost every option set, and one with an image.
  auto hdd = Disk('R', 128 << 20);
  hdd->HddEmulation = true;
  list.Add(std::move(hdd));

  auto full = Disk('S');
  full->FileSystem = core::fsNTFS;
  full->ClusterSize = 4096;
  full->VolumeLabel = "My.Disk";
  full->Compression = true;
  full->Dynamic = true;
  full->Trim = true;
  full->NumaSpecified = true;
  // Node 0 is a real choice, so it is the 0x100 flag and not the number that tells it from no
  // choice at all.
  full->NumaNode = 0;
  full->Mountable = false;
  full->FlushOnSleep = true;
  full->Folders = {"Temp", "Cache\\Browser"};
  full->AutoFlush = true;
  full->FlushInterval = 10;  // no image: no interval stored
  list.Add(std::move(full));

  auto imaged = Disk('T');
  imaged->HddEmulation = true;
  imaged->ImageFile = Path("disk.img");
  imaged->SaveToImage = true;
  imaged->AutoFlush = true;
  imaged->FlushInterval = 10;
  imaged->Folders = {"Ignored"};
  list.Add(std::move(imaged));
  EXPECT_EQ(list.Count(), 3);

  TDump dump;
  core::TJsonNode* r = dump.Find("bootList", 'R');
  ASSERT_NE(r, nullptr);
  // 0x80000 goes with hard disk emulation only while there is no image, the same rule BuildFlags
  // follows; disk T below lacks it.
  EXPECT_EQ(dump.Num(r, "flags"), 0xCu | 0x30280u | 0x80000u);
  EXPECT_EQ(dump.Num(r, "size"), 128u << 20);
  EXPECT_EQ(dump.Num(r, "options"), 0u);
  EXPECT_EQ(dump.Num(r, "imageMode"), 0u);
  EXPECT_EQ(dump.Str(r, "label"), "") << "a raw volume has no label";

  core::TJsonNode* s = dump.Find("bootList", 'S');
  ASSERT_NE(s, nullptr);
  // After the common 0xC come Compression 0x40, Dynamic 0x800, Trim 0x1000 and NumaSpecified
  // 0x100. 0x400 is set because Mountable is false, so that bit has the opposite sense of the
  // field.
  EXPECT_EQ(dump.Num(s, "flags"), 0xCu | 0x40 | 0x800 | 0x1000 | 0x100 | 0x400);
  EXPECT_EQ(dump.Num(s, "formatWord"), 3u | 12u << 16);
  // The dot in "My.Disk" is replaced by an underscore on the way to the engine.
  EXPECT_EQ(dump.Str(s, "label"), "My_Disk");
  // In the options word 1 stands for SaveToImage and 2 for FlushOnSleep; this disk sets only the
  // second.
  EXPECT_EQ(dump.Num(s, "options"), 2u);
  EXPECT_EQ(dump.Num(s, "saveInterval"), 0u);
  core::TJsonNode* folders = dump.Member(s, "folders");
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->Count(), 2);
  // Folders are kept without a leading backslash on the disk and stored with one; loading takes it
  // off again.
  EXPECT_EQ(folders->GetChild(0)->GetAsString(), u"\\Temp");
  EXPECT_EQ(folders->GetChild(1)->GetAsString(), u"\\Cache\\Browser");

  core::TJsonNode* t = dump.Find("bootList", 'T');
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(dump.Num(t, "flags"), 0xCu | 0x30280u) << "with an image, no 0x80000";
  EXPECT_EQ(dump.Str(t, "imagePath"), Path("disk.img"));
  EXPECT_EQ(dump.Num(t, "options"), 1u);
  EXPECT_EQ(dump.Num(t, "imageMode"), 3u);
  // The disk counts in minutes and the engine in seconds: 10 * 60 = 600. Disk S asked for the same
  // interval, but without an image it stored 0.
  EXPECT_EQ(dump.Num(t, "saveInterval"), 600u);
  EXPECT_EQ(dump.Member(t, "folders")->Count(), 0);
}

TEST_F(UserVolumes, RefusedAddLeavesTheListUnchanged) {
  TUserVolumeList list;
  TNotifications notes;
  notes.Attach(list);
  enginetest::Fail("ZeploAddAutoVolumeEx", 5);
  // The engine is asked before the list changes, so a refusal adds no item and sends no
  // notification.
  auto error = ErrorOf([&] { list.Add(Disk('R')); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Error adding/editing boot volume\r\n\r\nWin32 error code = 5: Access is denied.");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(notes.Notes.empty());
}

TEST_F(UserVolumes, LoadFromEngineReturnsEveryField) {
  const std::u16string image = U16(Path("disk.img"));
  // Written straight to the engine, so that loading is tested on its own and not against what Add
  // happens to store.
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'R', 0, 0, 0xC | 0x40 | 0x800 | 0x1000 | 0x30280 | 0x100, 1, 3,
                                   5 << 20, 3 | 12 << 16, "Label", image.c_str(), nullptr, 0, 3,
                                   90));
  // Both strings need names of their own: the array holds only pointers into them, which must stay
  // valid during the call.
  const std::u16string a = u"\\Temp", b = u"\\x\\y";
  const char16_t* folders[] = {a.c_str(), b.c_str()};
  // File-system code 7 is unknown but still comes with a cluster size, 2 to the 9th or 512, to
  // show that the two halves are decoded separately.
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC | 0x400, 0, 0, 64 << 20, 7 | 9 << 16, "",
                                   nullptr, folders, 2, 0, 0));

  TUserVolumeList list;
  TNotifications notes;
  notes.Attach(list);
  list.LoadFromEngine();
  ASSERT_EQ(list.Count(), 2);
  ASSERT_EQ(notes.Notes.size(), 2u);
  EXPECT_EQ(notes.Notes[0].Action, core::lnAdded);

  const TUserVolume* r = list.GetItem(0);
  EXPECT_EQ(r->Letter, 'R');
  EXPECT_EQ(r->Size, 5 << 20);
  EXPECT_EQ(r->FileSystem, core::fsNTFS);
  EXPECT_EQ(r->ClusterSize, 4096);
  EXPECT_EQ(r->VolumeLabel, "Label");
  EXPECT_EQ(r->ImageFile, Path("disk.img"));
  EXPECT_TRUE(r->SaveToImage);
  EXPECT_TRUE(r->FlushOnSleep);
  EXPECT_TRUE(r->Compression);
  EXPECT_TRUE(r->Dynamic);
  EXPECT_TRUE(r->Trim);
  EXPECT_TRUE(r->HddEmulation);
  EXPECT_TRUE(r->NumaSpecified);
  EXPECT_EQ(r->NumaNode, 1);
  // True because the stored flags lack 0x400; the second disk has that bit and comes back as not
  // mountable.
  EXPECT_TRUE(r->Mountable);
  EXPECT_TRUE(r->AutoFlush);
  EXPECT_EQ(r->FlushInterval, 1) << "90 seconds are one whole minute";
  EXPECT_TRUE(r->Folders.empty());
  EXPECT_FALSE(r->Mounted) << "not mounted until refreshed";

  const TUserVolume* s = list.GetItem(1);
  EXPECT_EQ(s->Letter, 'S');
  EXPECT_EQ(s->FileSystem, core::fsRAW) << "an unknown file-system code";
  EXPECT_EQ(s->ClusterSize, 512);
  EXPECT_EQ(s->ImageFile, "");
  EXPECT_EQ(s->VolumeLabel, "");
  EXPECT_FALSE(s->Mountable);
  EXPECT_FALSE(s->AutoFlush);
  EXPECT_EQ(s->FlushInterval, 0);
  EXPECT_FALSE(s->Compression || s->Dynamic || s->Trim || s->HddEmulation || s->NumaSpecified);
  // Only the leading backslash is removed; the one inside "\\x\\y" separates two folder levels and
  // stays.
  EXPECT_EQ(s->Folders, (std::vector<std::string>{"Temp", "x\\y"}));

  // Not cleared first: a second load lists every disk twice.
  list.LoadFromEngine();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetItem(2)->Letter, 'R');
  EXPECT_EQ(list.GetItem(3)->Letter, 'S');

  // An empty or unreadable boot-time list adds nothing.
  TUserVolumeList other;
  enginetest::Fail("ZeploGetAutoVolumes", 5);
  // Does not throw: a failure to read the boot-time list looks the same as an empty one.
  other.LoadFromEngine();
  EXPECT_EQ(other.Count(), 0);
}

TEST_F(UserVolumes, AddedDiskComesBackFromTheEngine) {
  TUserVolumeList list;
  auto disk = Disk('P', 256 << 20);
  disk->FileSystem = core::fsExFAT;
  // 65536 is 2 to the 16th, a power of two, so it survives the trip through the logarithm
  // unchanged.
  disk->ClusterSize = 65536;
  disk->VolumeLabel = "Round trip";
  disk->Dynamic = true;
  disk->Folders = {"One", "Two"};
  list.Add(std::move(disk));

  // A second list, so the values checked can only have come from the engine.
  TUserVolumeList loaded;
  loaded.LoadFromEngine();
  ASSERT_EQ(loaded.Count(), 1);
  const TUserVolume* back = loaded.GetItem(0);
  EXPECT_EQ(back->Letter, 'P');
  EXPECT_EQ(back->Size, 256 << 20);
  EXPECT_EQ(back->FileSystem, core::fsExFAT);
  EXPECT_EQ(back->ClusterSize, 65536);
  EXPECT_EQ(back->VolumeLabel, "Round trip");
  EXPECT_TRUE(back->Dynamic);
  EXPECT_TRUE(back->Mountable);
  EXPECT_EQ(back->Folders, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(UserVolumes, UpdateStoresAgainAndMovesTheEntryToANewLetter) {
  TUserVolumeList list;
  // Add takes the disk over and returns its index; the pointer fetched with it stays owned by the
  // list.
  TUserVolume* disk = list.GetItem(list.Add(Disk('R')));
  disk->Size = 96 << 20;
  // The second argument is the letter the entry was stored under, which the list needs to find the
  // old entry once the disk has a new one.
  list.Update(disk, 'R');
  {
    // A dump shows the state at the moment it was made, so each later check makes a new one.
    TDump dump;
    EXPECT_EQ(dump.Count("bootList"), 1);
    EXPECT_EQ(dump.Num(dump.Find("bootList", 'R'), "size"), 96u << 20);
  }
  // Must not count as a move: the entry to delete as the old one would be the very entry just
  // stored.
  list.Update(disk, 'r');  // the same letter in another case
  EXPECT_EQ(TDump().Count("bootList"), 1);

  disk->SetLetter('S');
  list.Update(disk, 'R');
  TDump dump;
  EXPECT_EQ(dump.Count("bootList"), 1);
  EXPECT_EQ(dump.Find("bootList", 'R'), nullptr);
  EXPECT_NE(dump.Find("bootList", 'S'), nullptr);
}

TEST_F(UserVolumes, RefusedUpdateKeepsTheOldEntry) {
  TUserVolumeList list;
  TUserVolume* disk = list.GetItem(list.Add(Disk('R')));
  disk->SetLetter('S');
  enginetest::Fail("ZeploAddAutoVolumeEx", 5);
  // The new entry has to be stored before the old one is deleted. In the other order this refusal
  // would leave the disk with no boot entry at all.
  auto error = ErrorOf([&] { list.Update(disk, 'R'); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorCode, 5u);
  TDump dump;
  EXPECT_NE(dump.Find("bootList", 'R'), nullptr) << "the disk still starts with the machine";
  EXPECT_EQ(dump.Find("bootList", 'S'), nullptr);
}

TEST_F(UserVolumes, RemoveDeletesTheEntryAndTheItem) {
  TUserVolumeList list;
  TNotifications notes;
  notes.Attach(list);
  list.Add(Disk('R'));
  TUserVolume* unknown = list.GetItem(list.Add(Disk('S')));
  // Deleted behind the list's back, so the engine has no entry for S and Remove is refused with
  // code 2.
  ASSERT_TRUE(ZeploDeleteAutoVolume(u'S'));

  auto error = ErrorOf([&] { list.Remove(unknown); });
  ASSERT_TRUE(error);
  // The engine's reason comes with the headline.
  EXPECT_EQ(error->Message,
            "Error deleting boot volume by letter 'S'\r\n\r\nWin32 error code = 2: The system "
            "cannot find the file specified.");
  // The item stays listed when its boot entry could not be deleted, so the user still sees the
  // disk.
  EXPECT_EQ(list.Count(), 2);

  TUserVolume* known = list.GetItem(0);
  // Returns the index the item had, here 0.
  EXPECT_EQ(list.Remove(known), 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(TDump().Count("bootList"), 0);
  // Two additions and one removal: the refused Remove sent nothing.
  ASSERT_EQ(notes.Notes.size(), 3u);
  EXPECT_EQ(notes.Notes[2].Action, core::lnDeleted);
  // Only the address is compared. The disk no longer exists here, which is why its letter was
  // noted during the notification.
  EXPECT_EQ(notes.Notes[2].Item, known);
  EXPECT_EQ(notes.Notes[2].Letter, 'R');
}

TEST_F(UserVolumes, DeleteAllEmptiesOnlyTheEngineList) {
  TUserVolumeList list;
  list.Add(Disk('R'));
  list.Add(Disk('S'));
  list.DeleteAll();
  EXPECT_EQ(TDump().Count("bootList"), 0);
  // The items remain, so a caller who wants an empty list has to remove them separately.
  EXPECT_EQ(list.Count(), 2);
  enginetest::Fail("ZeploDeleteAllAutoVolumes", 5);
  auto error = ErrorOf([&] { list.DeleteAll(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Failed to clear disk configuration\r\n\r\nWin32 error code = 5: Access is denied.");
}

// ---------------------------------------------------------------------------
// Mounting

// The line of `voladm list` (or, without voladm, the dump's volume) that
// shows `letter`, as "label letter".
std::string SeenFromAnotherProcess(char letter) {
#ifdef VOLADM_PATH
  std::string out;
  EXPECT_EQ(enginetest::RunProgram({VOLADM_PATH, "list"}, &out), 0);
  std::istringstream lines(out);
  const std::string device = std::string(1, letter) + ":";
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    // The words are split at blanks, so this works for a label of a single word.
    std::string label, size, unit, fs, dev;
    words >> label >> size >> unit >> fs >> dev;
    if (line.find(" " + device + " ") != std::string::npos) return label + " " + device;
  }
  // With no matching line the whole output is returned, which puts it into the message of the
  // failed comparison.
  return out;
#else
  TDump dump;
  core::TJsonNode* volume = dump.Find("volumes", letter);
  return volume ? dump.Str(volume, "label") + " " + std::string(1, letter) + ":" : "none";
#endif
}

TEST_F(UserVolumes, MountCreatesTheVolumeWithItsFolders) {
  auto disk = Disk('R');
  disk->FileSystem = core::fsNTFS;
  disk->VolumeLabel = "Work";
  disk->Dynamic = true;
  disk->Trim = true;
  disk->SaveToImage = true;
  // Besides ordinary folders, one path that tries to climb above the root and a "." that names the
  // root itself; neither may make the mount fail.
  disk->Folders = {"Temp", "Cache\\Browser", "..\\..\\..\\Escaped", "."};
  disk->Mount();
  EXPECT_TRUE(disk->Mounted);
  EXPECT_NE(disk->GetVolumeHandle(), 0u);
  EXPECT_EQ(disk->GetVolumeHandle(), Packed(disk->MemoryVolume->MountResult.Handle));

  EXPECT_EQ(SeenFromAnotherProcess('R'), "Work R:");
  TDump dump;
  core::TJsonNode* volume = dump.Find("volumes", 'R');
  ASSERT_NE(volume, nullptr);
  // 0x8 and 0x4 are there for every disk mounted this way; 0x800 and 0x1000 come from Dynamic and
  // Trim.
  EXPECT_EQ(dump.Num(volume, "flags"), 0x8u | 0x4 | 0x800 | 0x1000);
  EXPECT_EQ(dump.Num(volume, "formatWord"), 3u);
  // Follows SaveToImage, which is set here; the image disk in the next test leaves it off and gets
  // 0.
  EXPECT_EQ(dump.Num(volume, "properties"), 1u);

  EXPECT_TRUE(std::filesystem::is_directory(DriveFolder('R') + "/Temp"));
  EXPECT_TRUE(std::filesystem::is_directory(DriveFolder('R') + "/Cache/Browser"));
  // ".." stops at the drive's root, as on a drive.
  EXPECT_TRUE(std::filesystem::is_directory(DriveFolder('R') + "/Escaped"));
  EXPECT_FALSE(std::filesystem::exists(Path("Escaped")));
  EXPECT_FALSE(std::filesystem::exists("/tmp/Escaped"));

  EXPECT_EQ(disk->GetFileSystemName(), "NTFS");
  EXPECT_GT(disk->GetAllocatedBytes(), 0);

  disk->Unmount(false);
  // After an unmount the queries answer with 0 or an empty text instead of failing.
  EXPECT_FALSE(disk->Mounted);
  EXPECT_EQ(disk->GetAllocatedBytes(), 0);
  EXPECT_EQ(disk->GetFileSystemName(), "");
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
}

TEST_F(UserVolumes, RawDiskGetsNoFoldersAndImageDiskItsInterval) {
  auto raw = Disk('R');
  raw->Folders = {"Temp"};
  raw->HddEmulation = true;
  raw->Mount();
  // Without a file system there is nowhere to create folders, so they are skipped and the mount
  // still succeeds.
  EXPECT_FALSE(std::filesystem::exists(DriveFolder('R') + "/Temp"));
  EXPECT_EQ(enginetest::VolumeNum('R', "flags"), 0x8u | 0x4 | 0xB0280);

  auto imaged = Disk('S', 0);
  imaged->ImageFile = MakeImage("disk.img");
  imaged->AutoFlush = true;
  imaged->FlushInterval = 15;
  imaged->Mount();
  // 15 minutes become 900 seconds, both in the engine and in the MemoryVolume that passes them on.
  EXPECT_EQ(enginetest::VolumeNum('S', "flushSeconds"), 900u);
  EXPECT_EQ(imaged->MemoryVolume->FlushInterval, 900u);
  EXPECT_EQ(enginetest::VolumeNum('S', "properties"), 0u);
}

TEST_F(UserVolumes, FailedMountLeavesTheDiskUnmounted) {
  auto disk = Disk('R');
  // Properties are set on a volume that already exists, so this failure comes late in the mount,
  // and the disk must still not count as mounted.
  enginetest::Fail("ZeploSetProperties", 5);
  auto error = ErrorOf([&] { disk->Mount(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Setting volume properties failed\r\n\r\nWin32 error code = 5: Access is denied.");
  EXPECT_FALSE(disk->Mounted);

  auto taken = Disk('C');
  error = ErrorOf([&] { taken->Mount(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "Letter C is already in use");
  EXPECT_FALSE(taken->Mounted);
}

TEST_F(UserVolumes, RefreshFindsDisksTheEngineHas) {
  TUserVolumeList list;
  list.Add(Disk('R'));
  list.Add(Disk('S'));
  // Made directly on the engine and not through the list, so only RefreshAll can connect it with
  // disk R.
  const uint64_t handle = MakeRamDisk('R');
  list.RefreshAll();
  EXPECT_TRUE(list.GetItem(0)->Mounted);
  EXPECT_EQ(list.GetItem(0)->GetVolumeHandle(), handle);
  EXPECT_FALSE(list.GetItem(1)->Mounted);
  EXPECT_EQ(list.GetMountedCount(), 1);
  EXPECT_TRUE(list.IsMemoryVolumeLetter('r'));
  // S is in the list but has no volume, and a configured letter alone does not count.
  EXPECT_FALSE(list.IsMemoryVolumeLetter('S'));

  ASSERT_TRUE(ZeploUnmount(handle, 1));
  // Update on a disk asks the engine for the disk's present state. It is not the list's Update,
  // which stores the disk as a boot entry.
  list.GetItem(0)->Update();
  EXPECT_FALSE(list.GetItem(0)->Mounted);
  EXPECT_EQ(list.GetMountedCount(), 0);
}

// A volume that goes between the two questions of a refresh (an unmount
// that ran meanwhile: the engine reported the letter, then no longer finds
// it) leaves the disk unmounted, not an error; another failure to read the
// volume is still one.
TEST_F(UserVolumes, RefreshTakesAVolumeGoneMeanwhileAsUnmounted) {
  auto disk = Disk('R');
  MakeRamDisk('R');
  enginetest::Fail("ZeploFindVolumeByLetter", 2);
  EXPECT_NO_THROW(disk->Update());
  EXPECT_FALSE(disk->Mounted);

  enginetest::Fail("ZeploFindVolumeByLetter", 5);
  auto error = ErrorOf([&] { disk->Update(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorCode, 5u);

  // Both injected failures are used up and the volume was there all along, so the same call now
  // finds it.
  disk->Update();
  EXPECT_TRUE(disk->Mounted);
}

TEST_F(UserVolumes, ResizeGrowsAMountedDisk) {
  auto disk = Disk('R');
  // Not even the configured size changes here; Resize acts on the open volume only.
  disk->Resize(128 << 20);  // not mounted: nothing
  EXPECT_EQ(disk->Size, 64 << 20);
  disk->Mount();
  disk->Resize(96 << 20);
  EXPECT_EQ(disk->Size, 96 << 20);
  EXPECT_TRUE(disk->Mounted);
  EXPECT_EQ(enginetest::VolumeNum('R', "size"), 96u << 20);
  // The engine refuses to shrink the disk with code 87. Size must keep 96 MiB, the size the volume
  // still has.
  auto error = ErrorOf([&] { disk->Resize(32 << 20); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Message.starts_with("Failed to resize volume\r\n\r\nWin32 error code = 87: "));
  EXPECT_EQ(disk->Size, 96 << 20);
}

TEST_F(UserVolumes, SaveAndUnmountAllSavesWhatSavesToItsImage) {
  TUserVolumeList list;
  auto saved = Disk('R', 0);
  saved->ImageFile = MakeImage("saved.img");
  saved->SaveToImage = true;
  TUserVolume* savedDisk = list.GetItem(list.Add(std::move(saved)));
  // Has no image, so it is to be unmounted without a save; T is not mounted and must be passed
  // over.
  TUserVolume* plain = list.GetItem(list.Add(Disk('S')));
  list.Add(Disk('T'));  // never mounted
  savedDisk->Mount();
  plain->Mount();
  EXPECT_EQ(list.GetMountedCount(), 2);

  // A mark written into the RAM disk reaches the image only by a save.
  TDump dump;
  // The file that holds the RAM disk's contents, which lets the test write to the disk without a
  // file system.
  const std::string ramFile = dump.Str(dump.Find("volumes", 'R'), "file");
  {
    // The inner block closes the stream, so the mark is written out before the save reads the
    // file.
    std::fstream ram(ramFile, std::ios::in | std::ios::out | std::ios::binary);
    ram.seekp(5 << 20);
    ram.write("saved mark", 10);
  }
  // Saving has to come before unmounting, since the contents of the RAM disk are gone afterwards.
  list.SaveAndUnmountAll();
  EXPECT_EQ(list.GetMountedCount(), 0);
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
  std::ifstream image(savedDisk->ImageFile, std::ios::binary);
  // The volume's first byte lies 4096 bytes into the image file, so offset 5242880 on the disk is
  // offset 5246976 here.
  image.seekg(4096 + (5 << 20));
  char mark[10] = {};
  image.read(mark, sizeof mark);
  // The buffer has no terminating zero, so the length is given explicitly.
  EXPECT_EQ(std::string(mark, sizeof mark), "saved mark");
}

}  // namespace
