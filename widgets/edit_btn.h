// A file-name edit: a text field with a browse button beside it that opens
// the open or save dialog and puts the chosen name into the field. Tab goes
// from the field to the button, which Space or Enter presses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/std_ctrls.h"

namespace widgets {

enum TDialogKind : uint8_t { dkOpen, dkSave };

using TAcceptFileNameEvent = std::function<void(TObject* sender, std::string& value)>;

class TFileNameEdit : public TCustomControl {
 public:
  explicit TFileNameEdit(TComponent* owner);

  const std::string& FileName() const { return edit_->Text(); }
  void SetFileName(const std::string& value) { edit_->SetText(value); }
  TDialogKind DialogKind = dkOpen;
  std::string Filter;
  int32_t FilterIndex = 1;
  std::string DefaultExt;
  std::string InitialDir;
  std::string DialogTitle;
  TOpenOptions DialogOptions;

  // Runs the dialog as the browse button does; true when a name was chosen.
  bool RunDialog();

  TCustomEdit* Edit() const { return edit_; }
  TSpeedButton* Button() const { return button_; }

  TNotifyEvent OnChange;
  // The chosen name before it goes into the field; the handler may change it.
  TAcceptFileNameEvent OnAcceptFileName;

 private:
  TEdit* edit_;
  TSpeedButton* button_;
};

}  // namespace widgets
