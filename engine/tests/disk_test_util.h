// Helpers of the image tests: file bytes, deterministic data, raw disks with
// a partition table, and qemu-img as the independent reader and writer of
// virtual hard disks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sys_util.h"
#include "engine/tests/test_env.h"

namespace zeplotest {

constexpr uint64_t kMiB = 1 << 20;

inline std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  engine::Fd fd(::open(path.c_str(), O_RDONLY));
  if (!fd.valid() || !engine::ReadAt(fd.get(), out.data(), n, offset)) out.clear();
  return out;
}

inline void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) {
  engine::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
  ASSERT_TRUE(fd.valid()) << path;
  engine::WriteAt(fd.get(), data.data(), data.size(), offset, "test write");
}

inline uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// `n` pseudo-random bytes, the same for the same seed.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// True when [offset, offset + length) of the two files holds the same bytes.
inline bool SameBytes(const std::string& a, uint64_t aOffset, const std::string& b,
                      uint64_t bOffset, uint64_t length) {
  constexpr size_t kChunk = 4 * kMiB;
  for (uint64_t at = 0; at < length; at += kChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - at));
    const auto x = ReadBytes(a, aOffset + at, n), y = ReadBytes(b, bOffset + at, n);
    if (x.size() != n || x != y) return false;
  }
  return true;
}

// A classic MBR with one partition at 1 MiB of `sectors` sectors.
inline std::vector<uint8_t> OnePartitionMbr(uint8_t type, uint32_t sectors) {
  std::vector<uint8_t> mbr(512, 0);
  uint8_t* e = mbr.data() + 446;
  e[4] = type;
  const uint32_t first = 2048;
  std::memcpy(e + 8, &first, 4);
  std::memcpy(e + 12, &sectors, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

inline std::string QemuImg() {
  const std::string tool = engine::FindTool("qemu-img");
  return tool;
}

inline int RunQemuImg(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {QemuImg()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

// The virtual size qemu-img reports for an image; 0 when it cannot tell.
inline uint64_t QemuVirtualSize(const std::string& path) {
  std::string out;
  if (RunQemuImg({"info", "--output=json", path}, &out) != 0) return 0;
  const size_t at = out.find("\"virtual-size\":");
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 15, nullptr, 10);
}

}  // namespace zeplotest
