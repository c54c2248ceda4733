// The pop-up window that shows a control's hint, and the request a control
// answers (CM_HINTSHOW) to say what it shows and where.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "widgets/classes.h"
#include "widgets/graphics.h"
#include "widgets/lcl_type.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TControl;
class THintWindow;

// What the application asks a control for with CM_HINTSHOW (LParam points
// to it). The control may change the text, the rectangle in which the hint
// stays valid, the position, the width limit and the window that shows it.
struct THintInfo {
  TControl* HintControl = nullptr;
  TPoint CursorPos;  // client coordinates
  TRect CursorRect;  // client coordinates
  TPoint HintPos;    // screen coordinates
  int32_t HintMaxWidth = 0;
  std::string HintStr;
  bool UseHintWindowClass = false;
  // Makes the window that shows the hint (used with UseHintWindowClass).
  std::function<std::unique_ptr<THintWindow>()> HintWindowClass;
  void* HintData = nullptr;  // handed on to the window, owned by the control
};

// A borderless pop-up with the hint's text in the info colours. Its system
// window exists only while it shows, so a hint window made without a
// display (or never shown) costs nothing.
class THintWindow : public TObject {
 public:
  THintWindow();
  ~THintWindow() override;
  THintWindow(const THintWindow&) = delete;
  THintWindow& operator=(const THintWindow&) = delete;

  // The size (origin 0, 0) the hint needs for AHint within MaxWidth (0: no limit).
  virtual TRect CalcHintRect(int32_t MaxWidth, const std::string& AHint, const void* AData);
  // Shows the hint at Rect (screen coordinates).
  void ActivateHint(const TRect& Rect, const std::string& AHint);
  // Hides the window and drops its system window.
  void ReleaseHandle();
  // Paints the hint on ACanvas (the window's client area is ClientRect).
  virtual void PaintHint(TCanvas& ACanvas, const TRect& ClientRect);

  virtual void SetVisible(bool Value);
  bool Visible() const { return visible_; }
  const TRect& BoundsRect() const { return bounds_; }
  // The pop-up's GTK window while it shows; nullptr otherwise.
  GtkWidget* WindowWidget() const { return window_; }
  const std::string& HintText() const { return hintText_; }
  TFont& HintFont() { return hintFont_; }

 private:
  static int OnDraw(GtkWidget* Widget, void* Cr, void* Self);

  GtkWidget* window_ = nullptr;
  TRect bounds_;
  std::string hintText_;
  TFont hintFont_;
  bool visible_ = false;
};

}  // namespace widgets
