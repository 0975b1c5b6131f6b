// The 32 built-in functions and the shared random generator.
#pragma once

#include "core/builtin_functions.h"
#include "core/workspace.h"

namespace veskal {

// Applies built-in `code` to x (and y for atan2). Codes -18..-21 take the
// parts of a complex argument in x (real) and y (imaginary); atan2 takes its
// two arguments in written order, atan2(x, y). The result is rounded to
// single precision. Errors 9, 20, 31 (expj, Conjug), 47, 200 (unknown code).
float apply_builtin(Workspace& ws, int code, float x, float y = 0.0f);

// Advances the generator: state * 69069 in 32 bits, then 1 added to the low
// 16 bits without carry; the state times 2^-31, rounded to single precision.
float random_next(Workspace& ws);

}  // namespace veskal
