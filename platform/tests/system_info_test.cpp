#include "platform/system_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/user_env.h"

namespace platform {
namespace {

using testsupport::UserEnvTest;

class SystemInfoTest : public UserEnvTest {};

TEST_F(SystemInfoTest, MemoryStatusFromMeminfo) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t avail, total;
  };
  const std::vector<Case> cases = {
      {"MemTotal:       16303332 kB\nMemFree:  100 kB\nMemAvailable:   11234567 kB\n", true,
       11234567ull * 1024, 16303332ull * 1024},
      {"MemAvailable: 1 kB\nMemTotal: 2 kB", true, 1024, 2048},
      {"MemTotal: 2 kB\n", false, 0, 0},
      {"MemTotal: x kB\nMemAvailable: 1 kB\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteText(root_ / "meminfo", c.text);
    uint64_t avail = 7, total = 7;
    EXPECT_EQ(ReadMemoryStatus((root_ / "meminfo").string(), avail, total), c.ok) << c.text;
    EXPECT_EQ(avail, c.avail);
    EXPECT_EQ(total, c.total);
  }
  uint64_t avail = 7, total = 7;
  EXPECT_FALSE(ReadMemoryStatus((root_ / "missing").string(), avail, total));
  EXPECT_EQ(avail + total, 0u);
}

TEST_F(SystemInfoTest, HighestNumaNodeFromTheOnlineList) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"0\n", 0}, {"0-3\n", 3},       {"0,2-5,4\n", 5},
      {"7", 7},   {"", std::nullopt}, {"0-x\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    WriteText(root_ / "node" / "online", text);
    uint32_t node = 99;
    bool ok = ReadHighestNumaNode((root_ / "node").string(), node);
    EXPECT_EQ(ok ? std::optional<uint32_t>(node) : std::nullopt, expected) << text;
  }
  uint32_t node = 0;
  EXPECT_FALSE(ReadHighestNumaNode((root_ / "none").string(), node));
}

TEST_F(SystemInfoTest, FirstDayOfWeek) {
  struct Case {
    uint32_t origin;
    int firstWeekday, expected;
  };
  const std::vector<Case> cases = {
      {19971130, 1, 7},  // week data of en_US: Sunday
      {19971130, 2, 1},  // de_DE: Monday
      {19971130, 7, 6},  // Saturday
      {19971201, 1, 1},  // Monday origin
      {19971201, 7, 7}, {20000101, 1, 0}, {19971130, 0, 0}, {19971130, 8, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstDayOfWeekFromLocaleData(c.origin, c.firstWeekday), c.expected)
        << c.origin << " " << c.firstWeekday;
  EXPECT_EQ(LocaleFirstDayOfWeek("C"), 7);  // the C locale's week starts on Sunday
  EXPECT_EQ(LocaleFirstDayOfWeek("xx_NOWHERE.UTF-8"), 0);
}

TEST_F(SystemInfoTest, ExpandEnvironment) {
  Set("RAM_DIR", "R:\\Temp");
  Set("Mixed_Case", "mc");
  Set("EMPTY_ONE", "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%RAM_DIR%\\x", "R:\\Temp\\x"},
      {"a%RAM_DIR%b%RAM_DIR%", "aR:\\TempbR:\\Temp"},
      {"%mixed_case%", "mc"},
      {"%UNDEFINED_VAR_X%\\y", "%UNDEFINED_VAR_X%\\y"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"[%EMPTY_ONE%]", "[]"},
      {"%RAM_DIR", "%RAM_DIR"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ExpandEnvironmentText(text), expected) << text;
}

TEST_F(SystemInfoTest, DateTimesCountDaysFrom1899InLocalTime) {
  Set("TZ", "UTC");
  tzset();
  TDateTime t = 0;
  ASSERT_TRUE(UnixTimeToDateTime(0, 0, t));
  EXPECT_DOUBLE_EQ(t, 25569.0);
  ASSERT_TRUE(UnixTimeToDateTime(86400 + 43200, 500000000, t));
  EXPECT_DOUBLE_EQ(t, 25570.5 + 0.5 / 86400);
  Set("TZ", "UTC-2");  // two hours east of UTC
  tzset();
  ASSERT_TRUE(UnixTimeToDateTime(0, 0, t));
  EXPECT_DOUBLE_EQ(t, 25569.0 + 2.0 / 24);
  Set("TZ", std::nullopt);
  tzset();
}

TEST_F(SystemInfoTest, FileTimesAndSizes) {
  Set("TZ", "UTC");
  tzset();
  std::string file = (root_ / "data.bin").string();
  WriteText(file, std::string(10000, 'x'));
  timespec times[2] = {{1000000000, 0}, {1000000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  TDateTime created = 0, modified = 0;
  int64_t size = 0;
  ASSERT_TRUE(ReadFileTimes(file, created, modified, size));
  EXPECT_EQ(size, 10000);
  TDateTime expected = 0;
  ASSERT_TRUE(UnixTimeToDateTime(1000000000, 250000000, expected));
  EXPECT_DOUBLE_EQ(modified, expected);
  EXPECT_GT(created, 0);
  EXPECT_FALSE(ReadFileTimes((root_ / "missing").string(), created, modified, size));
  ASSERT_TRUE(ReadFileTimes(root_.string(), created, modified, size));
  EXPECT_EQ(size, 0);  // a folder has no size of its own
  Set("TZ", std::nullopt);
  tzset();

  // Size on disk: what is allocated, not what the file claims.
  EXPECT_GE(AllocatedFileSize(file), 10000u);
  std::string sparse = (root_ / "sparse.img").string();
  int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  close(fd);
  EXPECT_LT(AllocatedFileSize(sparse), uint64_t{64} << 20);
  EXPECT_EQ(AllocatedFileSize((root_ / "missing").string()), 0u);
  EXPECT_EQ(AllocatedFileSize(""), 0u);
}

TEST_F(SystemInfoTest, VolumeSpace) {
  uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(ReadVolumeSpace(root_.string(), freeBytes, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  uint64_t untouched = 5;
  EXPECT_FALSE(ReadVolumeSpace((root_ / "missing").string(), untouched, untouched));
  EXPECT_EQ(untouched, 5u);
}

TEST_F(SystemInfoTest, UserAndComputerName) {
  EXPECT_FALSE(UserName().empty());
  std::string host = ComputerName();
  EXPECT_LE(host.size(), 15u);
  EXPECT_EQ(host.find('.'), std::string::npos);
}

}  // namespace
}  // namespace platform
