/*
 * Finds the running program, its parameters and its data folders from /proc, the environment and
 * the password database, and creates folders on request. The application-data getters build on the
 * path getters and ForceDirectories. Failures come back as an empty string, list or false, not as
 * exceptions.
 */
#include "system/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "system/atomic_file.h"

namespace sys {
namespace {

std::string HomeFolder() {
  // A relative HOME is ignored like a missing one, and the password entry of the effective user is
  // used.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size. The strings of `entry` lie
  // in this buffer, so the result is copied out before it goes.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry;
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return "";
  return found->pw_dir;
}

std::string CreatedFolder(const std::string& dir, unsigned mode) {
  if (dir.empty() || !ForceDirectories(dir, mode)) return "";
  return dir;
}

}  // namespace

std::string GetExecutablePath() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without telling, so a completely filled buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  // A program replaced while it runs (an update) is named by its path with
  // this mark; the path itself now holds the new program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> GetProgramParameters() {
  std::vector<std::string> params;
  const std::string data = ReadWholeFile("/proc/self/cmdline").value_or("");
  size_t start = 0;
  while (start < data.size()) {
    // Each parameter ends with a zero byte, so two in a row mean an empty parameter, which is
    // kept; the one at the end adds none.
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    params.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return params;
}

std::string GetXdgConfigHome() {
  // A relative value is passed over, not resolved against the current folder.
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/')
    return ExcludeTrailingPathDelimiter(dir);
  std::string home = HomeFolder();
  if (home.empty()) return "";
  return ExcludeTrailingPathDelimiter(home) + "/.config";
}

std::string GetUserAppDataFolder() {
  return CreatedFolder(GetXdgConfigHome(), 0700);
}

std::string GetCommonAppDataFolder() {
  std::string dir = "/var/lib";
  if (const char* env = std::getenv("QUORLYN_COMMON_APPDATA_DIR"); env && *env) dir = env;
  return CreatedFolder(ExcludeTrailingPathDelimiter(dir), 0755);
}

std::string GetSystemConfigFolder() {
  if (const char* env = std::getenv("QUORLYN_SYSTEM_CONFIG_DIR"); env && *env)
    return ExcludeTrailingPathDelimiter(env);
  return "/etc/quorlyn";
}

// Works from the deepest folder up: for /a/b/c with only /a there, it makes /a/b, then c. New
// folders all get `mode`, less the umask; existing ones keep theirs.
bool ForceDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t cut = dir.find_last_of('/');
  // A cut at 0 means the parent is the root, which needs no making.
  if (cut != std::string::npos && cut > 0 && !ForceDirectories(dir.substr(0, cut), mode))
    return false;
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have made it in the meantime.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExcludeTrailingPathDelimiter(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace sys
