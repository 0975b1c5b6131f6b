// `dimension`, `INTEGER` and `COMPLEX`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// mode 0: dimension (REAL arrays), 1: INTEGER, -1: COMPLEX.
void declare(Workspace& ws, int mode);

}  // namespace veskal
