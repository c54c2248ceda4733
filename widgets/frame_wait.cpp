/*
 * Pumps the application's message loop from inside a call, so that a caller can wait for a window
 * to be mapped and painted and then save its pixels. Other events are dispatched meanwhile, so
 * their handlers may run before a wait returns.
 */
#include "widgets/frame_wait.h"

#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"

namespace widgets {

bool RunUntil(const std::function<bool()>& Done, unsigned TimeoutMs) {
  bool expired = false;
  const guint guard = g_timeout_add(
      TimeoutMs,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!Done() && !expired) Application->HandleMessage();
  // A guard that fired has already removed itself; one still pending holds the address of a local
  // flag and must go before the return.
  if (!expired) g_source_remove(guard);
  return Done();
}

bool WaitForFrame(GtkWidget* Widget) {
  GtkWidget* top = gtk_widget_get_toplevel(Widget);
  if (!RunUntil([&] { return gtk_widget_get_mapped(top) != 0; })) return false;
  bool framed = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
  // Connected before the redraw is queued, so that the paint it causes is not missed.
  const gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &framed);
  gtk_widget_queue_draw(top);
  const bool ok = RunUntil([&] { return framed; });
  g_signal_handler_disconnect(clock, id);
  Application->ProcessMessages();
  // Blocks until the display server has handled the requests sent so far.
  gdk_display_sync(gdk_display_get_default());
  return ok;
}

std::string SaveWindowPng(GtkWidget* Widget, const std::string& Path, bool FromScreen) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(Widget));
  if (!window) return "the window is not shown";
  gint x = 0;
  gint y = 0;
  if (FromScreen) gdk_window_get_origin(window, &x, &y);
  GObjectPtr<GdkPixbuf> shot(
      gdk_pixbuf_get_from_window(FromScreen ? gdk_get_default_root_window() : window, x, y,
                                 gdk_window_get_width(window), gdk_window_get_height(window)));
  if (!shot) return "cannot read the window's pixels";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(shot.get(), Path.c_str(), "png", &error, nullptr)) {
    std::string message = error ? error->message : "cannot write the picture";
    if (error) g_error_free(error);
    return message;
  }
  return {};
}

}  // namespace widgets
