// The statistics the engine keeps in the machine registry: the memory its
// volumes hold, the bytes its own loads and saves move, the bytes a FUSE
// driver moves through a mounted volume, and the lifetime figures.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/state.h"
#include "engine/statistics.h"
#include "engine/sys_util.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"
#include "system/registry.h"

namespace {

using namespace zeplotest;

// A value of the machine hive; -1 when it is missing.
int64_t Value(const char* key, const char* name) {
  // A missing key and a missing value both come back as -1, so a test can tell a figure that was
  // never published from one published as 0.
  sys::TRegistry reg(sys::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(key)) return -1;
  return reg.ReadInt64(name).value_or(-1);
}

int64_t Volatile(const char* name) {
  return Value(engine::kVolatileStatisticsKey, name);
}
int64_t Lifetime(const char* name) {
  return Value(engine::kLifetimeStatisticsKey, name);
}

// Fixture that gives each test an existing, empty config folder: the engine writes its hive only
// where that folder is already there, so without it every figure would read as -1.
class Statistics : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    config_ = Path("config");
    ASSERT_TRUE(std::filesystem::create_directory(config_));
  }

  // The service's timer publishes the figures: this waits for its next
  // update.
  void Update() { ASSERT_EQ(Zeploctl({"statistics"}), 0); }

  // Failures are recorded with EXPECT because gtest's ASSERT macros need a function returning
  // void; the test therefore carries on after a failed create.
  uint64_t Create(uint64_t size, uint32_t format, uint32_t flags) {
    MountResult r{};
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(size, nullptr, flags, 0, format, 0, "", &r))
        << ZeploGetErrorCode();
    return Packed(r.Handle);
  }

  std::string config_;
};

void Noop(uint64_t, uint32_t) {}

TEST_F(Statistics, AllocatedMemoryFollowsTheVolumes) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  // With flags 0x808 the volume takes up memory only as it is written, while the 0x8 volume
  // further down holds its full size from the start.
  const uint64_t h = Create(64 * kMiB, 0, 0x808);
  Update();
  EXPECT_EQ(Volatile("AllocatedMemory"), -1) << "an engine that holds nothing tells nothing";

  // The bytes go straight into the RAM file, past every engine call, so the figure can only come
  // from what the file has allocated.
  WriteBytes(RamFile(h), 0, Pattern(8 * kMiB, 1));
  Update();
  EXPECT_GE(Volatile("AllocatedMemory"), static_cast<int64_t>(8 * kMiB));
  EXPECT_EQ(Volatile("AllocatedMemory"),
            static_cast<int64_t>(engine::AllocatedBytesOf(RamFile(h))));

  const uint64_t fixed = Create(64 * kMiB, 0, 0x8);
  Update();
  // 72 MiB is the 8 MiB written to the first volume plus the whole 64 MiB of the second.
  EXPECT_GE(Volatile("AllocatedMemory"), static_cast<int64_t>(72 * kMiB)) << "fully allocated";

  ASSERT_TRUE(ZeploUnmount(h, 1));
  ASSERT_TRUE(ZeploUnmount(fixed, 1));
  Update();
  // Once published, the figure drops to 0 instead of going missing again.
  EXPECT_EQ(Volatile("AllocatedMemory"), 0);
}

TEST_F(Statistics, LoadsAndSavesCountTheBytesTheyMove) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  const uint64_t h = Create(64 * kMiB, 0, 0x808);
  // Only the second 4 MiB of the 64 MiB volume holds data, so a save that counted the volume's
  // size instead of the bytes moved would show 64 MiB.
  WriteBytes(RamFile(h), 4 * kMiB, Pattern(4 * kMiB, 2));
  const std::string image = Path("vol.img");
  ASSERT_TRUE(ZeploSaveImageEx(h, 1, U16(image).c_str()));
  Update();
  // A save reads memory and writes the disk, so the same 4 MiB appears in both figures; the load
  // below is the mirror image.
  EXPECT_EQ(Volatile("DiskWrite"), static_cast<int64_t>(4 * kMiB));
  EXPECT_EQ(Volatile("MemoryRead"), static_cast<int64_t>(4 * kMiB));
  EXPECT_EQ(Volatile("DiskRead"), 0);
  EXPECT_EQ(Lifetime("MemoryRead"), static_cast<int64_t>(4 * kMiB));
  EXPECT_GT(Lifetime("MaxReadSpeed"), 0);

  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(0, U16(image).c_str(), 0x808, 0, 0, 0, nullptr, &r));
  Update();
  EXPECT_EQ(Volatile("DiskRead"), static_cast<int64_t>(4 * kMiB));
  EXPECT_EQ(Volatile("MemoryWrite"), static_cast<int64_t>(4 * kMiB));
  EXPECT_EQ(Lifetime("MemoryWrite"), static_cast<int64_t>(4 * kMiB));

  // Nothing moved: nothing is added twice.
  Update();
  // Lifetime figures grow by what was moved since the last update; adding the running total again
  // would turn 4 MiB into 8 MiB here.
  EXPECT_EQ(Lifetime("MemoryRead"), static_cast<int64_t>(4 * kMiB));
  EXPECT_EQ(Lifetime("MemoryWrite"), static_cast<int64_t>(4 * kMiB));
}

