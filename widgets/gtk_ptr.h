// The handle owners the widget layer uses, by their names in namespace
// widgets, and the taking of strings GLib allocated.
#pragma once

#include <string>

#include "base/gtk_handles.h"

namespace widgets {

using base::CairoPtr;
using base::CairoSurfacePtr;
using base::GCharPtr;
using base::GObjectPtr;
using base::GVariantPtr;
using base::PangoFontDescriptionPtr;

// The text of a string GLib allocated, freed here; "" for nullptr.
inline std::string TakeGString(gchar* text) {
  GCharPtr owner(text);
  return owner ? std::string(owner.get()) : std::string();
}

}  // namespace widgets
