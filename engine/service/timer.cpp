#include "engine/service/timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/service/server.h"
#include "engine/state.h"
#include "engine/statistics.h"
#include "engine/stray_mounts.h"
#include "engine/volume_operations.h"
#include "engine/workers/abandoned_saves.h"
#include "engine/workers/save_worker.h"
#include "engine/workers/worker.h"

namespace engine::service {

namespace {

// How often the file systems of RAM disks with TRIM give free blocks back.
constexpr std::chrono::seconds kTrimInterval{10};
// How long a private service waits for a client before it ends.
constexpr std::chrono::seconds kIdleEnd{10};
// How often the temporary files of ended saves and the interrupted resizes
// of served images are looked for again while some are left (a user's
// folder that did not answer).
constexpr std::chrono::seconds kLeftoversAgain{60};

std::atomic<Timer*> gCurrentTimer{nullptr};

// The service's socket is still the file it made (a private service whose
// folder was removed ends).
bool SocketStillOurs() {
  static struct stat made {};
  static bool known = false;
  struct stat now;
  if (::stat(Service().socketPath.c_str(), &now) != 0) return false;
  if (!known) {
    made = now;
    known = true;
  }
  return now.st_dev == made.st_dev && now.st_ino == made.st_ino;
}

}  // namespace

Timer::Timer(Server& server) : server_(server), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Learnt now, while the socket is surely the service's own.
  SocketStillOurs();
  thread_ = std::thread([this] { Run(); });
  saver_ = std::thread([this] { RunSaves(); });
  cleaner_ = std::thread([this] { RemoveFilesOfEndedSaves(); });
  mounter_ = std::thread([this] { MountServedImages(); });
  gCurrentTimer = this;
}

Timer::~Timer() {
  gCurrentTimer = nullptr;
  // The saves under way get one more bound: a worker that has not finished
  // by then is abandoned, and the service ends whole.
  StopWorkersWithin(UserFileSystemBound());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  saver_.join();
  cleaner_.join();
  mounter_.join();
}

Timer* Timer::Current() {
  return gCurrentTimer.load();
}

void Timer::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    pollfd p{wake_.get(), POLLIN, 0};
    ::poll(&p, 1, 1000);
    uint64_t drained;
    while (::read(wake_.get(), &drained, sizeof drained) > 0) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    try {
      Tick();
    } catch (const std::exception& e) {
      LogFailure(std::string("the service's timer: ") + e.what());
    }
  }
}

void Timer::Tick() {
  if (Service().mode == ServiceMode::Private && (!SocketStillOurs() || Idle())) {
    server_.RequestStop();
    return;
  }
  {
    // A driver that died is noticed here, not only at the next request: the
    // exclusive transaction mounts the volume again.
    Transaction look(false);
    if (look.NeedsExclusive() || AnyDeadMount(look.state())) {
      look.Release();
      Transaction t;
      t.Commit();
    }
  }
  RemoveOrphanedVolumes();
  NoteFullRamFolder();
  ScheduleSaves();
  UpdateStatisticsIfDue();
}

bool Timer::Idle() {
  // A connection still waiting to be taken is a client: its call (one
  // sent while the service was stopped, say) is served, not dropped with
  // the listener. Looked at first: one taken since counts as activity.
  if (server_.ConnectionWaiting() || server_.ConnectionCount() != 0 ||
      Clock::now() - server_.LastActivity() < kIdleEnd) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!saves_.empty()) return false;
  }
  // Volumes the timer works for keep the service.
  Transaction look(false);
  for (const Volume& v : look.state().volumes) {
    if (v.fuseMounted || AwaitsMount(look.state(), v) || (v.flushSeconds && !v.image.empty()))
      return false;
  }
  return true;
}

void Timer::ScheduleSaves() {
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> wanted;  // interval, mode
  {
    Transaction look(false);
    for (const Volume& v : look.state().volumes) {
      if (v.flushSeconds && !v.image.empty()) wanted[v.handle] = {v.flushSeconds, v.flushMode};
    }
  }
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = flush_.begin(); it != flush_.end();) {
    it = wanted.count(it->first) ? std::next(it) : flush_.erase(it);
  }
  for (const auto& [handle, setting] : wanted) {
    auto it = flush_.find(handle);
    // A new interval counts from when it was set.
    if (it == flush_.end() || it->second.first != setting.first) {
      flush_[handle] = {setting.first, now + std::chrono::seconds(setting.first)};
      continue;
    }
    if (it->second.second > now) continue;
    it->second.second = now + std::chrono::seconds(setting.first);
    // One save of a disk at a time: while the last one, given up on, still
    // waits in its folder, no other starts there.
    if (SaveStillWaits(handle)) {
      if (stillWaiting_.insert(handle).second) {
        LogFailure("the automatic saves of volume " + std::to_string(handle) +
                   " wait: its last save still waits in the image's folder");
      }
      continue;
    }
    stillWaiting_.erase(handle);
    bool queued = false;
    for (const auto& s : saves_) queued = queued || s.first == handle;
    if (!queued) saves_.emplace_back(handle, setting.second);
  }
  if (!saves_.empty()) cv_.notify_all();
}

