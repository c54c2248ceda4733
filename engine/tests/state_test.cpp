#include "engine/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "engine/clean_ups.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/sys_util.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"
#include "tests/support/child_processes.h"

namespace {

TEST(EngineState, TextFormRoundTripsEveryField) {
  engine::State s;
  s.generation = 7;
  s.nextHandle = 0x100000009ull;
  s.eventSeq = 12;
  s.bootId = "abc";
  s.allowStandardUsers = 1;
  s.installed = false;
  s.infPath = "/opt/x/lindqar.inf";
  s.adminOverride = 0;
  s.busyLetters = "RS";
  s.limits.memoryCap = 1ull << 33;
  s.limits.systemLetters = "CD";
  s.limits.fuse = false;
  engine::Volume v;
  v.handle = 0x100000001ull;
  v.memory = false;
  v.size = 1 << 30;
  v.letter = u'R';
  v.label = "We \"quote\" \\ and\nnewline \xC3\xA9 \x01";
  v.file = "/tmp/a b.img";
  v.offset = 4096;
  v.lastSaved = -5;
  v.resizingTo = 2u << 30;
  v.lostWrites = true;
  s.volumes.push_back(v);
  engine::AutoVolume a;
  a.letter = u'S';
  a.flags = 0xB0280 | 0xC;
  a.options = 3;
  a.size = 5ull << 30;
  a.hasImage = true;
  a.image = "";
  a.folders = {"\\Temp", "\\a=b c"};
  a.imageMode = 3;
  a.saveInterval = 90;
  s.autoVolumes.push_back(a);
  s.faults.push_back({"ZeploSaveImage", 223, 0});
  s.AddEvent(5, 0x100000001ull);

  engine::State back;
  ASSERT_TRUE(engine::ParseState(engine::SerializeState(s), back));
  EXPECT_EQ(engine::SerializeState(back), engine::SerializeState(s));
  EXPECT_EQ(back.volumes.at(0).label, v.label);
  EXPECT_TRUE(back.volumes.at(0).lostWrites);
  EXPECT_TRUE(back.autoVolumes.at(0).hasImage);
  EXPECT_EQ(back.autoVolumes.at(0).folders, a.folders);
  EXPECT_EQ(back.faults.at(0).remaining, 0u);
  EXPECT_EQ(back.events.at(0).value, 0x100000001ull);
}

TEST(EngineState, FieldsMissingFromARecordKeepTheirFreshValues) {
  // A state written by an older engine lacks the fields added since.
  engine::State s;
  ASSERT_TRUE(
      engine::ParseState("zeplo-state 1\nlimits max-volumes=8\nvolume handle=5 size=\n"
                         "fault function=\"ZeploUnmount\" code=32\n",
                         s));
  EXPECT_EQ(s.limits.maxVolumes, 8u);
  EXPECT_EQ(s.limits.systemLetters, "C");
  EXPECT_TRUE(s.limits.fuse);
  EXPECT_EQ(s.nextHandle, engine::State::kFirstHandle);
  EXPECT_EQ(s.adminOverride, -1);
  ASSERT_EQ(s.volumes.size(), 1u);
  EXPECT_EQ(s.volumes[0].handle, 5u);
  EXPECT_TRUE(s.volumes[0].memory);
  EXPECT_EQ(s.volumes[0].size, 0u);
  EXPECT_FALSE(s.volumes[0].lostWrites);
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_EQ(s.faults[0].remaining, 1u) << "a fault without a count fails one call";
}

TEST(EngineState, MalformedTextIsRefused) {
  engine::State s;
  for (const char* text : {"", "not-a-state\n", "zeplo-state 1\nengine generation=\"x\n",
                           "zeplo-state 1\nvolume handle=12a\n", "zeplo-state 1\nvolume size\n",
                           "zeplo-state 1\nvolume label=\"\\q\"\n"}) {
    EXPECT_FALSE(engine::ParseState(text, s)) << text;
  }
}

}  // namespace

namespace {

TEST(EngineLocks, AWaitThatOutlastsItsBoundEndsWithATimeoutThatSaysWhichLock) {
  char folder[] = "/tmp/zeplo-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/lock";
  const int holder = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  try {
    engine::TakeLock(path, true, 0, "the engine lock");
    ADD_FAILURE() << "locked while another held it";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 1460u);
    const std::string why = "the engine lock " + path + " was not free within 0 s";
    EXPECT_EQ(e.what(), why);
    const std::vector<std::string> logged = engine::RecentFailures();
    // Each kept failure carries its time before the cause.
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().size() > why.size() &&
                logged.back().compare(logged.back().size() - why.size(), why.size(), why) == 0)
        << logged.back();
  }
  ::close(holder);
  std::filesystem::remove_all(folder);
}

