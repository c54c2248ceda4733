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
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/c_handle.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/fuse_control.h"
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

// The mount points of this process's mount namespace, unescaped.
// A line of the mount table: the mount's id, its file system's device and
// where it is mounted.
struct MountTableLine {
  uint64_t id = 0;
  uint64_t device = 0;
  std::string point;
};

std::vector<MountTableLine> MountTable() {
  std::vector<MountTableLine> lines;
  const std::optional<std::string> file = sys::ReadWholeFile("/proc/self/mountinfo");
  if (!file) return lines;
  const std::string& table = *file;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    // Fields: id parent major:minor root mount-point ...
    MountTableLine entry;
    size_t field = 0, start = 0;
    for (size_t i = 0; i <= line.size() && field < 5; ++i) {
      if (i != line.size() && line[i] != ' ') continue;
      const std::string text = line.substr(start, i - start);
      if (field == 0) entry.id = std::strtoull(text.c_str(), nullptr, 10);
      if (field == 2) {
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
          entry.device = makedev(std::strtoul(text.c_str(), nullptr, 10),
                                 std::strtoul(text.c_str() + colon + 1, nullptr, 10));
        }
      }
      if (field == 4) {
        entry.point = Unescape(text);
        lines.push_back(std::move(entry));
      }
      ++field;
      start = i + 1;
    }
  }
  return lines;
}

std::vector<std::string> AllMountPoints() {
  std::vector<std::string> points;
  for (MountTableLine& line : MountTable()) points.push_back(std::move(line.point));
  return points;
}

// How a mount meets the access rule: the root folder shared like /tmp
// (drivers that keep an owner per file), or the whole disk its owner's.
enum class Access { Shared, Owned };

constexpr mode_t kSharedRootMode = 01777;
constexpr const char* kOwnedUmask = "022";

// The kernel's driver for `fs`: its type and the options that make names
// UTF-8; nullptr when the kernel has none.
struct KernelDriver {
  const char* type;
  const char* names;
  bool ownersPerFile;
};

const KernelDriver* KernelDriverFor(uint32_t fs) {
  static const KernelDriver kFat = {"vfat", "utf8", false};
  static const KernelDriver kNtfs = {"ntfs3", "iocharset=utf8", true};  // "ntfs" only reads
  static const KernelDriver kExfat = {"exfat", "iocharset=utf8", false};
  if (fs == 1 || fs == 2) return &kFat;
  if (fs == 3) return &kNtfs;
  if (fs == 4) return &kExfat;
  return nullptr;
}

std::string OwnerOptions(const DiskOwner& owner) {
  return "uid=" + std::to_string(owner.uid) + ",gid=" + std::to_string(owner.gid) +
         ",umask=" + kOwnedUmask;
}

std::string KernelOptions(const KernelDriver& driver, Access access, const DiskOwner& owner,
                          bool discard) {
  std::string options = driver.names;
  if (access == Access::Owned) options += "," + OwnerOptions(owner);
  if (discard) options += ",discard";
  return options;
}

// The FUSE driver's argument vector for serving `source` on `dir` in the
// foreground (so that the process the engine starts is the one that serves
// the mount); empty when none is installed. The speed options are the ones
// that measured fastest (big writes, for fusefat a single thread; larger
// reads, read-ahead and the kernel's page cache gained nothing).
std::vector<std::string> FuseDriverArgs(uint32_t fs, const std::string& source,
                                        const std::string& dir, Access access,
                                        const DiskOwner& owner) {
  const bool root = ::geteuid() == 0;
  // Without allow_other only the user who mounted may enter; without
  // default_permissions the kernel would not check the modes at all.
  std::string common = "nodev,nosuid,default_permissions";
  if (root) common += ",allow_other";
  if (fs == 3) {
    std::string tool = FindTool("ntfs-3g");
    if (tool.empty()) tool = FindTool("lowntfs-3g");
    if (tool.empty()) return {};
    // "permissions" keeps each file's owner and mode in its security record.
    const std::string rule = access == Access::Shared ? "permissions" : OwnerOptions(owner);
    return {tool, "-o", common + "," + rule + ",big_writes,no_detach", source, dir};
  }
  if (fs == 4) {
    const std::string tool = FindTool("mount.exfat-fuse");
    if (tool.empty()) return {};
    // -d is its only way to stay in the foreground; what it prints goes
    // nowhere once the mount is up.
    return {tool, "-d", "-o", common + "," + OwnerOptions(owner) + ",big_writes", source, dir};
  }
  if (fs == 1 || fs == 2) {
    const std::string tool = FindTool("fusefat");
    if (tool.empty()) return {};
    // Served by one thread it reads about ten times as fast (its threads
    // contend for the file allocation table).
    return {tool,   "-f", "-s", "-o", "rw+," + common + "," + OwnerOptions(owner) + ",big_writes",
            source, dir};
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

// Gives the root folder mounted on `dir` the shared form; false when the
// driver cannot keep it.
bool ShareRootFolder(const std::string& dir) {
  if (::chown(dir.c_str(), 0, 0) != 0 || ::chmod(dir.c_str(), kSharedRootMode) != 0) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == 0 && st.st_gid == 0 &&
         (st.st_mode & 07777) == kSharedRootMode;
}

// True when the kernel mounted `device` on `dir`; false when it has no such
// file system. Throws when it refused the content.
bool MountWithKernel(const KernelDriver& driver, const std::string& device, const std::string& file,
                     const std::string& dir, const DiskOwner& owner, bool discard) {
  for (const Access access : {Access::Shared, Access::Owned}) {
    if (access == Access::Shared && !driver.ownersPerFile) continue;
    const std::string options = KernelOptions(driver, access, owner, discard);
    if (::mount(device.c_str(), dir.c_str(), driver.type, MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      const int err = errno;
      if (err == ENODEV) return false;
      LogFailure(std::string("the ") + driver.type + " driver did not mount " + file + " on " +
                 dir + ": " + std::strerror(err));
      Fail(err == EACCES || err == EPERM ? 5 : 1005, "the kernel did not mount " + file);
    }
    if (access == Access::Owned || ShareRootFolder(dir)) return true;
    LogFailure(std::string("the ") + driver.type + " driver keeps no owner per file on " + dir +
               ": the disk is mounted for its owner alone");
    ::umount2(dir.c_str(), 0);
  }
  return true;
}

constexpr size_t kDriverOutputKept = 64 * 1024;

// A FUSE driver the engine started, once its mount is up or it gave up.
struct StartedDriver {
  DriverProcess process;
  bool mounted = false;
  std::string output;
};

// Collects the driver when it ends, whenever that is: it is this process's
// child, so nobody else would.
void CollectWhenEnded(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the driver stays a zombie until this process ends.
  }
}

// The children of this process that hold `pipe`'s other end (its inode
// `held` names it as /proc shows a descriptor), each with whether it runs
// this process's own program.
struct PipeHolder {
  pid_t pid = 0;
  bool ownProgram = false;
};

std::vector<PipeHolder> ChildrenHoldingPipe(const std::string& held) {
  std::vector<PipeHolder> found;
  struct stat own;
  if (::stat("/proc/self/exe", &own) != 0) return found;
  const pid_t self = ::getpid();
  const base::CHandle<DIR, &::closedir> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* e = ::readdir(proc.get())) {
    if (!base::IsAsciiDigit(e->d_name[0])) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    const std::optional<std::string> stat = sys::ReadWholeFile(dir + "/stat");
    const size_t name = stat ? stat->rfind(')') : std::string::npos;
    // After the name: its state, then its parent.
    if (name == std::string::npos || name + 4 >= stat->size() || (*stat)[name + 2] == 'Z' ||
        std::strtol(stat->c_str() + name + 4, nullptr, 10) != self) {
      continue;
    }
    const base::CHandle<DIR, &::closedir> fds(::opendir((dir + "/fd").c_str()));
    if (!fds) continue;
    bool holds = false;
    while (const dirent* fd = ::readdir(fds.get())) {
      char target[64];
      const ssize_t n = ::readlink((dir + "/fd/" + fd->d_name).c_str(), target, sizeof target);
      holds = holds ||
              (n > 0 && held.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0);
    }
    if (!holds) continue;
    struct stat exe;
    const bool ownProgram = ::stat((dir + "/exe").c_str(), &exe) != 0 ||
                            (exe.st_dev == own.st_dev && exe.st_ino == own.st_ino);
    found.push_back({static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)), ownProgram});
  }
  return found;
}

