// The speed button: a small flat button showing a caption or an image of an
// image list. It takes the focus only as a tab stop (off by default), as the
// buttons beside an edit do: Tab reaches it, Space or Enter presses it.
#pragma once

#include <cstdint>

#include "widgets/std_ctrls.h"

namespace widgets {

class TCustomImageList;

class TSpeedButton : public TButtonControl {
  VOL_MESSAGE_MAP(TSpeedButton, TButtonControl)

 public:
  explicit TSpeedButton(TComponent* owner);

  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value);

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void UpdateWidgetText() override;
  void Notification(TComponent* component, TOperation operation) override;
  void CMTabStopChanged(TLMessage& M);
  void WMGetDlgCode(TLMessage& M);

 private:
  void UpdateImage();

  bool flat_ = false;
  TCustomImageList* images_ = nullptr;
  int32_t imageIndex_ = -1;
};

}  // namespace widgets