void Timer::RunSaves() {
  // Each disk's save runs on a thread of its own: a save whose folder does
  // not answer holds up no other disk's (it is abandoned at the stall bound
  // itself).
  std::unique_lock<std::mutex> lock(mutex_);
  const auto waiting = [&] {
    for (const auto& save : saves_) {
      if (!saving_.count(save.first)) return true;
    }
    return false;
  };
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !savesEnded_.empty() || waiting(); });
    std::vector<std::thread> ended;
    for (uint64_t handle : savesEnded_) {
      ended.push_back(std::move(saving_[handle]));
      saving_.erase(handle);
    }
    savesEnded_.clear();
    lock.unlock();
    for (std::thread& t : ended) t.join();
    lock.lock();
    if (stop_) break;
    for (const auto& [handle, mode] : saves_) {
      if (saving_.count(handle)) continue;
      try {
        saving_.emplace(handle, std::thread(&Timer::RunSave, this, handle, mode));
      } catch (const std::system_error&) {
        LogFailure("the automatic save of volume " + std::to_string(handle) +
                   " waits: no thread could be started for it");
        break;
      }
    }
  }
  // Each save ends within its bound (or is abandoned there).
  std::map<uint64_t, std::thread> left;
  left.swap(saving_);
  lock.unlock();
  for (auto& save : left) save.second.join();
}

void Timer::RunSave(uint64_t handle, uint32_t mode) {
  try {
    SaveBoundImage(handle, mode);
  } catch (const std::exception& e) {
    // Retried at the next interval; its events (6 and 7) still tell the
    // programs.
    LogFailure("the automatic save of volume " + std::to_string(handle) + " failed: " + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = saves_.begin(); it != saves_.end(); ++it) {
      if (it->first == handle) {
        saves_.erase(it);
        break;
      }
    }
    savesEnded_.push_back(handle);
  }
  cv_.notify_all();
}

void Timer::RemoveFilesOfEndedSaves() {
  for (;;) {
    int left = 0;
    try {
      left = RemoveFilesOfAbandonedSaves(RootDir());
    } catch (const std::exception& e) {
      LogFailure(std::string("the files of ended saves were not removed: ") + e.what());
    }
    try {
      left += FinishInterruptedImageResizes();
    } catch (const std::exception& e) {
      LogFailure(std::string("the interrupted resizes were not finished: ") + e.what());
      ++left;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (left == 0 || cv_.wait_for(lock, kLeftoversAgain, [&] { return stop_; })) return;
  }
}

void Timer::MountServedImages() {
  for (;;) {
    try {
      // What a killed service, worker or launcher left mounted is ended
      // here, without the engine lock, before the images are mounted.
      if (StrayMountsLookDue()) EndStrayMounts();
      FinishServedResizesLeft();
      MountAwaitingServedImages();
    } catch (const std::exception& e) {
      LogFailure(std::string("the served images were not mounted: ") + e.what());
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; })) return;
  }
}

void Timer::UpdateStatisticsIfDue() {
  bool trim = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    if (now < statisticsDue_) return;
    statisticsDue_ = now + std::chrono::seconds(1);
    trim = now >= trimDue_;
    if (trim) trimDue_ = now + kTrimInterval;
    ++statisticsRuns_;
  }
  // Memory that deleted files held goes back to the machine (and out of the
  // allocation the statistics show) within one trim interval.
  if (trim) TrimVolumes();
  UpdateStatistics(RootDir());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++statisticsDone_;
  }
  cv_.notify_all();
}

bool Timer::WaitForStatistics(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An update already under way may have looked before the caller's change.
  const uint64_t target = statisticsRuns_ + 1;
  statisticsDue_ = Clock::now();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  return cv_.wait_for(lock, timeout, [&] { return stop_ || statisticsDone_ >= target; }) &&
         statisticsDone_ >= target;
}

}  // namespace engine::service
