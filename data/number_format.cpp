/*
 * Turns REAL, COMPLEX and integer values into fixed-layout strings, with no state kept between
 * calls; format_complex is two format_real results at the default width joined by text.
 */
#include "data/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "language/numbers.h"

namespace veskal {

// The sign of `width` is dropped and anything under 8 counts as 8. Width 12 gives 5 decimals and 6
// significant digits: 1234.5 becomes a blank and 1.23450E+03, exactly 12 characters.
std::string format_real(float value, int width) {
  int w = width < 0 ? -width : width;
  if (w < 8) w = 8;
  const int decimals = w - 7;
  const int significant = std::min(w - 6, 7);
  // The sign is taken here and the digits come from the absolute value; negative zero gets a
  // blank.
  std::string out(1, std::signbit(value) && value != 0.0f ? '-' : ' ');
  if (std::isnan(value) || std::isinf(value)) {
    out += std::isnan(value) ? "NaN" : "Inf";
    out.resize(static_cast<std::size_t>(w), ' ');
    return out;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*E", significant - 1,
                std::fabs(static_cast<double>(value)));
  // buffer: d.ddddE+xx
  std::string text(buffer);
  std::size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  if (mantissa.find('.') == std::string::npos) mantissa += '.';
  while (static_cast<int>(mantissa.size()) < decimals + 2) mantissa += '0';
  // The exponent is written again with two digits, which suffice for a float and keep the width
  // fixed.
  int exp_value = std::atoi(exponent.c_str());
  char exp_text[16];
  std::snprintf(exp_text, sizeof exp_text, "%c%02d", exp_value < 0 ? '-' : '+',
                std::abs(exp_value));
  out += mantissa + "E" + exp_text;
  return out;
}

std::string format_complex(float re, float im) {
  return format_real(re) + " + j* (" + format_real(im) + ")";
}

std::string format_integer(long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  return digits;
}

std::string format_based(float value, int base) {
  double r = round_half_even(static_cast<double>(value));
  // Wraps into 16 bits: 40000 becomes 40000 - 65536 = -25536, shown in base 16 as a minus and 63C0
  // zero-filled to 13 digits.
  long v = static_cast<long>(std::fmod(r, 65536.0));
  if (v > 32767) v -= 65536;
  if (v < -32768) v += 65536;
  bool negative = v < 0;
  unsigned long magnitude = static_cast<unsigned long>(negative ? -v : v);
  std::string digits;
  // Runs at least once, so that 0 still yields a digit.
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude);
  std::size_t field = negative ? 13 : 14;
  if (digits.size() < field) digits.insert(0, field - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

}  // namespace veskal
