#include "engine/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/c_handle.h"
#include "engine/context.h"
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
  const base::CHandle<DIR, &::closedir> proc(::opendir("/proc"));
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc.get())) {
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
    if (hasFile && hasDir) return pid;
  }
  return 0;
}

// The mount points of this process's mount namespace, unescaped.
std::vector<std::string> AllMountPoints() {
  std::vector<std::string> points;
  const std::optional<std::string> file = sys::ReadWholeFile("/proc/self/mountinfo");
  if (!file) return points;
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
        if (field == 4) points.push_back(Unescape(line.substr(start, i - start)));
        ++field;
        start = i + 1;
      }
    }
  }
  return points;
}

// The kernel's own driver for the file system, when the running kernel has
// one (/proc/filesystems lists it); "" otherwise.
std::string KernelDriver(uint32_t fs) {
  const char* name = nullptr;
  if (fs == 1 || fs == 2) name = "vfat";
  if (fs == 3) name = "ntfs3";  // the older "ntfs" only reads
  if (fs == 4) name = "exfat";
  if (!name) return {};
  const std::string table = sys::ReadWholeFile("/proc/filesystems").value_or("");
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    const size_t tab = line.find_last_of(" \t");
    if (tab != std::string::npos) line.erase(0, tab + 1);
    if (line == name) return name;
  }
  return {};
}

// The FUSE driver's argument vector for serving `source` on `dir`; empty when
// none is installed.
std::vector<std::string> FuseDriverArgs(uint32_t fs, const std::string& source,
                                        const std::string& dir) {
  if (fs == 3) {
    std::string tool = FindTool("ntfs-3g");
    if (tool.empty()) tool = FindTool("lowntfs-3g");
    if (!tool.empty()) return {tool, source, dir};
  } else if (fs == 4) {
    const std::string tool = FindTool("mount.exfat-fuse");
    if (!tool.empty()) return {tool, source, dir};
  } else if (fs == 1 || fs == 2) {
    const std::string tool = FindTool("fusefat");
    if (!tool.empty()) return {tool, "-o", "rw+", source, dir};
  }
  return {};
}

// A loop device attached to a byte range of a file. It detaches itself once
// the last user closes it (autoclear): the mounting driver keeps it open for
// as long as it serves the file system, so no device outlives its mount.
struct LoopDevice {
  Fd fd;
  std::string path;
};

uint32_t AccessCode(int err) {
  return err == EACCES || err == EPERM ? 5 : Win32FromErrno(err);
}

// `backing` is the file (its descriptor: a served image is never opened
// again by its path), `file` its name for the device's record.
LoopDevice AttachLoopDevice(int backing, const std::string& file, uint64_t offset, uint64_t size) {
  Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) {
    const int err = errno;
    Fail(AccessCode(err), std::string("cannot reach the loop devices: ") + std::strerror(err));
  }
  // Another process may take the free device between asking and attaching.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) FailErrno("no free loop device from", "/dev/loop-control");
    LoopDevice loop;
    loop.path = "/dev/loop" + std::to_string(number);
    loop.fd = Fd(::open(loop.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.fd.valid()) {
      const int err = errno;
      Fail(AccessCode(err), "cannot open " + loop.path + ": " + std::strerror(err));
    }
    loop_config config;
    std::memset(&config, 0, sizeof config);
    config.fd = static_cast<uint32_t>(backing);
    config.info.lo_offset = offset;
    config.info.lo_sizelimit = size;
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), file.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(loop.fd.get(), LOOP_CONFIGURE, &config) == 0) return loop;
    if (errno == EBUSY) continue;
    if (errno != EINVAL && errno != ENOTTY) FailErrno("cannot attach", loop.path);
    // Kernels before 5.8 know only the older pair of calls.
    if (::ioctl(loop.fd.get(), LOOP_SET_FD, backing) != 0) {
      if (errno == EBUSY) continue;
      FailErrno("cannot attach", loop.path);
    }
    if (::ioctl(loop.fd.get(), LOOP_SET_STATUS64, &config.info) != 0) {
      const int err = errno;
      ::ioctl(loop.fd.get(), LOOP_CLR_FD, 0);
      errno = err;
      FailErrno("cannot set the range of", loop.path);
    }
    return loop;
  }
  Fail(170, "every loop device was taken");
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

bool MountingEnabled() {
  const ServiceConfig& service = Service();
  if (service.mode == ServiceMode::None) {
    const char* setting = std::getenv("ZEPLO_MOUNT");
    return !(setting && std::strcmp(setting, "off") == 0);
  }
  // A private service follows the ZEPLO_MOUNT of the program that called
  // (mounting takes root, though); its own work follows its own.
  const Caller* caller = CurrentCaller();
  if (TestHooksAllowed() && caller) return ::geteuid() == 0 && caller->mount != 2;
  return service.mounting;
}