// A wait that runs out names what held the lock: a call of this process
// (its function, process and user, and for how long), or another process.
TEST(EngineLocks, AWaitThatRunsOutNamesWhatHeldTheLock) {
  char folder[] = "/tmp/zeplo-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/lock";
  const auto failure = [&path]() -> std::string {
    try {
      engine::TakeLock(path, true, 0, "the engine lock");
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.code(), 1460u);
      EXPECT_NE(engine::RecentFailures().back().find(e.what()), std::string::npos) << "logged";
      return e.what();
    }
    return "locked while another held it";
  };
  {
    engine::Caller caller;
    caller.call = "ZeploUnmount";
    caller.pid = 4242;
    caller.who.uid = 1000;
    engine::CallerScope scope(caller);
    const auto held = engine::TakeLock(path, true, 0, "the engine lock");
    EXPECT_EQ(failure(), "the engine lock " + path +
                             " was not free within 0 s: it was held by ZeploUnmount of process "
                             "4242 (user 1000), for 0 s");
  }
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    char byte = 0;
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "!", 1) != 1 ||
        ::read(release[0], &byte, 1) < 0) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_NE(failure().find(": it was held by process " + std::to_string(holder) + " ("),
            std::string::npos);
  ASSERT_EQ(::write(release[1], "!", 1), 1);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

using zeplotest::EngineTest;
using zeplotest::Packed;
using zeplotest::U16;
using zeplotest::WriteBytes;

class EngineStateFile : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    // As a program does at its start, before its first transaction.
    engine::InstallCleanUps();
  }

  static std::string Tag(pid_t pid) {
    return std::to_string(pid) + "." + std::to_string(engine::ProcessStartTime(pid));
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // A new file in the place of `path`, as the engine replaces its state.
  static void WriteText(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());
    WriteBytes(path, 0, std::vector<uint8_t>(text.begin(), text.end()));
  }

  static std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = zeplotest::ReadBytes(path, 0, zeplotest::FileSize(path));
    return std::string(bytes.begin(), bytes.end());
  }

  // A state with one disk on R, written the way the engine writes it (with
  // its copy); returns the disk's RAM file.
  std::string StateWithOneDisk() {
    const std::string disk = engine::RamFolder() + "/volume-4294967297-1.2.img";
    engine::Transaction t;
    engine::Volume v;
    v.handle = 4294967297u;
    v.size = 1 << 20;
    v.letter = u'R';
    v.file = disk;
    t.state().volumes.push_back(v);
    t.state().nextHandle = v.handle + 1;
    t.Changed();
    t.Commit();
    WriteBytes(disk, (1 << 20) - 1, {0});
    return disk;
  }
};

