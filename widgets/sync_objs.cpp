#include "widgets/sync_objs.h"

#include <chrono>

namespace widgets {

void TEvent::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (manualReset_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock lock(mutex_);
  if (Timeout == INFINITE) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(Timeout),
                           [this] { return signalled_; })) {
    return wrTimeout;
  }
  if (!manualReset_) signalled_ = false;
  return wrSignaled;
}

}  // namespace widgets