// The program of a start whose launcher ended with the order, where one
// runs: the launcher clones each program as a child of this process and
// hands it the write end of the start's output pipe (`pipe` here), which
// it holds from its clone on, through its exec. Until the clone has run
// the program it runs this process's own, as does a launcher forked here
// meanwhile, which lets go of the pipe at once: such holders are waited
// for, within the bound of a mount. 0 when nothing of the start runs (the
// launcher ended before its clone, or the program ended) or it has not run
// its program by the bound.
pid_t ProgramOfLostStart(int pipe) {
  struct stat st;
  if (::fstat(pipe, &st) != 0) return 0;
  const std::string held = "pipe:[" + std::to_string(st.st_ino) + "]";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMountWaitSeconds);
  for (;;) {
    const std::vector<PipeHolder> holders = ChildrenHoldingPipe(held);
    for (const PipeHolder& h : holders) {
      if (!h.ownProgram) return h.pid;
    }
    if (holders.empty() || std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts the driver `argv` in a session of its own (no signal meant for the
// engine reaches it) and waits, at most kMountWaitSeconds, for its mount on
// `dir` or its end. Its output is kept until then; afterwards it writes into
// a closed pipe, so SIGPIPE is blocked for it.
StartedDriver RunDriver(const std::vector<std::string>& argv, const std::string& dir) {
  StartedDriver run;
  // Opened first, so that the mount cannot appear unnoticed.
  Fd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table.valid()) FailErrno("cannot read", "/proc/self/mountinfo");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) FailErrno("cannot make a pipe for", argv[0]);
  Fd reader(pipeFds[0]);
  Fd writer(pipeFds[1]);
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);

  sys::TSpawnPlan plan;
  plan.Streams[1] = plan.Streams[2] = writer.get();
  plan.NewSession = true;
  plan.BlockedSignals = uint64_t{1} << (SIGPIPE - 1);
  pid_t pid = 0;
  if (const int error = sys::SpawnProgram(argv, plan, pid); error != 0) {
    // The launcher ended with the order, whose driver may have started all
    // the same, and mounted: found, it is this start's driver, and its mount
    // (or its end) is waited for as any start's. A launcher that did not
    // answer the order may still start it: its driver is looked for, and
    // ended, for as long as it may still come.
    if (error == ECHILD) pid = ProgramOfLostStart(writer.get());
    if (pid <= 0) {
      if (error == ECHILD || error == ETIMEDOUT) NoteUnconfirmedDriverStart();
      FailStart("cannot start " + argv[0], error);
    }
    LogFailure("the launcher of " + argv[0] + " for " + dir +
               " ended without telling of its start: its driver runs (process " +
               std::to_string(pid) + ") and is taken as started");
  }
  writer = Fd();
  // Not collected yet, so the number is still the driver's.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  run.process = {pid, ProcessStartTime(pid)};
  CollectWhenEnded(pid);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMountWaitSeconds);
  bool ended = false;
  while (!(run.mounted = IsMountPoint(dir)) && !ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A change of the mount table wakes the first; the driver's end the
    // second; its output the third.
    pollfd p[3] = {
        {table.get(), POLLPRI, 0}, {process.get(), POLLIN, 0}, {reader.get(), POLLIN, 0}};
    const nfds_t count = reader.valid() ? 3 : 2;
    if (::poll(p, process.valid() ? count : 1, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ended = !process.valid() ? ProcessEnded(pid, run.process.start) : (p[1].revents & POLLIN);
    if (reader.valid() && (p[2].revents || ended)) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0) {
        if (run.output.size() < kDriverOutputKept)
          run.output.append(buffer, static_cast<size_t>(n));
        if (!ended) break;
      }
      if (n == 0) reader = Fd();
    }
  }
  if (!run.mounted && !ended) {
    if (process.valid()) {
      ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    } else if (!ProcessEnded(pid, run.process.start)) {
      ::kill(pid, SIGKILL);
    }
    run.output += "\n(no mount after " + std::to_string(kMountWaitSeconds) + " s)";
  }
  return run;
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

