// `MATRIX`: zero, identity, copies, scalar multiples, products, the
// transpose and the inverse of square REAL matrices.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `MATRIX A = 0 | 1 | B | -B | k*B | B*C*... | $Tr(B) | $In(B)`. Products
// and the inverse work in the free REAL slots from `next_real` up, which
// they do not reserve (error 40 when the area does not fit). At trace level
// 4 and above the result is shown as an array block.
void matrix_statement(Workspace& ws);

}  // namespace veskal
