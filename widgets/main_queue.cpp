/*
 * Carries work from other threads to the GUI thread through four queues guarded by one mutex: sent
 * messages, synchronised calls, posted messages and queued calls. Producers append under the lock,
 * release it and then wake the GUI thread, which drains all four from the GLib dispatch but only
 * the first two while it blocks in WaitWhileServing. Messages and calls run with the mutex
 * released, so they may queue more work themselves. Sent messages and synchronised calls are
 * queued as pointers to records on the waiting thread's stack, and setting Done under the lock is
 * the GUI thread's last access to such a record.
 */
#include "widgets/main_queue.h"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace widgets::detail {

namespace {

struct TQueuedCall {
  std::function<void()> Call;
  const void* Owner;
};

// Result and Done are shared between the sender and the GUI thread, so both are touched only under
// the mutex. Result counts only once Done is set.
struct TSentMessage {
  HWND Wnd;
  uint32_t Msg;
  WPARAM W;
  LPARAM L;
  LRESULT Result = 0;
  bool Done = false;
};

struct TSyncCall {
  std::function<void()> Call;
  std::exception_ptr Error;
  bool Done = false;
};

// The state shared between the threads. The GSource only wakes the GLib loop;
// the condition variable wakes a GUI thread that waits outside the loop.
struct TQueues {
  std::mutex Mutex;
  std::condition_variable SenderCv;  // senders wait for their message's Done
  std::condition_variable GuiCv;     // the GUI thread waits for work (WaitWhileServing)
  std::deque<TQueuedCall> Calls;
  std::deque<TMsg> Posted;
  std::deque<TSentMessage*> Sent;
  std::deque<TSyncCall*> Syncs;
  GSource* Source = nullptr;
};

TQueues& Q() {
  static TQueues* q = new TQueues;  // lives to the end of the process: threads may still post
  return *q;
}

// Taken at static initialisation, which runs on the thread that starts the program.
const std::thread::id gMainThread = std::this_thread::get_id();

TMessageDeliverer gDeliver = nullptr;
TExceptionReporter gReport = nullptr;

gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer) {
  // Clear the ready time before the queues run: a Wake that arrives during the run sets it to 0
  // again and is not lost. Clearing it afterwards could wipe out that request.
  g_source_set_ready_time(source, -1);
  ProcessAllQueues();
  if (HasPendingWork()) g_source_set_ready_time(source, 0);
  return G_SOURCE_CONTINUE;
}

// There are no prepare or check functions, so the ready time alone decides when the source is
// dispatched.
GSourceFuncs gSourceFuncs = {nullptr, nullptr, SourceDispatch, nullptr, nullptr, nullptr};

GSource* EnsureSource() {
  TQueues& q = Q();
  std::lock_guard lock(q.Mutex);
  // Tested and created under the mutex, so two threads that wake the loop for the first time
  // together still attach one source.
  if (!q.Source) {
    q.Source = g_source_new(&gSourceFuncs, sizeof(GSource));
    g_source_set_name(q.Source, "widgets main-thread queue");
    // Modal loops run inside handlers: the queues must keep flowing there too.
    g_source_set_can_recurse(q.Source, TRUE);
    g_source_attach(q.Source, nullptr);
  }
  return q.Source;
}

// Callers hold no lock. Wakes the GLib loop and a GUI thread waiting outside it.
void Wake() {
  // EnsureSource locks the mutex, which is not recursive; a caller that still held it would
  // deadlock here.
  GSource* source = EnsureSource();
  g_source_set_ready_time(source, 0);
  TQueues& q = Q();
  { std::lock_guard lock(q.Mutex); }
  q.GuiCv.notify_all();
}

template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    ReportException(std::current_exception());
  }
}

