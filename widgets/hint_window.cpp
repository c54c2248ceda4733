// The hint pop-up: a GTK pop-up window that paints through the widget canvas.
#include "widgets/hint_window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "widgets/forms.h"

namespace widgets {

THintWindow::THintWindow() {
  hintFont_.SetColor(clInfoText);
}

THintWindow::~THintWindow() {
  ReleaseHandle();
}

TRect THintWindow::CalcHintRect(int32_t MaxWidth, const std::string& AHint, const void*) {
  if (AHint.empty()) return TRect{};
  TCanvas measure;
  measure.Font().Assign(hintFont_);
  const TSize size = measure.TextExtent(AHint);
  int32_t width = size.cx + 8;
  if (MaxWidth > 0) width = std::min(width, MaxWidth);
  return Rect(0, 0, width, size.cy + 4);
}

void THintWindow::PaintHint(TCanvas& ACanvas, const TRect& ClientRect) {
  ACanvas.Brush.Color = clInfoBk;
  ACanvas.FillRect(ClientRect);
  ACanvas.Brush.Color = clInfoText;
  ACanvas.FrameRect(ClientRect);
  // The text goes straight onto the hint's background: an opaque brush
  // would fill its box in the text colour and hide it.
  ACanvas.Brush.Style = bsClear;
  ACanvas.Font().Assign(hintFont_);
  ACanvas.TextOut(ClientRect.Left + 4, ClientRect.Top + 2, hintText_);
}

int THintWindow::OnDraw(GtkWidget* Widget, void* Cr, void* Self) {
  auto* window = static_cast<THintWindow*>(Self);
  TCanvas canvas;
  canvas.SetHandle(static_cast<cairo_t*>(Cr));
  const TRect client =
      Rect(0, 0, gtk_widget_get_allocated_width(Widget), gtk_widget_get_allocated_height(Widget));
  try {
    window->PaintHint(canvas, client);
  } catch (...) {
    // A failed paint leaves the pop-up blank; the hint goes with the next move.
  }
  canvas.SetHandle(nullptr);
  return TRUE;
}

void THintWindow::ActivateHint(const TRect& Rect, const std::string& AHint) {
  bounds_ = Rect;
  hintText_ = AHint;
  SetVisible(true);
  if (!Application || !Application->UsesGtk() || Rect.IsEmpty()) return;
  if (window_ == nullptr) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
  }
  gtk_window_move(GTK_WINDOW(window_), Rect.Left, Rect.Top);
  gtk_widget_set_size_request(window_, Rect.Width(), Rect.Height());
  gtk_window_resize(GTK_WINDOW(window_), Rect.Width(), Rect.Height());
  gtk_widget_show(window_);
  gtk_widget_queue_draw(window_);
}

void THintWindow::ReleaseHandle() {
  if (window_ != nullptr) {
    // A pop-up window is a top level: GTK keeps it until it is destroyed.
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  SetVisible(false);
}

void THintWindow::SetVisible(bool Value) {
  visible_ = Value;
}

}  // namespace widgets
