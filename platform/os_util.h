// Platform services: the one object through which the graphical program
// reaches the desktop and the operating system, and a few plain functions
// that need no object. Each operation is thin and answers with a fixed
// default when the system cannot; nothing raises unless stated.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/system_info.h"

namespace platform {

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
};

class TOSUtil {
 public:
  virtual ~TOSUtil() = default;

  // True when the current user's "AppsUseLightTheme" setting reads as 0.
  virtual bool IsDarkAppMode() = 0;
  // True when the system's window background colour has a relative luminance
  // below 0.5.
  virtual bool IsDarkWindowColor();
  virtual bool IsAdministrator() = 0;
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  // Application-data folders, created when missing, without a trailing
  // delimiter; empty on failure.
  virtual std::string GetUserAppDataFolder() = 0;
  virtual std::string GetCommonAppDataFolder() = 0;
  virtual TSize GetSmallIconSize() = 0;
  // 1 = Monday to 7 = Sunday, from the user's locale; 1 when that fails.
  virtual int32_t GetFirstDayOfWeek() = 0;
  // Outputs untouched on failure.
  virtual bool GetDiskSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) = 0;
  // Creates and deletes a temporary file in `dir`; false when it cannot be
  // created. A failed delete raises EOSError.
  virtual bool IsDirectoryWritable(const std::string& dir) = 0;
  virtual std::string ExpandEnvironment(const std::string& text) = 0;
  virtual bool GetFileInfo(const std::string& path, TDateTime& created, TDateTime& modified,
                           int64_t& size) = 0;
  // Both 0 and false on failure.
  virtual bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) = 0;
  virtual bool OpenDocument(const std::string& path) = 0;
  virtual bool ShowInExplorer(const std::string& path) = 0;
  virtual bool PlaySoundFile(const std::string& path) = 0;
  // Starts the program again and ends this process; a failed start raises
  // EOSError and this process goes on.
  virtual void RestartApplication() = 0;

  // The all-users application-data folder, then `company` and `product` as
  // subfolders where they are not empty; nothing is created. Empty when the
  // application-data folder is unknown.
  std::string GetConfigFolder(const std::string& company, const std::string& product);
};

// The process-wide platform services, created on first use.
TOSUtil* OSUtilInstance();

// The letters 'A' to 'Z' not in use by any volume. False, with no letter,
// when the engine did not tell which are in use: a letter is never taken
// for free without its answer.
bool GetFreeDriveLetters(std::set<char>& letters);
// The letters whose bit (bit 0 = 'A') is clear in a logical-drive mask.
std::set<char> FreeLettersOfDriveMask(uint32_t mask);

// The stand-in for "Windows 8 or later": true, so NUMA nodes are passed on.
bool IsWindows8OrLater();
bool GetHighestNumaNode(uint32_t& node);
// The product version of the build; empty when the build has none.
std::string GetProductVersion();
// The space the file takes on its volume; 0 when that cannot be known.
uint64_t GetFileSizeOnDisk(const std::string& path);

// The parameters a restarted process gets: "/restart", then the parameters 1
// to N of `params` except any that is "/restart" in any letter case.
std::vector<std::string> BuildRestartParameters(const std::vector<std::string>& params);

// The relative luminance test of IsDarkWindowColor, channels 0-255.
bool IsDarkColor(uint8_t red, uint8_t green, uint8_t blue);

// Where the system's window background colour (0xRRGGBB) comes from; the
// widget layer installs the toolkit's. Without one the desktop's dark
// preference picks a dark grey or white.
void SetWindowColorProvider(uint32_t (*provider)());

}  // namespace platform
