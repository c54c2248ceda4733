#include "system/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace sys {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "file-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/engine.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, path_;
};

TEST_F(FileLockTest, TheLockFileIsItsMakersAlone) {
  {
    TFileLock lock(path_, true, 0);
    ASSERT_TRUE(lock.Locked());
  }
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One an earlier version left open to everyone is closed.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  TFileLock again(path_, false, 0);
  ASSERT_TRUE(again.Locked());
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileLockTest, AWaitEndsAtItsBoundWhoeverHoldsTheLock) {
  // Another process's hold (another open file), then another thread's.
  const int other = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  TFileLock shared(path_, false, 0);
  EXPECT_TRUE(shared.Locked()) << "readers share it";
  shared.Unlock();
  TFileLock blocked(path_, true, 0);
  EXPECT_FALSE(blocked.Locked());
  EXPECT_EQ(blocked.Error(), ETIMEDOUT);
  close(other);

  TFileLock held(path_, true, 0);
  ASSERT_TRUE(held.Locked());
  std::thread([&] {
    TFileLock reader(path_, false, 0);
    EXPECT_FALSE(reader.Locked());
    EXPECT_EQ(reader.Error(), ETIMEDOUT);
  }).join();
  held.Unlock();
  std::thread([&] { EXPECT_TRUE(TFileLock(path_, true, 0).Locked()) << "free again"; }).join();
}

// Readers that keep coming, each taking the lock before the last lets it
// go, never keep a writer out: once it waits, the next reader waits behind it.
TEST_F(FileLockTest, AWaitingWriterIsLetInWhileReadersKeepComing) {
  std::unique_ptr<TFileLock> reader;
  std::thread([&] { reader = std::make_unique<TFileLock>(path_, false, 0); }).join();
  ASSERT_TRUE(reader->Locked());
  std::atomic<bool> written{false};
  std::thread writer([&] {
    TFileLock lock(path_, true, 60);
    written = lock.Locked();
  });
  bool readerHeldBack = false;
  for (int relay = 0; relay < 20000 && !readerHeldBack; ++relay) {
    // Each reader is another thread's (a thread that reads already may
    // read again).
    std::unique_ptr<TFileLock> next;
    std::thread([&] { next = std::make_unique<TFileLock>(path_, false, 0); }).join();
    readerHeldBack = !next->Locked();
    reader = std::move(next);
  }
  reader.reset();
  writer.join();
  EXPECT_TRUE(readerHeldBack) << "a reader went ahead of the waiting writer every time";
  EXPECT_TRUE(written);
}

// A thread that reads already reads again without waiting behind a writer
// (it would wait for itself).
TEST_F(FileLockTest, AReaderMayReadAgainWhileAWriterWaits) {
  TFileLock first(path_, false, 0);
  ASSERT_TRUE(first.Locked());
  std::thread writer([&] { EXPECT_TRUE(TFileLock(path_, true, 60).Locked()); });
  // Whether or not the writer waits yet, the second hold comes at once.
  TFileLock again(path_, false, 0);
  EXPECT_TRUE(again.Locked());
  again.Unlock();
  first.Unlock();
  writer.join();
}

TEST_F(FileLockTest, ALinkInThePlaceOfTheLockFileIsNotFollowed) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
  TFileLock lock(path_, true, 0);
  EXPECT_FALSE(lock.Locked());
  EXPECT_EQ(lock.Error(), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

}  // namespace
}  // namespace sys
