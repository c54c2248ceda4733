// The engine seen from several processes at once: what one process makes,
// another finds, saves and removes, and a third loads back; notifications
// reach every process on its engine thread, across a restart of the
// service; two threads of one process call at once; injected faults cross
// processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/tests/test_env.h"

namespace {

using zeplotest::EngineTest;
using zeplotest::RunProgram;
using zeplotest::Zeploctl;

constexpr uint64_t kMiB = 1 << 20;

struct HelperResult {
  int status = -1;
  std::string output;
  uint64_t handle = 0;
  std::vector<uint8_t> info;

  uint64_t U64(size_t at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | info.at(at + static_cast<size_t>(i));
    return v;
  }
  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | info.at(at + static_cast<size_t>(i));
    return v;
  }
};

HelperResult Helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZEPLO_TEST_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  HelperResult r;
  r.status = RunProgram(argv, &r.output);
  std::istringstream lines(r.output);
  std::string word;
  while (lines >> word) {
    if (word == "handle") {
      lines >> r.handle;
    } else if (word == "info") {
      std::string hex;
      lines >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        r.info.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
    }
  }
  return r;
}

// FNV-1a over a whole file: the content identity of a volume.
uint64_t Checksum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h = (h ^ static_cast<uint8_t>(buf[static_cast<size_t>(i)])) * 1099511628211ull;
    }
  }
  return h;
}

std::string RamFile(const EngineTest& t, uint64_t handle) {
  (void)t;
  return zeplotest::RamFile(handle);
}

class MultiProcess : public EngineTest {};

TEST_F(MultiProcess, VolumeMadeInOneProcessIsFoundSavedRemovedAndLoadedByOthers) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  const HelperResult made =
      Helper({"create", "R", std::to_string(256 * kMiB), "3", "0x808", "Scratch"});
  ASSERT_EQ(made.status, 0) << made.output;
  const uint64_t before = Checksum(RamFile(*this, made.handle));

  const HelperResult found = Helper({"find", "R"});
  ASSERT_EQ(found.status, 0) << found.output;
  ASSERT_EQ(found.info.size(), 152u);
  EXPECT_EQ(found.U64(0x00), made.handle);
  EXPECT_NE(found.U32(0x08) & 0x800u, 0u) << "memory volumes have bit 11";
  EXPECT_NE(found.U32(0x08) & (1u << 24), 0u) << "dynamic allocation";
  EXPECT_EQ(found.U64(0x10), 256 * kMiB);
  EXPECT_EQ(found.info[0x18] | found.info[0x19] << 8, 'R');
  const uint64_t allocated = found.U64(0x6C);
  EXPECT_GT(allocated, 0u);
  EXPECT_LT(allocated, 256 * kMiB) << "a dynamic volume holds only what was written";
  EXPECT_EQ(found.U64(0x64), (allocated + 4095) / 4096);

  const std::string image = Path("r.img");
  ASSERT_EQ(Helper({"save-as", "R", image}).status, 0);
  const HelperResult gone = Helper({"unmount", "R"});
  ASSERT_EQ(gone.status, 0) << gone.output;
  EXPECT_EQ(Helper({"find", "R"}).output, "error 2\n");

  const HelperResult loaded = Helper({"load", "S", image});
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_NE(loaded.handle, made.handle) << "handles are never reused";
  EXPECT_EQ(Checksum(RamFile(*this, loaded.handle)), before);

  ZeploDriveInfo drive;
  ASSERT_TRUE(ZeploDrivesQuery(u'S', &drive));
  EXPECT_STREQ(drive.FileSystem, "NTFS");
  EXPECT_STREQ(drive.Label, "Scratch");
}

TEST_F(MultiProcess, FileOnTheMountedVolumeSurvivesSaveDestroyAndLoad) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not usable here";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  SetEnv("ZEPLO_MOUNT", "on");
  const HelperResult made = Helper({"create", "R", std::to_string(256 * kMiB), "3", "0x808"});
  ASSERT_EQ(made.status, 0) << made.output;
  ZeploDriveInfo drive;
  ASSERT_TRUE(ZeploDrivesQuery(u'R', &drive));
  if (!drive.Mounted) GTEST_SKIP() << "no NTFS driver could mount the volume here";

  const std::string file = std::string(drive.Folder) + "/notes.txt";
  {
    std::ofstream out(file);
    out << "kept across save and load";
  }
  const std::string image = Path("r.img");
  ASSERT_EQ(Helper({"save-as", "R", image}).status, 0);
  ASSERT_EQ(Helper({"unmount", "R"}).status, 0);
  EXPECT_FALSE(std::ifstream(file).good());

  ASSERT_EQ(Helper({"load", "S", image}).status, 0);
  ASSERT_TRUE(ZeploDrivesQuery(u'S', &drive));
  ASSERT_TRUE(drive.Mounted);
  std::ifstream in(std::string(drive.Folder) + "/notes.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept across save and load");
}