// Files carry their writer: those of one that ended go at the next look,
// though it is a zombie nobody collected (an older name without the start
// too); those of one at work stay. RAM files go only as the state gives
// them up.
TEST_F(EngineStateFile, FilesOfAWriterThatEndedGoEvenWhileItIsAZombie) {
  const pid_t ended = testsupport::EndedChild();
  const pid_t working = testsupport::RunningChild();
  ASSERT_GT(ended, 0);
  ASSERT_GT(working, 0);
  const std::string ram = engine::RamFolder();
  const std::string root = engine::RootDir();
  std::filesystem::create_directories(root);
  engine::State discarding;
  discarding.bootId = engine::CurrentBootId();
  for (const std::string& name : {"/volume-4294967300-" + Tag(ended) + ".img",
                                  "/volume-4294967301-" + std::to_string(ended) + ".img",
                                  "/volume-4294967302-" + Tag(working) + ".img"}) {
    discarding.discards.push_back({ram + name});
  }
  WriteText(engine::StatePath(root), engine::SerializeState(discarding));
  const std::vector<std::string> gone = {
      ram + "/volume-4294967300-" + Tag(ended) + ".img",
      ram + "/volume-4294967301-" + std::to_string(ended) + ".img",
      ram + "/.save-" + Tag(ended) + "-4294967300-12.tmp",
      root + "/save-" + Tag(ended) + "-0-1.pending",
      root + "/.state.good." + Tag(ended) + ".tmp",
  };
  const std::vector<std::string> kept = {
      ram + "/volume-4294967302-" + Tag(working) + ".img",
      ram + "/.create-" + Tag(working) + "-99.tmp",
  };
  for (const std::string& path : gone) WriteBytes(path, 0, {'x'});
  for (const std::string& path : kept) WriteBytes(path, 0, {'x'});
  { engine::Transaction look(false); }
  for (const std::string& path : gone) EXPECT_FALSE(Exists(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(Exists(path)) << path;

  // Once the other writer ends, the next look finds it.
  testsupport::EndChild(working);
  { engine::Transaction look(false); }
  for (const std::string& path : kept) EXPECT_FALSE(Exists(path)) << path;
  ::waitpid(ended, nullptr, 0);
  ::waitpid(working, nullptr, 0);
}

// A damaged state file gives way to the copy of the last write; with the
// copy damaged too, the failure names the repair, which brings every RAM
// disk back.
TEST_F(EngineStateFile, ADamagedStateIsTakenFromItsCopyOrRebuiltFromTheRamDisks) {
  {
    engine::Transaction t;
    t.state().limits.maxVolumes = 7;
    t.Changed();
    t.Commit();
  }
  const std::string state = engine::StatePath(engine::RootDir());
  WriteBytes(state, 0, {'#', '!'});
  {
    engine::Transaction t;
    EXPECT_EQ(t.state().limits.maxVolumes, 7u);
  }
  EXPECT_TRUE(Exists(state + ".damaged"));
  engine::State read;
  EXPECT_TRUE(engine::PeekState(engine::RootDir(), read)) << "written back";

  WriteBytes(state, 0, {'#', '!'});
  WriteBytes(engine::RootDir() + "/state.good", 0, {'#', '!'});
  try {
    engine::Transaction t;
    ADD_FAILURE() << "a damaged state was read";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 1392u);
    EXPECT_NE(std::string(e.what()).find("zeploctl repair"), std::string::npos) << e.what();
  }
  const std::string disk = engine::RamFolder() + "/volume-4294967309-1.2.img";
  WriteBytes(disk, (1 << 20) - 1, {0});
  EXPECT_TRUE(engine::RepairState());
  EXPECT_FALSE(engine::RepairState()) << "a state that reads needs no repair";
  engine::Transaction t;
  ASSERT_EQ(t.state().volumes.size(), 1u);
  const engine::Volume& v = t.state().volumes[0];
  EXPECT_EQ(v.handle, 4294967309u);
  EXPECT_EQ(v.size, 1u << 20);
  EXPECT_EQ(v.file, disk);
  EXPECT_EQ(t.state().nextHandle, 4294967310u);
  EXPECT_TRUE(Exists(disk));
}

// One changed byte anywhere in a state the engine wrote, or a cut, makes
// the whole file damaged: no line of it is skipped or half read.
TEST(EngineState, AnyChangeToAChecksummedStateIsDamage) {
  engine::State s;
  engine::Volume v;
  v.handle = 4294967297u;
  v.letter = u'R';
  v.file = "/dev/shm/zeplo-0/volume-4294967297-1.2.img";
  s.volumes.push_back(v);
  s.discards.push_back({"/dev/shm/zeplo-0/volume-4294967298-1.2.img"});
  const std::string text = engine::SerializeState(s);
  engine::State back;
  ASSERT_TRUE(engine::ParseState(text, back));
  ASSERT_EQ(back.discards.size(), 1u);
  const auto replaced = [&text](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"a volume line whose tag lost a byte", replaced("volume handle=", "volumQ handle=")},
      {"a letter changed", replaced("letter=82", "letter=83")},
      {"a line cut short", text.substr(0, text.size() - 5)},
      {"its last lines gone", text.substr(0, text.find("\ndiscard") + 1)},
      {"the checksum's tag changed", replaced("checksum crc32=", "checksuQ crc32=")},
      {"the checksum changed", replaced("crc32=", "crc32=1")},
      {"an unknown line added", text + "volume2 handle=5\n"},
  };
  for (const auto& d : damaged) {
    EXPECT_FALSE(engine::ParseState(d.text, back)) << d.what;
  }
  // The lines that still read, for a repair.
  const engine::State readable =
      engine::ReadableRecordsOf(replaced("volume handle=", "volumQ handle="));
  EXPECT_TRUE(readable.volumes.empty());
  EXPECT_EQ(readable.discards.size(), 1u);

  // An earlier engine's state has no checksum, and reads as before: a line
  // it does not know is skipped.
  ASSERT_TRUE(engine::ParseState(
      "zeplo-state 1\nengine next-handle=4294967299\nvolume handle=4294967297 letter=82\n"
      "newer-record x=1\n",
      back));
  EXPECT_EQ(back.volumes.size(), 1u);
}

