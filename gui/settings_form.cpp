/*
 * Builds the button row that dialogs share and the settings form that uses it. Both are put
 * together entirely in their constructors and attach no handlers. The buttons carry modal results,
 * so a dialog closes with mrOk or mrCancel without click code of its own. A dialog that needs
 * other captions, sizes or keys changes them on its own instance of the row.
 */
#include "gui/settings_form.h"

namespace gui {

using namespace widgets;

TfmModalCtrl::TfmModalCtrl(TComponent* AOwner) : TCustomPanel(AOwner) {
  SetName("fmModalCtrl");
  SetBevelOuter(bvNone);
  SetCaption("");
  SetBounds(0, 0, 200, 36);

  btCancel = Create<TButton>(this);
  btCancel->SetName("btCancel");
  btCancel->SetParent(this);
  btCancel->SetCaption("Cancel");
  // Makes Escape press this button, as SetDefault does with Enter for btOK.
  btCancel->SetCancel(true);
  btCancel->SetModalResult(mrCancel);
  btCancel->SetBounds(112, 0, 88, 34);
  // Anchoring to the right keeps both buttons at the row's right edge when a dialog widens the
  // row.
  btCancel->SetAnchors({akTop, akRight});

  btOK = Create<TButton>(this);
  btOK->SetName("btOK");
  btOK->SetParent(this);
  btOK->SetCaption("OK");
  btOK->SetDefault(true);
  btOK->SetModalResult(mrOk);
  btOK->SetBounds(16, 0, 88, 34);
  btOK->SetAnchors({akTop, akRight});
}

TfmSettings::TfmSettings(TComponent* AOwner) : TForm(AOwner) {
  SetName("fmSettings");
  SetCaption("Settings");
  SetBorderStyle(bsDialog);
  SetBorderIcons({biSystemMenu});
  SetBorderWidth(15);
  SetPosition(poOwnerFormCenter);
  SetClientWidth(370);
  SetClientHeight(215);

  gbGeneral = Create<TGroupBox>(this);
  gbGeneral->SetName("gbGeneral");
  gbGeneral->SetParent(this);
  gbGeneral->SetCaption("General");
  // The widget layer keeps a control's own position inside the border width.
  gbGeneral->SetBounds(15, 15, 340, 140);

  cbLoadWithWindows = Create<TCheckBox>(this);
  cbLoadWithWindows->SetName("cbLoadWithWindows");
  cbLoadWithWindows->SetParent(gbGeneral);
  cbLoadWithWindows->SetCaption("Launch automatically at startup");
  cbLoadWithWindows->SetBounds(12, 8, 316, 22);

  lbTrayIconStyle = Create<TLabel>(this);
  lbTrayIconStyle->SetName("lbTrayIconStyle");
  lbTrayIconStyle->SetParent(gbGeneral);
  lbTrayIconStyle->SetCaption("Tray icon style");
  lbTrayIconStyle->SetBounds(12, 38, 250, 17);

  cmbTrayIconStyle = Create<TComboBox>(this);
  cmbTrayIconStyle->SetName("cmbTrayIconStyle");
  cmbTrayIconStyle->SetParent(gbGeneral);
  cmbTrayIconStyle->SetStyle(csDropDownList);
  // The index of an item is its TTrayIconStyle value, so a new style has to take the same place in
  // both lists.
  cmbTrayIconStyle->Items().Assign({"Colour", "White", "Black"});
  cmbTrayIconStyle->SetItemIndex(tisColour);
  cmbTrayIconStyle->SetBounds(12, 58, 250, 26);
  cmbTrayIconStyle->Constraints().SetMinWidth(250);

  cbAllowUserAccess = Create<TCheckBox>(this);
  cbAllowUserAccess->SetName("cbAllowUserAccess");
  cbAllowUserAccess->SetParent(gbGeneral);
  cbAllowUserAccess->SetCaption("Allow standard users to modify settings");
  cbAllowUserAccess->SetBounds(12, 94, 316, 22);

  fmModalCtrl = Create<TfmModalCtrl>(this);
  fmModalCtrl->SetParent(this);
  // The row hangs 15 below the group box and flush with its right edge, so it follows when the box
  // changes size.
  fmModalCtrl->AnchorToNeighbour(akTop, gbGeneral, asrBottom);
  fmModalCtrl->BorderSpacing().SetTop(15);
  fmModalCtrl->AnchorToNeighbour(akRight, gbGeneral, asrRight);
  fmModalCtrl->SetAnchors({akTop, akRight});
  // Comes last, when the controls that determine the form's size are in place.
  SetAutoSize(true);
}

}  // namespace gui
