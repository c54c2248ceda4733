// The save of a full 1 GiB RAM disk to its own image on disk, next to `cp`
// of the same bytes from the RAM folder followed by `sync` of the copy (a
// save is durable), and `cp` alone; the ratios are printed at the end. The
// image goes to SAVE_BENCH_DIR (default /var/tmp), which should be a disk,
// not a RAM folder. Repetitions are interleaved, so that a neighbour's load
// falls on both alike:
//   engine_save_bench                      # 3 repetitions of each
//   engine_save_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/utf.h"
#include "engine/include/zeplo.h"

extern char** environ;

namespace {

constexpr uint64_t kDiskSize = 1ull << 30;

// Runs the program; its exit status.
int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private engine with one 1 GiB RAM disk whose every byte is data.
class FullDisk {
 public:
  FullDisk() {
    char pattern[] = "/tmp/engine-save-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    const char* out = std::getenv("SAVE_BENCH_DIR");
    char target[4096];
    std::snprintf(target, sizeof target, "%s/engine-save-bench-XXXXXX", out ? out : "/var/tmp");
    target_ = mkdtemp(target) ? target : "";
    char ram[] = "/dev/shm/engine-save-bench-XXXXXX";
    ram_ = mkdtemp(ram) ? ram : "";
    setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("ZEPLO_RAM_DIR", ram_.c_str(), 1);
    setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    setenv("QUORLYN_SYSTEM_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
    setenv("ZEPLO_MOUNT", "off", 1);
    if (target_.empty() || ram_.empty() || Run({ZEPLOCTL_PATH, "admin", "on"}) != 0 ||
        Run({ZEPLOCTL_PATH, "limits", "fuse=off"}) != 0) {
      return;
    }
    MountResult r{};
    if (!ZeploCreateMemoryVolumeEx(kDiskSize, nullptr, ZEPLO_VOLUME_MEMORY, 0, 0, 0, "", &r) ||
        r.NtStatus != 0) {
      return;
    }
    handle_ = r.Handle;
    for (const auto& entry : std::filesystem::directory_iterator(ram_)) {
      if (entry.path().filename().string().rfind("volume-", 0) == 0) ramFile_ = entry.path();
    }
    ok_ = !ramFile_.empty() && Fill();
  }
  ~FullDisk() {
    Run({ZEPLOCTL_PATH, "reset"});
    Run({ZEPLOCTL_PATH, "stop"});
    std::error_code ignored;
    for (const std::string& d : {dir_, target_, ram_}) {
      if (!d.empty()) std::filesystem::remove_all(d, ignored);
    }
  }
  bool ok() const { return ok_; }
  uint64_t handle() const { return handle_; }
  const std::string& ramFile() const { return ramFile_; }
  std::string Target(const char* name) const { return target_ + "/" + name; }

 private:
  // Bytes that neither compress nor hold a zero block.
  bool Fill() {
    const int fd = open(ramFile_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (uint64_t at = 0; ok && at < kDiskSize; at += block.size() * sizeof(uint64_t)) {
      for (uint64_t& word : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
      }
      const auto bytes = static_cast<ssize_t>(block.size() * sizeof(uint64_t));
      ok = pwrite(fd, block.data(), static_cast<size_t>(bytes), static_cast<off_t>(at)) == bytes;
    }
    close(fd);
    return ok;
  }

  std::string dir_, target_, ram_, ramFile_;
  uint64_t handle_ = 0;
  bool ok_ = false;
};

FullDisk& Disk() {
  static FullDisk disk;
  return disk;
}

// Each repetition writes a new file, as the first save to a name does.
void Remove(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  unlink(path.c_str());
  state.ResumeTiming();
}

void BM_Save(benchmark::State& state) {
  if (!Disk().ok()) {
    state.SkipWithError("the RAM disk could not be set up");
    return;
  }
  const std::string image = Disk().Target("saved.img");
  const std::u16string path = base::Utf8ToUtf16Lossy(image);
  for (auto _ : state) {
    Remove(state, image);
    if (!ZeploSaveImageEx(Disk().handle(), ZEPLO_SAVE_OWN, path.c_str())) {
      state.SkipWithError("the save failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiskSize));
}

void Copy(benchmark::State& state, bool sync) {
  if (!Disk().ok()) {
    state.SkipWithError("the RAM disk could not be set up");
    return;
  }
  const std::string copy = Disk().Target("copy.img");
  for (auto _ : state) {
    Remove(state, copy);
    if (Run({"cp", Disk().ramFile(), copy}) != 0 || (sync && Run({"sync", copy}) != 0)) {
      state.SkipWithError("cp or sync failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDiskSize));
}

void BM_CpSync(benchmark::State& state) {
  Copy(state, true);
}

void BM_Cp(benchmark::State& state) {
  Copy(state, false);
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The console's report, and at the end the save's median time over each
// peer's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      // The runs themselves, or only their median where the command line
      // asks for aggregates only.
      if (run.run_type == Run::RT_Iteration) {
        times_[name].push_back(run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double save = Median("BM_Save");
    for (const char* peer : {"BM_CpSync", "BM_Cp"}) {
      const double other = Median(peer);
      if (save > 0 && other > 0) {
        std::printf("save / %s (medians): %.2f\n", peer + 3, save / other);
      }
    }
  }

 private:
  double Median(const std::string& name) {
    if (medians_.count(name)) return medians_[name];
    std::vector<double>& t = times_[name];
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults that the command line may override.
  std::vector<char*> args = {argv[0]};
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
