// What the rest of the program needs of the HTML message box: its kinds, its
// process-wide setup, the interface the graphical program implements to show
// a box, and the three functions that put plain texts and formatted arguments
// into HTML.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace core {

// Selects the box's icon and accent.
enum TBoxKind : int32_t {
  bkInformation,
  bkWarning,
  bkError,
  bkQuestion,
  bkSuccess,
  bkSecurity,
  bkPassword,
  bkDelete,
  bkUpdate,
  bkStop,
  bkTip,
  bkNotification,
  bkSave,
  bkSettings,
  bkAdd,
  bkPlain,
};

inline constexpr size_t kBoxKindCount = bkPlain + 1;

using TBoxTranslateFunc = std::string (*)(std::string_view text);
using TBoxOpenLinkFunc = void (*)(const std::string& url);

// Settings every box reads; written once at start-up, before any box shows.
struct TBoxSetup {
  std::string Title;                             // default window caption
  TBoxTranslateFunc Translate = nullptr;         // the box's own texts ("OK", "Cancel", ...)
  TBoxOpenLinkFunc OpenLink = nullptr;           // null: the desktop opens clicked links
  uint8_t Theme = 0;                             // 1 light, 2 dark, else follow the system
  std::string ExtraCss;                          // appended to every box page's style sheet
  std::array<std::string, kBoxKindCount> Icons;  // image sources replacing built-in icons
  std::string ButtonSuffix;                      // appended to every button caption
};

extern TBoxSetup BoxSetup;

// The program's message box. The graphical program installs its own; a box
// shows from the GUI thread only.
class IMessageBox {
 public:
  virtual ~IMessageBox() = default;

  // Shows a box of `kind` with `title` (empty: BoxSetup.Title, then the
  // application's title), `message` as HTML, the button captions `buttons`
  // (empty: one "OK"), and the default and cancel button indexes (-1 or out
  // of range: the first and the last). Returns the pressed button's index.
  virtual int32_t MessageBoxSimple(TBoxKind kind, const std::string& title,
                                   const std::string& message,
                                   const std::vector<std::string>& buttons, int32_t defaultButton,
                                   int32_t cancelButton) = 0;
};

// Installs the box every MessageBoxSimple call goes to (borrowed; null removes
// it). Returns the one installed before.
IMessageBox* SetMessageBox(IMessageBox* box);

// Shows a box through the installed one. Throws sys::Exception when the
// program has none installed.
int32_t MessageBoxSimple(TBoxKind kind, const std::string& title, const std::string& message,
                         const std::vector<std::string>& buttons, int32_t defaultButton,
                         int32_t cancelButton);

// "&", "<", ">" and the double quote as character references; apostrophes stay.
std::string HtmlEscape(std::string_view text);

// HtmlEscape, then every line break (CR LF, CR or LF) as "<br>", each tab as
// four spaces, and every pair of spaces as a space and "&nbsp;", so that the
// text keeps its layout.
std::string TextToHtml(std::string_view text);

// Expands `fmt` like base::Format, with the literal text through TextToHtml and
// each specifier's output through TextToHtml and set in "<b>...</b>". Throws
// base::EConvertError for a specifier Format refuses.
std::string FormatHtml(std::string_view fmt, base::TFormatArgs args);
std::string FormatHtml(std::string_view fmt, std::initializer_list<base::TFormatArg> args);

}  // namespace core
