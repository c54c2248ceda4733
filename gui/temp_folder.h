// The TEMP folder dialog: edits the user's TEMP and TMP variables (typically
// to point them at a folder on a RAM disk) and remembers the values it
// replaced so that they can be picked again.
//
// The user's environment lives in ~/.config/environment.d/60-voldesk-temp.conf,
// which a Linux session reads at log-on. TEMP and TMP keep the drive-letter
// form ("R:\Temp"); TMPDIR, what Linux programs read, gets the same folder
// mapped through the drive table.
#pragma once

#include <optional>
#include <string>

#include "gui/settings_form.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

struct TUserTempEnvironment {
  std::string Temp;
  std::string Tmp;
};

// The environment file's path under the user's configuration folder; empty
// when no home folder is known.
std::string UserEnvironmentFilePath();

// TEMP and TMP as the environment file holds them; empty when the file is
// missing or cannot be read (a variable it lacks reads as empty).
std::optional<TUserTempEnvironment> ReadUserTempEnvironment();

// Replaces the environment file (temporary file and rename) with TEMP, TMP
// and TMPDIR, and mirrors the three into HKEY_CURRENT_USER\Environment, from
// which the session's user manager is told. False with `error` set when a
// value cannot be carried or nothing could be written.
bool WriteUserTempEnvironment(const TUserTempEnvironment& values, std::string& error);

class TfmTempFolder : public widgets::TForm {
 public:
  TfmTempFolder(widgets::TComponent* AOwner, const std::string& ABackup);

  widgets::TGroupBox* gbTempFolder;
  widgets::TLabel* lbTempFolder;
  widgets::TComboBox* cmbTempFolder;
  widgets::TLabel* lbTmpFolder;
  widgets::TComboBox* cmbTmpFolder;
  TfmModalCtrl* fmModalCtrl;

  // The remembered folders as comma text; read by the caller after OK.
  std::string Backup;
  std::string PreviousTemp;
  std::string PreviousTmp;

  void FormCreate(widgets::TObject* Sender);
  void ModalCtrlFrameOKButtonClick(widgets::TObject* Sender);

 private:
  void UpdateOKButton(widgets::TObject* Sender);
};

}  // namespace gui
