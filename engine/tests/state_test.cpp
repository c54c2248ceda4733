#include "engine/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/tests/test_env.h"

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

}  // namespace

namespace {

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
