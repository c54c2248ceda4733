// The tool bar: a row of flat buttons of one size, each with an image from
// the bar's image list and its caption below, separators between groups,
// and buttons that follow an action.
#pragma once

#include <cstdint>
#include <string>

#include "widgets/actn_list.h"
#include "widgets/controls.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TCustomImageList;
class TToolBar;

enum TToolButtonStyle : uint8_t { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

class TToolButton : public TWinControl {
 public:
  explicit TToolButton(TComponent* owner);
  ~TToolButton() override;

  TToolButtonStyle Style() const { return style_; }
  void SetStyle(TToolButtonStyle value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value);
  bool Down() const { return down_; }
  void SetDown(bool value);
  bool IsSeparator() const { return style_ == tbsSeparator || style_ == tbsDivider; }

  // A button with an action takes its caption, hint, image and enabled,
  // visible and checked state from it and runs it when clicked.
  TBasicAction* Action() const { return link_.Action(); }
  void SetAction(TBasicAction* value) { link_.SetAction(value); }

  // Runs the action (or OnClick); nothing when disabled.
  void Click() override;

  TToolBar* ToolBar() const;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void UpdateWidgetText() override;
  void TextChanged() override;
  void SetParent(TWinControl* newParent) override;

 private:
  friend class TToolBar;
  class TToolButtonActionLink : public TActionLink {
   public:
    explicit TToolButtonActionLink(TToolButton* button) : button_(button) {}
    void ActionChanged() override { button_->ActionChanged(); }

   private:
    TToolButton* button_;
  };
  void ActionChanged();
  // Puts the image of the bar's list and the caption into the widget.
  void UpdateContent();
  static void Clicked(GtkWidget* widget, void* data);

  TToolButtonStyle style_ = tbsButton;
  int32_t imageIndex_ = -1;
  bool down_ = false;
  TToolButtonActionLink link_{this};
  GtkWidget* image_ = nullptr;
  GtkWidget* label_ = nullptr;
  bool updating_ = false;
};

class TToolBar : public TCustomControl {
 public:
  explicit TToolBar(TComponent* owner);
  ~TToolBar() override;

  int32_t ButtonWidth() const { return buttonWidth_; }
  int32_t ButtonHeight() const { return buttonHeight_; }
  void SetButtonWidth(int32_t value);
  void SetButtonHeight(int32_t value);
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);
  // The size the images are shown in (0: the list's own size).
  int32_t ImagesWidth() const { return imagesWidth_; }
  void SetImagesWidth(int32_t value);
  bool ShowCaptions() const { return showCaptions_; }
  void SetShowCaptions(bool value);

  int32_t ButtonCount() const;
  TToolButton* Buttons(int32_t index) const;
  // Places the buttons from the left in the order they were added. A
  // button that would end beyond the bar's right edge starts a new row
  // (a separator there is left out), and the bar grows to hold its rows:
  // no caption is ever cut.
  void ArrangeButtons();
  // The width the buttons take in one row, borders included.
  int32_t RowWidth() const;
  // The rows the buttons take now.
  int32_t RowCount() const { return rows_; }
  // Adds a button (or a separator) after the last one.
  TToolButton* AddButton(TBasicAction* action, TToolButtonStyle style = tbsButton);

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void BoundsChanged(bool moved, bool resized) override;

 private:
  int32_t buttonWidth_ = 23;
  int32_t buttonHeight_ = 22;
  int32_t rows_ = 1;
  int32_t rowsShown_ = 1;  // the rows the bar's height holds
  int32_t imagesWidth_ = 0;
  bool showCaptions_ = false;
  TCustomImageList* images_ = nullptr;
};

}  // namespace widgets