bool RunOneSent() {
  TQueues& q = Q();
  TSentMessage* m;
  {
    std::lock_guard lock(q.Mutex);
    if (q.Sent.empty()) return false;
    m = q.Sent.front();
    // The record leaves the queue before it is handled, so a modal loop inside the handler cannot
    // deliver it twice and WindowDestroyed no longer finds it.
    q.Sent.pop_front();
  }
  LRESULT result = 0;
  // When the handler throws, result stays 0 and the code below still sets Done, so the sender is
  // released either way.
  Guarded([&] { result = gDeliver ? gDeliver(m->Wnd, m->Msg, m->W, m->L) : 0; });
  {
    std::lock_guard lock(q.Mutex);
    m->Result = result;
    m->Done = true;
  }
  // All blocked threads share this condition variable and each tests its own record, so waking
  // just one could wake the wrong one.
  q.SenderCv.notify_all();
  return true;
}

bool RunOneSync() {
  TQueues& q = Q();
  TSyncCall* s;
  {
    std::lock_guard lock(q.Mutex);
    if (q.Syncs.empty()) return false;
    s = q.Syncs.front();
    q.Syncs.pop_front();
  }
  std::exception_ptr error;
  try {
    s->Call();
  } catch (...) {
    // The exception belongs to the thread that called Synchronize, so it is stored for that thread
    // and does not go to the reporter.
    error = std::current_exception();
  }
  {
    std::lock_guard lock(q.Mutex);
    s->Error = error;
    s->Done = true;
  }
  q.SenderCv.notify_all();
  return true;
}

}  // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThread;
}
std::thread::id MainThreadId() {
  return gMainThread;
}

void SetMessageDeliverer(TMessageDeliverer deliver) {
  gDeliver = deliver;
}
void SetExceptionReporter(TExceptionReporter report) {
  gReport = report;
}

void ReportException(std::exception_ptr e) {
  if (gReport) {
    gReport(e);
    return;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Unhandled exception: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception\n");
  }
}

void QueueCall(std::function<void()> call, const void* owner) {
  {
    TQueues& q = Q();
    std::lock_guard lock(q.Mutex);
    q.Calls.push_back({std::move(call), owner});
  }
  Wake();
}

void RemoveCalls(const void* owner) {
  if (!owner) return;
  TQueues& q = Q();
  std::lock_guard lock(q.Mutex);
  std::erase_if(q.Calls, [owner](const TQueuedCall& c) { return c.Owner == owner; });
}

void Synchronize(std::function<void()> call) {
  if (IsMainThread()) {
    // Queueing here would make the GUI thread wait for itself. An exception simply passes to the
    // caller.
    call();
    return;
  }
  TSyncCall s{std::move(call), nullptr, false};
  TQueues& q = Q();
  {
    std::lock_guard lock(q.Mutex);
    q.Syncs.push_back(&s);
  }
  Wake();
  {
    std::unique_lock lock(q.Mutex);
    q.SenderCv.wait(lock, [&] { return s.Done; });
  }
  if (s.Error) std::rethrow_exception(s.Error);
}

bool PostWindowMessage(HWND wnd, uint32_t msg, WPARAM w, LPARAM l) {
  if (wnd == 0) return false;
  {
    TQueues& q = Q();
    std::lock_guard lock(q.Mutex);
    TMsg m;
    m.hwnd = wnd;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    q.Posted.push_back(m);
  }
  Wake();
  return true;
}

LRESULT SendWindowMessageFromThread(HWND wnd, uint32_t msg, WPARAM w, LPARAM l,
                                    bool (*Alive)(HWND)) {
  TSentMessage m{wnd, msg, w, l};
  TQueues& q = Q();
  {
    std::lock_guard lock(q.Mutex);
    q.Sent.push_back(&m);
  }
  // A window destroyed after the caller looked for it, but before the
  // message was queued, would never release the sender.
  if (!Alive(wnd)) {
    std::lock_guard lock(q.Mutex);
    if (!m.Done) {
      std::erase(q.Sent, &m);
      return 0;
    }
    return m.Result;
  }
  Wake();
  std::unique_lock lock(q.Mutex);
  q.SenderCv.wait(lock, [&] { return m.Done; });
  return m.Result;
}