// What the notify procedure of this process received.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, uint64_t>> events;
  std::vector<std::thread::id> threads;
};
// Never destroyed: the library's event thread may still call in while the
// process ends.
Received& gReceived = *new Received;

void OnNotify(uint64_t value, uint32_t type) {
  std::lock_guard<std::mutex> lock(gReceived.mutex);
  gReceived.events.emplace_back(type, value);
  gReceived.threads.push_back(std::this_thread::get_id());
  gReceived.cv.notify_all();
}

bool WaitFor(uint32_t type, uint64_t value, std::thread::id* thread) {
  std::unique_lock<std::mutex> lock(gReceived.mutex);
  size_t index = 0;
  const bool seen = gReceived.cv.wait_for(lock, std::chrono::seconds(30), [&] {
    for (index = 0; index < gReceived.events.size(); ++index) {
      if (gReceived.events[index].first == type &&
          (value == UINT64_MAX || gReceived.events[index].second == value)) {
        return true;
      }
    }
    return false;
  });
  if (seen && thread) *thread = gReceived.threads[index];
  return seen;
}

TEST_F(MultiProcess, AnotherProcessChangesReachTheNotifyProcedureOnTheEngineThreadAcrossARestart) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  {
    std::lock_guard<std::mutex> lock(gReceived.mutex);
    gReceived.events.clear();
    gReceived.threads.clear();
  }
  ASSERT_TRUE(ZeploInitialize(OnNotify));

  const HelperResult made = Helper({"create", "T", std::to_string(64 * kMiB), "0", "0x8"});
  ASSERT_EQ(made.status, 0) << made.output;
  std::thread::id where;
  ASSERT_TRUE(WaitFor(ZEPLO_NOTIFY_VOLUMES_CHANGED, 0, &where));
  EXPECT_NE(where, std::this_thread::get_id());

  // The service ends and another process's call starts it again: the
  // events thread subscribes to the new one and hears what it missed.
  ASSERT_EQ(Zeploctl({"stop"}), 0);
  const HelperResult gone = Helper({"unmount", "T"});
  ASSERT_EQ(gone.status, 0) << gone.output;
  ASSERT_TRUE(WaitFor(ZEPLO_NOTIFY_VOLUME_REMOVED, made.handle, &where));
  EXPECT_NE(where, std::this_thread::get_id());

  ASSERT_EQ(Zeploctl({"emit", "1", "77"}), 0);
  EXPECT_TRUE(WaitFor(ZEPLO_NOTIFY_UNMOUNT_REQUEST, 77, nullptr));
}

TEST_F(MultiProcess, TwoThreadsOfOneClientSaveAndListAtOnce) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  ASSERT_EQ(Helper({"create", "R", std::to_string(64 * kMiB), "0", "0x8"}).status, 0);
  const std::string image = Path("r.img");
  // The save stops at its pause point until the helper has gone; the
  // helper lists meanwhile on its other thread.
  const HelperResult both = Helper({"save-and-list", "R", image});
  EXPECT_EQ(both.status, 0) << both.output;
  EXPECT_NE(both.output.find("listed 1 while saving"), std::string::npos) << both.output;
  // The service completes the save of the helper that went.
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(std::filesystem::file_size(image), ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB);
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(MultiProcess, InjectedFaultFailsTheCallInAnotherProcessOnce) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  ASSERT_EQ(Zeploctl({"fail", "ZeploCreateLink", "183"}), 0);
  const HelperResult first = Helper({"create", "U", std::to_string(64 * kMiB), "0", "0x8"});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.output, "error 183\n");
  const HelperResult second = Helper({"create", "U", std::to_string(64 * kMiB), "0", "0x8"});
  EXPECT_EQ(second.status, 0) << second.output;
}

}  // namespace
