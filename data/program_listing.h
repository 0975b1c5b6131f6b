// The listing of program records: the text of a record, and records listed
// on the listing channel.
#pragma once

#include <string>
#include <string_view>

#include "core/keywords.h"
#include "core/workspace.h"

namespace veskal {

// The longest line listing_line can return for one stored record: the number and
// a TAB, the deepest indentation a full program can reach, and for every
// byte of the record's text at most a keyword with a blank on either side
// and the three blanks in front of a `label`.
inline constexpr int kLongestKeyword = [] {
  std::size_t n = 0;
  for (std::string_view k : keyword_table) n = k.size() > n ? k.size() : n;
  return static_cast<int>(n);
}();
inline constexpr int kLongestListingLine = 5 + 1 + 2 * ((kProgramLimit - kProgramStart) / 5) +
                                           (kLineLimit - kLineStart) * (kLongestKeyword + 2 + 3);

// The listing text of the record at position r. `indent` carries the
// nesting from line to line (start at 0).
std::string listing_line(const Workspace& ws, int r, bool with_numbers, int& indent);
// Lists the records from position `first` up to (not including) `end` on
// the listing channel. A key pressed meanwhile stops the listing, unless
// `interruptible` is false (the listing that saves the program at exit).
void list_lines(Workspace& ws, int first, int end, bool with_numbers, bool interruptible = true);

}  // namespace veskal
