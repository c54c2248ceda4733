#include "widgets/frame_wait.h"

#include "widgets/forms.h"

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
  if (!expired) g_source_remove(guard);
  return Done();
}

bool WaitForFrame(GtkWidget* Widget) {
  GtkWidget* top = gtk_widget_get_toplevel(Widget);
  if (!RunUntil([&] { return gtk_widget_get_mapped(top) != 0; })) return false;
  bool framed = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
  const gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &framed);
  gtk_widget_queue_draw(top);
  const bool ok = RunUntil([&] { return framed; });
  g_signal_handler_disconnect(clock, id);
  Application->ProcessMessages();
  gdk_display_sync(gdk_display_get_default());
  return ok;
}

}  // namespace widgets
