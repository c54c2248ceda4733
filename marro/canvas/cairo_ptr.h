// Owners of the Cairo, Pango, GObject and fontconfig handles the canvas makes,
// so an early return never leaks one and no function pairs a create with a
// destroy by hand.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <pango/pango.h>

#include "base/c_handle.h"

namespace marro {

using CairoPtr = base::CHandle<cairo_t, &cairo_destroy>;
using CairoSurfacePtr = base::CHandle<cairo_surface_t, &cairo_surface_destroy>;
using CairoPatternPtr = base::CHandle<cairo_pattern_t, &cairo_pattern_destroy>;
using CairoPathPtr = base::CHandle<cairo_path_t, &cairo_path_destroy>;
using CairoFontOptionsPtr = base::CHandle<cairo_font_options_t, &cairo_font_options_destroy>;
using PangoFontDescriptionPtr = base::CHandle<PangoFontDescription, &pango_font_description_free>;
template <typename T>
using GObjectPtr = base::CHandle<T, &g_object_unref>;
using PangoLayoutPtr = GObjectPtr<PangoLayout>;
using FcPatternPtr = base::CHandle<FcPattern, &FcPatternDestroy>;
using FcConfigPtr = base::CHandle<FcConfig, &FcConfigDestroy>;
using FcFontSetPtr = base::CHandle<FcFontSet, &FcFontSetDestroy>;
using FcObjectSetPtr = base::CHandle<FcObjectSet, &FcObjectSetDestroy>;

}  // namespace marro
