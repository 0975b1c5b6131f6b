/*
 * Converts UTF-8 that may arrive in pieces to one-byte screen codes. A character cut off at the
 * end of the input goes into `carry`, which the caller passes back with the next piece; malformed
 * bytes and characters without a glyph become '?'.
 */
#include "platform/code_page.h"

namespace veskal {

namespace {

char screen_code(char32_t u) {
  for (std::size_t i = 0x80; i < kScreenGlyphs.size(); ++i)
    if (kScreenGlyphs[i] == u) return static_cast<char>(i);
  return '?';
}

}  // namespace

std::string utf8_to_screen_codes(std::string_view in, std::string& carry) {
  std::string bytes = carry + std::string(in);
  carry.clear();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t length = b >= 0xc2 && b <= 0xdf   ? 2
                         : b >= 0xe0 && b <= 0xef ? 3
                         : b >= 0xf0 && b <= 0xf4 ? 4
                                                  : 0;
    std::size_t n = 1;
    while (n < length && i + n < bytes.size() &&
           (static_cast<uint8_t>(bytes[i + n]) & 0xc0) == 0x80)
      ++n;
    // Only a valid start that runs out of input is carried; one broken by a wrong byte becomes a
    // single '?' below.
    if (length != 0 && n < length && i + n == bytes.size()) {
      carry = bytes.substr(i);  // the rest is still to come
      break;
    }
    if (length == 0 || n < length) {
      out.push_back('?');
      i += n;
      continue;
    }
    // The mask keeps the lead byte's payload: c3 a9 gives 3, then 3 << 6 | 0x29 = 0xe9.
    char32_t u = b & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
      u = (u << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3f);
    out.push_back(screen_code(u));
    i += length;
  }
  return out;
}

}  // namespace veskal
