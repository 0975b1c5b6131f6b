// The tokeniser of the line input: turns a typed line (ended by a line feed)
// into stored form in place, then squeezes out the blanks into the line area.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "core/keywords.h"
#include "core/workspace.h"
#include "data/program_listing.h"

namespace veskal {

// The last position a line being tokenised may reach.
inline constexpr int kSourceLimit = kLineStart + kLongestListingLine;

// A line as it was typed or read, at the positions it would have in the text
// buffer (from kLineStart, ended by a line feed), with room for the longest
// listing line: only its tokenised form has to fit the line area. `codes`
// marks the positions that hold a code byte or the `~` in front of one: a
// code byte can equal any printable character (FUNCTION is '"', chain is
// '\'', then is '!'), so later passes ask there instead of looking at the
// byte.
struct SourceLine {
  std::array<uint8_t, kSourceLimit + 1> text{};
  std::array<bool, kSourceLimit + 1> codes{};
  // The byte at p; a line feed outside the buffer.
  uint8_t at(int p) const {
    return (p >= 0 && p <= kSourceLimit) ? text[static_cast<std::size_t>(p)] : kLineFeed;
  }
  // Takes the line of the text buffer from kLineStart up to its line feed.
  void take(const Workspace& ws);
  // Takes `line` (without its line feed), from kLineStart; false when it
  // does not fit.
  bool take(std::string_view line);
};

enum class TokenResult { kLine, kEditor };

// The keyword that starts at position p and is followed by a terminator
// (blank, tab, line feed, `|` or `-`): its code, with its length in `length`;
// 0 when none matches. Only tried where the character is `@` or above, or `-`.
int match_keyword(const Workspace& ws, int p, int& length);

// Tokenises the line in place. `number` is the line's number (0 for a
// command line). Returns kEditor for an `ed` statement (the line is then to
// be discarded). Fails with -1, -12 (the line would outgrow its buffer),
// -104 and -199.
TokenResult tokenise_line(const Workspace& ws, SourceLine& line, int number);

// Writes the tokenised line without its blanks and tabs (outside strings and
// comments) into the line area of the text buffer, from position 4; returns
// the position of its line feed. Fails with -12 when it does not fit the
// line area, -26 on an unmatched quote, -60 on a `~` that the tokeniser did
// not write, and -33 on a character 26 (which ends a file that is read back).
int compact_line(Workspace& ws, const SourceLine& line);
// The same into `area`, positions 0..kLineLimit laid out as the text buffer's.
int compact_line(const SourceLine& line, std::span<uint8_t, kLineLimit + 1> area);

}  // namespace veskal
