#include "engine/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "engine/sys_util.h"
#include "system/atomic_file.h"
#include "system/process.h"

namespace engine {

namespace {

// The mount table escapes blanks, tabs, newlines and backslashes as octal.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ReadCmdline(int pid) {
  return sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
}

// The driver daemon serving `dir` from `file`: its command line names both.
int FindDriverProcess(const std::string& file, const std::string& dir) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string cmd = ReadCmdline(pid);
    std::vector<std::string> args;
    for (size_t start = 0; start < cmd.size();) {
      const size_t end = cmd.find('\0', start);
      args.push_back(cmd.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    bool hasFile = false, hasDir = false;
    for (const auto& a : args) {
      hasFile = hasFile || a == file;
      hasDir = hasDir || a == dir;
    }
    if (hasFile && hasDir) {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

void WaitForExit(int pid) {
  if (pid <= 0) return;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;  // already gone
  pollfd p{pidfd, POLLIN, 0};
  // The driver writes its last metadata after the unmount; a stuck driver
  // must not hang the engine for ever.
  while (::poll(&p, 1, 60000) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
}

}  // namespace

bool IsMountPoint(const std::string& dir) {
  const std::optional<std::string> file = sys::ReadWholeFile("/proc/self/mountinfo");
  if (!file) return false;
  const std::string& table = *file;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    // Fields: id parent major:minor root mount-point ...
    size_t field = 0, start = 0;
    for (size_t i = 0; i <= line.size() && field < 5; ++i) {
      if (i == line.size() || line[i] == ' ') {
        if (field == 4 && Unescape(line.substr(start, i - start)) == dir) return true;
        ++field;
        start = i + 1;
      }
    }
  }
  return false;
}

int MountFileSystem(const std::string& file, uint64_t offset, uint32_t fs, const std::string& dir) {
  if (offset != 0 || fs == 0) return 0;
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return 0;
  std::vector<std::string> argv;
  if (fs == 3) {
    std::string tool = FindTool("ntfs-3g");
    if (tool.empty()) tool = FindTool("lowntfs-3g");
    if (tool.empty()) return 0;
    argv = {tool, file, dir};
  } else if (fs == 4) {
    const std::string tool = FindTool("mount.exfat-fuse");
    if (tool.empty()) return 0;
    argv = {tool, file, dir};
  } else if (fs == 1 || fs == 2) {
    const std::string tool = FindTool("fusefat");
    if (tool.empty()) return 0;
    argv = {tool, "-o", "rw+", file, dir};
  } else {
    return 0;
  }
  if (IsMountPoint(dir)) return 0;
  const sys::TToolResult r = sys::RunTool(argv, false);
  if (!r.Started || r.ExitCode != 0 || !IsMountPoint(dir)) {
    LogFailure("the driver did not mount " + file + " on " + dir + ": " + r.Output);
    return 0;
  }
  const int pid = FindDriverProcess(file, dir);
  return pid > 0 ? pid : -1;
}

uint32_t UnmountFileSystem(const std::string& dir, int pid, bool force) {
  if (!IsMountPoint(dir)) return 0;
  // Only trust the recorded process while it still serves this folder.
  if (pid > 0 && ReadCmdline(pid).find(dir) == std::string::npos) pid = 0;
  if (::geteuid() == 0) {
    if (::umount2(dir.c_str(), force ? MNT_DETACH : 0) != 0) {
      if (errno == EBUSY) return 32;
      if (errno != EINVAL && errno != ENOENT) return 32;
    }
  } else {
    std::string tool = FindTool("fusermount3");
    if (tool.empty()) tool = FindTool("fusermount");
    if (tool.empty()) return 32;
    std::vector<std::string> argv = {tool, "-u"};
    if (force) argv.push_back("-z");
    argv.push_back(dir);
    const sys::TToolResult r = sys::RunTool(argv);
    if (!r.Started || r.ExitCode != 0) return IsMountPoint(dir) ? 32 : 0;
  }
  WaitForExit(pid);
  return 0;
}

void SyncFileSystem(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::syncfs(fd.get());
}

}  // namespace engine