// A damaged line in the state with its copy intact: the copy stands in, so
// the disk is still there with its letter, and its RAM file is kept.
TEST_F(EngineStateFile, ADamagedLineMakesTheCopyStandInAndKeepsItsDisk) {
  const std::string disk = StateWithOneDisk();
  const std::string state = engine::StatePath(engine::RootDir());
  std::string text = ReadText(state);
  text.replace(text.find("volume handle="), 14, "volumQ handle=");
  WriteText(state, text);
  {
    engine::Transaction t;
    ASSERT_EQ(t.state().volumes.size(), 1u);
    EXPECT_EQ(t.state().volumes[0].letter, u'R');
    t.Commit();
  }
  EXPECT_TRUE(Exists(disk));
  EXPECT_TRUE(Exists(state + ".damaged"));
}

// A missing state is a fresh start only where the engine left nothing: its
// copy stands in, and without one the RAM files left make it damage that
// the repair mends, their disks kept meanwhile.
TEST_F(EngineStateFile, AMissingStateIsDamageWhereTheEngineLeftSomething) {
  const std::string disk = StateWithOneDisk();
  const std::string state = engine::StatePath(engine::RootDir());
  ::unlink(state.c_str());
  {
    engine::Transaction t;
    ASSERT_EQ(t.state().volumes.size(), 1u) << "the copy stands in";
    EXPECT_EQ(t.state().volumes[0].file, disk);
  }
  ::unlink(state.c_str());
  ::unlink((engine::RootDir() + "/state.good").c_str());
  for (const bool exclusive : {false, true}) {
    try {
      engine::Transaction t(exclusive);
      ADD_FAILURE() << "a missing state was taken for a fresh one";
    } catch (const engine::EngineError& e) {
      EXPECT_EQ(e.code(), 1392u);
      EXPECT_NE(std::string(e.what()).find("zeploctl repair"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(Exists(disk));
  std::vector<std::string> report;
  ASSERT_TRUE(engine::RepairState(&report));
  ASSERT_EQ(report.size(), 1u);
  engine::Transaction t;
  ASSERT_EQ(t.state().volumes.size(), 1u);
  EXPECT_EQ(t.state().volumes[0].file, disk);
}

// A state cut short anywhere, down to its first line (which alone reads as
// a valid state of no disks), is damage while its copy carries the checksum
// that every state this engine writes has: the copy stands in, with the
// disk, its bound image and the settings, and the cut file is kept.
TEST_F(EngineStateFile, AStateCutShortAnywhereGivesWayToItsCopy) {
  const std::string disk = StateWithOneDisk();
  {
    engine::Transaction t;
    t.state().volumes[0].image = "/srv/images/work.img";
    t.state().volumes[0].imageOwner = "1000:1000";
    t.state().allowStandardUsers = 1;
    t.state().limits.maxVolumes = 7;
    t.Changed();
    t.Commit();
  }
  const std::string state = engine::StatePath(engine::RootDir());
  const std::string whole = ReadText(state);
  const size_t secondLine = whole.find('\n') + 1;
  const size_t records = whole.find('\n', secondLine) + 1;
  const struct {
    const char* what;
    size_t length;
  } cuts[] = {
      {"its first line without the line break", secondLine - 1},
      {"its first line", secondLine},
      {"inside the checksum line", secondLine + 5},
      {"after the checksum line", records},
      {"inside the engine record", records + 10},
      {"inside the volume record", whole.find("volume ") + 20},
      {"one byte short", whole.size() - 1},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.what);
    WriteText(state, whole.substr(0, cut.length));
    {
      engine::Transaction t;
      ASSERT_EQ(t.state().volumes.size(), 1u);
      const engine::Volume& v = t.state().volumes[0];
      EXPECT_EQ(v.letter, u'R');
      EXPECT_EQ(v.file, disk);
      EXPECT_EQ(v.image, "/srv/images/work.img");
      EXPECT_EQ(v.imageOwner, "1000:1000");
      EXPECT_EQ(t.state().allowStandardUsers, 1u);
      EXPECT_EQ(t.state().limits.maxVolumes, 7u);
    }
    EXPECT_EQ(ReadText(state + ".damaged"), whole.substr(0, cut.length));
    engine::State written;
    ASSERT_TRUE(engine::PeekState(engine::RootDir(), written)) << "the copy was written back";
    EXPECT_EQ(written.volumes.size(), 1u);
    EXPECT_TRUE(Exists(disk));
  }

  // An earlier engine's state and copy have no checksum: they read as that
  // engine wrote them, also where the state holds no disk at all.
  ::unlink(disk.c_str());
  for (const bool withCopy : {false, true}) {
    SCOPED_TRACE(withCopy ? "beside an earlier engine's copy" : "without a copy");
    const std::string earlier = "zeplo-state 1\nlimits max-volumes=5\n";
    const std::string copy = engine::RootDir() + "/state.good";
    ::unlink(copy.c_str());
    if (withCopy) WriteText(copy, "zeplo-state 1\nlimits max-volumes=6\n");
    WriteText(state, earlier);
    engine::Transaction t;
    EXPECT_TRUE(t.state().volumes.empty());
    EXPECT_EQ(t.state().limits.maxVolumes, 5u);
  }
}

// The copy that stands in may be one write behind: a resize that finished
// and a destroy after it was written. The RAM files say what the copy does
// not: the grown disk takes its file's size, so that it saves again, and
// the destroyed one leaves the list, said in the log.
TEST_F(EngineStateFile, ACopyOneWriteBehindTakesSizesAndDisksFromTheRamFiles) {
  if (engine::FindTool("ntfsresize").empty()) GTEST_SKIP() << "ntfsresize is not installed";
  MountResult grown{}, destroyed{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 << 20, nullptr, 0x8, 0, 3, 0, "", &grown))
      << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateLink(grown.Handle, 0, u'R', 0)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 << 20, nullptr, 0x8, 0, 3, 0, "", &destroyed))
      << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateLink(destroyed.Handle, 0, u'S', 0)) << ZeploGetErrorCode();
  const std::string copy = engine::RootDir() + "/state.good";
  const std::string behind = ReadText(copy);

  uint64_t resulting = 0;
  ASSERT_TRUE(ZeploResizeVolume(grown.Handle, 96 << 20, &resulting)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploUnmount(destroyed.Handle, 1)) << ZeploGetErrorCode();
  // What a service killed between its last state and that state's copy,
  // and a damaged state, leave.
  WriteText(copy, behind);
  const std::string state = engine::StatePath(engine::RootDir());
  const std::string last = ReadText(state);
  WriteText(state, last.substr(0, last.find("volume handle=") + 20));

  uint64_t* handles = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles)) << ZeploGetErrorCode();
  ASSERT_EQ(count, 1u) << "no ghost of the destroyed disk";
  EXPECT_EQ(handles[0], Packed(grown.Handle));
  ZeploFree(&handles);
  VolumeInfo info{};
  ASSERT_TRUE(ZeploQueryVolumeInformation(grown.Handle, &info)) << ZeploGetErrorCode();
  EXPECT_EQ(Packed(info.Size), 96u << 20);
  EXPECT_TRUE(ZeploSaveImageEx(grown.Handle, 1, U16(Path("grown.img")).c_str()))
      << ZeploGetErrorCode();
  EXPECT_EQ(zeplotest::FileSize(Path("grown.img")), 4096u + (96u << 20));

  // The service's recent failures.
  std::string status;
  ASSERT_EQ(zeplotest::Zeploctl({"status"}, &status), 0);
  EXPECT_NE(status.find("volume " + std::to_string(destroyed.Handle) + " (S:) left the list"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("volume " + std::to_string(grown.Handle) +
                        " (R:) has the size of its RAM file, 100663296 bytes"),
            std::string::npos)
      << status;
  engine::State written;
  ASSERT_TRUE(engine::PeekState(engine::RootDir(), written));
  ASSERT_EQ(written.volumes.size(), 1u) << "written back as matched";
  EXPECT_EQ(written.volumes[0].size, 96u << 20);
}

