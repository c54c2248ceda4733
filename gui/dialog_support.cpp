/*
 * Holds helpers the dialogs share: size fields with units, memory figures, a path test and drive
 * letter lists. Free letters are asked for on a detached thread, because the question can take
 * long, and the answer is handed over through the application's async queue. FillFreeDriveLetters
 * shows such an answer in a list and ChosenDriveLetter reads the choice back.
 */
#include "gui/dialog_support.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "core/gui_common.h"
#include "core/lang.h"
#include "platform/os_util.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/lmessages.h"

namespace gui {

namespace {

// An empty function in this slot means that the platform service is asked.
TMemoryStatusFunc& MemoryStatusFunc() {
  static TMemoryStatusFunc func;
  return func;
}

bool IsDelimiter(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

void ConfigureSizeEdit(int32_t unit, widgets::TSpinEdit& edit) {
  const core::TSizeEditSettings s = core::GetSizeEditSettings(unit);
  edit.SetMinValue(static_cast<int32_t>(s.MinValue));
  edit.SetMaxValue(static_cast<int32_t>(s.MaxValue));
  edit.SetIncrement(static_cast<int32_t>(s.Increment));
}

// Any unit other than suGB counts as megabytes. The value is 64 bits wide, so large sizes are not
// cut to 32 bits.
int64_t SizeInBytes(int64_t value, int32_t unit) {
  return value * (unit == suGB ? core::SizeGB : core::SizeMB);
}

int64_t SizeInBytes(const widgets::TSpinEdit& edit, int32_t unit) {
  return edit.ValueEmpty() ? 0 : SizeInBytes(edit.Value(), unit);
}

bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes) {
  if (const TMemoryStatusFunc& func = MemoryStatusFunc()) return func(availBytes, totalBytes);
  return platform::OSUtilInstance()->GetMemoryStatus(availBytes, totalBytes);
}

// Returns the previous function so that the caller can put it back. The slot has no lock, so it
// must not be swapped while another thread reads it.
TMemoryStatusFunc SetMemoryStatusFunc(TMemoryStatusFunc func) {
  TMemoryStatusFunc old = std::move(MemoryStatusFunc());
  MemoryStatusFunc() = std::move(func);
  return old;
}

// Accepts C:\a, C:/a, /home/a and \\server\share; refuses C:a, which depends on the drive's
// current directory, and \a, which names no drive.
bool IsAbsoluteImagePath(const std::string& name) {
  if (name.size() >= 3 && base::IsAsciiAlpha(name[0]) && name[1] == ':' && IsDelimiter(name[2]))
    return true;
  return (!name.empty() && name[0] == '/') ||
         (name.size() >= 2 && IsDelimiter(name[0]) && IsDelimiter(name[1]));
}

TFreeLetters AskFreeDriveLetters(const std::set<char>& held) {
  TFreeLetters free;
  free.Known = platform::GetFreeDriveLetters(free.Letters);
  for (char letter : held) free.Letters.erase(letter);
  return free;
}

// Owned jointly by the follower and its thread, so it survives whichever ends first. Held is set
// before the thread starts and not changed afterwards, so it is read without the mutex; Closed
// needs it.
struct TFreeLettersFollower::TShared {
  std::mutex Mutex;
  std::condition_variable Wake;
  std::set<char> Held;
  std::function<void(const TFreeLetters&)> Answer;
  bool Closed = false;  // the follower is gone: nothing more is handed over
};

TFreeLettersFollower::TFreeLettersFollower(std::set<char> held,
                                           std::function<void(const TFreeLetters&)> answer)
    : shared_(std::make_shared<TShared>()) {
  shared_->Held = std::move(held);
  shared_->Answer = std::move(answer);
  std::thread(Run, shared_).detach();
}

// Does not wait for the thread, which may be stuck in a question. Closed stops later answers, and
// the wake-up ends a pause early.
TFreeLettersFollower::~TFreeLettersFollower() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
  }
  shared_->Wake.notify_all();
  // The answer is queued under the mutex while the follower is open: none
  // comes after this.
  widgets::Application->RemoveAsyncCalls(shared_.get());
}

void TFreeLettersFollower::Run(std::shared_ptr<TShared> shared) {
  // A silent engine keeps each question for as long as its call waits; an
  // engine that is not there at all answers at once, so a pause spares it
  // a stream of questions.
  constexpr std::chrono::seconds kPause{1};
  for (;;) {
    // Asked without holding the mutex, so the destructor is not blocked by a slow answer.
    TFreeLetters free = AskFreeDriveLetters(shared->Held);
    std::unique_lock lock(shared->Mutex);
    if (shared->Closed) return;
    if (free.Known) {
      // A plain pointer is enough: the follower keeps the shared state alive until it has removed
      // the queued calls.
      TShared* owner = shared.get();
      widgets::Application->QueueAsyncCall(
          [owner, free = std::move(free)](widgets::PtrInt) { owner->Answer(free); }, 0, owner);
      return;
    }
    // Releases the mutex while it sleeps. True means closed; after a second without that, the loop
    // asks again.
    if (shared->Wake.wait_for(lock, kPause, [&] { return shared->Closed; })) return;
  }
}

void FillFreeDriveLetters(widgets::TComboBox& box, const TFreeLetters& letters) {
  box.Items().Clear();
  if (!letters.Known) {
    // The words stand where a letter would: the user sees why none is offered.
    box.Items().Add(core::Translate("No answer"));
    box.SetItemIndex(0);
    box.SetEnabled(false);
    return;
  }
  box.SetEnabled(true);
  for (char letter : letters.Letters) box.Items().Add(std::string(1, letter) + ":");
  // The letters come from a sorted set, so the lowest is preselected; -1 leaves an empty list
  // without a choice.
  box.SetItemIndex(box.Items().Count() > 0 ? 0 : -1);
}

char ChosenDriveLetter(widgets::TComboBox& box) {
  const int32_t index = box.ItemIndex();
  if (index < 0) return '\0';
  const std::string& item = box.Items()[index];
  // D: gives D, while the words shown for a missing answer do not fit the pattern and give the
  // null character.
  return item.size() == 2 && base::IsAsciiAlpha(item[0]) && item[1] == ':' ? item[0] : '\0';
}

bool ShiftKeyDown() {
  // The sign bit of the key state is set while the key is down.
  return widgets::GetKeyState(widgets::VK_SHIFT) < 0;
}

}  // namespace gui
