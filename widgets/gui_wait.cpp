/*
 * Hands both waiting and waking on to the main queue's own functions.
 */
#include "widgets/gui_wait.h"

#include "widgets/main_queue.h"

namespace widgets {

void WaitServingSentMessages(const std::function<bool()>& Done) {
  detail::WaitWhileServing(Done);
}

void WakeServingWaiters() {
  detail::NotifyWaiters();
}

}  // namespace widgets