TEST_F(Statistics, WithoutTheHiveFolderNothingIsWrittenAndNothingLost) {
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  // This remove takes only an empty folder and throws otherwise, so it must come before anything
  // writes the hive.
  std::filesystem::remove(config_);
  const uint64_t h = Create(64 * kMiB, 0, 0x808);
  WriteBytes(RamFile(h), 0, Pattern(kMiB, 3));
  ASSERT_TRUE(ZeploSaveImageEx(h, 1, U16(Path("vol.img")).c_str()));
  Update();
  EXPECT_FALSE(std::filesystem::exists(config_)) << "the engine makes no system folder";

  // The lifetime figures gathered meanwhile arrive once the hive can be written.
  ASSERT_TRUE(std::filesystem::create_directory(config_));
  Update();
  EXPECT_EQ(Lifetime("MemoryRead"), static_cast<int64_t>(kMiB));
  EXPECT_EQ(Volatile("DiskWrite"), static_cast<int64_t>(kMiB));
}

TEST_F(Statistics, InstallCreatesTheKeys) {
  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  const std::string inf = Path("lindqar.inf");
  WriteBytes(inf, 0, {'x'});
  ASSERT_TRUE(ZeploInstallEngine(U16(inf).c_str(), 1, nullptr)) << ZeploGetErrorCode();
  sys::TRegistry reg(sys::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(reg.KeyExists(engine::kVolatileStatisticsKey));
  EXPECT_TRUE(reg.KeyExists(engine::kLifetimeStatisticsKey));
}

TEST_F(Statistics, WritesThroughAMountedVolumeAreCountedByTheEngineThread) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || engine::FindTool("mkntfs").empty() ||
      (engine::FindTool("ntfs-3g").empty() && engine::FindTool("lowntfs-3g").empty())) {
    GTEST_SKIP() << "no usable FUSE or NTFS tools";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  SetEnv("ZEPLO_MOUNT", "on");
  // Format 3 gives the volume a file system the NTFS driver can mount; the tests above pass 0 and
  // write to the RAM file directly.
  const uint64_t h = Create(64 * kMiB, 3, 0x808);
  ASSERT_TRUE(ZeploCreateLink(h, 0, u'R', 0));
  ZeploDriveInfo drive{};
  ASSERT_TRUE(ZeploDrivesQuery(u'R', &drive));
  // A link can succeed without a mount, so the drive's own state decides whether the test can go
  // on.
  if (!drive.Mounted) GTEST_SKIP() << "the NTFS driver could not mount here";
  Update();
  // Formatting and mounting may already have moved bytes, so the checks below compare against this
  // baseline.
  const int64_t before = Volatile("MemoryWrite");
  const int64_t lifetimeBefore = Lifetime("MemoryWrite");

  ASSERT_TRUE(ZeploInitialize(Noop));
  {
    const std::string file = std::string(drive.Folder) + "/data.bin";
    engine::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    const auto bytes = Pattern(4 * kMiB, 4);
    engine::WriteAt(fd.get(), bytes.data(), bytes.size(), 0, "test write");
    // Without the sync, written data could still sit in the kernel's cache when the figures are
    // read.
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  Update();
  // A lower bound, since the driver also writes the file system's own records besides the 4 MiB of
  // data.
  EXPECT_GE(Volatile("MemoryWrite"), before + static_cast<int64_t>(4 * kMiB));
  EXPECT_GE(Lifetime("MemoryWrite"), lifetimeBefore + static_cast<int64_t>(4 * kMiB));
  EXPECT_GT(Lifetime("MaxWriteSpeed"), 0);
  EXPECT_EQ(Volatile("AllocatedMemory"),
            static_cast<int64_t>(engine::AllocatedBytesOf(RamFile(h))));
  ASSERT_TRUE(ZeploUnmount(h, 1));
}

}  // namespace
