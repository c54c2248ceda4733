// Synchronisation objects: a re-entrant critical section and events that a
// thread waits for with or without a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace widgets {

// A lock the owning thread may take again while holding it.
class TCriticalSection {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  bool TryEnter() { return mutex_.try_lock(); }

  // For std::lock_guard and friends.
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::recursive_mutex mutex_;
};

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

constexpr uint32_t INFINITE = 0xFFFFFFFF;

// An event a thread waits for. An auto-reset event lets one waiter through per
// SetEvent and then is unsignalled again; a manual-reset event stays signalled
// until ResetEvent.
class TEvent {
 public:
  explicit TEvent(bool ManualReset = true, bool InitialState = false)
      : manualReset_(ManualReset), signalled_(InitialState) {}

  void SetEvent();
  void ResetEvent();
  // Waits up to Timeout milliseconds (INFINITE: no limit).
  TWaitResult WaitFor(uint32_t Timeout = INFINITE);

 private:
  const bool manualReset_;
  bool signalled_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

// A manual-reset event, initially not signalled.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() : TEvent(true, false) {}
};

}  // namespace widgets
