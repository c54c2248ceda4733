// A large file written (and made durable) and read back through a RAM disk's
// letter folder, next to the same through tmpfs in the same run, the two
// taken in turn so that both meet the same load: MB/s of each, the ratio, and
// which driver served the disk (the kernel's or a FUSE driver). Mounting
// takes root; run by hand. BENCH_DISK_MIB sets the file's size (default 256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "system/process.h"

namespace {

constexpr size_t kChunk = 1 << 20;

size_t FileMiB() {
  const char* set = std::getenv("BENCH_DISK_MIB");
  const long mib = set ? std::atol(set) : 0;
  return mib > 0 ? static_cast<size_t>(mib) : 256;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds to write `mib` MiB to a new file `path` and make them durable;
// < 0 on failure. (fusefat fails to overwrite a large file in place.)
double TimeWrite(const std::string& path, size_t mib) {
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>(i * 7 + 1);
  ::unlink(path.c_str());
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = true;
  for (size_t i = 0; ok && i < mib; ++i) {
    ok = ::write(fd, chunk.data(), kChunk) == static_cast<ssize_t>(kChunk);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok ? Seconds(start) : -1;
}

// Seconds to read `path` whole, its cached pages dropped first (a FUSE
// driver is asked again; tmpfs keeps its pages, which are its storage).
double TimeRead(const std::string& path) {
  std::vector<char> chunk(kChunk);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const auto start = std::chrono::steady_clock::now();
  ssize_t n;
  while ((n = ::read(fd, chunk.data(), kChunk)) > 0) {
  }
  ::close(fd);
  return n == 0 ? Seconds(start) : -1;
}

// The type of the file system mounted on `dir`, from the mount table.
std::string MountType(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1) {
      fields.push_back(line.substr(start, end - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 10 || fields[4] != dir) continue;
    for (size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") return fields[i + 1];
    }
  }
  return {};
}

// A private engine whose RAM disks are mounted, and a tmpfs folder beside
// their RAM files.
class SpeedEngine {
 public:
  SpeedEngine() {
    char pattern[] = "/dev/shm/engine-speed-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/tmpfs");
    setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("ZEPLO_RAM_DIR", (dir_ + "/ram").c_str(), 1);
    setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    setenv("QUORLYN_SYSTEM_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
    setenv("ZEPLO_MOUNT", "on", 1);
    ok_ = ::geteuid() == 0 && sys::RunProcessQuietly(ZEPLOCTL_PATH, {"admin", "on"}) == 0;
  }
  ~SpeedEngine() {
    if (dir_.empty()) return;
    sys::RunProcessQuietly(ZEPLOCTL_PATH, {"reset"});
    sys::RunProcessQuietly(ZEPLOCTL_PATH, {"stop"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The letter folder of a mounted disk with file system `fs`, made on
  // first use; "" when it could not be.
  std::string Disk(const std::string& fs) {
    if (!ok_) return {};
    auto it = disks_.find(fs);
    if (it != disks_.end()) return it->second;
    const char letter = static_cast<char>('R' + disks_.size());
    const std::string size = std::to_string(FileMiB() * 2 + 64) + "M";
    std::string folder;
    if (sys::RunProcessQuietly(VOLADM_PATH, {"create", "--size", size, "--fs", fs, "--letter",
                                             std::string(1, letter)}) == 0) {
      folder = dir_ + "/drives/" + letter;
    }
    disks_[fs] = folder;
    return folder;
  }

  std::string Tmpfs() const { return dir_ + "/tmpfs"; }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
  std::map<std::string, std::string> disks_;
};

SpeedEngine& Shared() {
  static SpeedEngine engine;
  return engine;
}

// Which driver serves the disk on `folder`.
std::string PathOf(const std::string& fs, const std::string& folder) {
  const std::string type = MountType(folder);
  if (type.rfind("fuse", 0) != 0) return "kernel " + type;
  if (fs == "ntfs") return "FUSE ntfs-3g";
  return fs == "exfat" ? "FUSE exfat-fuse" : "FUSE fusefat";
}

void BM_Disk(benchmark::State& state, const char* fs, bool write) {
  SpeedEngine& engine = Shared();
  if (!engine.ok()) {
    state.SkipWithError("mounting RAM disks takes root");
    return;
  }
  const std::string folder = engine.Disk(fs);
  if (folder.empty()) {
    state.SkipWithError("the RAM disk could not be made");
    return;
  }
  const size_t mib = FileMiB();
  const std::string ours = folder + "/big.bin";
  const std::string peer = engine.Tmpfs() + "/big.bin";
  if (!write && (TimeWrite(ours, mib) < 0 || TimeWrite(peer, mib) < 0)) {
    state.SkipWithError("the file could not be written");
    return;
  }
  double oursSeconds = 0, peerSeconds = 0;
  for (auto _ : state) {
    const double o = write ? TimeWrite(ours, mib) : TimeRead(ours);
    const double p = write ? TimeWrite(peer, mib) : TimeRead(peer);
    if (o < 0 || p < 0) {
      state.SkipWithError("the file could not be written or read");
      return;
    }
    state.SetIterationTime(o);
    oursSeconds += o;
    peerSeconds += p;
  }
  const double megabytes = static_cast<double>(mib * kChunk) / 1e6 * state.iterations();
  state.counters["MB/s"] = megabytes / oursSeconds;
  state.counters["tmpfs_MB/s"] = megabytes / peerSeconds;
  state.counters["ratio"] = peerSeconds / oursSeconds;
  state.SetLabel(PathOf(fs, folder));
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const char* fs : {"fat32", "exfat", "ntfs"}) {
    for (const bool write : {true, false}) {
      const std::string name = std::string("BM_Disk/") + fs + (write ? "_write" : "_read");
      benchmark::RegisterBenchmark(name.c_str(), BM_Disk, fs, write)
          ->Iterations(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
