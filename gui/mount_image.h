// The mount image dialog: which image file to mount on which free drive
// letter, and whether the file holds a bare volume or a partitioned disk.
// The caller mounts the image with the values read after OK.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "gui/dialog_support.h"
#include "gui/settings_form.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

class TfmMountImage : public widgets::TForm {
 public:
  explicit TfmMountImage(widgets::TComponent* AOwner);

  widgets::TLabel* lbFileName;
  widgets::TFileNameEdit* feFileName;
  widgets::TNotebook* nbIdent;
  widgets::TPage* pgLetter;
  widgets::TLabel* lbDriveLetter;
  widgets::TComboBox* cmbDriveLetter;
  widgets::TLabel* lbImageType;
  widgets::TLabel* lbImageTypeValue;
  TfmModalCtrl* fmModalCtrl;

  // The kind found for the current file.
  bool HardDisk = false;

  std::string FileName() const { return feFileName->FileName(); }
  char Letter() const;
  // Offers `Letters`; without the engine's answer the letter field says so
  // and offers none, and the image cannot be mounted.
  void SetFreeLetters(const TFreeLetters& Letters);
  // Without the engine's answer: asks it again until it tells, and then
  // offers the letters it tells free but `held`.
  void FollowFreeLetters(std::set<char> held);

  void FormCreate(widgets::TObject* Sender);
  void feFileNameChange(widgets::TObject* Sender);
  void ModalCtrlFramebtOkClick(widgets::TObject* Sender);

 private:
  std::unique_ptr<TFreeLettersFollower> lettersFollower_;
};

}  // namespace gui
