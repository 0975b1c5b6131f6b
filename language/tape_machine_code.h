// Machine code for the kept expressions and conditions, where the machine
// has an engine that makes it (x86-64): the same operations in the same
// order, with the stack of values in registers.
#pragma once

#include "core/workspace.h"
#include "language/kept_expressions.h"

namespace veskal {

// The machine code of `tape`, kept for the expression (or with `condition`
// the condition) at text position `from` of `ws`, made in the tapes' code
// area. nullptr when there is no such engine or the operations go deeper
// than its registers; `full` is set when the code area has no room left
// (the caller then lets every tape go, with clear_tape_code).
TapeEntry make_tape_code(Workspace& ws, ExpressionTapes& tapes, const ExpressionTape& tape,
                         int from, bool condition, bool& full);

// Empties the code area: every entry made so far is gone.
void clear_tape_code(ExpressionTapes& tapes);

}  // namespace veskal
