// The mounted images dialog: the image files the engine serves as volumes
// (not the RAM disks), with unmounting, growing and opening of the selected
// ones.
#pragma once

#include <memory>

#include "core/linux/open_volumes.h"
#include "gui/settings_form.h"
#include "vorel-tree/string_tree.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

class TfmMountedImages : public widgets::TForm {
 public:
  explicit TfmMountedImages(widgets::TComponent* AOwner);

  vorel::TVorelStringTree* stImages;
  widgets::TButton* btResize;
  TfmModalCtrl* fmModalCtrl;

  // The open volumes that are not RAM disks; node i shows item i. Empty
  // until the caller hands over a list.
  std::unique_ptr<core::TOpenVolumeList> Images;

  // Shows `AImages`, read by the caller (off the GUI thread).
  void SetImages(std::unique_ptr<core::TOpenVolumeList> AImages);
  void FormCreate(widgets::TObject* Sender);
  // Reads the list again behind the wait dialog.
  void Refresh();
  void fmModalCtrlbtOkClick(widgets::TObject* Sender);
  void btResizeClick(widgets::TObject* Sender);

 private:
  core::TOpenVolume* VolumeOf(vorel::PVorelNode Node) const;
  void NodeChanged(vorel::PVorelNode Node);
};

}  // namespace gui
