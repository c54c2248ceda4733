// The add/edit disk dialog: one RAM disk's size or image file, drive letter,
// start-up creation, memory allocation, file system and folders. The caller
// writes a disk's values into its properties, shows it and reads them back
// after OK; the dialog checks the values but never talks to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common_volumes.h"
#include "gui/dialog_support.h"
#include "gui/engine_question.h"
#include "gui/settings_form.h"
#include "widgets/buttons.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace gui {

struct TImageFacts;

class TfmAddDisk : public widgets::TForm {
 public:
  // OwnMemory: the bytes the edited disk holds now (0 for a new or unmounted
  // disk), counted as free in the memory shown.
  TfmAddDisk(widgets::TComponent* AOwner, uint64_t AOwnMemory);

  widgets::TGroupBox* gbDiskInfo;
  widgets::TLabel* lbSize;
  widgets::TSpinEdit* seSize;
  widgets::TComboBox* cbSizeUnit;
  widgets::TLabel* lbSizeInfo;
  widgets::TLabel* lbImageFile;
  widgets::TFileNameEdit* feImageFile;
  widgets::TSpeedButton* sbCreateImage;
  widgets::TLabel* lbImageSize;
  widgets::TLabel* lbImageType;
  widgets::TGroupBox* gbMountOptions;
  widgets::TNotebook* nbIdent;
  widgets::TPage* pgLetter;
  widgets::TLabel* lbDriveLetter;
  widgets::TComboBox* cmbDriveLetter;
  widgets::TLabel* lbCreation;
  widgets::TComboBox* cmbCreation;
  widgets::TCheckBox* cbDynamicAllocation;
  widgets::TCheckBox* cbAutomaticTrim;
  widgets::TCheckBox* cbDiskEmulation;
  widgets::TCheckBox* cbSaveToImage;
  widgets::TGroupBox* gbFileSystem;
  widgets::TLabel* lbFileSystem;
  widgets::TComboBox* cmbFileSystem;
  widgets::TLabel* lbCreateFolders;
  widgets::TMemo* mmCreateFolders;
  widgets::TButton* btAdvanced;
  TfmModalCtrl* fmModalCtrl;

  // Edited only in the advanced dialog.
  std::string VolumeLabel;
  bool Compression = false;
  bool AutoFlush = false;
  int32_t FlushInterval = 0;
  int32_t NumaNode = 0;
  bool NumaSpecified = false;
  uint32_t ClusterSize = 0;
  bool FlushOnSleep = false;
  uint64_t OwnMemory = 0;

  uint64_t Size() const;
  void SetSize(uint64_t Value);
  std::string ImageFile() const;
  void SetImageFile(const std::string& Value);
  char Letter() const;
  // Offers `Letters` (in place of none); without the engine's answer the
  // letter field says so and offers none.
  void SetFreeLetters(const TFreeLetters& Letters);
  // Without the engine's answer: asks it again until it tells, and then
  // offers the letters it tells free but `held`, keeping the chosen one.
  void FollowFreeLetters(std::set<char> held);
  void SetLetter(char Value);
  bool Mountable() const;
  void SetMountable(bool Value);
  core::TFileSystem FileSystem() const;
  void SetFileSystem(core::TFileSystem Value);
  // The memo's lines once the blank ones are removed from it.
  std::vector<std::string> Folders();
  bool Dynamic() const;
  void SetDynamic(bool Value);
  bool Trim() const;
  void SetTrim(bool Value);
  bool SaveToImage() const;
  void SetSaveToImage(bool Value);
  bool HddEmulation() const;
  void SetHddEmulation(bool Value);

  void FormCreate(widgets::TObject* Sender);
  void FormShow(widgets::TObject* Sender);
  void UpdateState();
  void feImageFileChange(widgets::TObject* Sender);
  // The chosen image is being read: its labels follow once it is.
  bool CheckingImage() const;
  void sbCreateImageClick(widgets::TObject* Sender);
  void btAdvancedClick(widgets::TObject* Sender);
  void fmModalCtrlbtOkClick(widgets::TObject* Sender);

 private:
  std::unique_ptr<TFreeLettersFollower> lettersFollower_;
  bool HasImage() const { return !feImageFile->FileName().empty(); }
  void ShowImageFacts(const std::string& name, const TImageFacts& facts);
  TEngineQuestion imageQuestion_;
  // The OK checks; false when a value was refused (and reported).
  bool CheckValues();
};

}  // namespace gui
