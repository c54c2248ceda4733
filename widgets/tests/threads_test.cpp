// Work handed to the GUI thread: queued calls, messages sent and posted from
// other threads, synchronised calls, thread termination, and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "widgets/classes.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/sync_objs.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
using widgettest::RunUntil;
using widgettest::TRecorder;

const std::thread::id kGuiThread = std::this_thread::get_id();

TEST(QueueAsyncCall, CallFromWorkerRunsOnGuiThreadInOrder) {
  std::vector<PtrInt> seen;
  std::vector<std::thread::id> threads;
  std::thread worker([&] {
    for (PtrInt i = 1; i <= 3; ++i)
      Application->QueueAsyncCall(
          [&](PtrInt d) {
            seen.push_back(d);
            threads.push_back(std::this_thread::get_id());
          },
          i);
  });
  worker.join();
  EXPECT_TRUE(seen.empty());  // nothing runs until the loop does
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<PtrInt>{1, 2, 3}));
  for (auto id : threads) EXPECT_EQ(id, kGuiThread);
}

struct TTarget {
  void Hit(PtrInt d) { hits.push_back(d); }
  std::vector<PtrInt> hits;
};

TEST(QueueAsyncCall, RemoveAsyncCallsDropsTheObjectsPendingCalls) {
  TTarget a, b;
  Application->QueueAsyncCall(&a, &TTarget::Hit, 1);
  Application->QueueAsyncCall(&b, &TTarget::Hit, 2);
  Application->QueueAsyncCall(&a, &TTarget::Hit, 3);
  Application->RemoveAsyncCalls(&a);
  ASSERT_TRUE(RunUntil([&] { return !b.hits.empty(); }));
  Application->ProcessMessages();
  EXPECT_TRUE(a.hits.empty());
  EXPECT_EQ(b.hits, std::vector<PtrInt>{2});
}

TEST(SendMessage, FromWorkerBlocksUntilTheGuiThreadHandledIt) {
  TRecorder c(nullptr);
  HWND wnd = c.Handle();
  std::atomic<bool> returned{false};
  bool returnedBeforeHandled = true;
  std::thread::id handledOn;
  c.OnMessage = [&](TLMessage& M) {
    if (M.Msg != WM_APP) return;
    handledOn = std::this_thread::get_id();
    returnedBeforeHandled = returned.load();
    M.Result = static_cast<LRESULT>(M.WParam) * 2;
  };
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessage(wnd, WM_APP, 21, 0);
    returned = true;
    Application->QueueAsyncCall([](PtrInt) {}, 0);  // wakes the loop below
  });
  ASSERT_TRUE(RunUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handledOn, kGuiThread);
  EXPECT_FALSE(returnedBeforeHandled);
}

TEST(SendMessage, SenderIsReleasedWhenTheWindowGoes) {
  auto c = std::make_unique<TRecorder>(nullptr);
  HWND wnd = c->Handle();
  TEvent queued;
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  std::thread worker([&] {
    queued.SetEvent();
    result = SendMessage(wnd, WM_APP, 1, 0);
    returned = true;
  });
  queued.WaitFor();
  // Whether or not the message is already queued, destroying the window
  // releases the sender (and a late one finds no window).
  c.reset();
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, 0);
}

class TSendingThread : public TThread {
 public:
  explicit TSendingThread(HWND Target) : TThread(true), target_(Target) {}
  ~TSendingThread() override {
    Terminate();
    WaitFor();
  }
  LRESULT Result = 0;

 protected:
  void Execute() override { Result = SendMessage(target_, WM_APP + 5, 3, 0); }

 private:
  HWND target_;
};

TEST(SendMessage, GuiThreadWaitingForTheSenderStillDeliversItsMessage) {
  TRecorder c(nullptr);
  c.OnMessage = [](TLMessage& M) {
    if (M.Msg == WM_APP + 5) M.Result = 100 + static_cast<LRESULT>(M.WParam);
  };
  TSendingThread t(c.Handle());
  t.Start();
  // Waiting on the GUI thread for a thread that sends to the GUI thread must
  // not dead-lock: the wait delivers the message.
  t.WaitFor();
  EXPECT_EQ(t.Result, 103);
  EXPECT_EQ(c.Of(WM_APP + 5).size(), 1u);
}

class TCountingThread : public TThread {
 public:
  TCountingThread() : TThread(true) {}
  ~TCountingThread() override {
    Terminate();
    WaitFor();
  }
  std::vector<std::thread::id> SyncThreads;
  bool Fail = false;

