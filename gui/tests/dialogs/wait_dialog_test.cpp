// The wait dialog on the headless widget set, with a clock the test drives.
#include "gui/wait_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/gui_common.h"
#include "widgets/forms.h"
#include "widgets/lmessages.h"

namespace {

using gui::IsWaitDialogOpen;
using gui::TWaitClock;
using gui::TWaitDialog;

// A clock that only moves when told: the job advances it by its duration,
// and a sleep advances it by the time slept.
struct TFakeClock {
  std::atomic<uint64_t> now{10000};
  std::vector<uint32_t> sleeps;  // written on the worker, read after it ended

  TWaitClock Make() {
    TWaitClock clock;
    clock.NowMs = [this] { return now.load(); };
    clock.SleepMs = [this](uint32_t ms) {
      sleeps.push_back(ms);
      now += ms;
    };
    return clock;
  }
};

// Records the clock's reading at the moment the wait window goes away.
uint64_t RunAndNoteCloseTime(TWaitDialog& dialog, TFakeClock& clock) {
  uint64_t closedAt = 0;
  dialog.Form->OnHide = [&](widgets::TObject*) { closedAt = clock.now.load(); };
  dialog.Execute();
  return closedAt;
}

TEST(WaitDialog, ShortJobKeepsTheWindowUpForTheMinimumTime) {
  TFakeClock clock;
  const uint64_t start = clock.now;
  TWaitDialog dialog(
      "Mounting...", [&] { clock.now += 10; }, clock.Make());
  const uint64_t closedAt = RunAndNoteCloseTime(dialog, clock);
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{490});
  EXPECT_GE(closedAt - start, gui::kMinimumVisibleMs);
  EXPECT_TRUE(dialog.Done);
}

TEST(WaitDialog, LongJobClosesTheWindowAsSoonAsItEnds) {
  TFakeClock clock;
  const uint64_t start = clock.now;
  TWaitDialog dialog(
      "Saving...", [&] { clock.now += 2000; }, clock.Make());
  const uint64_t closedAt = RunAndNoteCloseTime(dialog, clock);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(closedAt - start, 2000u);
}

// An exception class of the program's own, with a field of its own.
class EJobFailed : public core::EFormattedError {
 public:
  EJobFailed(std::string message, int code)
      : core::EFormattedError(message, "<b>" + message + "</b>"), Code(code) {}
  int Code;
};

TEST(WaitDialog, JobExceptionComesBackWithItsClassAndMessageAndSkipsTheMinimumTime) {
  TFakeClock clock;
  TWaitDialog dialog(
      "Mounting...", [] { throw EJobFailed("Disk image mounting failed", 7); }, clock.Make());
  bool openDuringJob = false;
  dialog.Form->OnShow = [&](widgets::TObject*) { openDuringJob = IsWaitDialogOpen(); };
  try {
    dialog.Execute();
    FAIL() << "Execute returned normally";
  } catch (const EJobFailed& e) {
    EXPECT_EQ(e.Message, "Disk image mounting failed");
  }
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(openDuringJob);
  EXPECT_FALSE(IsWaitDialogOpen());
}

TEST(WaitDialog, StandardExceptionKeepsItsClassToo) {
  TFakeClock clock;
  TWaitDialog dialog(
      "Working...", [] { throw std::out_of_range("index 9"); }, clock.Make());
  EXPECT_THROW(dialog.Execute(), std::out_of_range);
  EXPECT_FALSE(IsWaitDialogOpen());
}

TEST(WaitDialog, CloseRequestsAreRefusedWhileTheJobRuns) {
  std::promise<void> release;
  std::once_flag releasedOnce;
  auto releaseJob = [&] { std::call_once(releasedOnce, [&] { release.set_value(); }); };
  std::shared_future<void> released = release.get_future().share();
  TFakeClock clock;
  TWaitDialog dialog(
      "Unmounting...", [released] { released.wait(); }, clock.Make());

  // The close box, Alt+F4 (both WM_CLOSE) and Close() from the program, all
  // while the job still runs; the job ends only after them.
  dialog.Form->OnShow = [&](widgets::TObject*) {
    widgets::Application->QueueAsyncCall(
        [&](widgets::PtrInt) {
          dialog.Form->Perform(widgets::WM_CLOSE, 0, 0);
          dialog.Form->Close();
          widgets::Application->QueueAsyncCall([&](widgets::PtrInt) { releaseJob(); }, 0);
        },
        0);
  };
  bool doneWhenHidden = false;
  dialog.Form->OnHide = [&](widgets::TObject*) {
    doneWhenHidden = dialog.Done;
    releaseJob();  // a window that closed too early must not leave the job hanging
  };
  dialog.Execute();
  EXPECT_TRUE(doneWhenHidden);
  EXPECT_FALSE(IsWaitDialogOpen());
}

}  // namespace