bool ProcessCrossThreadWork() {
  bool any = false;
  for (;;) {
    bool ran = RunOneSent();
    // RunOneSync stands on the left of the || so that it runs even when a message was just
    // delivered; the other way round, a steady stream of messages would hold back the synchronised
    // calls.
    ran = RunOneSync() || ran;
    if (!ran) return any;
    any = true;
  }
}

void ProcessAllQueues() {
  ProcessCrossThreadWork();
  TQueues& q = Q();
  size_t posted, calls;
  {
    std::lock_guard lock(q.Mutex);
    posted = q.Posted.size();
    calls = q.Calls.size();
  }
  // Only what was there at the start: a handler that posts again does not keep
  // this loop (and the GLib loop around it) busy forever.
  for (size_t i = 0; i < posted; ++i) {
    TMsg m;
    {
      std::lock_guard lock(q.Mutex);
      // Handlers can shrink the queue below the count taken above. With posted at 3, a first
      // handler that destroys the window of the other two leaves nothing for the second pass,
      // which stops here.
      if (q.Posted.empty()) break;
      m = q.Posted.front();
      q.Posted.pop_front();
    }
    Guarded([&] {
      if (gDeliver) gDeliver(m.hwnd, m.message, m.wParam, m.lParam);
    });
    // Served after each message, so a blocked thread does not have to wait for the whole batch.
    ProcessCrossThreadWork();
  }
  for (size_t i = 0; i < calls; ++i) {
    TQueuedCall c;
    {
      std::lock_guard lock(q.Mutex);
      if (q.Calls.empty()) break;
      c = std::move(q.Calls.front());
      q.Calls.pop_front();
    }
    Guarded([&] { c.Call(); });
    ProcessCrossThreadWork();
  }
}

bool PeekPostedMessage(TMsg& out, HWND wnd, uint32_t min, uint32_t max, bool remove) {
  TQueues& q = Q();
  std::lock_guard lock(q.Mutex);
  for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
    if (wnd != 0 && it->hwnd != wnd) continue;
    // Both limits are inclusive, and only 0 and 0 together lift them: a min of 5 with a max of 0
    // matches nothing.
    if ((min != 0 || max != 0) && (it->message < min || it->message > max)) continue;
    out = *it;
    if (remove) q.Posted.erase(it);
    return true;
  }
  return false;
}

void WindowDestroyed(HWND wnd) {
  TQueues& q = Q();
  bool released = false;
  {
    std::lock_guard lock(q.Mutex);
    std::erase_if(q.Posted, [wnd](const TMsg& m) { return m.hwnd == wnd; });
    for (auto it = q.Sent.begin(); it != q.Sent.end();) {
      if ((*it)->Wnd == wnd) {
        (*it)->Result = 0;
        (*it)->Done = true;
        it = q.Sent.erase(it);
        released = true;
      } else {
        ++it;
      }
    }
  }
  if (released) q.SenderCv.notify_all();
}

void WaitWhileServing(const std::function<bool()>& done) {
  TQueues& q = Q();
  for (;;) {
    {
      std::unique_lock lock(q.Mutex);
      // Posted messages and queued calls do not end this wait; they stay for the GLib loop. As
      // done runs under the mutex, it must not call a function here that locks it, such as
      // HasPendingWork.
      q.GuiCv.wait(lock, [&] { return done() || !q.Sent.empty() || !q.Syncs.empty(); });
      if (done()) return;
    }
    ProcessCrossThreadWork();
  }
}

void NotifyWaiters() {
  TQueues& q = Q();
  { std::lock_guard lock(q.Mutex); }
  // The condition behind done may change without the mutex. Passing through the lock first means
  // the GUI thread has either not tested it yet or is already waiting, so the notification cannot
  // fall between its test and its sleep.
  q.GuiCv.notify_all();
}

bool HasPendingWork() {
  TQueues& q = Q();
  std::lock_guard lock(q.Mutex);
  return !q.Calls.empty() || !q.Posted.empty() || !q.Sent.empty() || !q.Syncs.empty();
}

}  // namespace widgets::detail
