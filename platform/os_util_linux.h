// The platform services on Linux: the XDG folders, the file-backed registry,
// /proc and /sys, and the desktop's programs (xdg-open, the file manager's
// D-Bus interface, a sound player).
#pragma once

#include "platform/os_util.h"

namespace platform {

class TPlatformOSUtil : public TOSUtil {
 public:
  bool IsDarkAppMode() override;
  bool IsAdministrator() override;
  std::string GetUserName() override;
  std::string GetComputerName() override;
  std::string GetUserAppDataFolder() override;
  std::string GetCommonAppDataFolder() override;
  TSize GetSmallIconSize() override;
  int32_t GetFirstDayOfWeek() override;
  bool GetDiskSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) override;
  bool IsDirectoryWritable(const std::string& dir) override;
  std::string ExpandEnvironment(const std::string& text) override;
  bool GetFileInfo(const std::string& path, TDateTime& created, TDateTime& modified,
                   int64_t& size) override;
  bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) override;
  bool OpenDocument(const std::string& path) override;
  bool ShowInExplorer(const std::string& path) override;
  bool PlaySoundFile(const std::string& path) override;
  void RestartApplication() override;
};

}  // namespace platform
