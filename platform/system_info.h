// Questions about the machine, the user and files that the platform services
// answer: memory, NUMA nodes, names, the locale's week, file times and sizes,
// volume space and the environment.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A point in time as the programs count it: days since 1899-12-30 00:00 and
// the fraction of the day, in local time.
using TDateTime = double;

// Available and total physical memory from a meminfo file (MemAvailable and
// MemTotal); false, with both 0, when the file cannot be read or lacks them.
bool ReadMemoryStatus(const std::string& meminfoFile, uint64_t& availBytes, uint64_t& totalBytes);

// The highest node number listed in the "online" file of a NUMA node folder
// (/sys/devices/system/node), e.g. "0-1,3" gives 3; false when unreadable.
bool ReadHighestNumaNode(const std::string& nodeFolder, uint32_t& node);

// The first day of the week, 1 = Monday to 7 = Sunday, from glibc's week data:
// the date of a week's first day (19971130, a Sunday, or 19971201, a Monday)
// and the 1-based first weekday counted from it; 0 for data it cannot read.
int FirstDayOfWeekFromLocaleData(uint32_t week1stDay, int firstWeekday);

// The first day of the week of the locale `localeName` ("" for the user's,
// from the environment), 1 = Monday to 7 = Sunday; 0 when the locale cannot
// be loaded.
int LocaleFirstDayOfWeek(const char* localeName);

// The name of the effective user; empty on failure.
std::string UserName();

// The host name up to its first dot, at most 15 characters, as a NetBIOS
// name is; empty on failure.
std::string ComputerName();

// `text` with every %NAME% replaced by the environment variable NAME (the
// exact name, else one that differs only in ASCII letter case); references to
// unknown variables stay as they are.
std::string ExpandEnvironmentText(const std::string& text);

// Creation (birth time where the file system records one, else the last
// write) and last-write times in local time, and the size in bytes (0 for
// anything but a regular file); false when the file cannot be examined.
bool ReadFileTimes(const std::string& path, TDateTime& created, TDateTime& modified, int64_t& size);

// Free bytes available to this user and total bytes of the file system that
// holds `path`; false when it cannot be examined.
bool ReadVolumeSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes);

// The bytes the file's allocated blocks take (less than its size for a sparse
// or compressed file); 0 when it cannot be examined.
uint64_t AllocatedFileSize(const std::string& path);

// Converts a time in seconds and nanoseconds since 1970 (UTC) to local time;
// false when the conversion fails.
bool UnixTimeToDateTime(int64_t seconds, uint32_t nanoseconds, TDateTime& result);

}  // namespace platform