namespace {

// The programs the engine starts as FUSE drivers (FuseDriverArgs).
constexpr const char* kFuseDriverPrograms[] = {"ntfs-3g", "lowntfs-3g", "mount.exfat-fuse",
                                               "fusefat"};

// The executables of the engine's FUSE drivers as the kernel names a
// running one's (real paths): those the engine finds now, and the
// system's own (a tool found through a wrapper runs the system's).
std::vector<std::string> DriverExecutables() {
  std::vector<std::string> found;
  for (const char* program : kFuseDriverPrograms) {
    std::vector<std::string> paths = {FindTool(program)};
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
      paths.push_back(std::string(dir) + "/" + program);
    }
    for (const std::string& path : paths) {
      if (path.empty() || ::access(path.c_str(), X_OK) != 0) continue;
      const std::string real = RealPath(path);
      if (std::find(found.begin(), found.end(), real) == found.end()) found.push_back(real);
    }
  }
  return found;
}

// A process's parent and its real, effective and saved user ids, from
// its status; false when it has gone.
bool ProcessIds(const std::string& pid, pid_t& parent, uid_t (&uids)[3]) {
  const std::optional<std::string> status = sys::ReadWholeFile("/proc/" + pid + "/status");
  if (!status) return false;
  const size_t ppid = status->find("\nPPid:");
  const size_t uid = status->find("\nUid:");
  if (ppid == std::string::npos || uid == std::string::npos) return false;
  parent = static_cast<pid_t>(std::strtol(status->c_str() + ppid + 6, nullptr, 10));
  char* at = const_cast<char*>(status->c_str() + uid + 5);
  for (uid_t& id : uids) id = static_cast<uid_t>(std::strtoul(at, &at, 10));
  return true;
}

// True when process `pid` is one the engine started as a FUSE driver:
// wholly the engine's user's (its real and saved ids too: a user's program
// that took root's rights, as su does, keeps the user's real id), running
// one of the engine's drivers, and started by a process of the engine's
// user (the service or its worker, or, once those ended, whoever adopted
// it).
bool IsEngineDriver(const std::string& pid, const std::vector<std::string>& executables) {
  const uid_t engine = ::geteuid();
  pid_t parent = 0;
  uid_t uids[3] = {};
  if (!ProcessIds(pid, parent, uids) || uids[0] != engine || uids[1] != engine ||
      uids[2] != engine) {
    return false;
  }
  char exe[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
  if (length <= 0) return false;
  const std::string running(exe, static_cast<size_t>(length));
  if (std::find(executables.begin(), executables.end(), running) == executables.end()) {
    return false;
  }
  pid_t grandparent = 0;
  uid_t parentUids[3] = {};
  return parent > 0 && ProcessIds(std::to_string(parent), grandparent, parentUids) &&
         parentUids[0] == engine;
}

}  // namespace

