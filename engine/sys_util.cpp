#include "engine/sys_util.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "engine/errors.h"

extern char** environ;

namespace engine {

uint32_t Win32FromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return 32;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case EEXIST:
      return 183;
    case EFBIG:
      return 223;
    case EINVAL:
    case ENAMETOOLONG:
      return 87;
    case EOPNOTSUPP:
      return 50;
    default:
      return 1117;
  }
}

void FailErrno(const std::string& what, const std::string& path) {
  const int err = errno;
  throw EngineError(Win32FromErrno(err), what + " " + path + ": " + std::strerror(err));
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Fd OpenOrFail(const std::string& path, int flags, int mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) FailErrno("cannot open", path);
  return Fd(fd);
}

void MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) Fail(3, "not a folder: " + path);
    return;
  }
  const std::string parent = ParentOf(path);
  if (!parent.empty() && parent != path) MakeDirs(parent, mode);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) FailErrno("cannot create folder", path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ReadSmallFile(const std::string& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void SyncParent(const std::string& path) {
  Fd dir(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

void WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%08x", static_cast<int>(::getpid()), rd());
  const std::string temp = path + suffix;
  {
    Fd fd = OpenOrFail(temp, O_WRONLY | O_CREAT | O_EXCL, static_cast<int>(mode));
    try {
      WriteAt(fd.get(), data.data(), data.size(), 0, "cannot write " + temp);
      if (::fsync(fd.get()) != 0) FailErrno("cannot sync", temp);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    FailErrno("cannot replace", path);
  }
  SyncParent(path);
}

bool ReadAt(int fd, void* buf, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

void WriteAt(int fd, const void* buf, size_t size, uint64_t offset, const std::string& what) {
  const auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(what, "");
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

namespace {

bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

uint64_t SparseCopy(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length) {
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buf;  // only once there is data to copy
  uint64_t pos = 0, written = 0;
  while (pos < length) {
    // Skip the source's holes; a file system without SEEK_DATA copies all.
    off_t data = ::lseek(src, static_cast<off_t>(srcOffset + pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole remains
      data = static_cast<off_t>(srcOffset + pos);
    }
    if (static_cast<uint64_t>(data) >= srcOffset + length) break;
    off_t hole = ::lseek(src, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(srcOffset + length);
    uint64_t from = static_cast<uint64_t>(data) - srcOffset;
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(hole) - srcOffset, length);
    if (from < to && buf.empty()) buf.resize(kChunk);
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, to - from));
      if (!ReadAt(src, buf.data(), n, srcOffset + from)) FailErrno("cannot read", "volume data");
      if (!AllZero(buf.data(), n)) {
        WriteAt(dst, buf.data(), n, dstOffset + from, "cannot write");
        written += n;
      }
      from += n;
    }
    pos = to;
  }
  return written;
}

uint64_t ReplaceRange(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length) {
  if (length == 0) return 0;
  if (::fallocate(dst, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(dstOffset),
                  static_cast<off_t>(length)) == 0) {
    return SparseCopy(src, srcOffset, dst, dstOffset, length);
  }
  // Without hole punching every block is written, zeros included.
  std::vector<char> buf(1 << 20);
  uint64_t written = 0;
  for (uint64_t pos = 0; pos < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - pos));
    if (!ReadAt(src, buf.data(), n, srcOffset + pos)) FailErrno("cannot read", "volume data");
    WriteAt(dst, buf.data(), n, dstOffset + pos, "cannot write");
    if (!AllZero(buf.data(), n)) written += n;
    pos += n;
  }
  return written;
}

void CopyWholeFile(int src, int dst) {
  if (::ioctl(dst, FICLONE, src) == 0) return;
  struct stat st;
  if (::fstat(src, &st) != 0) FailErrno("cannot inspect", "image");
  if (::ftruncate(dst, st.st_size) != 0) FailErrno("cannot size", "copy of the image");
  SparseCopy(src, 0, dst, 0, static_cast<uint64_t>(st.st_size));
}

bool RangeIsZero(int fd, uint64_t offset, uint64_t length) {
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buf;
  uint64_t pos = offset;
  const uint64_t end = offset + length;
  while (pos < end) {
    off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return true;
      data = static_cast<off_t>(pos);
    }
    if (static_cast<uint64_t>(data) >= end) return true;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    const uint64_t to = hole < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(hole), end);
    if (buf.empty()) buf.resize(kChunk);
    for (uint64_t at = static_cast<uint64_t>(data); at < to;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, to - at));
      if (!ReadAt(fd, buf.data(), n, at)) FailErrno("cannot read", "volume data");
      if (!AllZero(buf.data(), n)) return false;
      at += n;
    }
    pos = to;
  }
  return true;
}

uint64_t AllocatedBytesOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

void Preallocate(int fd, uint64_t offset, uint64_t length) {
  const int err = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (err == 0) return;
  if (err == ENOSPC || err == ENOMEM || err == EFBIG) Fail(8, "not enough memory for the volume");
  errno = err;
  FailErrno("cannot allocate", "volume");
}

uint64_t AvailableMemory() {
  std::string text;
  if (!ReadSmallFile("/proc/meminfo", text)) return 0;
  const size_t at = text.find("MemAvailable:");
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + 13, nullptr, 10) * 1024;
}

std::string FindTool(const std::string& name) {
  std::vector<std::string> dirs;
  // ZEPLO_TOOL_PATH, when set, is the only place tools are looked for.
  const char* only = std::getenv("ZEPLO_TOOL_PATH");
  if (const char* path = only ? only : std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      const size_t colon = p.find(':', start);
      const std::string dir =
          p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  if (!only) {
    for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) dirs.emplace_back(d);
  }
  for (const auto& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

SpawnResult RunTool(const std::vector<std::string>& argv, bool captureOutput) {
  SpawnResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  } else {
    // A tool that leaves a daemon behind must not keep our pipe open.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of the host program (sockets, locks) leaks into the tool.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd = Fd();
  if (err != 0) return result;
  result.started = true;

  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < 65536) result.output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (base != "/") base += '/';
  return base + path;
}

}  // namespace engine
