// Complex expressions: the grammar of REAL expressions without `^`, with
// COMPLEX operands and `[re,im]` literals.
#pragma once

#include "core/workspace.h"

namespace veskal {

struct Complex {
  float re = 0.0f;
  float im = 0.0f;
};

Complex eval_complex(Workspace& ws);

}  // namespace veskal
