// The resize dialog: asks for the new, larger size of a mounted NTFS volume
// and tells why resizing is unavailable when it is.
#pragma once

#include <cstdint>
#include <string>

#include "core/common_volumes.h"
#include "gui/settings_form.h"
#include "widgets/forms.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace gui {

class TfmResizeVolume : public widgets::TForm {
 public:
  explicit TfmResizeVolume(widgets::TComponent* AOwner);

  widgets::TGroupBox* gbVolumeInfo;
  widgets::TLabel* lbVolume;
  widgets::TLabel* lbVolumeValue;
  widgets::TLabel* lbCurrentSize;
  widgets::TLabel* lbCurrentSizeValue;
  widgets::TLabel* lbFileSystem;
  widgets::TLabel* lbFileSystemValue;
  widgets::TGroupBox* gbNewSize;
  widgets::TSpinEdit* seNewSize;
  widgets::TComboBox* cbSizeUnit;
  widgets::TLabel* lbResizeStatus;
  TfmModalCtrl* fmModalCtrl;

  uint64_t CurrentSize = 0;
  core::TFileSystem FileSystem = core::fsRAW;

  // Fills the values and the start size for a volume (steps 1 and 2 of
  // ShowResizeDialog), then updates the status.
  void Setup(const std::string& DriveText, uint64_t ACurrentSize, core::TFileSystem AFileSystem);
  uint64_t NewSize() const;
  void SelectUnit(int32_t Unit);
  void UpdateStatus();
};

// Shows the dialog for a volume; true with NewSize in bytes after OK, else
// false and NewSize 0.
bool ShowResizeDialog(widgets::TComponent* Owner, const std::string& DriveText,
                      uint64_t CurrentSize, core::TFileSystem FileSystem, uint64_t& NewSize);

}  // namespace gui
