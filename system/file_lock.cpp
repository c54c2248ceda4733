#include "system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;

// Threads of one process wait for each other on a lock of their own, which
// wakes the next at once; flock then only has other processes to wait for.
std::shared_timed_mutex& ThreadsLockOf(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<std::shared_timed_mutex>>* locks =
      new std::map<std::string, std::unique_ptr<std::shared_timed_mutex>>;
  std::lock_guard<std::mutex> guard(mutex);
  std::unique_ptr<std::shared_timed_mutex>& lock = (*locks)[path];
  if (!lock) lock = std::make_unique<std::shared_timed_mutex>();
  return *lock;
}

}  // namespace

struct TFileLock::TThreads {
  std::shared_timed_mutex* lock = nullptr;
  bool exclusive = false;
  ~TThreads() {
    if (exclusive) {
      lock->unlock();
    } else {
      lock->unlock_shared();
    }
  }
};

TFileLock::TFileLock(const std::string& path, bool exclusive, int waitSeconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  std::shared_timed_mutex& threads = ThreadsLockOf(path);
  if (!(exclusive ? threads.try_lock_until(deadline) : threads.try_lock_shared_until(deadline))) {
    error_ = ETIMEDOUT;
    return;
  }
  threads_ = std::make_unique<TThreads>();
  threads_->lock = &threads;
  threads_->exclusive = exclusive;

  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Someone else's file may still be read under a shared lock.
  if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS))
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error_ = errno;
    threads_.reset();
    return;
  }
  // A lock file of an earlier version was readable by everyone.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(fd, 0600);
  // Another process holds it: looked at again, less often the longer it
  // takes, until the bound.
  auto pause = std::chrono::milliseconds(1);
  while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int err = errno;
    if ((err != EWOULDBLOCK && err != EINTR) || Clock::now() >= deadline) {
      close(fd);
      error_ = err == EWOULDBLOCK ? ETIMEDOUT : err;
      threads_.reset();
      return;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  fd_ = fd;
}

TFileLock::~TFileLock() {
  Unlock();
}

void TFileLock::Unlock() {
  // The file first: the next thread then finds it free.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  threads_.reset();
}

}  // namespace sys
