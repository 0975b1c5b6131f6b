// REAL to INTEGER conversions shared by the whole language.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/error.h"

namespace veskal {

// Round to the nearest integer, halves to even, without touching the
// floating-point flags.
inline double round_half_even(double x) {
  return std::nearbyint(x);
}

// Storing into an INTEGER location: error 20 outside -32768..32767.
inline int16_t to_integer_store(float x) {
  double r = round_half_even(static_cast<double>(x));
  if (!(r >= -32768.0 && r <= 32767.0)) raise(kIntegerOverflow);
  return static_cast<int16_t>(r);
}

// Counts, sizes, subscripts and line numbers take the integer part.
inline int truncate_to_int(float x) {
  if (!(x > -2147483648.0f && x < 2147483648.0f)) return x > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int>(x);
}

}  // namespace veskal
