// Locks between processes (and the threads of one): an flock on a lock
// file. The file is its maker's alone (0600, as every user could otherwise
// open it and hold the lock, stopping each writer that waits for it), and
// every wait has a bound.
#pragma once

#include <memory>
#include <string>

namespace sys {

class TFileLock {
 public:
  // Locks `path` (made when missing), shared or exclusive, waiting at most
  // `waitSeconds` for those who hold it. Locked() tells whether it was
  // taken; Error() why not (ETIMEDOUT when the bound ran out).
  TFileLock(const std::string& path, bool exclusive, int waitSeconds);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  bool Locked() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Lets go before the object ends.
  void Unlock();

 private:
  struct TThreads;
  int fd_ = -1;
  int error_ = 0;
  std::unique_ptr<TThreads> threads_;
};

}  // namespace sys
