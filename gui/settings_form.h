// The program's settings form: start at log-on, the notification-area icon's
// style, and whether standard users may change disks. The main window fills
// and reads its controls.
#pragma once

#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

// The OK and Cancel buttons of a dialog, right-aligned in a row.
class TfmModalCtrl : public widgets::TCustomPanel {
 public:
  explicit TfmModalCtrl(widgets::TComponent* AOwner);

  widgets::TButton* btOK;
  widgets::TButton* btCancel;
};

// The tray icon styles in the order the settings store them.
enum TTrayIconStyle : int32_t { tisColour, tisWhite, tisBlack };

class TfmSettings : public widgets::TForm {
 public:
  explicit TfmSettings(widgets::TComponent* AOwner);

  widgets::TGroupBox* gbGeneral;
  widgets::TCheckBox* cbLoadWithWindows;
  widgets::TLabel* lbTrayIconStyle;
  widgets::TComboBox* cmbTrayIconStyle;
  widgets::TCheckBox* cbAllowUserAccess;
  TfmModalCtrl* fmModalCtrl;
};

}  // namespace gui
