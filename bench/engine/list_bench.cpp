// The cost of `voladm list` with 32 RAM disks next to `voladm --help` (and
// lsblk, the system's listing of its block devices): the
// difference is what the engine calls of one listing take (each a request to
// the engine's service); and one request's round trip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"

extern char** environ;

namespace {

// Runs the program with its output discarded; its exit status.
int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private engine with 32 small RAM disks, the first 23 on letters D to Z.
class Engine32 {
 public:
  Engine32() {
    char pattern[] = "/tmp/engine-list-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("ZEPLO_RAM_DIR", (dir_ + "/ram").c_str(), 1);
    setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    setenv("QUORLYN_SYSTEM_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
    setenv("ZEPLO_MOUNT", "off", 1);
    ok_ =
        Run({ZEPLOCTL_PATH, "admin", "on"}) == 0 && Run({ZEPLOCTL_PATH, "limits", "fuse=off"}) == 0;
    for (int i = 0; ok_ && i < 32; ++i) {
      MountResult r{};
      ok_ = ZeploCreateMemoryVolumeEx(1 << 20, nullptr, ZEPLO_VOLUME_MEMORY | ZEPLO_VOLUME_DYNAMIC,
                                      0, 0, 0, "", &r) &&
            r.NtStatus == 0 &&
            (i >= 23 || ZeploCreateLink(r.Handle, 0, static_cast<char16_t>(u'D' + i), 0));
    }
  }
  ~Engine32() {
    Run({ZEPLOCTL_PATH, "reset"});
    Run({ZEPLOCTL_PATH, "stop"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

Engine32& Shared() {
  static Engine32 engine;
  return engine;
}

void BM_VoladmHelp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Run({VOLADM_PATH, "--help"}));
}
BENCHMARK(BM_VoladmHelp)->Unit(benchmark::kMillisecond);

// The system's own listing of its block devices, as a peer.
void BM_Lsblk(benchmark::State& state) {
  if (access("/usr/bin/lsblk", X_OK) != 0) {
    state.SkipWithError("lsblk is not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Run({"/usr/bin/lsblk"}));
}
BENCHMARK(BM_Lsblk)->Unit(benchmark::kMillisecond);

void BM_VoladmList32(benchmark::State& state) {
  if (!Shared().ok()) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  for (auto _ : state) {
    if (Run({VOLADM_PATH, "list"}) != 0) state.SkipWithError("voladm list failed");
  }
}
BENCHMARK(BM_VoladmList32)->Unit(benchmark::kMillisecond);

// One request's round trip to the service: a call that only reads the
// engine's setting.
void BM_RoundTrip(benchmark::State& state) {
  if (!Shared().ok()) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  EngineSettings settings;
  for (auto _ : state) {
    if (!ZeploGetSettings(&settings)) state.SkipWithError("the call failed");
  }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

// The engine calls of one listing, in this process (no program start).
void BM_ListCalls(benchmark::State& state) {
  if (!Shared().ok()) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  for (auto _ : state) {
    uint32_t count = 0;
    uint64_t* handles = nullptr;
    ZeploGetVolumes(&count, &handles);
    for (uint32_t i = 0; i < count; ++i) {
      VolumeInfo info{};
      ZeploQueryVolumeInformation(handles[i], &info);
      if (info.Letter) {
        ZeploDriveInfo drive;
        ZeploDrivesQuery(info.Letter, &drive);
      }
      char16_t* path = nullptr;
      ZeploGetImageFilePath(handles[i], &path);
      ZeploFree(&path);
    }
    ZeploFree(&handles);
  }
}
BENCHMARK(BM_ListCalls)->Unit(benchmark::kMillisecond);

// A query that reads a volume's record (the state and its RAM file).
void BM_QueryVolume(benchmark::State& state) {
  if (!Shared().ok()) {
    state.SkipWithError("the engine could not be set up");
    return;
  }
  uint64_t handle = 0;
  ZeploFindVolumeByLetter(u'D', &handle);
  VolumeInfo info;
  for (auto _ : state) {
    if (!ZeploQueryVolumeInformation(handle, &info)) state.SkipWithError("the call failed");
  }
}
BENCHMARK(BM_QueryVolume)->Unit(benchmark::kMicrosecond);

}  // namespace
