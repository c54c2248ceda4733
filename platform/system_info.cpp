#include "platform/system_info.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/ascii.h"
#include "system/atomic_file.h"

extern char** environ;

namespace platform {
namespace {

bool ParseUnsigned(std::string_view s, uint64_t& value) {
  if (s.empty()) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return false;  // overflow
    value = next;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

const char* FindEnvironment(std::string_view name) {
  std::string exact(name);
  if (const char* value = std::getenv(exact.c_str())) return value;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (!eq || static_cast<size_t>(eq - *entry) != name.size()) continue;
    if (base::SameTextAscii(std::string_view(*entry, name.size()), name)) return eq + 1;
  }
  return nullptr;
}

}  // namespace

bool ReadMemoryStatus(const std::string& meminfoFile, uint64_t& availBytes, uint64_t& totalBytes) {
  availBytes = totalBytes = 0;
  std::optional<std::string> text = sys::ReadWholeFile(meminfoFile);
  if (!text) return false;
  uint64_t avail = 0, total = 0;
  bool haveAvail = false, haveTotal = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = TrimSpace(line.substr(colon + 1));
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") continue;
    uint64_t kib = 0;
    if (!ParseUnsigned(TrimSpace(value.substr(0, value.size() - 3)), kib)) continue;
    if (key == "MemTotal") {
      total = kib * 1024;
      haveTotal = true;
    } else if (key == "MemAvailable") {
      avail = kib * 1024;
      haveAvail = true;
    }
  }
  if (!haveAvail || !haveTotal) return false;
  availBytes = avail;
  totalBytes = total;
  return true;
}

bool ReadHighestNumaNode(const std::string& nodeFolder, uint32_t& node) {
  std::optional<std::string> text = sys::ReadWholeFile(nodeFolder + "/online");
  if (!text) return false;
  std::string_view list = TrimSpace(*text);
  bool found = false;
  uint64_t highest = 0;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view range = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    size_t dash = range.find('-');
    std::string_view last = dash == std::string_view::npos ? range : range.substr(dash + 1);
    uint64_t number = 0;
    if (!ParseUnsigned(last, number) || number > 0xFFFFFFFFu) return false;
    if (!found || number > highest) highest = number;
    found = true;
  }
  if (!found) return false;
  node = static_cast<uint32_t>(highest);
  return true;
}

int FirstDayOfWeekFromLocaleData(uint32_t week1stDay, int firstWeekday) {
  int origin;  // 0 = Sunday
  if (week1stDay == 19971130) {
    origin = 0;
  } else if (week1stDay == 19971201) {
    origin = 1;
  } else {
    return 0;
  }
  if (firstWeekday < 1 || firstWeekday > 7) return 0;
  int day = (origin + firstWeekday - 1) % 7;  // 0 = Sunday
  return day == 0 ? 7 : day;
}

int LocaleFirstDayOfWeek(const char* localeName) {
  locale_t locale = newlocale(LC_TIME_MASK, localeName, static_cast<locale_t>(0));
  if (!locale) return 0;
  // glibc hands the week's origin back as a number in the pointer itself.
  const char* first = nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale);
  auto origin = static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale)));
  int result = FirstDayOfWeekFromLocaleData(origin, first ? first[0] : 0);
  freelocale(locale);
  return result;
}

std::string UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name)
    return "";
  return found->pw_name;
}

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string host(name);
  host = host.substr(0, host.find('.'));
  if (host.size() > 15) host.resize(15);
  return host;
}

std::string ExpandEnvironmentText(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    std::string_view name(text.data() + open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : FindEnvironment(name);
    if (value) {
      out += value;
    } else {
      out.append(text, open, close - open + 1);
    }
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

bool UnixTimeToDateTime(int64_t seconds, uint32_t nanoseconds, TDateTime& result) {
  time_t t = static_cast<time_t>(seconds);
  tm local;
  if (!localtime_r(&t, &local)) return false;
  int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday)) -
                 DaysFromCivil(1899, 12, 30);
  double secondsOfDay =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + nanoseconds / 1e9;
  result = static_cast<double>(days) + secondsOfDay / 86400.0;
  return true;
}

bool ReadFileTimes(const std::string& path, TDateTime& created, TDateTime& modified,
                   int64_t& size) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return false;
  statx_timestamp birth = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  TDateTime c = 0, m = 0;
  if (!UnixTimeToDateTime(birth.tv_sec, birth.tv_nsec, c) ||
      !UnixTimeToDateTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec, m))
    return false;
  created = c;
  modified = m;
  size = S_ISREG(info.stx_mode) ? static_cast<int64_t>(info.stx_size) : 0;
  return true;
}

bool ReadVolumeSpace(const std::string& path, uint64_t& freeBytes, uint64_t& totalBytes) {
  struct statvfs info;
  if (path.empty() || statvfs(path.c_str(), &info) != 0) return false;
  uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  freeBytes = static_cast<uint64_t>(info.f_bavail) * unit;
  totalBytes = static_cast<uint64_t>(info.f_blocks) * unit;
  return true;
}

uint64_t AllocatedFileSize(const std::string& path) {
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_blocks) * 512;  // st_blocks counts 512-byte units
}

}  // namespace platform
