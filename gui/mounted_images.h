// The mounted images dialog: the image files the engine serves as volumes
// (not the RAM disks), with unmounting, growing and opening of the selected
// ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/linux/open_volumes.h"
#include "gui/settings_form.h"
#include "vorel-tree/string_tree.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace gui {

// What the dialog shows of one image, read with the list: painting never
// asks the engine.
struct TMountedImageRow {
  std::string ImageFile;
  uint64_t OnDiskBytes = 0;
  std::string FileSystemName;
};

// The open volumes that are not RAM disks, with their rows.
struct TMountedImagesRead {
  std::unique_ptr<core::TOpenVolumeList> Images;
  std::vector<TMountedImageRow> Rows;
};

// Reads the images; it waits for the engine, so it is a job for a worker
// thread. Raises EVolumeError when the engine cannot list its volumes.
TMountedImagesRead ReadMountedImages();

class TfmMountedImages : public widgets::TForm {
 public:
  explicit TfmMountedImages(widgets::TComponent* AOwner);

  vorel::TVorelStringTree* stImages;
  widgets::TButton* btResize;
  TfmModalCtrl* fmModalCtrl;

  // The open volumes that are not RAM disks; node i shows item i. Empty
  // until the caller hands over a list.
  std::unique_ptr<core::TOpenVolumeList> Images;
  std::vector<TMountedImageRow> Rows;

  // Shows what the caller read (off the GUI thread).
  void SetImages(TMountedImagesRead Read);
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
