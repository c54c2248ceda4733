#include "platform/os_util_linux.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/drives.h"
#include "system/exceptions.h"
#include "system/folders.h"
#include "system/process.h"
#include "system/registry.h"

namespace platform {
namespace {

constexpr char kPersonalizeKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// A path as the programs write it ("R:\folder\file" on a drive letter) made a
// path of this machine.
std::string LocalPath(const std::string& path) {
  return MapDrivePath(path);
}

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool TPlatformOSUtil::IsDarkAppMode() {
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(kPersonalizeKey)) return false;
  std::optional<int32_t> light = registry.ReadInteger("AppsUseLightTheme");
  return light && *light == 0;
}

bool TPlatformOSUtil::IsAdministrator() {
  return geteuid() == 0;
}

std::string TPlatformOSUtil::GetUserName() {
  return UserName();
}

std::string TPlatformOSUtil::GetComputerName() {
  return ComputerName();
}

std::string TPlatformOSUtil::GetUserAppDataFolder() {
  return sys::GetUserAppDataFolder();
}

std::string TPlatformOSUtil::GetCommonAppDataFolder() {
  return sys::GetCommonAppDataFolder();
}

TSize TPlatformOSUtil::GetSmallIconSize() {
  return {16, 16};
}

int32_t TPlatformOSUtil::GetFirstDayOfWeek() {
  int day = LocaleFirstDayOfWeek("");
  return day == 0 ? 1 : day;
}

bool TPlatformOSUtil::GetDiskSpace(const std::string& path, uint64_t& freeBytes,
                                   uint64_t& totalBytes) {
  // Drive letters of engine volumes answer from the engine when their file
  // system is not mounted.
  return GetDiskFreeSpace(path, freeBytes, totalBytes);
}

bool TPlatformOSUtil::IsDirectoryWritable(const std::string& dir) {
  std::string prefix = FileName(sys::GetExecutablePath());
  if (prefix.empty()) prefix = "tmp";
  std::string name = sys::ExcludeTrailingPathDelimiter(LocalPath(dir)) + "/" + prefix + "XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  if (unlink(name.c_str()) != 0) sys::RaiseOSError(errno);
  return true;
}

std::string TPlatformOSUtil::ExpandEnvironment(const std::string& text) {
  return ExpandEnvironmentText(text);
}

bool TPlatformOSUtil::GetFileInfo(const std::string& path, TDateTime& created, TDateTime& modified,
                                  int64_t& size) {
  return ReadFileTimes(LocalPath(path), created, modified, size);
}

bool TPlatformOSUtil::GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) {
  return ReadMemoryStatus("/proc/meminfo", availBytes, totalBytes);
}

bool TPlatformOSUtil::OpenDocument(const std::string& path) {
  return sys::OpenWithDesktop(LocalPath(path));
}

bool TPlatformOSUtil::ShowInExplorer(const std::string& path) {
  return sys::ShowItemInFileManager(LocalPath(path));
}

bool TPlatformOSUtil::PlaySoundFile(const std::string& path) {
  return sys::PlaySoundAsync(LocalPath(path));
}

void TPlatformOSUtil::RestartApplication() {
  std::string program = sys::GetExecutablePath();
  if (program.empty()) sys::RaiseOSError(errno ? errno : ENOENT);
  if (!sys::StartProcess(program, BuildRestartParameters(sys::GetProgramParameters())))
    sys::RaiseOSError(errno);
  // At once, without the normal shutdown: the new process takes over from here.
  _exit(0);
}

bool GetFreeDriveLetters(std::set<char>& letters) {
  // The system's own letter is always in use: an empty mask is a failed
  // question, not a machine without drives.
  const uint32_t mask = GetLogicalDrives();
  letters = mask != 0 ? FreeLettersOfDriveMask(mask) : std::set<char>{};
  return mask != 0;
}

bool GetHighestNumaNode(uint32_t& node) {
  return ReadHighestNumaNode("/sys/devices/system/node", node);
}

uint64_t GetFileSizeOnDisk(const std::string& path) {
  return AllocatedFileSize(LocalPath(path));
}

}  // namespace platform
