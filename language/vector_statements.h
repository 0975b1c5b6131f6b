// `VECTOR` and `DOT`: whole one-dimensional REAL arrays without a loop, and
// the whole-array lookup that every array statement shares.
#pragma once

#include <string>

#include "core/workspace.h"

namespace veskal {

// The name at the text position looked up as a whole array: a bare array
// name stands for all of its elements. nullptr when the name is unknown.
SymbolEntry* lookup_whole_array(Workspace& ws);

// The scalar factor that may start a term of a vector or matrix statement
// (`2*a`, `k*M*x`): true with `factor` set and the position after its `*`
// (error 75 without one), or false with the position back where it was when
// the term starts with an array name.
bool scalar_factor(Workspace& ws, float& factor);

// An array operand of a vector or matrix statement: error 70 unless the
// name is a REAL array, error 85 when it is `target` itself.
SymbolEntry& real_array_operand(Workspace& ws, const SymbolEntry* target);

// sum + a*b rounded to single precision once: one step of the sums of
// products that vector and matrix statements accumulate.
float sum_rounded(float sum, float a, float b);

// How a traced statement shows its result. The output forms live above the
// language, so the statement table hands them in: the array block on a
// text channel, and the REAL form of a width.
using ArrayBlockWriter = void (*)(Workspace&, const SymbolEntry&, int channel);
using RealFormatter = std::string (*)(float value, int width);

// `VECTOR v = t1 ± t2 ± ...` or `VECTOR v = 0`; the terms are `s*w`, `w`
// and `M*x`. At trace level 4 and above the target is shown as a block.
void vector_statement(Workspace& ws, ArrayBlockWriter show);
// `DOT s = a*b` into a REAL scalar or a REAL array element; at trace level
// 4 and above the result is echoed as an "A:" line.
void dot_statement(Workspace& ws, RealFormatter format);

}  // namespace veskal
