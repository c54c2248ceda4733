/*
 * Shows a small modal window with a text while a job runs on a worker thread, and returns to the
 * caller once that job is over. The dialog's constructor builds the form and a suspended thread,
 * and its Execute starts the thread and enters the modal loop. The worker runs the job, sleeps out
 * the rest of the minimum showing time and ends. Its termination handler then sets Done and the
 * modal result, which ends the loop. Done links the two sides: until it is true, the form refuses
 * to close.
 */
#include "gui/wait_dialog.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "core/message_box.h"

namespace gui {
namespace {

// Wait dialogs whose job runs now; GUI thread only.
int32_t gOpenWaitDialogs = 0;

constexpr size_t kWaitThreadStackSize = 4 * 1024 * 1024;

}  // namespace

// The dark-scheme block comes last because its selectors are no more specific than the light ones,
// so order alone lets them win.
const char* const CardStyleSheet =
    "body{margin:0}"
    ".head{display:flex;align-items:center;gap:16px}"
    ".head img{width:64px;height:64px;flex:none}"
    ".name{font-size:1.2em;font-weight:bold;margin-bottom:4px}"
    ".dim{opacity:.7}"
    "a{color:#0b63c5;text-decoration:none}"
    "a:hover{text-decoration:underline}"
    ".links{margin-top:8px}"
    ".links a{margin-right:20px}"
    ".note{margin-top:14px;padding:10px 14px;border:1px solid;border-radius:8px;color:#202020}"
    ".para{margin-top:6px}"
    ".plain{background:#f3f4f6;border-color:#d6d9de}"
    "@media (prefers-color-scheme: dark){"
    ".note{color:#e8e8e8}"
    ".plain{background:#33363b;border-color:#555a61}"
    "a{color:#6cb2ff}}";

// The wait rules must follow the shared sheet: the text box has both the note and card classes,
// and the later card rule replaces the note's 14px top margin with 0.
std::string WaitStyleSheet() {
  return std::string(CardStyleSheet) +
         "body{margin:0}"
         ".row{display:flex;align-items:center;gap:8px;padding:14px 18px}"
         ".row img{display:block;height:44px}"
         ".card{flex:1;margin-top:0;min-height:44px;box-sizing:border-box;display:flex;"
         "align-items:center;padding:6px 14px}";
}

std::string WaitPageBody(std::string_view text) {
  return "<div class=\"row\"><img src=\"@WAIT_ANIMATION_SVG\" alt=\"\">"
         "<div class=\"card note plain\">" +
         core::TextToHtml(text) + "</div></div>";
}

// A steady clock cannot be set back, so a change of the system time does not distort the measured
// job length.
TWaitClock TWaitClock::System() {
  TWaitClock clock;
  clock.NowMs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  clock.SleepMs = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return clock;
}

TfmWait::TfmWait(widgets::TComponent* AOwner) : widgets::TForm(AOwner) {
  SetName("fmWait");
  SetBorderStyle(widgets::bsDialog);
  SetBorderIcons({widgets::biSystemMenu});
  SetPosition(widgets::poOwnerFormCenter);
  SetClientWidth(340);
  SetClientHeight(100);
  hvBody = widgets::Create<TMarroHtmlView>(this);
  hvBody->SetName("hvBody");
  hvBody->SetBounds(0, 0, 340, 100);
  hvBody->SetParent(this);
  SetAutoSize(true);
}

TWaitThread::TWaitThread(std::function<void()> Job, TWaitClock Clock)
    : widgets::TThread(/*CreateSuspended=*/true, kWaitThreadStackSize),
      job_(std::move(Job)),
      clock_(std::move(Clock)) {}

TWaitThread::~TWaitThread() {
  // Execute uses this class's members: the thread must be over before they go.
  if (Started() && !Finished()) WaitFor();
}

void TWaitThread::Execute() {
  const uint64_t start = clock_.NowMs();
  // An exception ends the thread here (TThread keeps it), and the window
  // closes at once: there is no point in holding an error back.
  job_();
  const uint64_t now = clock_.NowMs();
  // The guard keeps the unsigned subtraction from wrapping if an injected clock runs backwards.
  // With start 1000 and now 1120, elapsed is 120 and the sleep is 380 ms; a job of 500 ms or more
  // adds no sleep.
  const uint64_t elapsed = now > start ? now - start : 0;
  if (elapsed < kMinimumVisibleMs)
    clock_.SleepMs(static_cast<uint32_t>(kMinimumVisibleMs - elapsed));
}

TWaitDialog::TWaitDialog(std::string_view Text, std::function<void()> Job, TWaitClock Clock) {
  widgets::TCustomForm* owner = widgets::Screen->ActiveForm();
  // A hidden form is no use for centring, so the dialog then goes without an owner.
  if (owner && !owner->Visible()) owner = nullptr;
  Form.reset(widgets::CreateForm<TfmWait>(owner));
  Form->OnCloseQuery = [this](widgets::TObject*, bool& CanClose) { CanClose = Done; };
  Form->SetCaption("RAM Disk");
  ShowHtmlPage(*Form->hvBody, WaitPageBody(Text), WaitStyleSheet());
  Thread = std::make_unique<TWaitThread>(std::move(Job), std::move(Clock));
  // Attached while the thread is still suspended, so even a job that ends at once is reported.
  Thread->OnTerminate = [this](widgets::TObject* Sender) { ThreadTerminated(Sender); };
}

TWaitDialog::~TWaitDialog() {
  Form.reset();
  Thread.reset();
}

void TWaitDialog::Execute() {
  // A count, not a flag, so a nested wait dialog that ends leaves the outer one still reported as
  // open.
  ++gOpenWaitDialogs;
  try {
    Thread->Start();
    Form->ShowModal();
  } catch (...) {
    --gOpenWaitDialogs;
    throw;
  }
  --gOpenWaitDialogs;
  // The window closed because the job ended; the thread is finishing its
  // termination call. Its exception, if any, is settled by now.
  Thread->WaitFor();
  if (std::exception_ptr failure = Thread->FatalException()) std::rethrow_exception(failure);
}

void TWaitDialog::ThreadTerminated(widgets::TObject* /*Sender*/) {
  // Done goes first, because the close query answers with it.
  Done = true;
  Form->SetModalResult(widgets::mrOk);
}

bool IsWaitDialogOpen() {
  return gOpenWaitDialogs > 0;
}

}  // namespace gui
