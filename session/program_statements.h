// The statements about the stored program: `list`, `list+` and `erase` over
// ranges of lines, and the `size` and `time` reports.
#pragma once

#include "core/workspace.h"

namespace veskal {

// mode 1: list, 0: list+, -1: erase; parses the line-range list at the text position.
void list_ranges(Workspace& ws, int mode);
void size_report(Workspace& ws);
void time_statement(Workspace& ws);

}  // namespace veskal
