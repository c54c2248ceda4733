// The advanced disk properties dialog: volume label, allocation unit,
// compression, NUMA node and the saving of an image-backed disk. The add/edit
// dialog sets which of them apply; this dialog only shows and returns values.
#pragma once

#include <cstdint>
#include <string>

#include "gui/settings_form.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"

namespace gui {

class TfmAddDiskMoreSettings : public widgets::TForm {
 public:
  explicit TfmAddDiskMoreSettings(widgets::TComponent* AOwner);

  widgets::TGroupBox* gbDiskInfo;
  widgets::TLabeledEdit* leVolumeLabel;
  widgets::TLabel* lbClusterSize;
  widgets::TComboBox* cmbClusterSize;
  widgets::TCheckBox* cbEnableCompression;
  widgets::TGroupBox* gbNumaNode;
  widgets::TCheckBox* cbSpecificNumaOnly;
  widgets::TComboBox* cmbNumaNode;
  widgets::TGroupBox* gbImageOptions;
  widgets::TCheckBox* cbAutoFlush;
  widgets::TSpinEdit* seAutoFlushTime;
  widgets::TCheckBox* cbFlushOnSleep;
  TfmModalCtrl* fmModalCtrl;

  // Set by the caller before the dialog shows.
  bool FormatOptionsEnabled = false;
  bool CompressionEnabled = false;
  bool AutoFlushEnabled = false;
  bool FlushOnSleepEnabled = false;

  std::string VolumeLabel() const { return leVolumeLabel->Text(); }
  void SetVolumeLabel(const std::string& Value) { leVolumeLabel->SetText(Value); }
  uint32_t ClusterSize() const;
  void SetClusterSize(uint32_t Value);
  bool Compression() const { return cbEnableCompression->Checked(); }
  void SetCompression(bool Value) { cbEnableCompression->SetChecked(Value); }
  int32_t NumaNode() const;
  void SetNumaNode(int32_t Value);
  bool NumaSpecified() const { return cbSpecificNumaOnly->Checked(); }
  void SetNumaSpecified(bool Value) { cbSpecificNumaOnly->SetChecked(Value); }
  bool AutoFlush() const { return cbAutoFlush->Checked(); }
  void SetAutoFlush(bool Value) { cbAutoFlush->SetChecked(Value); }
  int32_t FlushInterval() const { return seAutoFlushTime->Value(); }
  void SetFlushInterval(int32_t Value) { seAutoFlushTime->SetValue(Value == 0 ? 60 : Value); }
  bool FlushOnSleep() const { return cbFlushOnSleep->Checked(); }
  void SetFlushOnSleep(bool Value) { cbFlushOnSleep->SetChecked(Value); }

  void FormCreate(widgets::TObject* Sender);
  void UpdateState();
};

}  // namespace gui
