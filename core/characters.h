// Characters of the program text: the classes the scanners test, runs of
// digits, the look past a name, and blank-padded name fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/workspace.h"

namespace veskal {

constexpr bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// A name starts with a letter and goes on with letters, digits and `$`.
constexpr bool is_name_char(uint8_t c) {
  return is_letter(c) || is_digit(c) || c == '$';
}
constexpr bool is_blank(uint8_t c) {
  return c == ' ' || c == '\t';
}
// `|` or the line feed: the end of a statement.
constexpr bool is_terminator(uint8_t c) {
  return c == '|' || c == kLineFeed;
}

// The decimal number at position p of `text` (the workspace, or a line
// being read: anything with `at(p)`), p moved past its digits. The value
// stops growing at `ceiling` (at most 100 000 000), so that any run of
// digits reads as a number that is simply too large.
template <typename Text>
int read_clamped_digits(const Text& text, int& p, int ceiling) {
  int value = 0;
  while (is_digit(text.at(p))) {
    value = value * 10 + (text.at(p) - '0');
    if (value > ceiling) value = ceiling;
    ++p;
  }
  return value;
}

// True when the name at p is followed directly by `[` or `(`: an element or
// a call rather than a plain name.
inline bool name_followed_by_bracket(const Workspace& ws, int p) {
  while (is_name_char(ws.at(p))) ++p;
  return ws.at(p) == '[' || ws.at(p) == '(';
}

// The whole text of a fixed field, blanks included.
template <std::size_t N>
std::string field_text(const std::array<char, N>& field) {
  return std::string(field.data(), N);
}

// Puts `text` into a fixed field, cut to its size and filled up with blanks.
template <std::size_t N>
constexpr void put_padded(std::array<char, N>& field, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : ' ';
}

}  // namespace veskal
