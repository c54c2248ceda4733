// What the disk and image dialogs share: the size spin edit's units, the
// memory figures their checks use, absolute image paths and the list of free
// drive letters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace gui {

// The items of a size unit list.
enum TSizeUnit : int32_t { suMB, suGB };

// Limits and step of a size spin edit for `unit` (MB or GB).
void ConfigureSizeEdit(int32_t unit, widgets::TSpinEdit& edit);

// Bytes of `value` in `unit`.
int64_t SizeInBytes(int64_t value, int32_t unit);
// Bytes of the number a size edit shows, in `unit`; 0 while it shows none
// (an emptied field), so that no size is taken that the user erased.
int64_t SizeInBytes(const widgets::TSpinEdit& edit, int32_t unit);

// Available and total physical memory, from the operating system unless a
// test installed other figures. False (both 0) when unknown.
using TMemoryStatusFunc = std::function<bool(uint64_t& availBytes, uint64_t& totalBytes)>;
bool GetMemoryStatus(uint64_t& availBytes, uint64_t& totalBytes);
// Installs `func` (empty: the operating system's) and returns the one before.
TMemoryStatusFunc SetMemoryStatusFunc(TMemoryStatusFunc func);

// A drive letter, a colon and a delimiter ("R:\a.img"), two leading
// delimiters, or a path of this machine from its root ("/home/u/a.img").
bool IsAbsoluteImagePath(const std::string& name);

// The drive letters the engine told free.
struct TFreeLetters {
  // False while the engine has not told (it did not answer): then no letter
  // counts as free.
  bool Known = false;
  std::set<char> Letters;
};

// Asks the engine which letters are free, leaving out `held` (letters that
// configured disks keep for themselves). It may wait for the engine: a job
// for a worker thread, never for the GUI thread.
TFreeLetters AskFreeDriveLetters(const std::set<char>& held);

// A dialog opened while the engine did not tell which letters are free
// asks again, off the GUI thread, until it tells: `answer` then gets them on
// the GUI thread, once. Nothing is handed over after the follower is gone.
class TFreeLettersFollower {
 public:
  TFreeLettersFollower(std::set<char> held, std::function<void(const TFreeLetters&)> answer);
  ~TFreeLettersFollower();
  TFreeLettersFollower(const TFreeLettersFollower&) = delete;
  TFreeLettersFollower& operator=(const TFreeLettersFollower&) = delete;

 private:
  struct TShared;
  static void Run(std::shared_ptr<TShared> shared);

  std::shared_ptr<TShared> shared_;
};

// Fills `box` with "X:" for each free letter in alphabetical order and
// selects the first; without the engine's answer the box offers no letter
// and says that the engine did not answer.
void FillFreeDriveLetters(widgets::TComboBox& box, const TFreeLetters& letters);

// The letter of the item `box` shows ("X:"); '\0' when it shows none.
char ChosenDriveLetter(widgets::TComboBox& box);

// Whether the user holds Shift down now.
bool ShiftKeyDown();

}  // namespace gui
