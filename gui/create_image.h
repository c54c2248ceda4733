// The create image dialog: name, size, file system, label and layout of a
// new empty image file, which CreateImageDialog then writes behind the wait
// dialog.
#pragma once

#include <cstdint>
#include <string>

#include "core/common_volumes.h"
#include "gui/engine_question.h"
#include "gui/settings_form.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace gui {

// The items of the image type list.
enum TImageTypeIndex : int32_t { itVolume, itHardDisk };

class TfmCreateImage : public widgets::TForm {
 public:
  explicit TfmCreateImage(widgets::TComponent* AOwner);

  widgets::TLabel* lbFileName;
  widgets::TFileNameEdit* feFileName;
  widgets::TLabel* lbImageSize;
  widgets::TSpinEdit* seSize;
  widgets::TComboBox* cbSizeUnit;
  widgets::TLabel* lbFileSystem;
  widgets::TComboBox* cmbFileSystem;
  widgets::TLabeledEdit* leLabel;
  widgets::TLabel* lbImageType;
  widgets::TComboBox* cmbImageType;
  widgets::TLabel* lbImageTypeHint;
  widgets::TLabel* lbSize;
  TfmModalCtrl* fmModalCtrl;

  std::string FileName() const { return feFileName->FileName(); }
  int64_t Size() const;
  core::TFileSystem FileSystem() const;
  bool HardDisk() const { return cmbImageType->ItemIndex() == itHardDisk; }

  void FormCreate(widgets::TObject* Sender);
  void cmbFileSystemChange(widgets::TObject* Sender);
  void cmbImageTypeChange(widgets::TObject* Sender);
  void feFileNameChange(widgets::TObject* Sender);
  // The free space of the chosen drive is being asked: its label follows.
  bool AskingSpace() const { return spaceQuestion_.Busy(); }
  void btOkClick(widgets::TObject* Sender);

 private:
  // The OK checks; false when a value was refused (and reported).
  bool CheckValues();
  TEngineQuestion spaceQuestion_;
};

// Shows the dialog and, on OK, creates the image behind the wait dialog.
// True with the new file's name; an error of the creation is raised.
bool CreateImageDialog(widgets::TComponent* Owner, std::string& FileName);

}  // namespace gui