bool IsMountPoint(const std::string& dir) {
  for (const std::string& point : AllMountPoints()) {
    if (point == dir) return true;
  }
  return false;
}

std::vector<std::string> MountPointsIn(const std::string& parent) {
  const std::string real = RealPath(parent);
  std::vector<std::string> inside;
  for (const std::string& point : AllMountPoints()) {
    if (point.size() > real.size() + 1 && point.compare(0, real.size(), real) == 0 &&
        point[real.size()] == '/' && point.find('/', real.size() + 1) == std::string::npos) {
      inside.push_back(point);
    }
  }
  return inside;
}

MountedFileSystem MountFileSystem(int fd, const std::string& file, uint64_t offset, uint64_t size,
                                  uint32_t fs, const std::string& dir, bool discard) {
  if (fs == 0) Fail(1005, "an unformatted volume cannot be mounted");
  if (IsMountPoint(dir)) Fail(183, dir + " has a file system mounted already");
  const bool root = ::geteuid() == 0;
  const std::string kernel = root ? KernelDriver(fs) : std::string();
  if (!kernel.empty()) {
    LoopDevice loop = AttachLoopDevice(fd, file, offset, size);
    if (::mount(loop.path.c_str(), dir.c_str(), kernel.c_str(), MS_NOSUID | MS_NODEV,
                discard ? "discard" : nullptr) != 0) {
      const int err = errno;
      LogFailure("the " + kernel + " driver did not mount " + file + " on " + dir + ": " +
                 std::strerror(err));
      Fail(err == EACCES || err == EPERM ? 5 : 1005, "the kernel did not mount " + file);
    }
    return {-1, loop.path};
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) Fail(5, "/dev/fuse is not usable here");
  // Without the rights to attach a loop device, a file system that starts
  // the file can still be served from the file itself.
  if (FuseDriverArgs(fs, file, dir).empty())
    Fail(50, "no driver for this file system is installed");
  if (!root && offset != 0)
    Fail(5, "only root may attach the loop device a disk's partition needs");
  LoopDevice loop;
  std::string source = file;
  if (root) {
    loop = AttachLoopDevice(fd, file, offset, size);
    source = loop.path;
  }
  const std::vector<std::string> argv = FuseDriverArgs(fs, source, dir);
  const sys::TToolResult r = sys::RunTool(argv);
  if (!r.Started || r.ExitCode != 0 || !IsMountPoint(dir)) {
    LogFailure("the driver did not mount " + file + " on " + dir + ": " + r.Output);
    if (IsMountPoint(dir)) DetachMount(dir);
    Fail(root ? 1005 : 5, "the driver did not mount " + file);
  }
  const int pid = FindDriverProcess(source, dir);
  return {pid > 0 ? pid : -1, loop.path};
}

uint32_t UnmountFileSystem(const std::string& dir, bool force) {
  if (!IsMountPoint(dir)) return 0;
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
  return 0;
}

void ReleaseLoopDevice(const std::string& device, const struct stat& backing) {
  if (device.empty()) return;
  // While this descriptor is open the device cannot be freed and taken by
  // another file, so the check below holds until the detach.
  Fd loop(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!loop.valid()) return;
  loop_info64 info;
  if (::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) return;  // detached already
  if (info.lo_inode != backing.st_ino || info.lo_device != backing.st_dev) return;
  ::ioctl(loop.get(), LOOP_CLR_FD, 0);
}

bool WaitForDriver(int pid, int seconds) {
  if (pid <= 0) return true;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // already gone
  pollfd p{pidfd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  ::close(pidfd);
  return ready > 0;
}

bool DriverIsDead(const std::string& dir, int pid) {
  if (pid <= 0 || dir.empty()) return false;
  const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
  if (!gone && ReadCmdline(pid).find(dir) != std::string::npos) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) != 0 && errno == ENOTCONN;
}

void DetachMount(const std::string& dir) {
  if (::umount2(dir.c_str(), MNT_DETACH) != 0 && ::geteuid() != 0) {
    std::string tool = FindTool("fusermount3");
    if (tool.empty()) tool = FindTool("fusermount");
    if (!tool.empty()) sys::RunTool({tool, "-u", "-z", dir});
  }
}

bool TrimFileSystem(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  fstrim_range range;
  std::memset(&range, 0, sizeof range);
  range.len = UINT64_MAX;
  return ::ioctl(fd.get(), FITRIM, &range) == 0;
}

void SyncFileSystem(const std::string& dir, const std::string& device) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::syncfs(fd.get());
  // A FUSE driver writes through the loop device's page cache, which syncfs
  // of the mount does not reach.
  if (device.empty()) return;
  Fd dev(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (dev.valid()) ::fsync(dev.get());
}

}  // namespace engine
