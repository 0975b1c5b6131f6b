// The listing of program records: the text of a record, and records listed
// on the listing channel.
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

}  // namespace veskal
