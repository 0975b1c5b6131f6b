// The REAL expression evaluator: it works directly on the tokenised text at
// the text position and leaves the position on the first character that
// does not belong to the expression.
#pragma once

#include "core/workspace.h"

namespace veskal {

float eval_real(Workspace& ws);
// One operand: number, scalar, element or function call. Error 31 when the
// operand is not REAL or INTEGER (the complex evaluator relies on it).
float eval_operand(Workspace& ws);
// The column-major offset of the element named by the subscripts at the text
// position (on `[`); leaves the position after `]`.
int element_offset(Workspace& ws, const SymbolEntry& array);
float based_literal(Workspace& ws);

// Empties the operator stack and the built-in call depth (before each command line).
void reset_evaluator(Workspace& ws);
// Error 3 when invalid operation, division by zero or overflow was flagged;
// the flags are cleared either way.
void check_fp_flags();
void clear_fp_flags();

// Operand stack in the REAL store below the REAL top (error 40 when full).
void push_operand(Workspace& ws, float value);
float pop_operand(Workspace& ws);
// Operator stack with its level markers (error 42 when full).
void push_operator(Workspace& ws, char op);
char pop_operator(Workspace& ws);

}  // namespace veskal
