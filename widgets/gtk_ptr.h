// Owners of the GLib, GObject, Cairo and Pango handles the widget layer
// creates, so that no function pairs a create with a destroy by hand.
#pragma once

#include <cairo.h>
#include <glib-object.h>
#include <glib.h>
#include <pango/pango.h>

#include <string>

#include "base/c_handle.h"

namespace widgets {

namespace detail {
inline void UnrefObject(gpointer object) {
  g_object_unref(object);
}
}  // namespace detail

// A reference to a GObject (a PangoLayout, a GdkPixbuf, a GtkWidget taken with
// g_object_ref_sink): released with g_object_unref.
template <typename T>
using GObjectPtr = base::CHandle<T, &detail::UnrefObject>;

using CairoPtr = base::CHandle<cairo_t, &cairo_destroy>;
using CairoSurfacePtr = base::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using PangoFontDescriptionPtr = base::CHandle<PangoFontDescription, &pango_font_description_free>;
// A string GLib allocated (g_free).
using GCharPtr = base::CHandle<gchar, &g_free>;

// The text of a string GLib allocated, freed here; "" for nullptr.
inline std::string TakeGString(gchar* text) {
  GCharPtr owner(text);
  return owner ? std::string(owner.get()) : std::string();
}

}  // namespace widgets
