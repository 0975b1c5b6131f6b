// `dimension`, `INTEGER` and `COMPLEX`.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `dimension` declares REAL arrays, `INTEGER` and `COMPLEX` their own kinds.
enum class DeclarationKind : int { kReal = 0, kInteger = 1, kComplex = -1 };

void declare(Workspace& ws, DeclarationKind mode);

}  // namespace veskal
