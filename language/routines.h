// FUNCTION, PROCEDURE and MACRO definitions, CALL, and the return by `end`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// routine_class: 0 FUNCTION, 1 PROCEDURE, -1 MACRO.
void define_routine(Workspace& ws, int routine_class);
// mode 0: the CALL statement; 1: `invoke` from the DYNAMIC compiler.
void call_routine(Workspace& ws, int mode);
// Return from the procedure of the call frame on top (by `end` or `exit`).
void return_from_routine(Workspace& ws);
void stmt_end(Workspace& ws);

}  // namespace veskal
