// The program name and its versions, and `clear`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `PIC` and `PIC 'name'`.
void stmt_pic(Workspace& ws);
// Advances the version digits before the `.` of the program name (error 97).
void next_version(Workspace& ws);
// `clear`: every symbol goes; the program, its name and the channels stay.
void stmt_clear(Workspace& ws);

}  // namespace veskal
