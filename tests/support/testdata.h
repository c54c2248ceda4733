// Locating the public test corpora (shared/testdata) from a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// The corpus folder: $TESTDATA_DIR when set, else the folder CMake was given.
inline std::filesystem::path TestDataDir() {
  if (const char* env = std::getenv("TESTDATA_DIR"); env && *env) return env;
  return VOL_TESTDATA_DIR;
}

inline std::filesystem::path TestDataPath(const std::string& relative) {
  return TestDataDir() / relative;
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport

// Skips the current test, with the reason, when a corpus file or folder is missing.
#define REQUIRE_TESTDATA(relative)                                                   \
  do {                                                                               \
    if (!std::filesystem::exists(::testsupport::TestDataPath(relative)))             \
      GTEST_SKIP() << "test data not found: " << ::testsupport::TestDataPath(relative) \
                   << " (set TESTDATA_DIR to the shared/testdata folder)";         \
  } while (0)