 protected:
  void Execute() override {
    for (int i = 0; i < 3; ++i)
      Synchronize([this] { SyncThreads.push_back(std::this_thread::get_id()); });
    if (Fail) throw std::runtime_error("job failed");
    ReturnValue = 7;
  }
};

TEST(WidgetThread, SynchronizeAndOnTerminateRunOnGuiThreadWhileItWaits) {
  TCountingThread t;
  std::thread::id terminatedOn;
  t.OnTerminate = [&](TObject* sender) {
    EXPECT_EQ(sender, &t);
    terminatedOn = std::this_thread::get_id();
  };
  t.Start();
  // WaitFor on the GUI thread serves the thread's Synchronize calls.
  EXPECT_EQ(t.WaitFor(), 7);
  ASSERT_EQ(t.SyncThreads.size(), 3u);
  for (auto id : t.SyncThreads) EXPECT_EQ(id, kGuiThread);
  EXPECT_EQ(terminatedOn, kGuiThread);
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.FatalException());
}

TEST(WidgetThread, ExceptionEndsTheThreadAndIsKept) {
  TCountingThread t;
  t.Fail = true;
  bool terminated = false;
  t.OnTerminate = [&](TObject*) { terminated = true; };
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(terminated);
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job failed");
  }
}

TEST(WidgetThread, SynchronizeRaisesTheCallsExceptionInTheWorker) {
  std::string caught;
  std::thread worker([&] {
    try {
      TThread::Synchronize(nullptr, [] { throw std::runtime_error("on gui"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    Application->QueueAsyncCall([](PtrInt) {}, 0);
  });
  ASSERT_TRUE(RunUntil([&] { return !caught.empty(); }));
  worker.join();
  EXPECT_EQ(caught, "on gui");
}

TEST(WidgetSync, AutoResetEventLetsOneWaiterThrough) {
  TEvent e(false, false);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  e.SetEvent();
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  TEvent manual(true, true);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // re-entrant for its owner
  cs.Leave();
  cs.Leave();
}

TEST(WidgetTimers, WindowTimerArrivesAsWmTimerWithItsId) {
  TRecorder c(nullptr);
  HWND wnd = c.Handle();
  ASSERT_EQ(SetTimer(wnd, 5, 1), 5u);
  ASSERT_EQ(SetTimer(wnd, 9, 1), 9u);
  ASSERT_TRUE(RunUntil([&] {
    bool five = false, nine = false;
    for (auto& m : c.Of(WM_TIMER)) {
      five |= m.WParam == 5;
      nine |= m.WParam == 9;
    }
    return five && nine;
  }));
  for (auto& m : c.Of(WM_TIMER)) EXPECT_EQ(m.LParam, 0);
  EXPECT_TRUE(KillTimer(wnd, 5));
  EXPECT_FALSE(KillTimer(wnd, 5));
  EXPECT_TRUE(KillTimer(wnd, 9));
  EXPECT_FALSE(KillTimer(wnd, 77));
}

TEST(WidgetTimers, SettingAnIdAgainReplacesTheTimerAndDestroyingTheWindowStopsIt) {
  auto c = std::make_unique<TRecorder>(nullptr);
  HWND wnd = c->Handle();
  int procCalls = 0;
  SetTimer(wnd, 3, 100000);
  SetTimer(wnd, 3, 1, [&](HWND w, uint32_t msg, uintptr_t id, uint32_t) {
    EXPECT_EQ(w, wnd);
    EXPECT_EQ(msg, WM_TIMER);
    EXPECT_EQ(id, 3u);
    ++procCalls;
  });
  ASSERT_TRUE(RunUntil([&] { return procCalls >= 2; }));
  EXPECT_TRUE(c->Of(WM_TIMER).empty());  // a procedure instead of the message
  c.reset();                             // its timers go with the window
  EXPECT_FALSE(KillTimer(wnd, 3));
  EXPECT_EQ(SetTimer(0, 0, 10), 0u);  // no window, no procedure: nothing
}

TEST(WidgetTimers, TimerComponentFiresWhileEnabled) {
  TTimer t(nullptr);
  int ticks = 0;
  t.SetInterval(1);
  t.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &t);
    if (++ticks == 2) t.SetEnabled(false);
  });
  ASSERT_TRUE(RunUntil([&] { return ticks >= 2; }));
  // Disabled: a later timer of another component fires, this one stays quiet.
  TTimer other(nullptr);
  bool otherFired = false;
  other.SetInterval(20);
  other.SetOnTimer([&](TObject*) { otherFired = true; });
  ASSERT_TRUE(RunUntil([&] { return otherFired; }));
  EXPECT_EQ(ticks, 2);
}

}  // namespace
