#include "engine/sys_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/include/zeplo.h"
#include "system/atomic_file.h"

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

uint32_t Win32FromException(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const std::system_error*>(&e)) {
    const int err = failure->code().value();
    if (failure->code().category() == std::generic_category() ||
        failure->code().category() == std::system_category()) {
      if (err == EAGAIN || err == ENOMEM) return ZEPLO_ERROR_NO_SYSTEM_RESOURCES;
    }
  }
  if (dynamic_cast<const std::bad_alloc*>(&e)) return ZEPLO_ERROR_NOT_ENOUGH_MEMORY;
  return ZEPLO_ERROR_IO_DEVICE;
}

uint32_t Win32FromStartError(int error, uint32_t otherwise) {
  return error == EAGAIN || error == ENOMEM ? ZEPLO_ERROR_NO_SYSTEM_RESOURCES : otherwise;
}

void FailStart(const std::string& what, int error) {
  throw EngineError(Win32FromStartError(error, Win32FromErrno(error)),
                    what + ": " + std::strerror(error));
}

Fd OpenOrFail(const std::string& path, int flags, int mode) {
  // Only the engine's own files are opened by path: a link is never followed.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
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

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncParent(const std::string& path) {
  Fd dir(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

bool ReadAt(int fd, void* buf, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(buf);
  NoteStepTouches(fd);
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
    NoteStepProgress(static_cast<uint64_t>(n), fd);
  }
  return true;
}

void WriteAt(int fd, const void* buf, size_t size, uint64_t offset, const std::string& what) {
  const auto* p = static_cast<const char*>(buf);
  NoteStepTouches(fd);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(what, "");
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    NoteStepProgress(static_cast<uint64_t>(n), fd);
  }
}

namespace {

// Pieces of a copy through this process small enough for the processor's
// cache: with 1 MiB pieces a save from tmpfs to ext4 took two to three times
// as long as with 256 KiB ones (cp uses 128 KiB).
constexpr size_t kCopyPiece = 256 << 10;
// How much a copy writes before the disk is asked to start on it.
constexpr uint64_t kWritebackStep = 8 << 20;

bool AllZero(const char* p, size_t n) {
  // After a zero head, the block equals itself shifted by the head's length
  // only when every byte is zero; memcmp compares whole vectors at a time.
  constexpr size_t kHead = 16;
  for (size_t i = 0; i < std::min(n, kHead); ++i) {
    if (p[i] != 0) return false;
  }
  return n <= kHead || std::memcmp(p, p + kHead, n - kHead) == 0;
}

// The writing half of a copy. What it has written is handed to the disk
// every few MiB, so that the disk writes while the rest is copied and the
// sync that makes a save durable waits for the last few MiB only, not for
// the whole file after the copy (a RAM folder has no writeback: there it
// costs a call).
class CopyWriter {
 public:
  explicit CopyWriter(int dst) : dst_(dst) {}

  void Write(const char* p, size_t n, uint64_t offset) {
    WriteAt(dst_, p, n, offset, "cannot write");
    written_ += n;
    unflushedFrom_ = std::min(unflushedFrom_, offset);
    unflushedTo_ = std::max(unflushedTo_, offset + n);
    if (unflushedTo_ - unflushedFrom_ < kWritebackStep) return;
    // Only a hint: where it fails, the final sync writes everything.
    ::sync_file_range(dst_, static_cast<off_t>(unflushedFrom_),
                      static_cast<off_t>(unflushedTo_ - unflushedFrom_), SYNC_FILE_RANGE_WRITE);
    // The piece handed over before this one is waited for, so that no more
    // than two pieces wait for the disk: the final sync is short, and a
    // slow medium shows its progress piece by piece to a save that watches
    // it rather than in one long sync at the end.
    if (writingTo_ > writingFrom_) {
      ::sync_file_range(dst_, static_cast<off_t>(writingFrom_),
                        static_cast<off_t>(writingTo_ - writingFrom_),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER);
      NoteStepProgress();
    }
    writingFrom_ = unflushedFrom_;
    writingTo_ = unflushedTo_;
    unflushedFrom_ = UINT64_MAX;
    unflushedTo_ = 0;
  }

  uint64_t written() const { return written_; }

 private:
  int dst_;
  uint64_t written_ = 0;
  uint64_t unflushedFrom_ = UINT64_MAX;
  uint64_t unflushedTo_ = 0;
  uint64_t writingFrom_ = 0;
  uint64_t writingTo_ = 0;
};

// False when every byte of the file has its block: then the hunt for holes
// finds none (and on tmpfs its walk of the pages alone takes 25 ms a GiB).
// A stray hole taken for data still reads as zeros, which are not written.
bool MayHaveHoles(int fd) {
  struct stat st;
  return ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_blocks) * 512 <
                                      static_cast<uint64_t>(st.st_size);
}

// Hands `piece` each piece of src's range [srcOffset, +length) that a sparse
// copy writes (its offset in the range, its bytes), in order: the source's
// holes and its pieces of zeros are skipped.
template <typename Piece>
void ForEachDataPiece(int src, uint64_t srcOffset, uint64_t length, Piece&& piece) {
  std::vector<char> buf;  // only once there is data to copy
  NoteStepTouches(src);
  const bool holes = MayHaveHoles(src);
  uint64_t pos = 0;
  while (pos < length) {
    uint64_t from = pos, to = length;
    if (holes) {
      // Skip the source's holes; a file system without SEEK_DATA copies all.
      NoteStepTouches(src);
      off_t data = ::lseek(src, static_cast<off_t>(srcOffset + pos), SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // only a hole remains
        data = static_cast<off_t>(srcOffset + pos);
      }
      if (static_cast<uint64_t>(data) >= srcOffset + length) break;
      off_t hole = ::lseek(src, data, SEEK_HOLE);
      if (hole < 0) hole = static_cast<off_t>(srcOffset + length);
      from = static_cast<uint64_t>(data) - srcOffset;
      to = std::min<uint64_t>(static_cast<uint64_t>(hole) - srcOffset, length);
    }
    if (from < to && buf.empty()) buf.resize(kCopyPiece);
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, to - from));
      if (!ReadAt(src, buf.data(), n, srcOffset + from)) FailErrno("cannot read", "volume data");
      if (!AllZero(buf.data(), n)) {
        piece(buf.data(), n, from);
      } else {
        NoteStepPasses();
      }
      from += n;
    }
    pos = to;
  }
}

}  // namespace