std::vector<DriverSeen> FuseDriversRunning() {
  std::vector<DriverSeen> found;
  const base::CHandle<DIR, &::closedir> proc(::opendir("/proc"));
  if (!proc) return found;
  std::optional<std::vector<std::string>> executables;
  while (const dirent* e = ::readdir(proc.get())) {
    if (!base::IsAsciiDigit(e->d_name[0])) continue;
    struct stat owner;
    if (::stat((std::string("/proc/") + e->d_name).c_str(), &owner) != 0 ||
        owner.st_uid != ::geteuid()) {
      continue;
    }
    const std::optional<std::string> line =
        sys::ReadWholeFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (!line || line->empty()) continue;
    std::vector<std::string> args;
    for (size_t at = 0; at < line->size();) {
      size_t nul = line->find('\0', at);
      if (nul == std::string::npos) nul = line->size();
      args.push_back(line->substr(at, nul - at));
      at = nul + 1;
    }
    if (args.size() < 3 || args.back().empty() || args.back()[0] != '/') continue;
    if (!executables) executables = DriverExecutables();
    if (!IsEngineDriver(e->d_name, *executables)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    found.push_back({{pid, ProcessStartTime(pid)}, args[args.size() - 2], args.back()});
  }
  return found;
}

DriverProcess FuseDriverServing(const std::string& dir) {
  for (const DriverSeen& d : FuseDriversRunning()) {
    if (d.dir == dir) return d.process;
  }
  return {};
}

namespace {

std::atomic<int64_t> gUnconfirmedStart{INT64_MIN / 2};

int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void NoteUnconfirmedDriverStart() {
  gUnconfirmedStart = SecondsNow();
}

bool UnconfirmedDriverStartRecent() {
  return SecondsNow() - gUnconfirmedStart.load() <= kMountWaitSeconds + kEndDriverSeconds;
}

namespace {

// The type and source of the file system mounted on `dir` (the fields after
// the separator of its mount-table line); false when nothing is mounted there.
bool MountTypeAndSource(const std::string& dir, std::string& type, std::string& source) {
  const std::optional<std::string> table = sys::ReadWholeFile("/proc/self/mountinfo");
  if (!table) return false;
  bool found = false;
  for (size_t pos = 0; pos < table->size();) {
    size_t end = table->find('\n', pos);
    if (end == std::string::npos) end = table->size();
    std::vector<std::string> fields;
    for (size_t at = pos; at < end;) {
      size_t blank = table->find(' ', at);
      if (blank == std::string::npos || blank > end) blank = end;
      fields.push_back(table->substr(at, blank - at));
      at = blank + 1;
    }
    pos = end + 1;
    if (fields.size() < 5 || Unescape(fields[4]) != dir) continue;
    for (size_t i = 5; i + 2 < fields.size(); ++i) {
      if (fields[i] != "-") continue;
      type = fields[i + 1];
      source = Unescape(fields[i + 2]);
      // The last mount on a folder is the one it shows.
      found = true;
      break;
    }
  }
  return found;
}

// The FUSE driver serving `dir` (pid 0 when none); `source` gets what it
// reads.
DriverProcess FuseDriverOf(const std::string& dir, std::string& source) {
  for (const DriverSeen& d : FuseDriversRunning()) {
    if (d.dir != dir) continue;
    source = d.source;
    return d.process;
  }
  return {};
}

// A loop device attached to a file is a way to write it: while one still
// may, the file mounted through a second would have two drivers write one
// file system. One of no size writes nothing, whatever holds it (the block
// layer refuses every request past a device's end): CloseLoopWindow gives
// a mount's device no size once nothing of the engine's writes through
// it, so that a copy of the mount in another mount namespace, which keeps
// the device attached, keeps no disk from being mounted again.
//
// The loop device that may still write the file `st` (its fstat), or "":
// the device of a mount whose driver still writes its last data (its
// folder holds them, say) until that driver has ended, or anybody's.
std::string LoopDeviceServing(const struct stat& st) {
  DIR* blocks = ::opendir("/sys/block");
  if (!blocks) return {};
  std::string found;
  while (const dirent* entry = ::readdir(blocks)) {
    const std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    const std::string path = "/dev/" + name;
    const Fd loop(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    loop_info64 info;
    if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) continue;
    uint64_t size = 0;
    if (info.lo_inode == st.st_ino && info.lo_device == st.st_dev &&
        (::ioctl(loop.get(), BLKGETSIZE64, &size) != 0 || size != 0)) {
      found = path;
      break;
    }
  }
  ::closedir(blocks);
  return found;
}

// Where a closed window onto a file begins: past the end of any file, so
// that the device has no size, and gets none when it is worked out again.
constexpr uint64_t kClosedWindowOffset = (uint64_t{INT64_MAX} / 4096) * 4096;

// Opens the loop device `device` (a path under /dev), or gives an invalid
// descriptor when it is none or no longer attached. While the descriptor
// is open no other file can be attached to the device.
Fd OpenAttachedLoopDevice(const std::string& device) {
  if (device.rfind("/dev/loop", 0) != 0) return Fd();
  Fd loop(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  loop_info64 info;
  if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) return Fd();
  return loop;
}

// Closes the window of the loop device `loop` (open since before its
// mount went, named `device`) onto its file, once nothing of the engine's
// writes through it: its mount is gone from this namespace, and its FUSE
// driver has ended or its kernel file system was made read-only for every
// copy of the mount before the unmount. What still holds the device then
// is a copy of the mount in another mount namespace (or nothing, and the
// device detaches itself once `loop` is closed). Its cache is written to
// the file first (the kernel would write it back later, over what the
// disk's next mount wrote there); given no size, the device takes no
// write any more from whatever holds it. Read-only alone would not do: a
// read-only kernel file system still writes its superblock (and its
// journal's) where it meets an error, as ext4 does to record it, and a
// copy that read what the disk's next mount changed would meet one. The
// copy's file system, which reads the file through the device, fails for
// its holder instead.
void CloseLoopWindow(const Fd& loop, const std::string& device, const std::string& what) {
  if (!loop.valid()) return;
  loop_info64 info;
  if (::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) return;
  if (::fsync(loop.get()) != 0)
    LogFailure("what " + device + " held for " + what +
               " did not all reach its file: " + std::strerror(errno));
  info.lo_offset = kClosedWindowOffset;
  if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0) {
    LogFailure("the old loop device " + device + " of " + what + " could not be closed (" +
               std::strerror(errno) + "): the file is mounted again once it has gone");
  }
}

// True when a FUSE file system mounted from the block device `rdev`
// (fuseblk) holds it: its connection, named after its superblock's device,
// is in the control file system, looked at through a mount of the
// engine's own (whether the machine mounted one or not).
bool FuseFileSystemHolds(dev_t rdev) {
  const Fd control = FuseControlFolder();
  struct stat st;
  return control.valid() &&
         ::fstatat(control.get(), FuseConnectionName(rdev).c_str(), &st, 0) == 0;
}

// Closes the window of the loop device `device` onto the file `file` (its
// stat; `name` names it) where nothing can write through it any more,
// though nothing closed it: its FUSE driver died, or the work that would
// have closed it after the driver's end was cut short, while a copy of
// its mount in another namespace keeps it attached. That is a device held
// by a FUSE file system (which never writes to its device itself: its
// driver does) mounted nowhere in this namespace, while no driver of the
// engine's reads the file. True when it was closed.
bool CloseAbandonedLoopWindow(const std::string& device, const struct stat& file,
                              const std::string& name) {
  const Fd loop = OpenAttachedLoopDevice(device);
  loop_info64 info;
  struct stat st;
  if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0 ||
      info.lo_inode != file.st_ino || info.lo_device != file.st_dev ||
      ::fstat(loop.get(), &st) != 0 || !FuseFileSystemHolds(st.st_rdev)) {
    return false;
  }
  for (const MountTableLine& line : MountTable()) {
    if (line.device == st.st_rdev) return false;
  }
  for (const DriverSeen& d : FuseDriversRunning()) {
    std::string through;
    if (SourceReadsFile(d.source, file, through)) return false;
  }
  LogFailure("the old loop device " + device + " of " + name +
             " is kept by a copy of its mount in another mount namespace after its driver " +
             "ended: it is closed, and the file mounted through another");
  CloseLoopWindow(loop, device, name);
  return true;
}

}  // namespace