// A RAM file that no state names (a line an earlier engine skipped) is
// adopted as a disk with a letter, never removed, though its writer ended.
TEST_F(EngineStateFile, ARamFileNoStateNamesIsAdoptedNotRemoved) {
  StateWithOneDisk();
  const std::string orphan = engine::RamFolder() + "/volume-4294967305-1.2.img";
  WriteBytes(orphan, (2 << 20) - 1, {0});
  // A new state file makes the next transaction look at the RAM folder.
  const std::string state = engine::StatePath(engine::RootDir());
  WriteText(state, ReadText(state));
  {
    engine::Transaction look(false);
    EXPECT_EQ(look.state().volumes.size(), 1u);
    EXPECT_TRUE(look.NeedsExclusive()) << "a look cannot record it";
  }
  EXPECT_TRUE(Exists(orphan));
  {
    engine::Transaction t;
    ASSERT_EQ(t.state().volumes.size(), 2u);
    const engine::Volume& v = t.state().volumes[1];
    EXPECT_EQ(v.handle, 4294967305u);
    EXPECT_EQ(v.size, 2u << 20);
    EXPECT_EQ(v.letter, u'A') << "the first free letter";
  }
  engine::State written;
  ASSERT_TRUE(engine::PeekState(engine::RootDir(), written)) << "recorded at once";
  EXPECT_EQ(written.volumes.size(), 2u);
  EXPECT_TRUE(Exists(orphan));
}

