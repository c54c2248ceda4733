// Common dialogs: choosing a file to open or to save on GTK's file chooser,
// and the plain system message box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/enum_set.h"
#include "widgets/classes.h"
#include "widgets/lcl_type.h"

typedef struct _GtkFileChooser GtkFileChooser;

namespace widgets {

enum TOpenOption : uint8_t {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofNoReadOnlyReturn,
  ofEnableSizing
};
using TOpenOptions = base::EnumSet<TOpenOption>;

// One entry of a dialog filter: "Disk images|*.img;*.vhd" gives the name
// "Disk images" and the patterns "*.img" and "*.vhd".
struct TFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;
};
// Splits "Name|patterns|Name|patterns..."; a name without patterns is
// dropped, so a malformed filter never reaches the chooser half-read.
std::vector<TFileFilter> ParseFileFilter(const std::string& filter);

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}

  // Shows the dialog; true when the user chose a file (FileName holds it).
  bool Execute();

  std::string FileName;
  std::vector<std::string> Files;
  std::string Filter;
  // The chosen filter, counted from 1 as the filter's entries are.
  int32_t FilterIndex = 1;
  // Appended (with a dot) to a chosen name that has no extension; ".img" and
  // "img" mean the same.
  std::string DefaultExt;
  std::string InitialDir;
  std::string Title;
  TOpenOptions Options{ofEnableSizing};

  // Tests run the dialog without a person: the hook gets the chooser set up
  // as the user would see it, may choose a file in it, and returns the
  // response (GTK_RESPONSE_ACCEPT or GTK_RESPONSE_CANCEL) instead of the
  // chooser's own loop.
  static std::function<int(GtkFileChooser* chooser)> ChooserHook;
  // The program's language for the dialogs' own titles ("Save As",
  // "Open"); empty: they stay English.
  static std::function<std::string(const std::string& text)> TranslateTitle;

 protected:
  virtual bool IsSaveDialog() const { return false; }
  // The name with the default extension when it has none.
  std::string WithDefaultExt(const std::string& name) const;
};

// Asks for the name to save under. With ofOverwritePrompt the user confirms
// replacing an existing file, also when the default extension makes the name
// one of an existing file.
class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;

 protected:
  bool IsSaveDialog() const override { return true; }
};

// --- the system message box (MessageBox) ---

constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONHAND = MB_ICONERROR;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;

constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

enum TMessageBoxIcon : uint8_t { mbiNone, mbiError, mbiQuestion, mbiWarning, mbiInformation };

// What a message box shows: read by tests through MessageBoxHook.
struct TMessageBoxRequest {
  std::string Text;
  std::string Caption;
  TMessageBoxIcon Icon = mbiNone;
  // The buttons as (result, caption), in order; DefaultButton is the result
  // of the one Enter presses.
  std::vector<std::pair<int32_t, std::string>> Buttons;
  int32_t DefaultButton = IDOK;
  bool TopMost = false;
  bool SetForeground = false;
};

// The request MessageBox makes of its arguments; "Error" is the caption
// when none is given, as the system's box has it.
TMessageBoxRequest MakeMessageBoxRequest(const std::string& text, const std::string& caption,
                                         uint32_t type);
// Shows a modal GTK message dialog over the window wnd (0: none) and returns
// the ID of the button pressed (Escape or closing: IDCANCEL when there is a
// Cancel button, else IDNO or IDOK as the system's box does). Without a
// display the text goes to the standard error and the default button is the
// answer.
int32_t MessageBox(HWND wnd, const std::string& text, const std::string& caption, uint32_t type);
// When set, MessageBox hands the request to the hook instead of showing it
// and returns the hook's answer.
extern std::function<int32_t(const TMessageBoxRequest& request)> MessageBoxHook;

}  // namespace widgets
