// Listings of the stored program, `erase`, and the `size` and `time` reports.
#pragma once

#include <string>

#include "core/workspace.h"

namespace veskal {

// The listing text of the record at position r. `indent` carries the
// nesting from line to line (start at 0).
std::string listing_line(const Workspace& ws, int r, bool with_numbers, int& indent);
// Lists the records from position `first` up to (not including) `end` on
// the listing channel. A key pressed meanwhile stops the listing, unless
// `interruptible` is false (the listing that saves the program at exit).
void list_lines(Workspace& ws, int first, int end, bool with_numbers, bool interruptible = true);
// mode 1: list, 0: list+, -1: erase; parses the line-range list at the text
// position. A listing `to_file` has no empty lines around it and no key stops it.
void list_ranges(Workspace& ws, int mode, bool to_file = false);
void size_report(Workspace& ws);
void time_statement(Workspace& ws);

}  // namespace veskal
