#include "system/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/child_processes.h"

namespace {

// A writer killed before its rename leaves its temporary file; the next
// write removes it, also while the writer is a zombie nobody collected,
// and leaves a running writer's alone.
TEST(AtomicFile, TheNextWriteRemovesTheTemporaryOfAWriterThatEnded) {
  char folder[] = "/tmp/atomic-file-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const pid_t ended = testsupport::EndedChild();
  const pid_t working = testsupport::RunningChild();
  ASSERT_GT(ended, 0);
  ASSERT_GT(working, 0);
  const std::string base = std::string(folder) + "/hive";
  const std::string left = std::string(folder) + "/.hive." + std::to_string(ended) + ".a1b2c3";
  const std::string busy = std::string(folder) + "/.hive." + std::to_string(working) + ".d4e5f6";
  ASSERT_TRUE(sys::WriteFileAtomically(left, "x", 0600));
  ASSERT_TRUE(sys::WriteFileAtomically(busy, "x", 0600));

  ASSERT_TRUE(sys::WriteFileAtomically(base, "content", 0600));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(busy));
  EXPECT_EQ(sys::ReadWholeFile(base).value_or(""), "content");

  testsupport::EndChild(working);
  ::waitpid(working, nullptr, 0);
  ::waitpid(ended, nullptr, 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
