// The wait dialog: a small modal window with an animation and a text while a
// job runs on a worker thread. The window stays up at least kMinimumVisibleMs,
// refuses to close while the job runs, closes by itself when the job ends,
// and a job's failure comes back to the caller as the job's own exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gui/form_html_view.h"
#include "widgets/classes.h"
#include "widgets/forms.h"

namespace gui {

// How long the window stays up at the least, so that it never just flickers.
inline constexpr uint32_t kMinimumVisibleMs = 500;

// The clock the worker thread measures the job with; tests inject their own.
struct TWaitClock {
  std::function<uint64_t()> NowMs;           // milliseconds of a monotonic clock
  std::function<void(uint32_t ms)> SleepMs;  // sleeps on the calling (worker) thread

  static TWaitClock System();
};

// The style sheet the wait page shares with the About page.
extern const char* const CardStyleSheet;
// CardStyleSheet followed by the wait page's own rules.
std::string WaitStyleSheet();
// The wait page's body for the plain text `text`.
std::string WaitPageBody(std::string_view text);

class TfmWait : public widgets::TForm {
 public:
  explicit TfmWait(widgets::TComponent* AOwner);

  TMarroHtmlView* hvBody;
};

class TWaitThread : public widgets::TThread {
 public:
  TWaitThread(std::function<void()> Job, TWaitClock Clock);
  ~TWaitThread() override;

 protected:
  void Execute() override;

 private:
  std::function<void()> job_;
  TWaitClock clock_;
};

class TWaitDialog {
 public:
  // `text` is plain text, already translated; `job` runs on the worker thread.
  TWaitDialog(std::string_view Text, std::function<void()> Job,
              TWaitClock Clock = TWaitClock::System());
  ~TWaitDialog();
  TWaitDialog(const TWaitDialog&) = delete;
  TWaitDialog& operator=(const TWaitDialog&) = delete;

  // Runs the job while the window shows modally. Rethrows the job's exception
  // (its own class and message) on the calling thread.
  void Execute();

  bool Done = false;
  std::unique_ptr<TfmWait> Form;
  std::unique_ptr<TWaitThread> Thread;

 private:
  void ThreadTerminated(widgets::TObject* Sender);
};

// True while a wait dialog runs its job (GUI thread only).
bool IsWaitDialogOpen();

}  // namespace gui
