// Rounding as the system means it: Round is half-to-even, Trunc is toward zero.
#pragma once

#include <cmath>
#include <cstdint>

namespace base {

// Half to even (banker's rounding); relies on the default FE_TONEAREST mode.
inline int64_t Round(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

inline int64_t Trunc(double value) { return static_cast<int64_t>(std::trunc(value)); }

}  // namespace base
