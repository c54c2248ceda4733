// Owners of the Cairo, Pango, GLib/GObject and fontconfig handles: the one
// home of these aliases, so every library holds a handle the same way and no
// function pairs a create with a destroy by hand. Only code that already links
// those libraries includes this header; base itself does not link them.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <glib.h>
#include <pango/pango.h>

#include "base/c_handle.h"

namespace base {

using CairoPtr = CHandle<cairo_t, &cairo_destroy>;
using CairoSurfacePtr = CHandle<cairo_surface_t, &cairo_surface_destroy>;
using CairoPatternPtr = CHandle<cairo_pattern_t, &cairo_pattern_destroy>;
using CairoPathPtr = CHandle<cairo_path_t, &cairo_path_destroy>;
using CairoFontOptionsPtr = CHandle<cairo_font_options_t, &cairo_font_options_destroy>;

using PangoFontDescriptionPtr = CHandle<PangoFontDescription, &pango_font_description_free>;

// A reference to a GObject (a PangoLayout, a GdkPixbuf, a GtkWidget taken with
// g_object_ref_sink): released with g_object_unref.
template <typename T>
using GObjectPtr = CHandle<T, &g_object_unref>;
using PangoLayoutPtr = GObjectPtr<PangoLayout>;

// A string GLib allocated (g_free).
using GCharPtr = CHandle<gchar, &g_free>;
// A GVariant reference (a D-Bus reply, a value taken out of one).
using GVariantPtr = CHandle<GVariant, &g_variant_unref>;

using FcPatternPtr = CHandle<FcPattern, &FcPatternDestroy>;
using FcConfigPtr = CHandle<FcConfig, &FcConfigDestroy>;
using FcFontSetPtr = CHandle<FcFontSet, &FcFontSetDestroy>;
using FcObjectSetPtr = CHandle<FcObjectSet, &FcObjectSetDestroy>;

}  // namespace base