uint64_t SparseCopy(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length) {
  CopyWriter out(dst);
  ForEachDataPiece(src, srcOffset, length,
                   [&](const char* p, size_t n, uint64_t at) { out.Write(p, n, dstOffset + at); });
  return out.written();
}

uint64_t SparseCopyBytes(int src, uint64_t srcOffset, uint64_t length) {
  uint64_t bytes = 0;
  // It writes nothing: what it reads it passes at memory's pace.
  ForEachDataPiece(src, srcOffset, length, [&](const char*, size_t n, uint64_t) {
    bytes += n;
    NoteStepPasses();
  });
  return bytes;
}

bool PunchesHoles(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  NoteStepTouches(fd);
  const bool punches = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                   static_cast<off_t>(st.st_size), 4096) == 0;
  NoteStepProgress();
  return punches;
}

uint64_t ReplaceRange(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length) {
  // In order, piece by piece: a piece of dst is emptied only where its new
  // content is zeros, never ahead of the copy, so that a copy cut short
  // leaves dst's later pieces as they were, and a copy made again from the
  // start ends the same.
  CopyWriter out(dst);
  std::vector<char> buf;
  bool canPunch = true;
  uint64_t written = 0;
  const auto empty = [&](uint64_t from, uint64_t to) {
    if (canPunch && ::fallocate(dst, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                static_cast<off_t>(dstOffset + from),
                                static_cast<off_t>(to - from)) == 0) {
      NoteStepProgress();
      return;
    }
    if (canPunch && errno != EOPNOTSUPP && errno != ENOSYS) FailErrno("cannot write", "");
    // Without hole punching the zeros are written.
    canPunch = false;
    const std::vector<char> zeros(static_cast<size_t>(std::min<uint64_t>(kCopyPiece, to - from)));
    for (uint64_t at = from; at < to;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - at));
      out.Write(zeros.data(), n, dstOffset + at);
      at += n;
    }
  };
  const bool holes = MayHaveHoles(src);
  uint64_t pos = 0;
  while (pos < length) {
    uint64_t from = pos, to = length;
    if (holes) {
      // The source's holes are holes in dst too; a file system without
      // SEEK_DATA copies all.
      off_t data = ::lseek(src, static_cast<off_t>(srcOffset + pos), SEEK_DATA);
      if (data < 0 && errno != ENXIO) data = static_cast<off_t>(srcOffset + pos);
      if (data < 0 || static_cast<uint64_t>(data) >= srcOffset + length) {
        empty(pos, length);  // only a hole remains
        break;
      }
      off_t hole = ::lseek(src, data, SEEK_HOLE);
      if (hole < 0) hole = static_cast<off_t>(srcOffset + length);
      from = static_cast<uint64_t>(data) - srcOffset;
      to = std::min<uint64_t>(static_cast<uint64_t>(hole) - srcOffset, length);
      if (from > pos) empty(pos, from);
    }
    if (from < to && buf.empty()) buf.resize(kCopyPiece);
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyPiece, to - from));
      if (!ReadAt(src, buf.data(), n, srcOffset + from)) FailErrno("cannot read", "volume data");
      if (AllZero(buf.data(), n)) {
        empty(from, from + n);
      } else {
        out.Write(buf.data(), n, dstOffset + from);
        written += n;
      }
      from += n;
    }
    pos = to;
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

uint64_t AllocatedBytesOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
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
  const std::optional<std::string> text = sys::ReadWholeFile("/proc/meminfo");
  if (!text) return 0;
  const size_t at = text->find("MemAvailable:");
  if (at == std::string::npos) return 0;
  return std::strtoull(text->c_str() + at + 13, nullptr, 10) * 1024;
}

std::string FindTool(const std::string& name) {
  std::vector<std::string> dirs;
  // ZEPLO_TOOL_PATH, when set, is the only place tools are looked for: the
  // caller's in a private service (the service's own without a caller),
  // never in the machine's.
  std::optional<std::string> toolPath;
  const ServiceConfig& service = Service();
  if (service.mode == ServiceMode::None) {
    if (const char* env = std::getenv("ZEPLO_TOOL_PATH")) toolPath = env;
  } else if (TestHooksAllowed()) {
    const Caller* caller = CurrentCaller();
    toolPath = caller ? caller->toolPath : service.toolPath;
  }
  const char* only = toolPath ? toolPath->c_str() : nullptr;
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

}  // namespace engine
