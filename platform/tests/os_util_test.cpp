#include "platform/os_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/include/zeplo.h"
#include "system/exceptions.h"
#include "system/process.h"
#include "system/registry.h"
#include "tests/support/user_env.h"

namespace platform {
namespace {

using testsupport::UserEnvTest;

class OSUtilTest : public UserEnvTest {};

TEST_F(OSUtilTest, FreeLettersAreTheClearBitsOfTheDriveMask) {
  std::set<char> onlyC = FreeLettersOfDriveMask(1u << 2);
  EXPECT_EQ(onlyC.size(), 25u);
  EXPECT_EQ(onlyC.count('C'), 0u);
  EXPECT_EQ(*onlyC.begin(), 'A');
  EXPECT_EQ(onlyC.count('B') + onlyC.count('D') + onlyC.count('Z'), 3u);
  EXPECT_EQ(FreeLettersOfDriveMask(0).size(), 26u);
  EXPECT_TRUE(FreeLettersOfDriveMask(0x3FFFFFF).empty());
  EXPECT_EQ(FreeLettersOfDriveMask(0xFC000000).size(), 26u);  // bits past Z mean nothing
}

TEST_F(OSUtilTest, DriveLettersAndDrivePathsComeFromTheEngine) {
  std::set<char> onlyC;
  ASSERT_TRUE(GetFreeDriveLetters(onlyC));  // a fresh engine: the system letter C
  EXPECT_EQ(onlyC, FreeLettersOfDriveMask(1u << 2));

  MountResult mount{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 << 20, nullptr, 0x808, 0, 0, 0, "", &mount))
      << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateLink(mount.Handle, 0, u'R', 0));
  std::set<char> free;
  ASSERT_TRUE(GetFreeDriveLetters(free));
  EXPECT_EQ(free.size(), 24u);
  EXPECT_EQ(free.count('R'), 0u);

  TOSUtil* os = OSUtilInstance();
  uint64_t freeBytes = 0, totalBytes = 0;
  EXPECT_TRUE(os->GetDiskSpace("R:\\", freeBytes, totalBytes));
  EXPECT_GT(totalBytes, 0u);
  EXPECT_FALSE(os->GetDiskSpace("Q:\\", freeBytes, totalBytes));

  std::string log = MakeFifo("xdg-open.fifo");
  FakeProgram("xdg-open", "printf '%s\\n' \"$@\" > '" + log + "'");
  ASSERT_TRUE(os->OpenDocument("R:\\"));
  EXPECT_EQ(ReadText(log), (root_ / "drives" / "R").string() + "\n");

  // C: is the root of this machine's tree.
  WriteText(root_ / "f", std::string(5000, 'a'));
  std::string viaC = "C:" + (root_ / "f").string();
  for (char& c : viaC) c = c == '/' ? '\\' : c;
  EXPECT_EQ(GetFileSizeOnDisk(viaC), GetFileSizeOnDisk((root_ / "f").string()));
  TDateTime created = 0, modified = 0;
  int64_t size = 0;
  EXPECT_TRUE(os->GetFileInfo(viaC, created, modified, size));
  EXPECT_EQ(size, 5000);

  EXPECT_TRUE(ZeploUnmount(mount.Handle, 1));
  ASSERT_TRUE(GetFreeDriveLetters(free));
  EXPECT_EQ(free.count('R'), 1u);
}

