// Helpers shared by the files of the computed-properties unit; not part of
// its interface.
#pragma once

#include "marro/css/css_properties.h"

namespace marro {

// The field of a parent's record that holds the property being read.
#define MARRO_FIELD(Name) [](const TMarroCssProperties& P) -> decltype(auto) { return (P.Name); }

// The record's LengthContext while Compute runs; otherwise Fresh, filled for
// Element.
inline const TMarroLengthContext& ContextFor(const TMarroCssProperties& Properties,
                                             const TMarroStyledElement& Element,
                                             TMarroLengthContext& Fresh) {
  if (Properties.LengthContext) return *Properties.LengthContext;
  InitLengthContext(Element, Fresh);
  return Fresh;
}

}  // namespace marro
