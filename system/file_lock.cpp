#include "system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sys {

class TWriterFirstLock;

namespace {

using Clock = std::chrono::steady_clock;

// The locks the current thread holds shared (a few at most).
thread_local std::vector<TWriterFirstLock*> tHeldShared;

}  // namespace

// A shared lock that lets a waiting writer in: readers that come after it
// wait behind it. (The C library's read-write lock prefers readers, so a
// steady stream of them, which any user can make, kept a writer out until
// its bound.) Not file-local: TFileLock's own record holds one.
class TWriterFirstLock {
 public:
  bool LockUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    ++waitingWriters_;
    const bool got = free_.wait_until(guard, deadline, [&] { return !writer_ && readers_ == 0; });
    --waitingWriters_;
    if (got) {
      writer_ = true;
    } else {
      // Readers held back for this writer may go now.
      free_.notify_all();
    }
    return got;
  }

  bool LockSharedUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    // A thread that reads already reads again at once: behind a waiting
    // writer it would wait for itself.
    const bool again = std::count(tHeldShared.begin(), tHeldShared.end(), this) > 0;
    if (!again &&
        !free_.wait_until(guard, deadline, [&] { return !writer_ && waitingWriters_ == 0; })) {
      return false;
    }
    ++readers_;
    tHeldShared.push_back(this);
    return true;
  }

  void Unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      writer_ = false;
    }
    free_.notify_all();
  }

  void UnlockShared() {
    bool last;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto held = std::find(tHeldShared.begin(), tHeldShared.end(), this);
      if (held != tHeldShared.end()) tHeldShared.erase(held);
      last = --readers_ == 0;
    }
    if (last) free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int readers_ = 0;
  int waitingWriters_ = 0;
  bool writer_ = false;
};

namespace {

// Threads of one process wait for each other on a lock of their own, which
// wakes the next at once; flock then only has other processes to wait for.
TWriterFirstLock& ThreadsLockOf(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TWriterFirstLock>>* locks =
      new std::map<std::string, std::unique_ptr<TWriterFirstLock>>;
  std::lock_guard<std::mutex> guard(mutex);
  std::unique_ptr<TWriterFirstLock>& lock = (*locks)[path];
  if (!lock) lock = std::make_unique<TWriterFirstLock>();
  return *lock;
}

}  // namespace

struct TFileLock::TThreads {
  TWriterFirstLock* lock = nullptr;
  bool exclusive = false;
  ~TThreads() {
    if (exclusive) {
      lock->Unlock();
    } else {
      lock->UnlockShared();
    }
  }
};

TFileLock::TFileLock(const std::string& path, bool exclusive, int waitSeconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  TWriterFirstLock& threads = ThreadsLockOf(path);
  if (!(exclusive ? threads.LockUntil(deadline) : threads.LockSharedUntil(deadline))) {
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
