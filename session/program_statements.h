// The statements about the stored program: `list`, `list+` and `erase` over
// ranges of lines, and the `size` and `time` reports.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `list`, `list+` (without line numbers) and `erase`.
enum class ListingMode : int { kList = 1, kListPlus = 0, kErase = -1 };

// Parses the line-range list at the text position and lists or erases it.
void list_ranges(Workspace& ws, ListingMode mode);
void size_report(Workspace& ws);
void time_statement(Workspace& ws);

}  // namespace veskal
