// Calls of user FUNCTIONs from REAL and complex expressions: the text
// position is on the `(` after the name; it is left after the `)`.
#pragma once

#include "core/workspace.h"
#include "language/complex_eval.h"

namespace veskal {

// REAL and INTEGER dummies take real expressions (INTEGER: within +-32767,
// error 20, rounded half to even); any other dummy is error 31. The body is
// a REAL expression. Errors 52 (recursion, from the lookup), 56.
float call_real_function(Workspace& ws, SymbolEntry& function);
// COMPLEX dummies take complex expressions, REAL dummies real ones, an
// INTEGER dummy is error 56. The body is a complex expression.
Complex call_complex_function(Workspace& ws, SymbolEntry& function);

}  // namespace veskal
