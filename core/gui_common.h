// What the windows of the graphical program share: the exception that
// carries an HTML message, the one-line boxes for errors, warnings, questions
// and successes, the size check of a disk against its file system, byte
// counts and speeds as text, the lifetime statistics block of the About page,
// the image file-dialog filters, and reading a text resource.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "core/common_volumes.h"
#include "core/message_box.h"
#include "system/exceptions.h"

namespace core {

// A validation failure: Message is plain text, HtmlMessage the same with its
// arguments escaped and set in bold.
class EFormattedError : public sys::Exception {
 public:
  EFormattedError(std::string message, std::string htmlMessage)
      : sys::Exception(std::move(message)), HtmlMessage(std::move(htmlMessage)) {}

  static EFormattedError CreateFmt(std::string_view fmt, base::TFormatArgs args);
  static EFormattedError CreateFmt(std::string_view fmt,
                                   std::initializer_list<base::TFormatArg> args);

  std::string HtmlMessage;
};

// Whether this process may change settings; set by InitializeGuiCommon.
extern bool RunningAsAdmin;

// The message-box setup for the whole program: the default title, the
// translation of the box's own texts, and the style of ShowErrorFmt's detail
// block. Run once at start-up, after the language object exists.
void InitializeGuiCommon();

// The box with an empty title (the setup's applies), HTML body `html`, the
// captions `buttons` (empty: "OK"), the first button as default and the last
// as cancel button. Returns the pressed button's index.
int32_t ShowMessageBox(TBoxKind kind, const std::string& html,
                       const std::vector<std::string>& buttons);
void ShowError(std::string_view text);
// `detail`, when not empty, follows in a smaller, dimmed block.
void ShowErrorFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args,
                  std::string_view detail);
// An EFormattedError shows its HTML; any other exception its plain message.
void ShowException(const std::exception& e);
void ShowSuccessFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args);
void ShowInformation(std::string_view text);
void ShowWarning(std::string_view text);
// True when the first button was pressed.
bool AskQuestion(std::string_view text, const std::string& button1, const std::string& button2);
bool AskWarningFmt(std::string_view fmt, std::initializer_list<base::TFormatArg> args,
                   const std::string& button1, const std::string& button2);
// The message box's translation callback: the global language object.
std::string TranslateCallback(std::string_view text);

// Throws EFormattedError when `size` is outside the limits of `fileSystem`
// (inclusive); a raw volume is not checked.
void CheckSizeForFileSystem(TFileSystem fileSystem, uint64_t size);

// Bytes as MB below 1 GiB, as GB below 1 TiB, else as TB, with at most one
// fractional digit and the user's decimal separator: "1.5 GB".
std::string FormatSize(uint64_t bytes);
// The same for a transfer rate: "100 MB/s".
std::string FormatSpeed(uint64_t bytesPerSecond);

// The range of a spin edit that takes a disk size in MB (unit 0) or GB (1).
struct TSizeEditSettings {
  int64_t MinValue;
  int64_t MaxValue;
  int64_t Increment;
};
TSizeEditSettings GetSizeEditSettings(int32_t unit);

// Prepares an integer spin edit (anything with MinValue, MaxValue and
// Increment) for a disk size in `unit`.
template <typename TSpinEdit>
void ConfigureSizeEdit(int32_t unit, TSpinEdit& edit) {
  const TSizeEditSettings s = GetSizeEditSettings(unit);
  edit.MinValue = s.MinValue;
  edit.MaxValue = s.MaxValue;
  edit.Increment = s.Increment;
}

// The raw bytes of program resource `name`, with leading and trailing spaces
// and control characters removed. Throws EResNotFound when there is none.
std::string LoadResourceText(std::string_view name);

// The engine service's counters since installation; 0 for each one missing.
struct TLifetimeStatistics {
  uint64_t MemoryRead = 0;
  uint64_t MemoryWrite = 0;
  uint64_t MaxReadSpeed = 0;
  uint64_t MaxWriteSpeed = 0;
};
void ReadLifetimeStatistics(uint64_t& memoryRead, uint64_t& memoryWrite, uint64_t& maxReadSpeed,
                            uint64_t& maxWriteSpeed);

// The About page's statistics block, from the registry or from `stats`.
std::string BuildLifetimeStatsHtml();
std::string BuildLifetimeStatsHtml(const TLifetimeStatistics& stats);

// File-dialog filters ("Text|*.ext|..."): saving offers the own format and
// VHDX, opening also VHD.
std::string GetSaveImageFilter();
std::string GetOpenImageFilter();

}  // namespace core
