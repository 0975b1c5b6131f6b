// FUNCTION, PROCEDURE and MACRO definitions, CALL, and the return by `end`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// The kinds of routine definition and the two ways of calling one; the
// values are those the definitions have always been numbered by.
enum class RoutineKind : int { kFunction = 0, kProcedure = 1, kMacro = -1 };
enum class CallMode : int { kCall = 0, kInvoke = 1 };

// The text position is on
// the routine's name; it is left after the FUNCTION's body, or after the
// `end` of the PROCEDURE or MACRO body. A FUNCTION entry has kind 0 and the
// position of the first character after `=`; a PROCEDURE 8 + n, a MACRO
// n - 100 (n input dummies) and the position of the header's terminator.
// Dummies are chained through dummy_link in written order, inactive.
void define_routine(Workspace& ws, RoutineKind routine_kind);
// kCall: the CALL statement; kInvoke: `invoke` from the DYNAMIC compiler,
// for a MACRO only, every argument by reference. The text position is on the
// routine's name. Binds the arguments, marks the routine busy, pushes a call
// frame whose resume position is just after the closing `)`, sets
// in_procedure and moves the text position to the body. A failed binding
// leaves the routine callable and its dummies inactive.
void call_routine(Workspace& ws, CallMode mode);
// Return from the procedure of the call frame on top (by `end` or `exit`).
void return_from_routine(Workspace& ws);
void stmt_end(Workspace& ws);

}  // namespace veskal
