// Helpers of the image tests: file bytes, deterministic data, raw disks with
// a partition table, and qemu-img as the independent reader and writer of
// virtual hard disks. Plain POSIX only: the multi-process tests link the
// engine's shared library, whose inner functions are not exported.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/test_env.h"

namespace zeplotest {

constexpr uint64_t kMiB = 1 << 20;

// `n` bytes of the file at `offset`; empty when it holds fewer.
inline std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t done = 0;
  while (fd >= 0 && done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (fd >= 0) ::close(fd);
  if (done != n) out.clear();
  return out;
}

inline void WriteBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& data) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Copies [offset, offset + length) of one file into another, at `to` (the
// other file grows to hold the range; its zeros stay holes).
inline void CopyRange(const std::string& from, uint64_t offset, const std::string& into,
                      uint64_t to, uint64_t length) {
  constexpr size_t kChunk = 4 << 20;
  WriteBytes(into, 0, {});
  struct stat st;
  ASSERT_EQ(::stat(into.c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_size) < to + length) {
    ASSERT_EQ(::truncate(into.c_str(), static_cast<off_t>(to + length)), 0);
  }
  for (uint64_t at = 0; at < length; at += kChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length - at));
    const std::vector<uint8_t> bytes = ReadBytes(from, offset + at, n);
    ASSERT_EQ(bytes.size(), n) << from;
    bool zero = true;
    for (uint8_t b : bytes) zero = zero && b == 0;
    if (!zero) WriteBytes(into, to + at, bytes);
  }
}

// The program `name` in PATH or the system folders; empty when absent.
inline std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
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
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(first >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

inline std::string QemuImg() {
  return FindProgram("qemu-img");
}

inline int RunQemuImg(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {QemuImg()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

// A raw disk of `size` bytes with one partition at 1 MiB that fills it,
// formatted as `fs` ("fat32" or "ntfs") when its tool is installed; with
// `sprinkle`, data lies in a few places of the FAT32 volume's free space too.
inline void MakeRawDisk(const std::string& path, uint64_t size, const std::string& scratch,
                        const std::string& fs, bool sprinkle) {
  const uint64_t part = size - kMiB;
  ::unlink(path.c_str());
  WriteBytes(path, 0,
             OnePartitionMbr(fs == "ntfs" ? 0x07 : 0x0C, static_cast<uint32_t>(part / 512)));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  const std::string volume = scratch + "/partition.raw";
  ::unlink(volume.c_str());
  WriteBytes(volume, 0, {});
  ASSERT_EQ(::truncate(volume.c_str(), static_cast<off_t>(part)), 0);
  // The tools' warnings about files that are not devices go nowhere.
  const std::string quiet = "exec \"$0\" \"$@\" 2>/dev/null";
  if (fs == "ntfs" && !FindProgram("mkntfs").empty()) {
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", quiet, FindProgram("mkntfs"), "-Q", "-F", "-q", "-s",
                          "512", "-p", "2048", volume}),
              0);
  } else if (fs == "fat32" && !FindProgram("mkfs.fat").empty()) {
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", quiet, FindProgram("mkfs.fat"), "-F", "32", "-n", "QEMU",
                          volume}),
              0);
  }
  CopyRange(volume, 0, path, kMiB, part);
  ::unlink(volume.c_str());
  if (!sprinkle) return;
  for (uint64_t at : {20 * kMiB, 33 * kMiB + 512, size - 8192}) {
    WriteBytes(path, at, Pattern(8192, static_cast<uint32_t>(at) + 1));
  }
}

// The virtual size qemu-img reports for an image; 0 when it cannot tell.
inline uint64_t QemuVirtualSize(const std::string& path) {
  std::string out;
  if (RunQemuImg({"info", "--output=json", path}, &out) != 0) return 0;
  const size_t at = out.find("\"virtual-size\":");
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 15, nullptr, 10);
}

}  // namespace zeplotest
