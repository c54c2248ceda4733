#include "engine/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/state.h"
#include "engine/statistics.h"
#include "engine/volume_operations.h"

namespace engine {

namespace {

// How often the file systems of RAM disks with TRIM give free blocks back.
constexpr std::chrono::seconds kTrimInterval{10};

}  // namespace

Notifier& Notifier::Instance() {
  static Notifier instance;
  return instance;
}

Notifier::~Notifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Poke();
  if (thread_.joinable()) {
    // A notify procedure that ends the process must not wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Notifier::Start(ZeploNotifyProc proc, const std::string& root, uint64_t lastSeq) {
  std::lock_guard<std::mutex> lock(mutex_);
  proc_ = proc;
  root_ = root;
  lastSeq_ = lastSeq;
  if (thread_.joinable()) {
    if (wakeFd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    return;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

bool Notifier::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable();
}

void Notifier::SetFlush(uint64_t handle, uint32_t seconds, uint32_t mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seconds == 0) {
      flush_.erase(handle);
    } else {
      flush_[handle] = FlushTimer{seconds, mode, Clock::now() + std::chrono::seconds(seconds)};
    }
  }
  Poke();
}

void Notifier::Poke() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Watches the root folder: every state change renames a new file into it.
void Notifier::Watch() {
  if (inotifyFd_ < 0 || watchedRoot_ == root_) return;
  if (watch_ >= 0) ::inotify_rm_watch(inotifyFd_, watch_);
  watch_ = ::inotify_add_watch(inotifyFd_, root_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  watchedRoot_ = root_;
}

void Notifier::Run() {
  for (;;) {
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      Watch();
      const auto now = Clock::now();
      for (const auto& [handle, timer] : flush_) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count();
        const int wait = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1 << 30));
        if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
      }
      // Without a watch the state is looked at once a second.
      if (watch_ < 0 && (timeoutMs < 0 || timeoutMs > 1000)) timeoutMs = 1000;
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(statisticsDue_ - now).count();
      const int statisticsWait = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1000));
      if (timeoutMs < 0 || statisticsWait < timeoutMs) timeoutMs = statisticsWait;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    const int ready = ::poll(fds, inotifyFd_ >= 0 ? 2 : 1, timeoutMs);
    if (ready > 0) {
      char buf[4096];
      if (fds[0].revents & POLLIN) {
        while (::read(wakeFd_, buf, 8) > 0) {
        }
      }
      // Only a new state file matters; lock files and temporaries do not.
      bool stateChanged = (fds[0].revents & POLLIN) != 0;
      if (inotifyFd_ >= 0 && (fds[1].revents & POLLIN)) {
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(inotifyFd_, events, sizeof events)) > 0;) {
          for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if ((e->mask & IN_Q_OVERFLOW) || (e->len && std::strcmp(e->name, "state") == 0)) {
              stateChanged = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          }
        }
      }
      if (!stateChanged) {
        RunDueSaves();
        UpdateStatisticsIfDue();
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    Deliver();
    RunDueSaves();
    UpdateStatisticsIfDue();
  }
}

void Notifier::UpdateStatisticsIfDue() {
  std::string root;
  bool trim = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    if (now < statisticsDue_) return;
    statisticsDue_ = now + std::chrono::seconds(1);
    trim = now >= trimDue_;
    if (trim) trimDue_ = now + kTrimInterval;
    root = root_;
    ++statisticsRuns_;
  }
  // Memory that deleted files held goes back to the machine (and out of
  // the allocation the statistics show) within one trim interval.
  if (trim) TrimVolumes();
  UpdateStatistics(root);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++statisticsDone_;
  }
  statisticsCv_.notify_all();
}

bool Notifier::WaitForStatistics(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return false;
  // An update already under way may have looked before the caller's change.
  const uint64_t target = statisticsRuns_ + 1;
  statisticsDue_ = Clock::now();
  lock.unlock();
  Poke();
  lock.lock();
  return statisticsCv_.wait_for(lock, timeout, [&] { return statisticsDone_ >= target; });
}

void Notifier::Deliver() {
  std::string root;
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    root = root_;
    last = lastSeq_;
  }
  State s;
  if (!PeekState(root, s)) return;
  std::vector<Event> pending;
  if (s.eventSeq < last) {
    // The state was reset: its numbering starts again.
    last = s.eventSeq;
    pending.push_back(Event{0, ZEPLO_NOTIFY_VOLUMES_CHANGED, 0});
  } else if (s.eventSeq > last) {
    if (s.events.empty() || s.events.front().seq > last + 1) {
      // Events were dropped from the state before this process saw them.
      pending.push_back(Event{0, ZEPLO_NOTIFY_VOLUMES_CHANGED, 0});
    }
    for (const auto& e : s.events) {
      if (e.seq > last) pending.push_back(e);
    }
    last = s.eventSeq;
  }
  ZeploNotifyProc proc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (root != root_) return;  // re-targeted meanwhile
    lastSeq_ = last;
    proc = proc_;
    // Timers of volumes that are gone stop.
    for (auto it = flush_.begin(); it != flush_.end();) {
      it = s.FindVolume(it->first) ? std::next(it) : flush_.erase(it);
    }
  }
  if (!proc) return;
  for (const auto& e : pending) proc(e.value, e.type);
}

void Notifier::RunDueSaves() {
  std::vector<std::pair<uint64_t, uint32_t>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto& [handle, timer] : flush_) {
      if (timer.due > now) continue;
      due.emplace_back(handle, timer.mode);
      timer.due = now + std::chrono::seconds(timer.seconds);
    }
  }
  for (const auto& [handle, mode] : due) {
    try {
      SaveBoundImage(handle, mode);
    } catch (...) {
      // A failed automatic save is retried at the next interval; its events
      // (6 and 7) still tell the program.
    }
  }
}

}  // namespace engine