void RefuseFileOnLoopDevice(int backing, const std::string& file) {
  struct stat st;
  if (::fstat(backing, &st) != 0) FailErrno("cannot look at", file);
  std::string busy;
  for (int look = 0; look < 10; ++look) {
    busy = LoopDeviceServing(st);
    if (busy.empty()) return;
    if (CloseAbandonedLoopWindow(busy, st, file)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Fail(32, file + " is still written through " + busy +
               " by a mount of it that has not ended: it is mounted once that has gone");
}

bool MountReadsFile(const std::string& dir, const struct stat& file, MountedFileSystem& found) {
  std::string type, source;
  if (!MountTypeAndSource(dir, type, source)) return false;
  found = MountedFileSystem();
  if (type.rfind("fuse", 0) == 0) {
    std::string given;
    found.driver = FuseDriverOf(dir, given);
    // The table shows what the driver chose to call its source; the
    // driver's own arguments say what it reads.
    if (SourceReadsFile(given, file, found.device)) return true;
  }
  return SourceReadsFile(source, file, found.device);
}

bool SourceReadsFile(const std::string& source, const struct stat& file, std::string& device) {
  struct stat st;
  if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return st.st_dev == file.st_dev && st.st_ino == file.st_ino;
  if (!S_ISBLK(st.st_mode)) return false;
  const Fd loop(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  loop_info64 info;
  if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) return false;
  if (info.lo_inode != file.st_ino || info.lo_device != file.st_dev) return false;
  device = source;
  return true;
}

void EndDriversOfFile(int backing, const std::string& file) {
  struct stat st;
  if (::fstat(backing, &st) != 0) FailErrno("cannot look at", file);
  for (const DriverSeen& d : FuseDriversRunning()) {
    std::string device;
    if (!SourceReadsFile(d.source, st, device)) continue;
    // Seen before the driver is ended: its mount then stays in the table,
    // answering nothing, until it is detached.
    const std::optional<MountIdentity> seen = MountOn(d.dir);
    MountedFileSystem found;
    if (!seen || !MountReadsFile(d.dir, st, found) || found.driver.pid != d.process.pid) {
      Fail(32, file + " is still served by driver process " + std::to_string(d.process.pid) +
                   ", which has no mount of it: it is mounted once that has gone");
    }
    if (!EndDriverSeen(d.process)) continue;
    DetachMountSeen(d.dir, *seen);
    LogFailure("driver process " + std::to_string(d.process.pid) + " served " + file + " on " +
               d.dir + ", which no volume records: it was ended, and its mount detached, before " +
               file + " was mounted again");
  }
}

MountedFileSystem MountFileSystem(int fd, const std::string& file, uint64_t offset, uint64_t size,
                                  uint32_t fs, const std::string& dir, bool discard,
                                  const DiskOwner& owner, bool ownFile) {
  if (fs == 0) Fail(1005, "an unformatted volume cannot be mounted");
  if (IsMountPoint(dir)) Fail(183, dir + " has a file system mounted already");
  // Two drivers would write the one file system at once.
  if (ownFile) EndDriversOfFile(fd, file);
  const KernelDriver* kernel = KernelDriverFor(fs);
  if (!kernel) Fail(50, "no driver for this file system is installed");
  const bool root = ::geteuid() == 0;
  MountedFileSystem mounted;
  LoopDevice loop;
  if (root) {
    loop = AttachLoopDevice(fd, file, offset, size);
    mounted.device = loop.path;
    if (MountWithKernel(*kernel, loop.path, file, dir, owner, discard)) return mounted;
  }
  // The kernel has no such file system: its FUSE driver serves it.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) Fail(5, "/dev/fuse is not usable here");
  if (FuseDriverArgs(fs, file, dir, Access::Owned, owner).empty())
    Fail(50, "no driver for this file system is installed");
  // Without the rights to attach a loop device, a file system that starts
  // the file can still be served from the file itself.
  if (!root && offset != 0)
    Fail(5, "only root may attach the loop device a disk's partition needs");
  // fusefat writes to a loop device through the device's cache, where a
  // write that the file cannot take (its RAM folder is full) is dropped
  // later without a word, even to fsync. Given the file itself, that write
  // fails at once and the writer hears of it. (ntfs-3g and exfat-fuse report
  // it on fsync; exfat-fuse as root takes only a block device.)
  struct stat st;
  const bool direct = root && ownFile && (fs == 1 || fs == 2) && offset == 0 &&
                      ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
  if (direct) {
    loop = LoopDevice();  // unused, it detaches itself
    mounted.device.clear();
  }
  const std::string source = root && !direct ? loop.path : file;
  // Of the FUSE drivers only ntfs-3g keeps an owner per file.
  const bool ownersPerFile = fs == 3 && root;
  for (const Access access : {Access::Shared, Access::Owned}) {
    if (access == Access::Shared && !ownersPerFile) continue;
    const StartedDriver run = RunDriver(FuseDriverArgs(fs, source, dir, access, owner), dir);
    if (!run.mounted) {
      LogFailure("the driver did not mount " + file + " on " + dir + ": " + run.output);
      if (IsMountPoint(dir)) DetachMount(dir);
      Fail(root ? 1005 : 5, "the driver did not mount " + file);
    }
    mounted.driver = run.process;
    if (access == Access::Owned || ShareRootFolder(dir)) return mounted;
    LogFailure("the driver keeps no owner per file on " + dir +
               ": the disk is mounted for its owner alone");
    ::umount2(dir.c_str(), 0);
    WaitForDriver(run.process, kMountWaitSeconds);
  }
  return mounted;
}

namespace {

// The file systems that this service holds open itself for a moment (a
// flush, a trim): an unmount that finds one busy while it does waits for
// them, rather than telling its caller that the disk is in use.
class OwnOpenings {
 public:
  static OwnOpenings& Instance() {
    static OwnOpenings openings;
    return openings;
  }
  void Open(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_[dir];
  }
  void Close(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--open_[dir] <= 0) open_.erase(dir);
    ++closes_;
    closed_.notify_all();
  }
  uint64_t Closes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }
  // True when the service held a file system open since Closes() gave
  // `closesBefore` (or holds `dir` open now) and holds `dir` open no more
  // within `bound`: an unmount that found it busy is worth another try.
  bool WaitForClose(const std::string& dir, uint64_t closesBefore, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_.count(dir) == 0 && closes_ == closesBefore) return false;
    return closed_.wait_for(lock, bound, [&] { return open_.count(dir) == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable closed_;
  std::map<std::string, int> open_;
  uint64_t closes_ = 0;
};

// The service's own descriptor of a mounted folder (errno says why when
// it is not valid).
class OwnOpening {
 public:
  explicit OwnOpening(const std::string& dir) : dir_(dir) {
    OwnOpenings::Instance().Open(dir_);
    fd_ = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ~OwnOpening() {
    fd_ = Fd();
    OwnOpenings::Instance().Close(dir_);
  }
  OwnOpening(const OwnOpening&) = delete;
  OwnOpening& operator=(const OwnOpening&) = delete;
  const Fd& fd() const { return fd_; }

 private:
  std::string dir_;
  Fd fd_;
};

// Sets the read-only flag of the file system `context` (fspick's) picked:
// of its superblock, for every mount of it. 0 or the errno.
int SetReadOnly(const Fd& context, bool readOnly) {
  if (::fsconfig(context.get(), FSCONFIG_SET_FLAG, readOnly ? "ro" : "rw", nullptr, 0) != 0 ||
      ::fsconfig(context.get(), FSCONFIG_CMD_RECONFIGURE, nullptr, nullptr, 0) != 0) {
    return errno;
  }
  return 0;
}

// A plain unmount of a kernel file system from its loop device ends its
// superblock only where this mount was its last: a copy of the mount in
// another mount namespace (a user's `unshare -m` made while the disk was
// mounted, which the kernel keeps locked there) keeps it, writing the
// file through that device, while the disk mounted again writes the same
// file through another. So the file system is made read-only first, for
// every copy (which writes what it holds), and unmounted here only then;
// while a file on it is open for writing anywhere it cannot be, and the
// unmount fails as busy. Where the unmount fails it is made writable again;
// where it goes through, the window of its loop device `source` onto the
// disk's file is closed.
int UnmountKernelFileSystem(const std::string& dir, const std::string& source) {
  // Held from before the unmount, and checked to be the device the file
  // system on `dir` reads: no other file can take it meanwhile.
  Fd loop = OpenAttachedLoopDevice(source);
  struct stat device, root;
  if (loop.valid() && (::fstat(loop.get(), &device) != 0 || ::stat(dir.c_str(), &root) != 0 ||
                       device.st_rdev != root.st_dev)) {
    loop = Fd();
  }
  struct statvfs st;
  Fd context;
  if (::statvfs(dir.c_str(), &st) == 0 && !(st.f_flag & ST_RDONLY)) {
    context = Fd(::fspick(AT_FDCWD, dir.c_str(),
                          FSPICK_CLOEXEC | FSPICK_SYMLINK_NOFOLLOW | FSPICK_NO_AUTOMOUNT));
    // A kernel without it (before 5.2) unmounts as before.
    if (!context.valid() && errno != ENOSYS) return EBUSY;
  }
  if (context.valid()) {
    if (const int err = SetReadOnly(context, true); err != 0) {
      if (err != EBUSY)
        LogFailure("the file system on " + dir + " could not be made read-only before its " +
                   "unmount: " + std::strerror(err));
      return EBUSY;
    }
  }
  const int err = ::umount2(dir.c_str(), 0) == 0 ? 0 : errno;
  if (err != 0 && context.valid()) {
    if (const int back = SetReadOnly(context, false); back != 0)
      LogFailure("the file system on " + dir +
                 " stays read-only after its unmount failed: " + std::strerror(back));
  }
  if (err == 0) CloseLoopWindow(loop, source, dir);
  return err;
}

int UnmountOnce(const std::string& dir, bool force) {
  if (!force) {
    std::string type, source;
    if (MountTypeAndSource(dir, type, source) && type.rfind("fuse", 0) != 0 &&
        source.rfind("/dev/", 0) == 0) {
      return UnmountKernelFileSystem(dir, source);
    }
  }
  return ::umount2(dir.c_str(), force ? MNT_DETACH : 0) == 0 ? 0 : errno;
}

}  // namespace

uint32_t UnmountFileSystem(const std::string& dir, bool force) {
  if (!IsMountPoint(dir)) return 0;
  if (::geteuid() == 0) {
    const uint64_t closes = OwnUsesEnded();
    int err = UnmountOnce(dir, force);
    if (err == EBUSY && !force && WaitForOwnUseEnd(dir, closes)) err = UnmountOnce(dir, force);
    if (err != 0 && err != EINVAL && err != ENOENT) return 32;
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

std::shared_ptr<const void> MarkOwnUse(const std::string& dir) {
  struct Mark {
    explicit Mark(std::string marked) : dir(std::move(marked)) {
      OwnOpenings::Instance().Open(dir);
    }
    ~Mark() { OwnOpenings::Instance().Close(dir); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    std::string dir;
  };
  return std::make_shared<const Mark>(dir);
}

uint64_t OwnUsesEnded() {
  return OwnOpenings::Instance().Closes();
}

bool WaitForOwnUseEnd(const std::string& dir, uint64_t endedBefore) {
  return OwnOpenings::Instance().WaitForClose(
      dir, endedBefore, std::chrono::seconds(StuckDriverBounds().stallSeconds));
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

bool WaitForDriver(const DriverProcess& driver, int seconds) {
  if (driver.pid <= 0) return true;
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, driver.pid, 0)));
  // Gone already, or the number names a later process by now.
  if (!process.valid() || !DriverRuns(driver)) return true;
  pollfd p{process.get(), POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

bool DriverRuns(const DriverProcess& driver) {
  return driver.pid > 0 && !ProcessEnded(driver.pid, driver.start);
}

void EndDriver(const DriverProcess& driver) {
  if (driver.pid <= 0) return;
  // Through a pidfd: the process checked is the one signalled, never a later
  // one that got its number.
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, driver.pid, 0)));
  if (!process.valid() || !DriverRuns(driver)) return;
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
  WaitForDriver(driver, kEndDriverSeconds);
}

bool DriverEnding(const DriverProcess& driver) {
  if (!DriverRuns(driver)) return false;
  const std::optional<std::string> stat =
      sys::ReadWholeFile("/proc/" + std::to_string(driver.pid) + "/stat");
  const size_t name = stat ? stat->rfind(')') : std::string::npos;
  if (name == std::string::npos) return false;
  // After the name: state, parent, group, session, terminal, its group,
  // then the flags.
  std::istringstream fields(stat->substr(name + 1));
  std::string field;
  for (int i = 0; i < 7 && fields >> field; ++i) {
  }
  constexpr uint64_t kExiting = 0x4;
  return !field.empty() && (std::strtoull(field.c_str(), nullptr, 10) & kExiting) != 0;
}

bool DriverIsDead(const std::string& dir, const DriverProcess& driver) {
  if (driver.pid <= 0 || dir.empty() || DriverRuns(driver)) return false;
  // statfs always asks the driver; a stat may be answered from the kernel's
  // cache of the folder's attributes for a second after the driver died.
  struct statfs st;
  return ::statfs(dir.c_str(), &st) != 0 && errno == ENOTCONN;
}

std::optional<MountIdentity> MountOn(const std::string& dir) {
  std::optional<MountIdentity> found;
  // The last mount on a folder is the one it shows.
  for (const MountTableLine& line : MountTable()) {
    if (line.point == dir) found = MountIdentity{line.id, line.device};
  }
  return found;
}

bool DetachMountSeen(const std::string& dir, const MountIdentity& seen) {
  // The mount the folder shows now, held: the one checked is the one
  // detached, whatever is mounted on the folder meanwhile.
  const Fd root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct statx st;
  if (!root.valid() ||
      ::statx(root.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 ||
      !(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id != seen.id ||
      makedev(st.stx_dev_major, st.stx_dev_minor) != seen.device) {
    return false;
  }
  // Its root is the mount's own (not a folder below a mount on `dir`'s
  // parent): the mount table still names it on `dir`.
  const std::optional<MountIdentity> now = MountOn(dir);
  if (!now || now->id != seen.id || now->device != seen.device) return false;
  return ::umount2(("/proc/self/fd/" + std::to_string(root.get())).c_str(), MNT_DETACH) == 0;
}

bool EndDriverSeen(const DriverProcess& driver) {
  if (driver.pid <= 0) return false;
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, driver.pid, 0)));
  // Checked once the pidfd holds it: the process checked is the one
  // signalled.
  if (!process.valid() || !DriverRuns(driver) ||
      !IsEngineDriver(std::to_string(driver.pid), DriverExecutables())) {
    return false;
  }
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
  WaitForDriver(driver, kEndDriverSeconds);
  return true;
}

void DetachMount(const std::string& dir) {
  if (::umount2(dir.c_str(), MNT_DETACH) != 0 && ::geteuid() != 0) {
    std::string tool = FindTool("fusermount3");
    if (tool.empty()) tool = FindTool("fusermount");
    if (!tool.empty()) sys::RunTool({tool, "-u", "-z", dir});
  }
}

bool TrimFileSystem(const std::string& dir) {
  const OwnOpening opening(dir);
  const Fd& fd = opening.fd();
  if (!fd.valid()) return false;
  fstrim_range range;
  std::memset(&range, 0, sizeof range);
  range.len = UINT64_MAX;
  return ::ioctl(fd.get(), FITRIM, &range) == 0;
}

int SyncFileSystem(const std::string& dir, const std::string& device) {
  int err = 0;
  {
    // A folder that cannot be opened is a file system that was not flushed
    // (its driver ended: ENOTCONN), never one that was.
    const OwnOpening opening(dir);
    const Fd& fd = opening.fd();
    if (!fd.valid()) {
      err = errno;
    } else if (::syncfs(fd.get()) != 0 && errno != ENOSYS) {
      err = errno;
    }
  }
  // A FUSE driver writes through the loop device's page cache, which syncfs
  // of the mount does not reach, and which outlives a driver that died. A
  // write the device could not pass on is reported to the first descriptor
  // that syncs after it.
  if (device.empty()) return err;
  Fd dev(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (dev.valid() && ::fsync(dev.get()) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace engine

namespace engine {

bool IsDriverFailure(int err) {
  return err == ENOTCONN || err == ECONNABORTED || err == ETIMEDOUT || err == ENODEV ||
         err == ENOENT;
}

namespace {

// The sum of the numbers in `text` from `from` on: a figure that changes
// when any of them does.
uint64_t SumOfNumbers(const std::string& text, size_t from = 0) {
  uint64_t sum = 0, number = 0;
  for (size_t i = from; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    } else {
      sum += number;
      number = 0;
    }
  }
  return sum;
}

// The sum of a block device's counts of requests it completed (and their
// sectors), from its /sys/block stat: the counts of requests in flight, and
// of the time spent on them, grow while a request waits on a backing file
// that does not answer, which is no progress.
uint64_t CompletedRequests(const std::string& stat) {
  // Reads, writes, discards: completed, merged, sectors; then flushes
  // completed.
  static constexpr bool kCounted[] = {true,  true,  true, false, true, true,  true, false, false,
                                      false, false, true, true,  true, false, true, false};
  std::istringstream fields(stat);
  uint64_t sum = 0, value = 0;
  for (size_t i = 0; fields >> value; ++i) {
    if (i < std::size(kCounted) && kCounted[i]) sum += value;
  }
  return sum;
}

}  // namespace

uint64_t DriverActivity(const DriverProcess& driver, const std::string& device) {
  uint64_t activity = 0;
  if (DriverRuns(driver)) {
    const std::string proc = "/proc/" + std::to_string(driver.pid);
    if (const std::optional<std::string> io = sys::ReadWholeFile(proc + "/io"))
      activity += SumOfNumbers(*io);
    // After the command's name, which may hold anything.
    if (const std::optional<std::string> stat = sys::ReadWholeFile(proc + "/stat")) {
      const size_t name = stat->rfind(')');
      if (name != std::string::npos) activity += SumOfNumbers(*stat, name + 1);
    }
  }
  if (device.rfind("/dev/", 0) == 0) {
    const std::string block = "/sys/block/" + device.substr(5) + "/stat";
    if (const std::optional<std::string> stat = sys::ReadWholeFile(block))
      activity += CompletedRequests(*stat);
  }
  return activity;
}

namespace {

// How long a driver has shown no activity, as seen at each look.
class StillnessWatch {
 public:
  StillnessWatch(const DriverProcess& driver, const std::string& device)
      : driver_(driver),
        device_(device),
        last_(DriverActivity(driver, device)),
        since_(std::chrono::steady_clock::now()) {}

  std::chrono::steady_clock::duration StillFor() {
    const uint64_t now = DriverActivity(driver_, device_);
    if (now != last_) {
      last_ = now;
      since_ = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since_;
  }

 private:
  DriverProcess driver_;
  std::string device_;
  uint64_t last_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

int CallIntoFileSystem(const DriverProcess& driver, const std::string& device,
                       const std::string& what, const std::function<int()>& call) {
  const auto result = std::make_shared<int>(0);
  std::optional<FileSystemStep> started;
  try {
    started.emplace([result, call] { *result = call(); }, StepPlace::OwnDriver(what));
  } catch (const EngineError&) {
    return ETIMEDOUT;
  }
  FileSystemStep& step = *started;
  const DriverBounds bounds = StuckDriverBounds();
  StillnessWatch watch(driver, device);
  if (step.WaitUnless(
          [&] { return watch.StillFor() >= std::chrono::seconds(bounds.stallSeconds); }))
    return *result;
  // The caller hears of the failure now; the call still waits in the file
  // system, and a driver that keeps it waiting is handled as one that died.
  step.Abandon();
  try {
    std::thread([step = *started, watch, driver, what, bounds]() mutable {
      if (step.WaitUnless(
              [&] { return watch.StillFor() >= std::chrono::seconds(bounds.deadSeconds); }))
        return;
      LogFailure("the driver of " + what + " has answered nothing for " +
                 std::to_string(bounds.deadSeconds) +
                 " s while calls waited on it: it is ended, and its file system is checked and "
                 "mounted again");
      EndDriver(driver);
    }).detach();
  } catch (const std::system_error&) {
    LogFailure("the driver of " + what + " does not answer and is not watched");
  }
  return ETIMEDOUT;
}

namespace {

// True when the process of `pidfd` has ended within `ms`.
bool EndsWithin(const Fd& pidfd, int ms) {
  pollfd p{pidfd.get(), POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return ready != 0;
}

// How long a driver whose mount was the last of its file system takes to
// end by itself: it has written what it held by the end of the unmount.
constexpr int kOwnEndMilliseconds = 1000;

}  // namespace

bool EndDriverAfterUnmount(const DriverProcess& driver, const std::string& dir,
                           const std::string& device, const std::string& what) {
  if (driver.pid <= 0) return true;
  // Through a pidfd, checked once it is held: the process checked is the
  // one signalled.
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, driver.pid, 0)));
  if (!process.valid() || !DriverRuns(driver) || EndsWithin(process, kOwnEndMilliseconds))
    return true;
  // A mount on its folder here may be its own still; nor is a process that
  // is not wholly root's driver ever signalled.
  if (IsMountPoint(dir) || !IsEngineDriver(std::to_string(driver.pid), DriverExecutables()) ||
      !DriverRuns(driver)) {
    return !DriverRuns(driver);
  }
  // Its loop device, held from before its end while it still reads it: no
  // other file can take the device meanwhile.
  Fd loop = OpenAttachedLoopDevice(device);
  std::string source;
  if (FuseDriverOf(dir, source).pid != driver.pid || source != device || !DriverRuns(driver))
    loop = Fd();
  const std::string pid = std::to_string(driver.pid);
  LogFailure("the driver of " + what + " (process " + pid +
             ") still serves its file system after it was unmounted: a copy of the mount in " +
             "another mount namespace keeps it; it writes what it holds and ends before the " +
             "disk is mounted again, and the copy fails for its holder");
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
  const auto asked = std::chrono::steady_clock::now();
  const auto stall = std::chrono::seconds(StuckDriverBounds().stallSeconds);
  StillnessWatch watch(driver, device);
  while (!EndsWithin(process, 250)) {
    if (watch.StillFor() < stall &&
        std::chrono::steady_clock::now() - asked < std::chrono::seconds(kDriverWaitSeconds))
      continue;
    LogFailure("the driver of " + what + " (process " + pid +
               ") did not end when asked: it is killed, and what it had not written is lost");
    ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    EndsWithin(process, kEndDriverSeconds * 1000);
    break;
  }
  if (DriverRuns(driver)) return false;
  CloseLoopWindow(loop, device, what);
  return true;
}

uint32_t UnmountWatched(const std::string& dir, bool force, const DriverProcess& driver,
                        const std::string& device, int stillSeconds, const std::string& what) {
  if (driver.pid <= 0) return UnmountFileSystem(dir, force);
  const auto result = std::make_shared<uint32_t>(0);
  FileSystemStep step([result, dir, force] { *result = UnmountFileSystem(dir, force); },
                      StepPlace::OwnDriver(what));
  StillnessWatch watch(driver, device);
  if (step.WaitUnless([&] { return watch.StillFor() >= std::chrono::seconds(stillSeconds); })) {
    if (*result == 0 && !force) EndDriverAfterUnmount(driver, dir, device, what);
    return *result;
  }
  // A test holds the call here, its unmount still waiting on the driver.
  TestPausePoint("end-still-driver");
  LogFailure("the driver of " + what + " has not answered for " + std::to_string(stillSeconds) +
             " s while its file system was unmounted: it is ended as a driver that died");
  EndDriver(driver);
  // Its connection is aborted with its end, and so the unmount's wait.
  if (step.WaitFor(std::chrono::seconds(kEndDriverSeconds))) return *result;
  step.Abandon();
  LogFailure("the unmount of " + what + " still waits after its driver was ended: it is detached");
  DetachMount(dir);
  return 0;
}

}  // namespace engine