// A letter the boot-time list gives a disk stays that disk's, mounted or
// not: a RAM file adopted at a restart (one a service killed during a
// create left) takes the first free letter that no entry names, or none.
TEST_F(EngineStateFile, AnAdoptedRamFileNeverTakesALetterOfTheBootTimeList) {
  const struct {
    const char* listed;  // the boot-time list's letters
    char16_t adoptedAt;  // 0: no letter
  } cases[] = {{"AB", u'D'}, {"ABDEFGHIJKLMNOPQSTUVWXYZ", 0}};
  StateWithOneDisk();
  const std::string orphan = engine::RamFolder() + "/volume-4294967305-1.2.img";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    {
      engine::Transaction t;
      t.state().autoVolumes.clear();
      for (const char* l = c.listed; *l; ++l) {
        engine::AutoVolume entry;
        entry.letter = static_cast<char16_t>(*l);
        entry.size = 64 << 20;
        t.state().autoVolumes.push_back(entry);
      }
      t.Changed();
      t.Commit();
    }
    WriteBytes(orphan, (2 << 20) - 1, {0});
    // A new state file makes the next transaction look at the RAM folder.
    const std::string state = engine::StatePath(engine::RootDir());
    WriteText(state, ReadText(state));
    engine::Transaction t;
    ASSERT_EQ(t.state().volumes.size(), 2u);
    EXPECT_EQ(t.state().volumes[1].file, orphan);
    EXPECT_EQ(t.state().volumes[1].letter, c.adoptedAt);
    // Gone again for the next case.
    t.state().volumes.pop_back();
    t.Changed();
    t.Commit();
    ::unlink(orphan.c_str());
  }
}

// Looking into a snapshot that is not kept (ReadState()->volumes in a loop
// header) would read a state that a write may free meanwhile.
template <typename T>
concept LooksInto = requires {
  std::declval<T>().operator->();
};
static_assert(LooksInto<const engine::StateSnapshot&>);
static_assert(!LooksInto<engine::StateSnapshot&&>, "only a kept snapshot is looked into");

class StateReaders : public zeplotest::EngineTest {};

// Listings beside a stream of changes: every listing reads a state that is
// still there (the sanitizer build sees any that is not).
TEST_F(StateReaders, ListingsBesideChangesReadOnlyLiveStates) {
  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 << 20, nullptr, 0x8, 0, 0, 0, nullptr, &r))
      << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateLink(r.Handle, 1, u'R', 0)) << ZeploGetErrorCode();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread changer([&] {
    for (uint32_t i = 0; i < 400; ++i) {
      EngineSettings settings{};
      settings.AllowStandardUsers = i % 2;
      if (!ZeploSetSettings(&settings)) ++failures;
    }
    stop = true;
  });
  const auto lister = [&](bool byLetter) {
    while (!stop) {
      if (byLetter) {
        if (!ZeploIsMemoryVolume(u'R')) ++failures;
        continue;
      }
      uint64_t* handles = nullptr;
      uint32_t count = 0;
      if (!ZeploGetVolumes(&count, &handles) || count != 1) ++failures;
      ZeploFree(handles);
    }
  };
  std::thread first(lister, false), second(lister, true);
  changer.join();
  first.join();
  second.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(ZeploUnmount(r.Handle, 1)) << ZeploGetErrorCode();
}

}  // namespace
