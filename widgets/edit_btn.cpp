#include "widgets/edit_btn.h"

#include <memory>

namespace widgets {

TFileNameEdit::TFileNameEdit(TComponent* owner) : TCustomControl(owner) {
  IncludeStyle(csAcceptsControls);
  SetBounds(0, 0, 200, 25);
  button_ = Create<TSpeedButton>(this);
  button_->SetCaption("...");
  button_->SetWidth(32);
  button_->SetAlign(alRight);
  button_->SetTabStop(true);
  button_->SetParent(this);
  button_->OnClick = [this](TObject*) { RunDialog(); };
  edit_ = Create<TEdit>(this);
  edit_->SetAlign(alClient);
  edit_->SetParent(this);
  edit_->OnChange = [this](TObject*) {
    if (OnChange) OnChange(this);
  };
}

bool TFileNameEdit::RunDialog() {
  std::unique_ptr<TOpenDialog> dialog = DialogKind == dkSave
                                            ? std::make_unique<TSaveDialog>(nullptr)
                                            : std::make_unique<TOpenDialog>(nullptr);
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  dialog->Title = DialogTitle;
  dialog->Options = DialogOptions;
  dialog->FileName = FileName();
  dialog->InitialDir = InitialDir;
  if (!dialog->Execute()) return false;
  std::string name = dialog->FileName;
  FilterIndex = dialog->FilterIndex;
  if (OnAcceptFileName) OnAcceptFileName(this, name);
  SetFileName(name);
  return true;
}

}  // namespace widgets
