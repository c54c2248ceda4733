// Waiting on the GUI thread for something another thread does, while that
// thread may itself be waiting for the GUI thread (a sent message, a
// synchronised call): the wait keeps delivering those, so neither side
// blocks the other for good.
#pragma once

#include <functional>

namespace widgets {

// GUI thread. Returns once Done() holds; meanwhile the messages other threads
// send and their synchronised calls are handled. Done is tested under the
// queues' lock, so it must only read (an atomic, for example).
void WaitServingSentMessages(const std::function<bool()>& Done);
// Any thread, after making Done true: wakes the waiting GUI thread.
void WakeServingWaiters();

}  // namespace widgets