TEST_F(OSUtilTest, ConfigFolderJoinsTheNamesThatAreGiven) {
  TOSUtil* os = OSUtilInstance();
  std::string common = (root_ / "common").string();
  EXPECT_EQ(os->GetCommonAppDataFolder(), common);
  EXPECT_TRUE(std::filesystem::is_directory(common));
  EXPECT_EQ(os->GetConfigFolder("", ""), common);
  EXPECT_EQ(os->GetConfigFolder("Quorlyn", "RAM Disk"), common + "/Quorlyn/RAM Disk");
  EXPECT_EQ(os->GetConfigFolder("Quorlyn", ""), common + "/Quorlyn");
  EXPECT_EQ(os->GetConfigFolder("", "RAM Disk"), common + "/RAM Disk");
  EXPECT_FALSE(std::filesystem::exists(common + "/Quorlyn"));

  // A base folder that cannot be made gives no config folder at all.
  WriteText(root_ / "file", "x");
  Set("QUORLYN_COMMON_APPDATA_DIR", (root_ / "file" / "sub").string());
  EXPECT_EQ(os->GetConfigFolder("Quorlyn", "RAM Disk"), "");
}

TEST_F(OSUtilTest, UserAppDataFolderIsTheXdgConfigFolder) {
  Set("XDG_CONFIG_HOME", (root_ / "new-config/").string());
  EXPECT_EQ(OSUtilInstance()->GetUserAppDataFolder(), (root_ / "new-config").string());
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "new-config"));
  Set("XDG_CONFIG_HOME", "relative/ignored");
  Set("HOME", (root_ / "home").string());
  EXPECT_EQ(OSUtilInstance()->GetUserAppDataFolder(), (root_ / "home" / ".config").string());
}

TEST_F(OSUtilTest, RestartParametersDropEveryRestartSwitch) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(BuildRestartParameters({"voldesk", "/hide", "/RESTART"}), (Args{"/restart", "/hide"}));
  EXPECT_EQ(BuildRestartParameters({"voldesk"}), Args{"/restart"});
  EXPECT_EQ(BuildRestartParameters({"voldesk", "/restart", "/Restart", "two words"}),
            (Args{"/restart", "two words"}));
  EXPECT_EQ(BuildRestartParameters({"voldesk", "/restartx", "restart", "-restart"}),
            (Args{"/restart", "/restartx", "restart", "-restart"}));
}

TEST_F(OSUtilTest, RestartApplicationStartsTheProgramAgainAndEnds) {
  // The helper restarts itself; the new process prints the parameters it got
  // into the pipe it shares with the first, so the output ends when both do.
  std::string output;
  EXPECT_EQ(
      sys::RunProcess(PLATFORM_TEST_HELPER, {"restart", "/hide", "/RESTART", "two words"}, &output),
      0);
  EXPECT_EQ(output, "/restart\nrestart\n/hide\ntwo words\n");
}

TEST_F(OSUtilTest, ExecutablePathNamesTheFileEvenAfterAnUpdateReplacedIt) {
  std::filesystem::path copy = root_ / "voldesk";
  std::filesystem::copy_file(PLATFORM_TEST_HELPER, copy);
  std::string output;
  ASSERT_EQ(sys::RunProcess(copy.string(), {"replace-self"}, &output), 0);
  EXPECT_EQ(output, copy.string() + "\n");
}

TEST_F(OSUtilTest, FileSizeOnDisk) {
  EXPECT_EQ(GetFileSizeOnDisk((root_ / "does-not-exist").string()), 0u);
  WriteText(root_ / "f", std::string(5000, 'a'));
  EXPECT_GE(GetFileSizeOnDisk((root_ / "f").string()), 5000u);
}

