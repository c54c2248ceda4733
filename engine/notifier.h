// The engine thread of a process: it delivers the engine's notifications to
// the procedure given to ZeploInitialize (never on a caller's thread), for
// changes made by this process and by any other, performs the automatic
// saves that ZeploSetFlushState sets while the process lives, and updates the
// transfer statistics about once a second (statistics.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/include/zeplo.h"

namespace engine {

class Notifier {
 public:
  static Notifier& Instance();

  // Starts the thread, or points the running one at a new procedure and
  // root; events up to `lastSeq` count as delivered.
  void Start(ZeploNotifyProc proc, const std::string& root, uint64_t lastSeq);
  bool Running();

  // Sets (seconds > 0) or clears the automatic save of a volume.
  void SetFlush(uint64_t handle, uint32_t seconds, uint32_t mode);

  // Wakes the thread to look at the state now.
  void Poke();

  // Waits until the thread has finished an update of the statistics that
  // began after this call; false when none did within `timeout`.
  bool WaitForStatistics(std::chrono::milliseconds timeout);

  ~Notifier();

 private:
  using Clock = std::chrono::steady_clock;
  struct FlushTimer {
    uint32_t seconds = 0;
    uint32_t mode = 0;
    Clock::time_point due;
  };

  Notifier() = default;
  void Run();
  void Deliver();
  void RunDueSaves();
  void Watch();
  void UpdateStatisticsIfDue();

  std::mutex mutex_;
  std::thread thread_;
  ZeploNotifyProc proc_ = nullptr;
  std::string root_;
  std::string watchedRoot_;
  uint64_t lastSeq_ = 0;
  std::map<uint64_t, FlushTimer> flush_;
  Clock::time_point statisticsDue_{};
  Clock::time_point trimDue_{};
  uint64_t statisticsRuns_ = 0;  // updates begun
  uint64_t statisticsDone_ = 0;  // updates finished
  std::condition_variable statisticsCv_;
  bool stop_ = false;
  int wakeFd_ = -1;
  int inotifyFd_ = -1;
  int watch_ = -1;
};

// Saves a volume to its bound image (the operation behind ZeploSaveImage).
void SaveBoundImage(uint64_t handle, uint32_t mode);

}  // namespace engine
