// The statements about the stored program: `list`, `list+` and `erase` over
// ranges of lines, and the `size` and `time` reports.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `list`, `list+` (without line numbers) and `erase`.
enum class ListingMode : int { kList = 1, kListPlus = 0, kErase = -1 };

// Parses the line-range list at the text position and lists or erases it.
// A listing `to_file` has no empty lines around it and no key stops it.
void list_ranges(Workspace& ws, ListingMode mode, bool to_file = false);
// `list 'name'` and `list+ 'name'`: the chosen lines into a file.
void list_file_statement(Workspace& ws, ListingMode mode);
// `load 'name'`: a listing file read as typed input (command mode only).
void stmt_load(Workspace& ws);
// `edit`: the program through the user's editor and back as typed input.
void stmt_edit(Workspace& ws);
void size_report(Workspace& ws);
void time_statement(Workspace& ws);

}  // namespace veskal