TEST_F(OSUtilTest, DarkAppModeReadsTheRegistryValue) {
  TOSUtil* os = OSUtilInstance();
  EXPECT_FALSE(os->IsDarkAppMode());  // no value, and the desktop says nothing
  sys::TRegistry reg(sys::HKEY_CURRENT_USER);
  ASSERT_TRUE(
      reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", true));
  ASSERT_TRUE(reg.WriteInteger("AppsUseLightTheme", 0));
  EXPECT_TRUE(os->IsDarkAppMode());
  ASSERT_TRUE(reg.WriteInteger("AppsUseLightTheme", 1));
  EXPECT_FALSE(os->IsDarkAppMode());
  ASSERT_TRUE(reg.WriteString("AppsUseLightTheme", "0"));
  EXPECT_FALSE(os->IsDarkAppMode());  // not an integer
}

TEST_F(OSUtilTest, DarkWindowColorIsALuminanceTest) {
  EXPECT_FALSE(IsDarkColor(255, 255, 255));
  EXPECT_TRUE(IsDarkColor(0, 0, 0));
  EXPECT_FALSE(IsDarkColor(128, 128, 128));
  EXPECT_TRUE(IsDarkColor(127, 127, 127));
  EXPECT_TRUE(IsDarkColor(255, 0, 255));  // 0.28
  EXPECT_FALSE(IsDarkColor(0, 255, 0));   // 0.72
  SetWindowColorProvider([]() -> uint32_t { return 0x202020; });
  EXPECT_TRUE(OSUtilInstance()->IsDarkWindowColor());
  SetWindowColorProvider([]() -> uint32_t { return 0xF0F0F0; });
  EXPECT_FALSE(OSUtilInstance()->IsDarkWindowColor());
  SetWindowColorProvider(nullptr);
  EXPECT_FALSE(OSUtilInstance()->IsDarkWindowColor());  // white without a dark desktop
  Set("GTK_THEME", "Adwaita:dark");
  EXPECT_TRUE(OSUtilInstance()->IsDarkWindowColor());
}

TEST_F(OSUtilTest, DirectoryWritable) {
  TOSUtil* os = OSUtilInstance();
  auto entries = [this] { return std::distance(std::filesystem::directory_iterator(root_), {}); };
  auto before = entries();
  EXPECT_TRUE(os->IsDirectoryWritable(root_.string()));
  EXPECT_TRUE(os->IsDirectoryWritable(root_.string() + "/"));
  EXPECT_EQ(entries(), before);  // the probe file is gone again
  EXPECT_FALSE(os->IsDirectoryWritable((root_ / "missing").string()));
  if (geteuid() != 0) {
    std::filesystem::create_directories(root_ / "ro");
    chmod((root_ / "ro").c_str(), 0555);
    EXPECT_FALSE(os->IsDirectoryWritable((root_ / "ro").string()));
  }
}

TEST_F(OSUtilTest, SystemQueries) {
  TOSUtil* os = OSUtilInstance();
  uint64_t avail = 0, total = 0;
  ASSERT_TRUE(os->GetMemoryStatus(avail, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  uint32_t node = 1000;
  if (std::filesystem::exists("/sys/devices/system/node/online")) {
    EXPECT_TRUE(GetHighestNumaNode(node));
    EXPECT_LT(node, 1000u);
  }
  EXPECT_TRUE(IsWindows8OrLater());
  // The project's version: numbers joined by dots.
  std::string version = GetProductVersion();
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_NE(version.find('.'), std::string::npos) << version;
  TSize icon = os->GetSmallIconSize();
  EXPECT_EQ(icon.cx, 16);
  EXPECT_EQ(icon.cy, 16);
  EXPECT_EQ(os->IsAdministrator(), geteuid() == 0);
  EXPECT_FALSE(os->GetUserName().empty());
  Set("LC_ALL", "C");
  EXPECT_EQ(os->GetFirstDayOfWeek(), 7);
  Set("RAMDISK_TEST_VALUE", "R:");
  EXPECT_EQ(os->ExpandEnvironment("%RAMDISK_TEST_VALUE%\\Temp"), "R:\\Temp");
}

TEST_F(OSUtilTest, OperatingSystemErrorsCarryTheirCodeAndText) {
  try {
    sys::RaiseOSError(ENOENT);
    FAIL() << "no exception";
  } catch (const sys::EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(e.Message, "System error, (OS Code 2):\nNo such file or directory");
    EXPECT_STREQ(e.what(), e.Message.c_str());
  }
}

}  // namespace
}  // namespace platform
