// The GUI thread's queues: calls and messages that any thread hands to the GUI
// thread, delivered from the GLib main loop (which runs with or without a
// display). Internal to the widget layer; programs use TApplication,
// TThread and the message functions of lcl_intf.h.
#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "widgets/lmessages.h"

namespace widgets::detail {

// The thread that runs the GUI: the one that started the program.
bool IsMainThread();
std::thread::id MainThreadId();

// Any thread. A call run later on the GUI thread, after the calls queued
// before it. Owner (may be null) lets RemoveCalls find it again.
void QueueCall(std::function<void()> call, const void* owner);
// Any thread. Drops the queued calls of Owner that have not run yet.
void RemoveCalls(const void* owner);

// Any thread. Runs Call on the GUI thread and returns when it has run; its
// exception is raised again in the calling thread. On the GUI thread Call runs
// at once.
void Synchronize(std::function<void()> call);

// Any thread. Appends a message to the window's queue; false when Wnd is not a
// live window.
bool PostWindowMessage(HWND wnd, uint32_t msg, WPARAM w, LPARAM l);
// Any thread but the GUI thread. Hands the message to the GUI thread and blocks
// until it has been handled there (or the window has gone: the result is 0).
// Alive tells whether wnd still exists; it is asked once the message is
// queued, so that a window destroyed in between releases the sender.
LRESULT SendWindowMessageFromThread(HWND wnd, uint32_t msg, WPARAM w, LPARAM l,
                                    bool (*Alive)(HWND));

// GUI thread. Delivers the messages other threads are sending and runs the
// synchronised calls; true when something ran.
bool ProcessCrossThreadWork();
// GUI thread. Everything queued: sent messages, synchronised calls, then the
// posted messages and queued calls that were there when it started.
void ProcessAllQueues();
// GUI thread. PeekMessage's view of the posted messages: the first one for Wnd
// (0: any window) with Min <= message <= Max (both 0: any message).
bool PeekPostedMessage(TMsg& out, HWND wnd, uint32_t min, uint32_t max, bool remove);
// GUI thread. The window has gone: its posted messages are dropped and every
// thread sending to it is released with result 0.
void WindowDestroyed(HWND wnd);
// GUI thread. Blocks until Done() holds, delivering sent messages and
// synchronised calls meanwhile (so a worker that waits for the GUI thread can
// finish). Done is evaluated with the queue's lock held; code that makes it
// true from another thread calls NotifyWaiters afterwards.
void WaitWhileServing(const std::function<bool()>& done);
void NotifyWaiters();
// True when anything is waiting in any queue.
bool HasPendingWork();

// Set by the application: delivers a window message (Perform on the window's
// control; 0 when the window has gone) and reports an exception that escaped
// a queued call or message.
using TMessageDeliverer = LRESULT (*)(HWND, uint32_t, WPARAM, LPARAM);
using TExceptionReporter = void (*)(std::exception_ptr);
void SetMessageDeliverer(TMessageDeliverer deliver);
void SetExceptionReporter(TExceptionReporter report);
void ReportException(std::exception_ptr e);

}  // namespace widgets::detail
