// The service's timed work, on a thread of its own: the transfer statistics
// about once a second, trim of RAM disks with TRIM every ten seconds, the
// automatic saves each volume's interval asks for (on a saving thread, so
// that a long save holds up nothing else), FUSE drivers that died, volumes
// whose maker ended before linking them, the temporary files that saves of
// an earlier service left in users' folders (on a thread of their own, as
// such a folder may not answer), the mounts of served images (on a thread
// of their own too), and, for a private service, its end when idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/fd.h"

namespace engine::service {

class Server;

class Timer {
 public:
  explicit Timer(Server& server);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The timer of the process while it runs, for zeploctl's verbs.
  static Timer* Current();

  // Waits until an update of the statistics that began after this call has
  // finished; false when none did within `timeout`.
  bool WaitForStatistics(std::chrono::milliseconds timeout);

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  void Tick();
  void UpdateStatisticsIfDue();
  void ScheduleSaves();
  void RunSaves();
  // One automatic save, on a thread of its own.
  void RunSave(uint64_t handle, uint32_t mode);
  // What killed services left in users' folders (the temporary files of
  // saves, resizes of served images), looked for once the service serves
  // and again each minute while some is left.
  void RemoveFilesOfEndedSaves();
  // The served images that await their mount, mounted without the engine
  // lock each second (their folders may keep a mount waiting for its
  // bounds).
  void MountServedImages();
  bool Idle();

  Server& server_;
  Fd wake_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point statisticsDue_{};
  Clock::time_point trimDue_{};
  uint64_t statisticsRuns_ = 0;
  uint64_t statisticsDone_ = 0;
  // Volume handle -> (interval in seconds, when its next save is due).
  std::map<uint64_t, std::pair<uint32_t, Clock::time_point>> flush_;
  // Saves due (handle, mode), each on a thread of its own until it ends.
  std::deque<std::pair<uint64_t, uint32_t>> saves_;
  std::map<uint64_t, std::thread> saving_;
  std::vector<uint64_t> savesEnded_;
  // Disks whose automatic saves wait for the last one to end (told once).
  std::set<uint64_t> stillWaiting_;
  std::thread thread_;
  std::thread saver_;
  std::thread cleaner_;
  std::thread mounter_;
};

}  // namespace engine::service
