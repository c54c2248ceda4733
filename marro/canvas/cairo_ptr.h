// The handle owners the canvas uses, by their names in namespace marro.
#pragma once

#include "base/gtk_handles.h"

namespace marro {

using base::CairoFontOptionsPtr;
using base::CairoPathPtr;
using base::CairoPatternPtr;
using base::CairoPtr;
using base::CairoSurfacePtr;
using base::FcConfigPtr;
using base::FcFontSetPtr;
using base::FcObjectSetPtr;
using base::FcPatternPtr;
using base::GObjectPtr;
using base::PangoFontDescriptionPtr;
using base::PangoLayoutPtr;

}  // namespace marro
