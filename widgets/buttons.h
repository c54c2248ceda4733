// The speed button: a small flat button that never takes the focus, showing
// a caption or an image of an image list.
#pragma once

#include <cstdint>

#include "widgets/std_ctrls.h"

namespace widgets {

class TCustomImageList;

class TSpeedButton : public TButtonControl {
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

 private:
  void UpdateImage();

  bool flat_ = false;
  TCustomImageList* images_ = nullptr;
  int32_t imageIndex_ = -1;
};

}  // namespace widgets
