// The fixed number forms of all output.
#pragma once

#include <string>

namespace veskal {

// REAL form of width w (12 by default): sign or blank, one digit, `.`,
// w-7 digits, `E`, exponent sign, two exponent digits. Rounded to w-6
// significant digits, at most 7; further digits are written as 0.
std::string format_real(float value, int width = 12);

// A COMPLEX value as print and dump show it: re + j* (im).
std::string format_complex(float re, float im);
// Decimal, right-aligned in `width`, widening when the value needs more.
std::string format_integer(long value, int width = 6);
// The value as a 16-bit signed integer in base 8 or 16, zero-filled in 14.
std::string format_based(float value, int base);

}  // namespace veskal
