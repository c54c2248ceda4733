// Whether an X system tray runs: some client owns the selection
// _NET_SYSTEM_TRAY_S<screen> (System Tray Protocol Specification). Apart from
// the rest of the tray code because the X headers define names such as
// KeyPress that the controls use.
#include <gdk/gdkx.h>

#include <string>

namespace widgets::detail {

bool XTrayRunning() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return false;
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return gdk_selection_owner_get_for_display(display, gdk_atom_intern(name.c_str(), FALSE)) !=
         nullptr;
}

}  // namespace widgets::detail
